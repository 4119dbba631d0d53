#pragma once
#include "accounts/WelcomePanel.h"
#include "platform/PanelRoles.h"

#include <QPointer>
#include <QThread>

namespace lumora {

class AlertPresenter;

// The getting-started panel: offers (alert 113) to install the sample data when none is
// installed; the installation runs on a worker thread with a store connection of its own,
// and the main store reloads what it wrote when it ends.
class GettingStarted : public WelcomePanel, public GettingStartedRole {
    Q_OBJECT
public:
    GettingStarted(RecordStore &store, AlertPresenter &alerts, QWidget *parent = nullptr);
    ~GettingStarted() override;

    bool sampleDataExists() const;
    bool isInstalling() const { return m_worker != nullptr; }

    void enableButtons(bool enabled) override { WelcomePanel::enableButtons(enabled); }
    // Starts the installation on a worker thread and returns at once.
    void installSampleData() override;

signals:
    void sampleDataInstalled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void backgroundInstallFinished();

    RecordStore &m_store;
    AlertPresenter &m_alerts;
    QThread *m_worker = nullptr;
    bool m_appeared = false;
};

}
