#pragma once
#include "platform/AlertPresenter.h"

#include <QList>

namespace lumora::test {

// Records the numbered alerts and, like the main controller, keeps one shown until closed.
class AlertRecorder : public AlertPresenter {
public:
    void showAlert(int code) override
    {
        codes << code;
        shown = true;
    }
    void closeAlert() override { shown = false; }
    bool alertShown() const override { return shown; }
    QList<int> codes;
    bool shown = false;
};

}
