// Screenshots of the download manager and the storage panel for docs/screenshots. Not part
// of the normal run:
//   test_downloads --gtest_also_run_disabled_tests --gtest_filter='Screenshots.*'
// with LUMORA_SCREENSHOT_DIR set to the folder the pictures go to.
#include "DownloadsFixture.h"
#include "downloads/DMViewController.h"
#include "downloads/StorageManagementView.h"
#include "platform/Paths.h"

#include <QProgressBar>
#include <httplib.h>

using namespace lumora;
using lumora::recordserver::Endpoint;
using lumora::recordserver::Fault;

namespace {

using Screenshots = test::DownloadsFixture;

TEST_F(Screenshots, DISABLED_DownloadManagerAndStorage)
{
    // An unset or empty variable skips the test, so no picture is written anywhere.
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    const auto served = servedSeries(10);
    QList<SeriesPtr> series;
    httplib::Client cli("127.0.0.1", server->port());
    cli.set_basic_auth("clinician", "secret");
    for (int i = 0; i < 3; ++i) {
        // Each of the first three served series gets its thumbnail from the record server, fetched
        // with the same basic-auth credentials.
        const SeriesPtr s = addSeries(*served[i]);
        // The series picture, as the series list leaves it.
        const auto res = cli.Get((server->endpointValue(Endpoint::RetrieveSeriesThumbnail) + s->seriesId()).toStdString());
        // A failed request (null result) or any status other than 200 stops the test before a file
        // is written.
        ASSERT_TRUE(res && res->status == 200);
        // The picture goes under Documents at the relative path, and the series stores only that
        // relative path.
        const QString relative = RecordFiles::seriesThumbnailPath(s->owner()->studyId(), s->seriesId());
        test::writeFile("Documents/" + relative, QByteArray::fromStdString(res->body));
        s->setThumbnail(relative);
        series << s;
    }
    // The series are saved before the panel is built from the store.
    ASSERT_TRUE(store->save());

    DMViewController panel(*store);
    panel.resize(768, 1004);
    queue->setManagerView(&panel);
    // One 250 ms slowdown on image retrieval keeps a transfer running so the progress bar can be
    // caught part-way.
    Fault slow;
    slow.slowMs = 250;
    slow.after = 3;
    slow.times = 1;
    server->setFault(Endpoint::RetrieveImage, slow);
    for (const SeriesPtr &s : series)
        queueSeries(s);
    panel.updateQueueTable();
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // currentProgress() is checked for null before value() is read; the wait ends only once the
    // bar reaches 500.
    ASSERT_TRUE(waitUntil([&] { return queue->index() == 4 && panel.currentProgress() && panel.currentProgress()->value() >= 500; }));
    ASSERT_TRUE(panel.grab().save(dir + "/download-manager.png"));
    panel.resize(1920, 1080);
    // The 100 ms wait lets the layout settle at the new size before the grab.
    QTest::qWait(100);
    ASSERT_TRUE(panel.grab().save(dir + "/download-manager-1920x1080.png"));
    panel.resize(768, 1004);

    // The picture is taken only after no transfer is in flight.
    queue->onPauseDownload();
    ASSERT_TRUE(waitUntil([&] { return !queue->isTransferring(); }));
    QTest::qWait(100);
    ASSERT_TRUE(panel.grab().save(dir + "/download-manager-paused.png"));
    // The queue drops its pointer to the panel before the local panel is destroyed.
    queue->setManagerView(nullptr);

    // Some room used, some left.
    QFile big(Paths::documentsDir() + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(300 * MB));
    big.close();
    // A sparse 300 MB file and 2560 MB free give "300MB Utilized of 2.5GB Allocated", the text the
    // storage test expects.
    freeBytes = 2560 * MB;
    StorageManagementView storage(*limits);
    storage.resize(768, 1004);
    storage.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&storage));
    ASSERT_TRUE(storage.grab().save(dir + "/storage.png"));
}

}
