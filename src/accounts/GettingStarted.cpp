/*
 * Installs the sample data on a worker thread on request and, on first show, raises the install
 * alert when no sample study exists. installSampleData saves pending changes, then runs
 * backgroundInstall on a QThread that opens its own store from the same path. When the thread
 * ends, backgroundInstallFinished deletes it and refreshes the main store so it sees the new
 * records.
 */
#include "accounts/GettingStarted.h"

#include "accounts/SampleDataInstaller.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/Log.h"
#include "store/RecordStore.h"
#include "ui_GettingStarted.h"

#include <QTimer>

namespace lumora {

namespace {

// The whole installation through a store connection of the worker's own.
void backgroundInstall(const QString &storePath)
{
    QString error;
    auto store = RecordStore::open(storePath, &error);
    if (!store) {
        LOG(QStringLiteral("Failed opening the store for the sample data: %1"), error);
        return;
    }
    SampleDataInstaller(*store).unzipSampleData();
}
}

GettingStarted::GettingStarted(RecordStore &store, AlertPresenter &alerts, QWidget *parent)
    : WelcomePanel(parent)
    , m_store(store)
    , m_alerts(alerts)
{
    Ui::GettingStarted ui;
    ui.setupUi(this);
    setupWelcome(ui.card, ui.logoImage, ui.okButton, ui.demoButton, ui.accountButton, ui.loading);
    enableButtons(true);
}

GettingStarted::~GettingStarted()
{
    // The worker holds no reference to the panel; let it finish its store writes.
    if (m_worker) {
        // Disconnecting first keeps the finished signal from reaching a panel being destroyed, and
        // wait blocks until the worker's writes end.
        m_worker->disconnect(this);
        m_worker->wait();
        delete m_worker;
    }
}

bool GettingStarted::sampleDataExists() const { return SampleDataInstaller::sampleDataExists(m_store); }

void GettingStarted::showEvent(QShowEvent *event)
{
    WelcomePanel::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    QTimer::singleShot(0, this, [this] {
        if (!sampleDataExists())
            m_alerts.showAlert(alert::InstallSamples);
    });
}

void GettingStarted::installSampleData()
{
    // While an installation runs, further calls do nothing.
    if (m_worker)
        return;
    // Pending main-thread changes go first so the worker's connection sees them.
    if (m_store.hasChanges())
        m_store.saveOrLog(QStringLiteral("store before the sample data"));
    // Only the path crosses to the worker, never the main store object.
    m_worker = QThread::create(backgroundInstall, m_store.path());
    connect(m_worker, &QThread::finished, this, &GettingStarted::backgroundInstallFinished);
    m_worker->start();
}

void GettingStarted::backgroundInstallFinished()
{
    if (m_worker) {
        m_worker->wait();
        m_worker->deleteLater();
        m_worker = nullptr;
    }
    QString error;
    // The refresh picks up the rows that the worker's own connection wrote.
    if (!m_store.refresh(&error))
        LOG(QStringLiteral("Failed reloading the store after the sample data: %1"), error);
    enableButtons(true);
    emit sampleDataInstalled();
}

}
