// Records hot paths, each beside a reference measured in the same run:
//  - ingest of one answer of 1,000 documents from the companion server against raw SQLite
//    inserts of the same rows. Both start from the answer's parsed items: the ingest's clock
//    covers the store's open and RecordIngest::run, the reference's the database's open and
//    prepared inserts in one transaction. The answer's parse (XML, its messages, the items)
//    is timed on its own and printed with the end-to-end ratio (parse + ingest against the
//    reference). The ingest and the reference are timed on the wall clock (the goal's ratio)
//    and on the process's CPU time, which leaves out what other programs of a shared machine
//    took;
//  - the local list query and sort over 500 studies.
// Prints milliseconds and ratios. Needs lumora-samplegen beside it (the build puts it there).
#include "RecordServer.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "records/RecordIngest.h"
#include "records/RecordQuery.h"
#include "records/RecordSearch.h"
#include "server/Endpoints.h"
#include "server/RecordLocator.h"
#include "server/XmlNode.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

constexpr int kAnswerSize = 1000;
constexpr int kRuns = 7;
// More runs for the ingest and its reference: a few milliseconds each, on a shared machine.
constexpr int kIngestRuns = 15;
constexpr int kListStudies = 500;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall time, and the CPU time of every thread of the process (the store's checkpoint thread
// included): on a shared machine the wall time also holds what other programs took.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

class Stopwatch {
public:
    Stopwatch() : m_cpu(processCpuMs()) { m_wall.start(); }
    Timing elapsed() const { return {double(m_wall.nsecsElapsed()) / 1e6, processCpuMs() - m_cpu}; }

private:
    QElapsedTimer m_wall;
    double m_cpu;
};

// The demo library, with plain-text clinical notes added until a "*" search answers
// kAnswerSize documents.
bool writeLibrary(const QString &root)
{
    QProcess gen;
    gen.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-samplegen"),
              {QStringLiteral("--library"), root});
    if (!gen.waitForFinished(120000) || gen.exitCode() != 0)
        return false;
    RecordLibrary library;
    if (!library.scan(root))
        return false;
    const int missing = kAnswerSize - int(library.studies().size() + library.documents().size());
    const QStringList patients = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (int i = 0; i < missing; ++i) {
        const QString folder = root + QLatin1Char('/') + patients[i % patients.size()] + QStringLiteral("/documents");
        QDir().mkpath(folder);
        QFile note(folder + QStringLiteral("/2024-%1-%2_Clinical_note_%3.txt")
                                .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                .arg(i));
        if (!note.open(QIODevice::WriteOnly))
            return false;
        note.write("Clinical note.\n");
    }
    return true;
}

// The raw answer body of a "*" search, fetched through the record locator client.
QByteArray fetchAnswer(RecordServer &server)
{
    auto service = VDXRecordLocatorService::serviceWithUsername(QStringLiteral("bench"), QStringLiteral("bench-pass"));
    service->setServiceAddress(server.baseUrl() + server.endpointValue(Endpoint::RecordLocatorWebService));
    VDXPatientIdRecordLocatorType who;
    who.set_patient_id(QStringLiteral("*"));
    VDXDocumentSetFilterType filter;
    filter.set_document_type(QStringLiteral("ImageStudyManifest"));
    const QString envelope = service->envelope(QStringLiteral("urn:RetrieveDocumentSetRequest"),
        {CallParameter::message(QStringLiteral("urn:patient_id"), who), CallParameter::message(QStringLiteral("urn:filter"), filter)});
    Transfer transfer;
    transfer.setCredentialProvider([] { return std::optional<Credential>(Credential{QStringLiteral("bench"), QStringLiteral("bench-pass")}); });
    QByteArray body;
    QEventLoop loop;
    QObject::connect(&transfer, &Transfer::finished, &loop, [&](const QByteArray &b) { body = b; loop.quit(); });
    QObject::connect(&transfer, &Transfer::failed, &loop, [&](const TransferError &) { loop.quit(); });
    Transfer::Request request;
    request.url = service->serviceAddress();
    request.method = Transfer::Method::Post;
    request.body = envelope.toUtf8();
    request.headers = {{QByteArray("SOAPAction"), QByteArray("retrieveDocumentSet")}, {QByteArray("Content-Type"), QByteArray("text/xml")}};
    request.timeout = Transfer::Timeout::Soap;
    transfer.start(request);
    loop.exec();
    return body;
}

// The answer's items, read as the SOAP call and the search read them.
QList<IngestItem> parseAnswer(const QByteArray &answer)
{
    const auto root = XmlNode::parse(answer);
    VDXDocumentTypeList list;
    if (root) {
        const XmlNode *body = root->element(QStringLiteral("Body"));
        const XmlNode *response = body ? body->firstChild() : nullptr;
        if (response && response->firstChild())
            list.initWithNode(*response->firstChild());
    }
    return RecordSearch::ingestItems(list);
}

Timing timeParse(const QByteArray &answer, int *items)
{
    const Stopwatch t;
    *items = int(parseAnswer(answer).size());
    return t.elapsed();
}

// The ingest of parsed items into an empty store. The store file is made beforehand, as the
// application's is long before a search: the ingest opens a connection of its own to it.
Timing runIngest(const QList<IngestItem> &items, const QString &storePath, int *stored)
{
    RecordStore::open(storePath);
    const Stopwatch t;
    auto store = RecordStore::open(storePath);
    std::atomic_bool cancelling{false};
    RecordIngest ingest(*store, cancelling);
    ingest.run(items, Settings::read(Settings::File::User), Endpoints::value(Endpoints::RetrieveThumbnail));
    const Timing elapsed = t.elapsed();
    *stored = int(store->studies().size() + store->documents().size());
    return elapsed;
}

// The same rows with prepared statements, one transaction for the answer as the ingest saves.
// With `files`, also the record folders and log lines the ingest writes per item, so the
// store's own share can be told apart from the file-system work.
Timing runRaw(const QList<IngestItem> &items, const QString &path, bool files)
{
    {
        // The tables exist beforehand, as the store's do for the ingest.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("CREATE TABLE patient (id INTEGER PRIMARY KEY, patient_id TEXT, name TEXT, dob TEXT, age TEXT, gender TEXT, ssn TEXT)");
        db.exec("CREATE TABLE study (id INTEGER PRIMARY KEY, study_id TEXT, title TEXT, subtitle TEXT, type TEXT, facility TEXT,"
                " source TEXT, date TEXT, createdDate TEXT, series_count TEXT, instance_count TEXT, thumbnail TEXT, owner INTEGER)");
        db.exec("CREATE TABLE document (id INTEGER PRIMARY KEY, document_id TEXT, title TEXT, subtitle TEXT, type TEXT,"
                " facility TEXT, source TEXT, date TEXT, owner INTEGER)");
    }
    const Stopwatch t;
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA synchronous = NORMAL");
    SQLite::Statement patient(db, "INSERT INTO patient (patient_id, name, dob, age, gender, ssn) VALUES (?, ?, ?, ?, ?, ?)");
    SQLite::Statement study(db, "INSERT INTO study (study_id, title, subtitle, type, facility, source, date, createdDate,"
                                " series_count, instance_count, thumbnail, owner) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    SQLite::Statement document(db, "INSERT INTO document (document_id, title, subtitle, type, facility, source, date, owner)"
                                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    std::map<QString, int64_t> patients;
    auto s = [](const QString &v) { return v.toStdString(); };
    // One transaction for the answer, as the ingest writes it.
    SQLite::Transaction tx(db);
    for (const IngestItem &item : items) {
        if (files) {
            const QString folder = Paths::documentsDir() + QLatin1Char('/') + item.documentId;
            LOG(QStringLiteral("Creating directory: %1"), folder);
            FileProtection::makeExcludedFolder(folder);
            LOG(QStringLiteral("Successfully set the Do Not Backup Extended Attribute"));
            LOG(QStringLiteral("saving Document: %1"), item.documentId);
        }
        auto it = patients.find(item.patientId);
        if (it == patients.end()) {
            patient.bind(1, s(item.patientId));
            patient.bind(2, s(RecordFormats::patientName(item.lastName, item.firstName, item.middleName)));
            const QString dob = RecordFormats::usDateFromServer(item.patientDob);
            patient.bind(3, s(dob));
            patient.bind(4, s(RecordFormats::age(dob)));
            patient.bind(5, s(item.patientSex));
            patient.bind(6, s(item.patientSsn));
            patient.exec();
            patient.reset();
            it = patients.emplace(item.patientId, db.getLastInsertRowid()).first;
        }
        if (item.documentType == QLatin1String("ImageStudyManifest")) {
            const QString values[] = {item.documentId, item.title, item.description, item.documentType, item.originationId,
                                      QStringLiteral("acct"), RecordFormats::usDateFromServer(item.clinicalDate),
                                      RecordFormats::createdDate(), item.numberImageSeries, item.numberImageInstances,
                                      Endpoints::withIdentifier(QStringLiteral("http://127.0.0.1/t?studyId="), item.documentId)};
            for (int i = 0; i < 11; ++i)
                study.bind(i + 1, s(values[i]));
            study.bind(12, it->second);
            study.exec();
            study.reset();
        } else {
            const QString values[] = {item.documentId, item.title, item.description, item.documentType, item.originationId,
                                      QStringLiteral("acct"), RecordFormats::usDateFromServer(item.clinicalDate)};
            for (int i = 0; i < 7; ++i)
                document.bind(i + 1, s(values[i]));
            document.bind(8, it->second);
            document.exec();
            document.reset();
        }
    }
    tx.commit();
    return t.elapsed();
}

// 500 studies of 50 patients; the local list for "*" with a modality and date filter on,
// then sorted by patient name.
double runList(int *rows)
{
    auto store = RecordStore::open(RecordStore::defaultPath());
    if (store->studies().empty()) {
        for (int p = 0; p < 50; ++p) {
            auto patient = store->insertNew<Patient>();
            patient->setPatientId(QStringLiteral("MRN%1").arg(p));
            patient->setName(QStringLiteral("PATIENT%1, GIVEN").arg(49 - p));
            for (int k = 0; k < kListStudies / 50; ++k) {
                auto study = store->insertNew<Study>();
                study->setStudyId(QStringLiteral("1.2.%1.%2").arg(p).arg(k));
                study->setSource(QStringLiteral("acct"));
                const QDate day = QDate(2026, 12, 1).addDays(-(p * 37 + k * 11) % 700);
                study->setDate(day.toString(QStringLiteral("MM/dd/yyyy")));
                study->setClinicalDate(day.startOfDay());
                study->setSubtitle(k % 2 ? QStringLiteral("CT - 2 series") : QStringLiteral("MR - 3 series"));
                study->setTitle(QStringLiteral("CHEST"));
                study->setOwner(patient);
                patient->addStudiesObject(study);
            }
        }
        store->save();
    }
    RecordQuery::Params params;
    params.term = QStringLiteral("*");
    params.bLocal = true;
    params.selectedAccount = QStringLiteral("acct");
    params.filters.fileExists = params.filters.enabled = true;
    params.filters.dateRange = QStringLiteral("Within 2 Years");
    params.filters.modalities = QStringLiteral("CT,MR");
    params.now = QDateTime(QDate(2026, 12, 15), QTime(12, 0));
    QElapsedTimer t;
    t.start();
    QList<RecordRow> result = RecordQuery::search(*store, params);
    RecordQuery::sort(result, 33);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *rows = int(result.size());
    return ms;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("LUMORA_RESOURCES"))
        qputenv("LUMORA_RESOURCES", (QCoreApplication::applicationDirPath() + QStringLiteral("/resources")).toUtf8());
    Settings::write(Settings::File::User, Settings::userDefaults());
    Settings::write(Settings::File::User, {{keys::MaxNumStudies, QStringLiteral("ALL")}, {keys::SelectedAccount, QStringLiteral("acct")}});

    const QString root = home.path() + QStringLiteral("/library");
    if (!writeLibrary(root)) {
        std::fprintf(stderr, "cannot write the library (is lumora-samplegen beside this program?)\n");
        return 1;
    }
    ServerOptions options;
    options.root = root;
    options.mailbox = home.path() + QStringLiteral("/mailbox");
    RecordServer server(options);
    QString error;
    if (!server.load(&error) || !server.start(QStringLiteral("127.0.0.1"), 0, &error)) {
        std::fprintf(stderr, "record server: %s\n", qPrintable(error));
        return 1;
    }
    server.addUser(QStringLiteral("bench"), QStringLiteral("bench-pass"));
    const QByteArray answer = fetchAnswer(server);
    server.stop();

    // Every run parses the answer on its own clock; the ingest and the references all take
    // the items of one parse made before any clock, so they write the very same rows.
    const QList<IngestItem> items = parseAnswer(answer);
    std::vector<Timing> parseT, ingestT, rawT, rawFilesT;
    int stored = 0;
    int parsed = 0;
    const QString documents = home.path() + QStringLiteral("/Documents");
    for (int run = 0; run < kIngestRuns; ++run) {
        parseT.push_back(timeParse(answer, &parsed));
        // Every other run the reference goes first, so neither side always finds the heap
        // and the page cache as the other left them.
        const bool rawFirst = run % 2;
        if (rawFirst)
            rawT.push_back(runRaw(items, home.path() + QStringLiteral("/raw-%1.sqlite").arg(run), false));
        ingestT.push_back(runIngest(items, home.path() + QStringLiteral("/ingest-%1.sqlite").arg(run), &stored));
        QDir(documents).removeRecursively();
        if (!rawFirst)
            rawT.push_back(runRaw(items, home.path() + QStringLiteral("/raw-%1.sqlite").arg(run), false));
        rawFilesT.push_back(runRaw(items, home.path() + QStringLiteral("/rawfiles-%1.sqlite").arg(run), true));
        QDir(documents).removeRecursively();
    }
    // Medians of each side and the range of the runs' own ratios.
    struct Summary {
        double ingest, raw, lowest, highest;
    };
    auto summary = [&](double Timing::*clock) {
        std::vector<double> ingestMs, rawMs, ratios;
        for (int run = 0; run < kIngestRuns; ++run) {
            ingestMs.push_back(ingestT[size_t(run)].*clock);
            rawMs.push_back(rawT[size_t(run)].*clock);
            ratios.push_back(ingestMs.back() / rawMs.back());
        }
        const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
        return Summary{median(ingestMs), median(rawMs), *lowest, *highest};
    };
    auto medianOf = [](const std::vector<Timing> &timings, double Timing::*clock) {
        std::vector<double> ms;
        for (const Timing &t : timings)
            ms.push_back(t.*clock);
        return median(ms);
    };
    const Summary wall = summary(&Timing::wall);
    const Summary cpu = summary(&Timing::cpu);
    const double parse = medianOf(parseT, &Timing::wall);
    const double rawFiles = medianOf(rawFilesT, &Timing::wall);
    std::printf("ingest of one answer (%d documents, %lld bytes), from its parsed items (store open + RecordIngest::run): %.1f ms\n",
                stored, static_cast<long long>(answer.size()), wall.ingest);
    std::printf("  raw SQLite inserts of the same rows (database open + prepared inserts, one transaction): %.1f ms\n", wall.raw);
    std::printf("  ingest <= 1.5x raw SQLite inserts of the same rows: ratio %.2fx (runs %.2fx-%.2fx; target <= 1.5x)\n",
                wall.ingest / wall.raw, wall.lowest, wall.highest);
    std::printf("  the same on the process's CPU time (no time of other programs): %.1f ms against %.1f ms; ratio %.2fx"
                " (runs %.2fx-%.2fx)\n", cpu.ingest, cpu.raw, cpu.ingest / cpu.raw, cpu.lowest, cpu.highest);
    std::printf("  answer parse (XML, messages, %d items), not in the ratio above: %.1f ms\n", parsed, parse);
    std::printf("  end to end, parse + ingest against the raw inserts: %.1f ms; ratio %.2fx\n", parse + wall.ingest,
                (parse + wall.ingest) / wall.raw);
    std::printf("  raw inserts + a record folder and log lines per item (what the ingest once did): %.1f ms; ingest ratio %.2fx\n",
                rawFiles, wall.ingest / rawFiles);

    std::vector<double> listMs;
    int rows = 0;
    for (int run = 0; run < kRuns * 4; ++run)
        listMs.push_back(runList(&rows));
    std::printf("local list query + sort over %d studies (%d rows): %.2f ms (target <= 10 ms)\n", kListStudies, rows,
                median(listMs));
    return 0;
}
