// The download queue engine with the storage limits, the download manager panel and the
// storage panel.
#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/Panels.h"
#include "downloads/DMViewController.h"
#include "downloads/DownloadQueue.h"
#include "downloads/StorageLimits.h"
#include "downloads/StorageManagementView.h"
#include "platform/AlertCodes.h"
#include "platform/Log.h"

#include <QMessageBox>

namespace lumora {

void registerDownloadPanels(LumoraViewController &vc)
{
    using VC = LumoraViewController;
    // Without a record store nothing is set up: there is no queue, no hooks, and neither panel is
    // registered.
    RecordStore *store = vc.managedObjectContext();
    if (!store) {
        LOG(QStringLiteral("No record store for the download panels"));
        return;
    }
    // The limits are made first because the queue is built on them. Raw pointers are taken before
    // both move into vc, and only those pointers are captured below.
    auto ownedLimits = std::make_unique<StorageLimits>(*store);
    auto ownedQueue = std::make_unique<DownloadQueue>(*store, *ownedLimits, &vc);
    StorageLimits *limits = ownedLimits.get();
    DownloadQueue *queue = ownedQueue.get();
    vc.setDownloads(std::move(ownedLimits), std::move(ownedQueue));

    VC::DownloadHooks &hooks = vc.downloadHooks();
    // vc reaches the queue only through these hooks.
    hooks.resumeDownload = [queue] { queue->ResumeDownload(); };
    hooks.onResumeDownload = [queue] { queue->onResumeDownload(); };
    hooks.isSeriesBeingDownloaded = [queue](const QString &id) { return queue->isSeriesBeingDownloaded(id); };
    hooks.didReceiveMemoryWarning = [queue] { queue->didReceiveMemoryWarning(); };

    QObject::connect(queue, &DownloadQueue::showManagerRequested, &vc, &VC::showDownloadManager);
    QObject::connect(queue, &DownloadQueue::closeManagerRequested, &vc, &VC::forceCloseDM);
    // A change in a series' download state refreshes the home lists and, when the accounts
    // controller exists, its master list.
    QObject::connect(queue, &DownloadQueue::seriesStateChanged, &vc, [&vc] {
        vc.refreshHomeLists();
        if (MasterDetailSplitController *split = vc.accountsController())
            split->refreshMasterController();
    });
    QObject::connect(queue, &DownloadQueue::saveError, &vc, [&vc](const QString &title, const QString &message) {
        // The box opens without blocking and deletes itself when closed.
        auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, &vc);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    // The queue writes its progress into the panel only while it is shown.
    QObject::connect(&vc, &VC::panelClosed, queue, [queue](int code) {
        if (code == VC::DownloadManager)
            queue->setManagerView(nullptr);
    });

    // Each opening builds a new manager panel, shows the queue's pause state in it, and makes it
    // the queue's progress view until the panel closes.
    vc.registerPanel(VC::DownloadManager, [&vc, store, queue](const QVariant &) -> QWidget * {
        auto *panel = new DMViewController(*store);
        panel->setPause(queue->pauseDownload());
        queue->setManagerView(panel);
        QObject::connect(panel, &DMViewController::pauseRequested, queue, &DownloadQueue::onPauseDownload);
        QObject::connect(panel, &DMViewController::cancelRequested, queue, &DownloadQueue::onCancelDownload);
        QObject::connect(panel, &DMViewController::closeRequested, &vc, &VC::onCloseDM);
        return panel;
    });
    // Each opening builds a new storage panel on the shared limits.
    vc.registerPanel(VC::StorageManagement, [&vc, limits](const QVariant &) -> QWidget * {
        auto *panel = new StorageManagementView(*limits);
        // Delete all only raises vc's DeleteAllData alert here; the panel deletes nothing itself.
        QObject::connect(panel, &StorageManagementView::deleteAllRequested, &vc, [&vc] { vc.showAlert(alert::DeleteAllData); });
        QObject::connect(panel, &StorageManagementView::closeRequested, &vc, &VC::onCloseStorageManagement);
        return panel;
    });
}

}
