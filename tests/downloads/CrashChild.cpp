// The process the crash-safety test kills: it queues the series named on its command line
// that are neither complete nor queued, resumes the queue and downloads until the queue is
// empty (exit 0). The store, the settings and the server's address come from LUMORA_HOME.
#include "downloads/DownloadQueue.h"
#include "downloads/StorageLimits.h"
#include "platform/AlertPresenter.h"
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <cstdio>

using namespace lumora;

namespace {
// Any alert means the run cannot finish on its own.
class ExitOnAlert : public AlertPresenter {
public:
    void showAlert(int code) override
    {
        std::fprintf(stderr, "alert %d\n", code);
        QCoreApplication::exit(2);
    }
    void closeAlert() override {}
    bool alertShown() const override { return false; }
};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    auto store = RecordStore::open(RecordStore::defaultPath(), &error);
    if (!store) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return 1;
    }
    // Plenty of room: the test is about kills, not space.
    StorageLimits limits(*store, [](const QString &) { return qint64(1) << 40; });
    ExitOnAlert alerts;
    DownloadQueue queue(*store, limits, &alerts);
    for (const QString &id : app.arguments().mid(1)) {
        const SeriesPtr series = store->getCurrentSeries(id);
        if (!series || series->downloadComplete() || queue.itemInQueue(id))
            continue;
        series->setIsDownloading(true);
        queue.saveDICOM(id);
    }
    queue.ResumeDownload();
    const auto finishIfDone = [&] {
        if (queue.queueSize() == 0 && !queue.bDownloading())
            QCoreApplication::quit();
    };
    QObject::connect(&queue, &DownloadQueue::seriesStateChanged, &app, finishIfDone, Qt::QueuedConnection);
    QMetaObject::invokeMethod(&app, finishIfDone, Qt::QueuedConnection);
    return app.exec();
}
