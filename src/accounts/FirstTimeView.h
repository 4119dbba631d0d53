#pragma once
#include "accounts/WelcomePanel.h"

namespace lumora {

// The first-run panel: once on screen it installs the sample data on the main thread, then
// offers OK (search the samples), a demo account or a server account.
class FirstTimeView : public WelcomePanel {
    Q_OBJECT
public:
    FirstTimeView(RecordStore &store, QWidget *parent = nullptr);

    // The installation, on the calling thread.
    void unzipSampleData();
    bool isInstalled() const { return m_installed; }

signals:
    void sampleDataInstalled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    RecordStore &m_store;
    bool m_started = false;
    bool m_installed = false;
};

}
