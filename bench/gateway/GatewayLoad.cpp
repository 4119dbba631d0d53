// Load on the record server as a DICOMweb gateway: a real Orthanc holding the demo library,
// one gateway then two side by side (separate processes, nothing shared but the archive), and
// clients that each search "*", open a study's manifest and fetch a series' images, over and
// over. Prints requests per second, p50/p99 latency per kind of request and the errors.
// With "--index postgres" the archive's index is a PostgreSQL server of its own, and
// "--archives 1,2" runs one Orthanc, then two sharing that index and one storage folder, with
// the gateways spread over them.
//
// With "--source dimse" the gateways read the archive through C-FIND and C-GET instead.
//
//   bench_gateway [--clients N] [--seconds S] [--gateways 1,2] [--threads T]
//                 [--index sqlite|postgres] [--archives 1,2] [--source dicomweb|dimse]
//
// Not part of CTest: scripts/load-gateway runs it when LUMORA_LOAD=1.
#include "OrthancArchive.h"
#include "PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// The SOAP body every client posts to the record locator: a retrieveDocumentSet for the patient id
// "*", filtered to ImageStudyManifest documents; the clients read study ids out of the answer.
const char *const kSearch =
    "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<ns:retrieveDocumentSet xmlns:ns=\"urn:v1.types.soap.webservices.recordlocator.lumora\">"
    "<patient_id><patient_id>*</patient_id></patient_id><filter><document_type>ImageStudyManifest</document_type></filter>"
    "</ns:retrieveDocumentSet></soap:Body></soap:Envelope>";

// Per-kind counters for one client: the latency of every request (failed ones too), the number of
// errors, the body bytes of successful answers and the failures grouped by status.
struct Kind {
    std::vector<double> ms;
    long errors = 0;
    qint64 bytes = 0;
    std::map<int, long> failures;   // status (0: no answer) -> count
};

using Tally = std::map<std::string, Kind>;

// A running gateway process and the port it reported once it started listening.
struct Gateway {
    std::unique_ptr<QProcess> process;
    int port = 0;
};

// The gateway's archive options: "--dicomweb URL", or "--dimse AET@HOST:PORT" with its users.
bool startGateway(const QString &program, const QStringList &source, int threads, const QString &logFile, Gateway *out,
                  QString *error)
{
    // Its output goes to a file: a pipe nobody reads would stop it once full.
    out->process = std::make_unique<QProcess>();
    out->process->setProcessChannelMode(QProcess::MergedChannels);
    // The file is truncated when the process starts, and startGateway polls it for the listening
    // line.
    out->process->setStandardOutputFile(logFile);
    // Its own home: the log stays in the benchmark's folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each gateway's home sits beside its log, named after the log's base name: gateway-1-2-0.log
    // gives home-gateway-1-2-0.
    environment.insert(QStringLiteral("LUMORA_HOME"), QFileInfo(logFile).absolutePath() + QStringLiteral("/home-") + QFileInfo(logFile).baseName());
    out->process->setProcessEnvironment(environment);
    // Port 0 lets the system choose a free port, and the log reveals which one; every gateway gets
    // the same mailbox folder.
    out->process->start(program, source + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--threads"),
                                                      QString::number(threads), QStringLiteral("--mailbox"),
                                                      QDir::temp().filePath(QStringLiteral("lumora-bench-mailbox"))});
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    static const QRegularExpression listening(QStringLiteral("Listening on http://127.0.0.1:(\\d+)"));
    QFile log(logFile);
    while (timer.elapsed() < 20000 && out->process->state() != QProcess::NotRunning) {
        // The log may not exist yet, so opening is retried on each pass; once it is open, readAll
        // returns only the bytes written since the last read.
        if (log.isOpen() || log.open(QIODevice::ReadOnly))
            output += log.readAll();
        // The match runs over all output gathered so far, so a line split across two reads is
        // still found.
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            out->port = match.captured(1).toInt();
            return true;
        }
        // This waits up to 100 ms between polls and returns early if the process exits, which then
        // ends the loop.
        out->process->waitForFinished(100);
    }
    *error = QStringLiteral("the gateway did not start: %1").arg(QString::fromUtf8(output));
    return false;
}

// Asks the process to end and gives it 10 s; if it is still running it is killed, and the last
// wait reaps it.
void stopGateway(Gateway &g)
{
    g.process->terminate();
    if (!g.process->waitForFinished(10000))
        g.process->kill();
    g.process->waitForFinished(5000);
}

// One clinician: search, a study's manifest, a series' images; again until the deadline.
void client(int port, const std::string &user, const std::string &password, Clock::time_point deadline, Tally *tally)
{
    // Each client thread has its own client; keep-alive reuses one connection for all of its
    // requests.
    httplib::Client c("127.0.0.1", port);
    c.set_basic_auth(user, password);
    c.set_keep_alive(true);
    // A read that times out yields no result, which is counted under status 0.
    c.set_read_timeout(std::chrono::seconds(30));
    auto *random = QRandomGenerator::global();
    static const QRegularExpression studyId(QStringLiteral("<document_id><document_id>([0-9.]+)</document_id>"));
    // Captures each Series element's UID and its NumberSeriesRelatedInstances, which sets how many
    // images are fetched.
    static const QRegularExpression series(QStringLiteral("<Series InstanceUid=\"([0-9.]+)\"[^>]*NumberSeriesRelatedInstances=\"(\\d+)\""));
    // Records the time of every call. A missing result or a status other than 200 returns an empty
    // body, which matches nothing, so the round starts over with a new search.
    const auto timed = [&](const char *kind, const std::function<httplib::Result()> &call) -> std::string {
        const auto start = Clock::now();
        const httplib::Result r = call();
        // The tally belongs to this client alone, so no lock is needed; main merges all tallies
        // after the join.
        Kind &k = (*tally)[kind];
        k.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!r || r->status != 200) {
            ++k.errors;
            ++k.failures[r ? r->status : 0];
            return {};
        }
        k.bytes += qint64(r->body.size());
        return r->body;
    };
    while (Clock::now() < deadline) {
        const std::string found = timed("search", [&] { return c.Post("/lumora/webservices/RecordLocatorService", kSearch, "text/xml"); });
        QStringList studies;
        auto it = studyId.globalMatch(QString::fromStdString(found));
        while (it.hasNext())
            studies << it.next().captured(1);
        // A search with no studies restarts the loop, and so does a passed deadline, which the
        // loop condition then ends.
        if (studies.isEmpty() || Clock::now() >= deadline)
            continue;
        const QString study = studies.at(random->bounded(int(studies.size())));
        const std::string manifest = timed("manifest", [&] {
            return c.Get(("/lumora/RetrieveDocument?documentId=" + study).toStdString());
        });
        QList<QPair<QString, int>> seriesList;
        auto s = series.globalMatch(QString::fromStdString(manifest));
        while (s.hasNext()) {
            const auto m = s.next();
            seriesList << qMakePair(m.captured(1), m.captured(2).toInt());
        }
        if (seriesList.isEmpty())
            continue;
        const auto chosen = seriesList.at(random->bounded(int(seriesList.size())));
        // Images are fetched by instance number from 1 to the series' count and stop at the
        // deadline; a series of 120 images means at most 120 GETs.
        for (int n = 1; n <= chosen.second && Clock::now() < deadline; ++n)
            timed("image", [&] {
                return c.Get(QStringLiteral("/lumora/RetrieveImage?seriesId=%1&instanceNumber=%2").arg(chosen.first).arg(n).toStdString());
            });
    }
}

// Nearest-rank percentile on a sorted copy: the index is round(p * (n - 1)), clamped to the last
// element. For n = 200, p = 0.99 gives 197.01 + 0.5, so index 197, and p = 0.5 gives index 100; an
// empty list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int clients = 50, seconds = 60, threads = 64;
    QList<int> gatewayCounts{1, 2};
    QList<int> archiveCounts{1};
    bool postgres = false;
    bool dimse = false;
    const QStringList args = app.arguments();
    // Arguments are read in flag/value pairs: an unknown flag skips its value, and a flag with no
    // value at the end is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--clients"))
            clients = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--threads"))
            threads = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--index"))
            postgres = args[i + 1] == QLatin1String("postgres");
        else if (args[i] == QLatin1String("--source"))
            dimse = args[i + 1] == QLatin1String("dimse");
        else if (args[i] == QLatin1String("--gateways") || args[i] == QLatin1String("--archives")) {
            // Both lists are parsed the same way; every entry is raised to at least 1, so "1,x,3"
            // becomes 1, 1, 3.
            QList<int> &counts = args[i] == QLatin1String("--gateways") ? gatewayCounts : archiveCounts;
            counts.clear();
            for (const QString &n : args[i + 1].split(QLatin1Char(',')))
                counts << std::max(1, n.toInt());
        }
    }
    // Enough Orthancs are started for the largest count requested, and each row uses the first
    // archiveCount of them; --archives 1,2 starts two.
    const int archivesNeeded = *std::max_element(archiveCounts.begin(), archiveCounts.end());
    if (archivesNeeded > 1 && !postgres) {
        std::fprintf(stderr, "bench_gateway: archives share an index only with --index postgres\n");
        return 1;
    }
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-recordserver");
    const QString data = QStringLiteral(LUMORA_GATEWAY_BENCH_DATA);

    QTemporaryDir folder;
    QString error;
    // Prints the current error; callers return its 1 straight out of main.
    const auto fail = [&] {
        std::fprintf(stderr, "bench_gateway: %s\n", qPrintable(error));
        return 1;
    };
    // The object always exists but is started only for --index postgres; it is stopped at the end
    // either way.
    lumora::test::PostgresServer database;
    if (postgres && !database.start(&error))
        return fail();
    // Orthancs on one index keep their files in one folder and accept the same clinician.
    std::vector<std::unique_ptr<lumora::test::OrthancArchive>> archives;
    for (int i = 0; i < archivesNeeded; ++i) {
        auto archive = std::make_unique<lumora::test::OrthancArchive>(folder.filePath(QStringLiteral("orthanc-%1").arg(i)));
        archive->setHttpThreads(200);
        if (dimse)
            archive->enableDicom(QStringLiteral("LUMORA"));
        if (postgres) {
            archive->setPostgresIndex(database.port(), database.user(), database.password(), database.database());
            archive->setStorageFolder(folder.filePath(QStringLiteral("storage")));
        }
        // The later archives take the first archive's password, so one credential works on all of
        // them.
        if (!archives.empty())
            archive->setPassword(archives.front()->password());
        if (!archive->start(&error))
            return fail();
        archives.push_back(std::move(archive));
    }
    lumora::test::OrthancArchive &archive = *archives.front();
    // Uploads go only to the first archive; the others reach the same data through the shared
    // PostgreSQL index and storage folder. A negative count means the upload failed.
    const int stored = archive.uploadFolder(data + QStringLiteral("/library"), &error);
    if (stored < 0 || archive.uploadFolder(data + QStringLiteral("/archive-documents"), &error) < 0)
        return fail();
    // Through DIMSE the gateways check the clinicians: the archive's own user.
    const QString users = folder.filePath(QStringLiteral("users"));
    QFile usersFile(users);
    // The users file holds a single line, user:password.
    if (!usersFile.open(QIODevice::WriteOnly) || usersFile.write((archive.user() + QLatin1Char(':') + archive.password()).toUtf8() + '\n') < 0) {
        error = QStringLiteral("cannot write %1").arg(users);
        return fail();
    }
    usersFile.close();
    // Builds a gateway's archive options, DIMSE or DICOMweb, for the given archive.
    const auto source = [&](const lumora::test::OrthancArchive &a) {
        return dimse ? QStringList{QStringLiteral("--dimse"), a.dimsePeer(), QStringLiteral("--users"), users}
                     : QStringList{QStringLiteral("--dicomweb"), a.dicomWebUrl()};
    };
    std::printf("Orthanc %s with %d images, index %s, gateways through %s; %d clients for %d s; gateway threads %d; %u cores\n",
                qPrintable(archive.url()), stored, postgres ? "PostgreSQL (shared, no lock)" : "SQLite", dimse ? "DIMSE" : "DICOMweb",
                clients, seconds, threads, std::thread::hardware_concurrency());
    std::printf("%-8s %-9s %9s %8s %7s | %-22s | %-22s | %-22s | %7s\n", "archives", "gateways", "requests", "req/s", "errors",
                "search p50/p99 ms", "manifest p50/p99 ms", "image p50/p99 ms", "MB/s");

    // Each archive count is paired with each gateway count, one printed row per pair; the defaults
    // give two rows.
    for (int archiveCount : archiveCounts)
    for (int count : gatewayCounts) {
        std::vector<Gateway> gateways(static_cast<size_t>(std::max(1, count)));
        // Gateway i in front of archive i mod the archives.
        for (size_t i = 0; i < gateways.size(); ++i)
            if (!startGateway(program, source(*archives[i % size_t(archiveCount)]), threads,
                              folder.filePath(QStringLiteral("gateway-%1-%2-%3.log").arg(archiveCount).arg(count).arg(i)), &gateways[i],
                              &error))
                return fail();
        // One tally per client, indexed like the threads, so no two threads write to the same map.
        std::vector<Tally> tallies(static_cast<size_t>(clients));
        std::vector<std::thread> workers;
        // Both times are taken after the gateways are listening, so their startup is not counted.
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        const auto started = Clock::now();
        // Clients are spread round-robin: client i talks to gateway i mod the number of gateways.
        for (int i = 0; i < clients; ++i)
            workers.emplace_back(client, gateways[size_t(i) % gateways.size()].port, archive.user().toStdString(),
                                 archive.password().toStdString(), deadline, &tallies[size_t(i)]);
        for (auto &w : workers)
            w.join();
        // Measured after the join, so it includes the requests that were still running at the
        // deadline.
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        Tally all;
        for (const Tally &t : tallies)
            for (const auto &[kind, k] : t) {
                Kind &a = all[kind];
                a.ms.insert(a.ms.end(), k.ms.begin(), k.ms.end());
                a.errors += k.errors;
                a.bytes += k.bytes;
                for (const auto &[status, n] : k.failures)
                    a.failures[status] += n;
            }
        size_t requests = 0;
        long errors = 0;
        qint64 bytes = 0;
        for (const auto &[kind, k] : all) {
            requests += k.ms.size();
            errors += k.errors;
            bytes += k.bytes;
        }
        // Formats "p50 / p99 (count)"; a kind that never ran gets an empty entry and shows 0.0 /
        // 0.0 (0).
        const auto cell = [&](const char *kind) {
            const Kind &k = all[kind];
            return QStringLiteral("%1 / %2 (%3)").arg(percentile(k.ms, 0.5), 0, 'f', 1).arg(percentile(k.ms, 0.99), 0, 'f', 1).arg(k.ms.size());
        };
        // Requests per second and MB/s (10^6 bytes) are both taken over the measured elapsed time.
        std::printf("%-8d %-9d %9zu %8.1f %7ld | %-22s | %-22s | %-22s | %7.1f\n", archiveCount, count, requests, double(requests) / elapsed, errors,
                    qPrintable(cell("search")), qPrintable(cell("manifest")), qPrintable(cell("image")),
                    double(bytes) / elapsed / 1e6);
        for (const auto &[kind, k] : all)
            for (const auto &[status, n] : k.failures)
                std::printf("          %ld %s answered %s\n", n, kind.c_str(),
                            status ? qPrintable(QStringLiteral("status %1").arg(status)) : "nothing (connection or timeout)");
        // Flushing shows each row before the next set of gateways starts.
        std::fflush(stdout);
        // The gateways stop after each row, while the archives and the database stay up for all
        // rows.
        for (Gateway &g : gateways)
            stopGateway(g);
    }
    for (auto &a : archives)
        a->stop();
    database.stop();
    return 0;
}
