/*
 * Installs the sample data on the main thread the first time the panel is shown. Its buttons stay
 * disabled until the installation ends and sampleDataInstalled is emitted.
 */
#include "accounts/FirstTimeView.h"

#include "accounts/SampleDataInstaller.h"
#include "ui_FirstTimeView.h"

#include <QTimer>

namespace lumora {

FirstTimeView::FirstTimeView(RecordStore &store, QWidget *parent)
    : WelcomePanel(parent)
    , m_store(store)
{
    Ui::FirstTimeView ui;
    ui.setupUi(this);
    setupWelcome(ui.card, ui.logoImage, ui.okButton, ui.demoButton, ui.accountButton, ui.loading);
    enableButtons(false);
}

void FirstTimeView::showEvent(QShowEvent *event)
{
    WelcomePanel::showEvent(event);
    if (m_started)
        return;
    // Set before the deferred call, so a later show never starts a second installation.
    m_started = true;
    QTimer::singleShot(0, this, [this] {
        // Draw the panel with its busy indicator before the installation holds the thread.
        repaint();
        unzipSampleData();
    });
}

void FirstTimeView::unzipSampleData()
{
    SampleDataInstaller(m_store).unzipSampleData();
    m_installed = true;
    enableButtons(true);
    emit sampleDataInstalled();
}

}
