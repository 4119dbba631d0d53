#include "accounts/FirstTimeView.h"

#include "accounts/SampleDataInstaller.h"

#include <QTimer>

namespace lumora {

FirstTimeView::FirstTimeView(RecordStore &store, QWidget *parent)
    : WelcomePanel(QStringLiteral("FirstTimeView"), tr("Welcome to Lumora"),
                   tr("Lumora shows your patients' records and medical images from your hospital's servers. "
                      "Three sample studies are being installed so that you can look around right away. "
                      "You can also request a demo account or add your own server account."),
                   parent)
    , m_store(store)
{
    enableButtons(false);
}

void FirstTimeView::showEvent(QShowEvent *event)
{
    WelcomePanel::showEvent(event);
    if (m_started)
        return;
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
