// 10,000 instances in 100 series through the record store, against the same rows written
// and read with raw SQLite in the same program. Prints store time / raw time. First, the
// open of a grown store (2,000 studies, 4,000 series, 100,000 instances) against a raw read
// of the same rows, with the resident growth of the open.
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#ifdef LUMORA_HAVE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

#include <cstdio>
#include <algorithm>
#include <map>
#include <vector>
#include <string>

using namespace lumora;

namespace {

constexpr int SeriesCount = 100;
constexpr int PerSeries = 100;   // 10,000 instances in all

QString seriesId(int s) { return QStringLiteral("1.2.840.113619.2.55.%1").arg(s); }
QString filePath(int s, int n) { return QStringLiteral("STUDY/%1-%2.dcm").arg(seriesId(s)).arg(n); }

// The static counter gives every call a new name (bench-1.sqlite, bench-2.sqlite and so on), so no
// run opens a file left behind by an earlier one.
QString freshFile(const QTemporaryDir &dir)
{
    static int counter = 0;
    const QString path = dir.filePath(QStringLiteral("bench-%1.sqlite").arg(++counter));
    return path;
}

void removeStore(const QString &path)
{
    // runRaw sets journal_mode = WAL, which keeps a write-ahead log and a shared-memory file
    // beside the database under these suffixes; removing all three leaves nothing for the next run
    // to find.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// Returns a checksum so the work cannot be optimised away.
long long runStore(const QString &path)
{
    // The path is fresh, so the store builds its schema there before any rows are written.
    auto store = RecordStore::open(path);
    auto study = store->insertNew<Study>();
    study->setStudyId(QStringLiteral("STUDY"));
    for (int s = 0; s < SeriesCount; ++s) {
        auto series = store->insertNew<Series>();
        series->setSeriesId(seriesId(s));
        series->setNumSeriesRelatedInstance(QString::number(PerSeries));
        // The study owns each series and each series owns its instances, the same links runRaw
        // writes by hand in its owner columns.
        study->addSeriesObject(series);
        for (int n = 1; n <= PerSeries; ++n) {
            auto instance = store->insertNew<Instance>();
            instance->setInstanceId(n);
            instance->setFilePath(filePath(s, n));
            series->addInstancesObject(instance);
        }
    }
    // A failed save aborts, so no time is printed for a partial write.
    if (!store->save())
        std::abort();
    long long sum = 0;
    // The read-back finds each series by its id string, as runRaw's find query does, and adds the
    // instance number and path length; instance 12 of series 3 adds 12 plus the character count of
    // filePath(3, 12).
    for (int s = 0; s < SeriesCount; ++s)
        for (const auto &i : store->getCurrentSeries(seriesId(s))->instances())
            sum += i->instanceId() + i->filePath().size();
    return sum;
}

long long runRaw(const QString &path)
{
    // encodeName turns the QString path into the file system's byte encoding before it reaches
    // SQLite.
    SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The raw baseline runs with foreign keys enforced, WAL journaling and NORMAL sync; these
    // settings shape what its single commit costs.
    db.exec("PRAGMA foreign_keys = ON");
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA synchronous = NORMAL");
    db.exec("CREATE TABLE Study (id INTEGER PRIMARY KEY, study_id TEXT)");
    db.exec("CREATE TABLE Series (id INTEGER PRIMARY KEY, owner INTEGER REFERENCES Study(id) ON DELETE CASCADE, "
            "series_id TEXT, numSeriesRelatedInstance TEXT)");
    db.exec("CREATE TABLE Instance (id INTEGER PRIMARY KEY, owner INTEGER REFERENCES Series(id) ON DELETE CASCADE, "
            "instance_id INTEGER, filePath TEXT)");
    // The owner indexes serve the per-series SELECT below, which filters Instance by owner.
    db.exec("CREATE INDEX Series_owner ON Series (owner)");
    db.exec("CREATE INDEX Instance_owner ON Instance (owner)");
    {
        // One transaction wraps all 10,101 inserts (1 study, 100 series, 10,000 instances);
        // without it each insert would commit on its own.
        SQLite::Transaction t(db);
        SQLite::Statement study(db, "INSERT INTO Study (study_id) VALUES (?)");
        study.bind(1, "STUDY");
        study.exec();
        const long long studyRow = db.getLastInsertRowid();
        SQLite::Statement series(db, "INSERT INTO Series (owner, series_id, numSeriesRelatedInstance) VALUES (?, ?, ?)");
        SQLite::Statement instance(db, "INSERT INTO Instance (owner, instance_id, filePath) VALUES (?, ?, ?)");
        for (int s = 0; s < SeriesCount; ++s) {
            // reset returns the prepared statement to its start so it can be bound and executed
            // again.
            series.reset();
            series.bind(1, int64_t(studyRow));
            series.bind(2, seriesId(s).toStdString());
            series.bind(3, std::to_string(PerSeries));
            series.exec();
            const long long seriesRow = db.getLastInsertRowid();
            for (int n = 1; n <= PerSeries; ++n) {
                instance.reset();
                instance.bind(1, int64_t(seriesRow));
                instance.bind(2, n);
                instance.bind(3, filePath(s, n).toStdString());
                instance.exec();
            }
        }
        // If an exception leaves this scope before commit, the Transaction's destructor rolls the
        // inserts back.
        t.commit();
    }
    long long sum = 0;
    // ORDER BY id LIMIT 1 takes the first row should a series id repeat; series_id has no index,
    // so each lookup scans the 100 series rows.
    SQLite::Statement find(db, "SELECT id FROM Series WHERE series_id = ? ORDER BY id LIMIT 1");
    SQLite::Statement rows(db, "SELECT instance_id, filePath FROM Instance WHERE owner = ? ORDER BY id");
    for (int s = 0; s < SeriesCount; ++s) {
        find.reset();
        find.bind(1, seriesId(s).toStdString());
        // A missing series aborts rather than letting the sum undercount.
        if (!find.executeStep())
            std::abort();
        rows.reset();
        rows.bind(1, find.getColumn(0).getInt64());
        while (rows.executeStep())
            sum += rows.getColumn(0).getInt() + QString::fromUtf8(rows.getColumn(1).getText()).size();
    }
    return sum;
}

// ---- opening a grown store: 2,000 studies, 4,000 series, 100,000 instances, and a report
// and a manifest per study besides.

constexpr int OpenStudies = 2000;
// 2,000 studies times 2 gives 4,000 series, times 25 gives the 100,000 instances benchOpen checks
// after each open.
constexpr int OpenSeriesPerStudy = 2;
constexpr int OpenInstancesPerSeries = 25;

qint64 residentBytes()
{
    // Reads VmRSS from the Linux process status file; where it cannot be opened the function
    // returns 0 and the reported growth is 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// The rows written with SQL into a file the store made (its own schema).
void writeGrownStore(const QString &path)
{
    // The opened store is discarded at once; only the file and schema it made are needed, and the
    // SQL below fills those tables directly.
    RecordStore::open(path);
    SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Transaction t(db);
    // In the new file this patient takes row 1, the owner hard-coded in the study insert.
    db.exec("INSERT INTO \"Patient\" (patient_id, name) VALUES ('P1', 'DOE, JANE')");
    SQLite::Statement study(db, "INSERT INTO \"Study\" (owner, study_id, source, createdDate, report, manifest)"
                                " VALUES (1, ?, 'acct-1', '01/02/2024 10:00:00', zeroblob(65536), ?)");
    SQLite::Statement series(db, "INSERT INTO \"Series\" (owner, series_id, numSeriesRelatedInstance, downloadComplete)"
                                 " VALUES (?, ?, '25', 1)");
    SQLite::Statement instance(db, "INSERT INTO \"Instance\" (owner, instance_id, filePath) VALUES (?, ?, ?)");
    const std::string manifest(16384, 'm');
    for (int s = 0; s < OpenStudies; ++s) {
        study.reset();
        study.bind(1, "1.2.840.10008.5." + std::to_string(s));
        study.bind(2, manifest);
        study.exec();
        const long long studyRow = db.getLastInsertRowid();
        for (int e = 0; e < OpenSeriesPerStudy; ++e) {
            series.reset();
            series.bind(1, int64_t(studyRow));
            const std::string seriesUid = "1.2.840.10008.6." + std::to_string(s) + "." + std::to_string(e);
            series.bind(2, seriesUid);
            series.exec();
            const long long seriesRow = db.getLastInsertRowid();
            for (int n = 1; n <= OpenInstancesPerSeries; ++n) {
                instance.reset();
                instance.bind(1, int64_t(seriesRow));
                instance.bind(2, n);
                // For s = 3, e = 1 and n = 4 this gives
                // "1.2.840.10008.5.3/1.2.840.10008.6.3.1-4.dcm".
                instance.bind(3, "1.2.840.10008.5." + std::to_string(s) + "/" + seriesUid + "-" + std::to_string(n) + ".dcm");
                instance.exec();
            }
        }
    }
    t.commit();
}

// The reference: the same rows read with raw SQLite into plain values.
long long readGrownRaw(const QString &path)
{
    SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READONLY);
    long long sum = 0;
    // typeof reads only each blob's type, so the raw read does not load the reports or manifests.
    SQLite::Statement studies(db, "SELECT id, study_id, source, createdDate, typeof(report), typeof(manifest) FROM \"Study\" ORDER BY id");
    // Each study's row id and uid are kept as plain values, and the uid length feeds the sum.
    std::vector<std::pair<long long, QString>> kept;
    while (studies.executeStep()) {
        kept.emplace_back(studies.getColumn(0).getInt64(), QString::fromUtf8(studies.getColumn(1).getText()));
        sum += kept.back().second.size();
    }
    SQLite::Statement series(db, "SELECT id, owner, series_id, numSeriesRelatedInstance FROM \"Series\" ORDER BY id");
    while (series.executeStep())
        sum += QString::fromUtf8(series.getColumn(2).getText()).size() + series.getColumn(1).getInt64();
    SQLite::Statement instances(db, "SELECT id, owner, instance_id, filePath FROM \"Instance\" ORDER BY id");
    while (instances.executeStep())
        sum += QString::fromUtf8(instances.getColumn(3).getText()).size() + instances.getColumn(2).getInt();
    return sum;
}

void benchOpen(const QString &folder)
{
    const QString path = folder + QStringLiteral("/grown.sqlite");
    writeGrownStore(path);
    // Warm the page cache once, as a second start finds it.
    readGrownRaw(path);
    // The best of five rounds is reported; 1e300 makes the first round's time the first minimum.
    double storeBest = 1e300, rawBest = 1e300;
    qint64 growth = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        const qint64 before = residentBytes();
        timer.start();
        auto store = RecordStore::open(path);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // The instance count must reach 100,000, so an open that loaded too few rows aborts
        // instead of being timed.
        if (!store || store->instances().size() != size_t(OpenStudies * OpenSeriesPerStudy * OpenInstancesPerSeries))
            std::abort();
        // The store from the previous round has been destroyed before before is read, so each
        // round measures one open's growth; the largest is kept.
        growth = std::max(growth, residentBytes() - before);
        storeBest = std::min(storeBest, ms);
        timer.restart();
        if (readGrownRaw(path) == 0)
            std::abort();
        rawBest = std::min(rawBest, double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("open of %d studies, %d series, %d instances: store %.1f ms (goal <= 200 ms)  raw SQLite read %.1f ms"
                "  ratio %.2fx  resident growth %.1f MB\n",
                OpenStudies, OpenStudies * OpenSeriesPerStudy, OpenStudies * OpenSeriesPerStudy * OpenInstancesPerSeries,
                storeBest, rawBest, storeBest / rawBest, double(growth) / 1048576.0);
    // The grown file is removed before the timed benchmarks begin.
    removeStore(path);
}

// main sets this before benchOpen, timeOnce or any benchmark function runs.
QTemporaryDir *scratch = nullptr;

// The template argument picks runStore or runRaw, so both are timed with the same steps around
// them.
template <long long (*Run)(const QString &)>
double timeOnce()
{
    // The path is named before the timer starts and removed after it stops, so only Run is timed.
    const QString path = freshFile(*scratch);
    QElapsedTimer timer;
    timer.start();
    const long long sum = Run(path);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    removeStore(path);
    // A zero checksum means nothing was read back, so that time is not used.
    if (sum == 0)
        std::abort();
    return ms;
}

void printRatio(double storeMs, double rawMs)
{
    std::printf("store: %.2f ms  raw SQLite: %.2f ms  ratio: %.2fx (target <= 2x)\n", storeMs, rawMs, storeMs / rawMs);
}

#ifdef LUMORA_HAVE_BENCHMARK
void BM_StoreInsertAndLookup(benchmark::State &state)
{
    for (auto _ : state) {
        // PauseTiming keeps path naming and file removal out of each iteration, leaving only
        // runStore measured.
        state.PauseTiming();
        const QString path = freshFile(*scratch);
        state.ResumeTiming();
        // DoNotOptimize keeps the checksum, and with it the work, from being dropped.
        benchmark::DoNotOptimize(runStore(path));
        state.PauseTiming();
        removeStore(path);
        state.ResumeTiming();
    }
}
void BM_RawSqliteInsertAndLookup(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshFile(*scratch);
        state.ResumeTiming();
        benchmark::DoNotOptimize(runRaw(path));
        state.PauseTiming();
        removeStore(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreInsertAndLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqliteInsertAndLookup)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's mean real time so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // OO_Tabular prints the results as a table on the console.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    // Times are keyed by benchmark name; a later run under the same name overwrites an earlier
    // one, so with repetitions the last repetition is kept.
    std::map<std::string, double> ms, cpuMs;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            // Only per-iteration runs are stored; aggregate rows such as mean or median from
            // repetitions are skipped.
            if (r.run_type == Run::RT_Iteration) {
                ms[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpuMs[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        }
        // Passing the runs on keeps the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
};
#endif

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    scratch = &dir;
    // LUMORA_HOME points into the scratch folder before any store is opened.
    qputenv("LUMORA_HOME", dir.filePath(QStringLiteral("home")).toUtf8());
    // The grown-store open runs first, whether or not the benchmark library is present.
    benchOpen(dir.path());
#ifdef LUMORA_HAVE_BENCHMARK
    // Initialize takes the benchmark library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Both names must be present; operator[] on a missing name would insert 0 and the ratio would
    // divide by it.
    if (reporter.ms.count("BM_StoreInsertAndLookup") && reporter.ms.count("BM_RawSqliteInsertAndLookup"))
    {
        printRatio(reporter.ms["BM_StoreInsertAndLookup"], reporter.ms["BM_RawSqliteInsertAndLookup"]);
        // Wall time includes the file system's syncs; CPU time shows the store's own cost.
        std::printf("cpu:   store %.2f ms  raw SQLite %.2f ms  ratio: %.2fx\n", reporter.cpuMs["BM_StoreInsertAndLookup"],
                    reporter.cpuMs["BM_RawSqliteInsertAndLookup"],
                    reporter.cpuMs["BM_StoreInsertAndLookup"] / reporter.cpuMs["BM_RawSqliteInsertAndLookup"]);
    }
#else
    // Warm up once, then take the best of five runs of each.
    double best[2] = {1e300, 1e300};
    // One warm-up run of each, its time discarded.
    timeOnce<runStore>();
    timeOnce<runRaw>();
    for (int i = 0; i < 5; ++i) {
        best[0] = std::min(best[0], timeOnce<runStore>());
        best[1] = std::min(best[1], timeOnce<runRaw>());
    }
    printRatio(best[0], best[1]);
#endif
    return 0;
}
