#pragma once
#include "platform/AlertPresenter.h"
#include "records/PatientSearchMasterController.h"
#include "records/RecordsView.h"

#include <QList>
#include <QWidget>
#include <memory>

namespace lumora::test {

// Records the alerts a panel raises, one at a time as the main controller does.
class AlertRecorder : public AlertPresenter {
public:
    void showAlert(int code) override { codes << code; }
    void closeAlert() override {}
    bool alertShown() const override { return false; }
    QList<int> codes;
};

// A master stack and a detail slot standing in for the split container.
struct Split {
    QList<QWidget *> master;
    QWidget *detail = nullptr;
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();

    RecordsScreen screen()
    {
        RecordsScreen s;
        s.pushToMaster = [this](QWidget *w) {
            w->setParent(host.get());
            master << w;
        };
        s.masterControllers = [this] { return master; };
        s.pushToDetail = [this](QWidget *w) {
            w->setParent(host.get());
            detail = w;
        };
        return s;
    }
    RecordsView *list() const { return master.size() >= 2 ? qobject_cast<RecordsView *>(master.last()) : nullptr; }
};

}
