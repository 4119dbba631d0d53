// The download queue fetching a 200-image CT series (512 x 512, about 512 KB an image) from
// the companion server on loopback, beside two references in the same run over the same
// URLs: a bare QNetworkAccessManager loop (one GET after the other on one connection, each
// body written to a file) and curl (all 200 URLs in one invocation, one connection).
// A third reference writes each body as the queue does (synced to disk, renamed), which
// shows how much of the difference is the durable write. Prints images/s and the ratios. Needs lumora-samplegen beside it (the build puts it there).
//
//   bench_downloads [rounds]      default 3; the best round of each counts
#include "RecordServer.h"
#include "downloads/DownloadQueue.h"
#include "downloads/StorageLimits.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

constexpr int kImages = 200;
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-pass");

QString authorization()
{
    return QStringLiteral("Basic ") + QString::fromLatin1((kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64());
}

// One GET after the other through a bare network manager; each body written to a file,
// plainly or (`atomic`) as the queue writes images: fetch::storeFetched, a temporary file
// synced to disk and renamed over the target.
double referenceLoop(const QStringList &urls, const QString &folder, bool atomic)
{
    QDir().mkpath(folder);
    QNetworkAccessManager manager;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < urls.size(); ++i) {
        QNetworkRequest request{QUrl(urls[i])};
        request.setRawHeader("Authorization", authorization().toLatin1());
        QNetworkReply *reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QString path = QStringLiteral("%1/%2.dcm").arg(folder).arg(i + 1);
        QFile out(path);
        const bool ok = reply->error() == QNetworkReply::NoError
                        && (atomic ? fetch::storeFetched(path, reply->readAll())
                                   : out.open(QIODevice::WriteOnly) && out.write(reply->readAll()) > 0);
        reply->deleteLater();
        if (!ok) {
            std::fprintf(stderr, "reference loop: image %d failed\n", i + 1);
            return -1;
        }
    }
    return t.elapsed() / 1000.0;
}

// curl with every URL in one invocation: it keeps one connection.
double referenceCurl(const QStringList &urls, const QString &folder)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        return -1;
    QDir().mkpath(folder);
    QFile config(folder + QStringLiteral("/urls.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return -1;
    for (int i = 0; i < urls.size(); ++i)
        config.write(QStringLiteral("url = \"%1\"\noutput = \"%2/%3.dcm\"\n").arg(urls[i], folder).arg(i + 1).toUtf8());
    config.close();
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(curl, {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), kUser + QLatin1Char(':') + kPassword,
                   QStringLiteral("--config"), config.fileName()});
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return -1;
    return t.elapsed() / 1000.0;
}

// What an earlier round left, gone before the clock starts: every round writes new files, as
// a first download does (the references' rounds too), instead of the engine's rounds paying
// for deleting the last round's images.
void clearEngineRound(RecordStore &store, const QString &seriesId)
{
    const SeriesPtr series = store.getCurrentSeries(seriesId);
    for (const InstancePtr &instance : series->instances()) {
        QFile::remove(RecordFiles::absolute(instance->filePath()));
        store.remove(instance);
    }
    series->setDownloadComplete(false);
    store.save();
}

// The queue from an empty series to every image stored with its Instance.
double engineRun(RecordStore &store, const QString &seriesId, qint64 *peakHeld)
{
    StorageLimits limits(store);
    DownloadQueue queue(store, limits, nullptr);
    const SeriesPtr series = store.getCurrentSeries(seriesId);
    series->setIsDownloading(true);
    QEventLoop loop;
    QObject::connect(&queue, &DownloadQueue::seriesStateChanged, &loop, [&] {
        if (series->downloadComplete())
            loop.quit();
    }, Qt::QueuedConnection);
    QObject::connect(&queue, &DownloadQueue::imageStored, &loop,
                     [&] { *peakHeld = std::max(*peakHeld, queue.bytesReceived()); });
    QElapsedTimer t;
    t.start();
    queue.saveDICOM(seriesId);
    loop.exec();
    const double seconds = t.elapsed() / 1000.0;
    if (series->instanceCount() != kImages) {
        std::fprintf(stderr, "engine: %d images stored\n", series->instanceCount());
        return -1;
    }
    return seconds;
}

long maxRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    // The series, written once into the build folder.
    const QString library = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data/ct200");
    if (!QFile::exists(library + QStringLiteral("/IM0200.dcm"))) {
        QProcess gen;
        gen.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-samplegen"),
                  {QStringLiteral("--ct-series"), library, QString::number(kImages)});
        if (!gen.waitForFinished(600000) || gen.exitCode() != 0) {
            std::fprintf(stderr, "cannot write the series (is lumora-samplegen beside this program?)\n");
            return 1;
        }
    }
    ServerOptions options;
    options.root = library;
    options.mailbox = home.path() + QStringLiteral("/mailbox");
    RecordServer server(options);
    QString error;
    if (!server.load(&error) || !server.start(QStringLiteral("127.0.0.1"), 0, &error)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(error));
        return 1;
    }
    server.addUser(kUser, kPassword);
    const StudyEntry &served = server.library().studies().first();
    const SeriesEntry &servedSeries = served.series.first();
    qint64 bytes = 0;
    for (const QString &file : servedSeries.files)
        bytes += QFileInfo(file).size();

    Settings::write(Settings::File::User, Settings::userDefaults());
    auto store = RecordStore::open(RecordStore::defaultPath(), &error);
    auto account = store->insertNew<Account>();
    account->setAccountId(QStringLiteral("bench"));
    account->setServer(server.baseUrl());
    account->setUsername(kUser);
    account->setPassword(kPassword);
    auto study = store->insertNew<Study>();
    study->setStudyId(served.uid);
    study->setSource(QStringLiteral("bench"));
    study->setCreatedDate(RecordFormats::createdDate());
    RecordFiles::createRecordFolder(served.uid);
    auto series = store->insertNew<Series>();
    series->setSeriesId(servedSeries.uid);
    series->setNumSeriesRelatedInstance(QString::number(kImages));
    series->setOwner(study);
    store->save();

    QStringList urls;
    for (int n = 1; n <= kImages; ++n)
        urls << Endpoints::imageURL(server.baseUrl(), servedSeries.uid, n);

    std::printf("%d images, %.1f MB, loopback, %d rounds (best counts)\n", kImages, bytes / 1048576.0, rounds);
    double engine = 1e9, loop = 1e9, atomicLoop = 1e9, curl = 1e9;
    qint64 peakHeld = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each run starts with nothing of the others left to write back: the disk is shared,
        // and a run's syncs would otherwise wait behind the last run's files.
        const auto fresh = [&](const QString &folder) {
            QDir(folder).removeRecursively();
            ::sync();
            return folder;
        };
        clearEngineRound(*store, servedSeries.uid);
        ::sync();
        const double e = engineRun(*store, servedSeries.uid, &peakHeld);
        const double l = referenceLoop(urls, fresh(home.path() + QStringLiteral("/loop")), false);
        const double a = referenceLoop(urls, fresh(home.path() + QStringLiteral("/atomic")), true);
        const double c = referenceCurl(urls, fresh(home.path() + QStringLiteral("/curl")));
        if (e < 0 || l < 0 || a < 0)
            return 1;
        std::printf("  round %d: engine %.3f s, QNetworkAccessManager loop %.3f s (atomic writes %.3f s), curl %s\n", r + 1,
                    e, l, a, c < 0 ? "n/a" : qPrintable(QStringLiteral("%1 s").arg(c, 0, 'f', 3)));
        engine = std::min(engine, e);
        loop = std::min(loop, l);
        atomicLoop = std::min(atomicLoop, a);
        if (c >= 0)
            curl = std::min(curl, c);
    }
    std::printf("engine                     %7.1f images/s\n", kImages / engine);
    std::printf("QNetworkAccessManager loop %7.1f images/s   ratio engine/loop %.2f\n", kImages / loop, loop / engine);
    std::printf("loop with atomic writes    %7.1f images/s   ratio engine/loop with atomic writes %.2f\n", kImages / atomicLoop,
                atomicLoop / engine);
    if (curl < 1e9)
        std::printf("curl                       %7.1f images/s   ratio engine/curl %.2f\n", kImages / curl, curl / engine);
    std::printf("largest image held by the engine: %.0f KB; peak resident set of the process: %ld MB\n",
                peakHeld / 1024.0, maxRssKb() / 1024);
    server.stop();
    return 0;
}
