// Crash safety: a child process runs the queue on two series and is killed with SIGKILL at
// random moments (fixed seed); a new child resumes each time. At the end every image is on
// disk, byte for byte the server's, with exactly one Instance, and the store is sound.
// LUMORA_CRASH_ROUNDS sets the number of kills (default 6, a few seconds).
#include "DownloadsFixture.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <SQLiteCpp/SQLiteCpp.h>

#include <csignal>
#include <iostream>

using namespace lumora;
using lumora::recordserver::Endpoint;
using lumora::recordserver::Fault;

namespace {

using CrashSafety = test::DownloadsFixture;

TEST_F(CrashSafety, KilledAtRandomMomentsTheQueueEndsWhole)
{
    const int rounds = qEnvironmentVariableIsSet("LUMORA_CRASH_ROUNDS") ? qEnvironmentVariableIntValue("LUMORA_CRASH_ROUNDS") : 6;
    auto largest = servedSeries(10);
    std::sort(largest.begin(), largest.end(), [](auto *a, auto *b) { return a->files.size() > b->files.size(); });
    const SeriesPtr a = addSeries(*largest[0]);
    const SeriesPtr b = addSeries(*largest[1]);
    const QStringList ids{a->seriesId(), b->seriesId()};
    const int total = a->numSeriesRelatedInstance().toInt() + b->numSeriesRelatedInstance().toInt();
    // Tens of milliseconds per image, so that kills land all over the run on an idle machine too.
    Fault pace;
    pace.delayMs = 40;
    server->setFault(Endpoint::RetrieveImage, pace);
    queue.reset();
    limits.reset();

    const QString child = QCoreApplication::applicationDirPath() + "/lumora-downloads-crashchild";
    ASSERT_TRUE(QFile::exists(child));
    QRandomGenerator random(20261215);
    int killed = 0;
    for (int round = 0; round < rounds; ++round) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(child, ids);
        ASSERT_TRUE(p.waitForStarted());
        const int ms = int(random.bounded(30, 250));
        QTimer::singleShot(ms, &p, [&p] { ::kill(pid_t(p.processId()), SIGKILL); });
        QSignalSpy finished(&p, &QProcess::finished);
        ASSERT_TRUE(finished.wait(30000));
        if (p.exitStatus() == QProcess::CrashExit)
            ++killed;
        else
            ASSERT_EQ(p.exitCode(), 0) << "round " << round;
    }
    QProcess last;
    last.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    last.start(child, ids);
    ASSERT_TRUE(last.waitForFinished(60000));
    ASSERT_EQ(last.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(last.exitCode(), 0);
    std::cout << "crash safety: " << rounds << " rounds, " << killed << " killed mid-run, " << total << " images\n";

    store.reset();
    openStore();
    for (const QString &id : ids)
        expectComplete(store->getCurrentSeries(id), store->getCurrentSeries(id)->numSeriesRelatedInstance().toInt());
    EXPECT_EQ(store->instances().size(), size_t(total)) << "exactly one Instance per image";
    EXPECT_TRUE(store->downloadItems().empty());
    {
        SQLite::Database db(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }
    // Every .dcm file on disk is whole.
    int files = 0;
    QDirIterator it(Paths::documentsDir(), {"*.dcm"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        const QString series = file.completeBaseName().section('-', 0, -2);
        const int n = file.completeBaseName().section('-', -1).toInt();
        EXPECT_EQ(read(file.filePath()), served(series, n)) << file.fileName().toStdString();
        ++files;
    }
    EXPECT_EQ(files, total);
}

}
