/*
 * Runs a real Orthanc server as a child process for tests. start() first checks that the program
 * and plugins are installed and picks ports; launch() then writes a JSON configuration into the
 * folder, starts Orthanc with it and waits for its start-up line in the log. The configuration
 * draws on state the setters store (gateway AE title, PostgreSQL index, storage folder, thread
 * count, password), so they must be called before start(). Once it runs, client() builds
 * authenticated HTTP clients, through which uploadFolder() posts DICOM files and storedFile()
 * fetches an instance back. Ports survive stop() and start(), because new ones are drawn only when
 * m_port is zero on entry.
 */
#include "OrthancArchive.h"
#include "ServerProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>

#include <httplib.h>

namespace lumora::test {

namespace {

// Binds a listening socket to a localhost port the system chooses and returns its number, or 0 if
// listening fails; the socket closes when probe leaves scope, so the port is free again but not
// reserved.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

}

OrthancArchive::OrthancArchive(QString folder)
    : m_folder(std::move(folder))
    , m_password(QString::number(QRandomGenerator::system()->generate64(), 36))
{
}

OrthancArchive::~OrthancArchive() { stop(); }

QString OrthancArchive::program()
{
    // Searches only /usr/sbin and /usr/bin; an empty result is what start() treats as not
    // installed.
    return QStandardPaths::findExecutable(QStringLiteral("Orthanc"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

namespace {

// Where a package put a plugin.
QString plugin(const QString &package, const QString &name)
{
    // Asks dpkg for the files the package installed and returns the first listed path that ends in
    // "/name" and exists on disk; empty when dpkg cannot run, takes over 20 s, or lists no such
    // file.
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), {QStringLiteral("-L"), package});
    if (dpkg.waitForFinished(20000)) {
        const QStringList files = QString::fromUtf8(dpkg.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString &file : files)
            if (file.endsWith(QLatin1Char('/') + name) && QFile::exists(file))
                return file;
    }
    return {};
}

}

QString OrthancArchive::dicomWebPlugin() { return plugin(QStringLiteral("orthanc-dicomweb"), QStringLiteral("libOrthancDicomWeb.so")); }

QString OrthancArchive::postgresIndexPlugin()
{
    return plugin(QStringLiteral("orthanc-postgresql"), QStringLiteral("libOrthancPostgreSQLIndex.so"));
}

void OrthancArchive::setPostgresIndex(int port, const QString &user, const QString &password, const QString &database)
{
    // Becomes the "PostgreSQL" section of the configuration: only the index moves to the database,
    // while files stay in the storage folder since EnableStorage is false; a non-empty m_postgres
    // is what start() and launch() test to require and load the plugin.
    m_postgres = QJsonObject{
        {QStringLiteral("EnableIndex"), true},
        {QStringLiteral("EnableStorage"), false},
        {QStringLiteral("Host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("Port"), port},
        {QStringLiteral("Database"), database},
        {QStringLiteral("Username"), user},
        {QStringLiteral("Password"), password},
        // Several Orthancs on one index.
        {QStringLiteral("Lock"), false},
        {QStringLiteral("IndexConnectionsCount"), 8},
    };
}

QString OrthancArchive::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

// The fixture's own requests to the REST API.
std::unique_ptr<httplib::Client> OrthancArchive::client() const
{
    // Each call makes a new client with user() and the current password; keep-alive lets one
    // client reuse a connection across many requests, as uploadFolder() does.
    auto c = std::make_unique<httplib::Client>(url().toStdString());
    c->set_basic_auth(user().toStdString(), m_password.toStdString());
    c->set_read_timeout(std::chrono::seconds(60));
    c->set_write_timeout(std::chrono::seconds(60));
    c->set_keep_alive(true);
    return c;
}

bool OrthancArchive::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

bool OrthancArchive::start(QString *error)
{
    // An already running server is left as it is and reports success, even if setters were called
    // since it started.
    if (isRunning())
        return true;
    // Every prerequisite is checked before any port, folder or file is touched; the PostgreSQL
    // plugin is required only after setPostgresIndex().
    if (program().isEmpty() || dicomWebPlugin().isEmpty() || (!m_postgres.isEmpty() && postgresIndexPlugin().isEmpty())) {
        *error = QStringLiteral("Orthanc or its DICOMweb or PostgreSQL plugin is not installed (scripts/install-deps installs them)");
        return false;
    }
    // A port picked free can be taken before Orthanc binds it: a few tries, first start only.
    const bool fixedPort = m_port != 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!fixedPort) {
            m_port = freePort();
            // A DICOM port is drawn only when enableDicom() was called; otherwise it stays 0.
            m_dicomPort = m_gatewayAet.isEmpty() ? 0 : freePort();
        }
        if (launch(error))
            return true;
        // A restart keeps the ports its users already know, so a failure there ends the loop at
        // once instead of trying new ports.
        if (fixedPort)
            break;
    }
    return false;
}

bool OrthancArchive::launch(QString *error)
{
    // Without setStorageFolder() the files and the SQLite index both go under folder/storage,
    // since the storage and index directories point at the same path.
    const QString storage = m_storage.isEmpty() ? m_folder + QStringLiteral("/storage") : m_storage;
    QDir().mkpath(storage);
    QDir().mkpath(m_folder);
    // HTTP answers only local requests and only with user() and m_password; the DICOM server is
    // off unless the enableDicom() branch below switches it on.
    QJsonObject config{
        {QStringLiteral("Name"), QStringLiteral("Lumora test archive")},
        {QStringLiteral("StorageDirectory"), storage},
        {QStringLiteral("IndexDirectory"), storage},
        {QStringLiteral("HttpPort"), m_port},
        {QStringLiteral("RemoteAccessAllowed"), false},
        {QStringLiteral("DicomServerEnabled"), false},
        {QStringLiteral("AuthenticationEnabled"), true},
        {QStringLiteral("RegisteredUsers"), QJsonObject{{user(), m_password}}},
        {QStringLiteral("HttpCompressionEnabled"), false},
        // Objects that declare no character set are read as UTF-8, and DIMSE answers go out in it.
        {QStringLiteral("DefaultEncoding"), QStringLiteral("Utf8")},
        {QStringLiteral("HttpThreadsCount"), m_httpThreads},
        {QStringLiteral("WebDavEnabled"), false},
        {QStringLiteral("Plugins"), QJsonArray{dicomWebPlugin()}},
        {QStringLiteral("DicomWeb"), QJsonObject{{QStringLiteral("Enable"), true},
                                                 {QStringLiteral("Root"), QStringLiteral("/dicom-web/")},
                                                 {QStringLiteral("EnableWado"), true},
                                                 {QStringLiteral("WadoRoot"), QStringLiteral("/wado")}}},
    };
    if (!m_postgres.isEmpty()) {
        // insert() overwrites the Plugins array set above, so both plugins are loaded.
        config.insert(QStringLiteral("Plugins"), QJsonArray{dicomWebPlugin(), postgresIndexPlugin()});
        config.insert(QStringLiteral("PostgreSQL"), m_postgres);
    }
    // After enableDicom(), Orthanc listens on m_dicomPort as dicomAet(), refuses associations
    // called by another title, and knows the gateway title as modality "lumora".
    if (!m_gatewayAet.isEmpty()) {
        config.insert(QStringLiteral("DicomServerEnabled"), true);
        config.insert(QStringLiteral("DicomAet"), dicomAet());
        config.insert(QStringLiteral("DicomPort"), m_dicomPort);
        config.insert(QStringLiteral("DicomCheckCalledAet"), true);
        // C-GET answers on the same association: the modality's port is never used.
        config.insert(QStringLiteral("DicomModalities"),
                      QJsonObject{{QStringLiteral("lumora"), QJsonArray{m_gatewayAet, QStringLiteral("127.0.0.1"), 104}}});
    }
    const QString configFile = m_folder + QStringLiteral("/orthanc.json");
    QFile file(configFile);
    // The file is truncated and rewritten on each launch, so a retry in start() carries the newly
    // drawn ports.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(config).toJson()) < 0) {
        *error = QStringLiteral("cannot write %1").arg(configFile);
        return false;
    }
    file.close();

    const QString logFile = m_folder + QStringLiteral("/orthanc.log");
    // Removing the old log keeps the wait below from matching a start line written by an earlier
    // run.
    QFile::remove(logFile);
    m_process = std::make_unique<QProcess>();
    // stdout and stderr both go to the log file, which is what the wait for the start line reads.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(logFile);
    m_process->setWorkingDirectory(m_folder);
    // Its DCMTK then sends each PDU at once (Nagle's algorithm costs each DIMSE answer ~50 ms).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    m_process->setProcessEnvironment(environment);
    m_process->start(program(), {configFile});
    QByteArray output;
    // On failure the error quotes at most the last 2000 bytes of the captured output, and the
    // process is killed and released so isRunning() turns false.
    if (waitForLogLine(*m_process, logFile, "Orthanc has started", &output))
        return true;
    *error = QStringLiteral("Orthanc did not start on ports %1 and %2: %3").arg(m_port).arg(m_dicomPort).arg(QString::fromUtf8(output.right(2000)));
    m_process->kill();
    m_process->waitForFinished(10000);
    m_process.reset();
    return false;
}

void OrthancArchive::stop() { endProcess(m_process); }

void OrthancArchive::kill()
{
    if (!m_process)
        return;
    // On Unix QProcess::kill() sends SIGKILL, so Orthanc ends without finishing any answer; the
    // wait is capped at 10 s before the process object is dropped.
    m_process->kill();
    m_process->waitForFinished(10000);
    m_process.reset();
}

int OrthancArchive::uploadFolder(const QString &folder, QString *error)
{
    const auto client = this->client();
    int stored = 0;
    // Recurses into subfolders and takes only files matching *.dcm, in the iterator's order.
    QDirIterator it(folder, {QStringLiteral("*.dcm")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(path);
            return -1;
        }
        const QByteArray bytes = file.readAll();
        auto result = client->Post("/instances", bytes.constData(), size_t(bytes.size()), "application/dicom");
        // The archive closes a kept-alive connection that idles past its time-out (a starved
        // test process can take that long between files): once more, on a new connection.
        if (!result)
            result = client->Post("/instances", bytes.constData(), size_t(bytes.size()), "application/dicom");
        // Any failure ends the upload with -1, while files already stored stay in the archive; the
        // error carries the HTTP status, or httplib's error name when no answer came.
        if (!result || result->status != 200) {
            *error = QStringLiteral("Orthanc did not store %1 (%2)")
                         .arg(path, result ? QString::number(result->status) : QString::fromStdString(httplib::to_string(result.error())));
            return -1;
        }
        ++stored;
    }
    // A folder with no matching file gives 0.
    return stored;
}

QByteArray OrthancArchive::storedFile(const QString &sopInstanceUid) const
{
    const auto client = this->client();
    // The UID goes as a plain-text body; the answer is read as a JSON array of objects with Type
    // and ID.
    const auto lookup = client->Post("/tools/lookup", sopInstanceUid.toStdString(), "text/plain");
    if (!lookup || lookup->status != 200)
        return {};
    const QJsonArray found = QJsonDocument::fromJson(QByteArray::fromStdString(lookup->body)).array();
    for (const QJsonValue &v : found) {
        // A UID can match resources of other levels, so only Instance entries are fetched, and the
        // first whose file downloads with status 200 is returned.
        if (v.toObject().value(QStringLiteral("Type")).toString() != QLatin1String("Instance"))
            continue;
        const auto file = client->Get(("/instances/" + v.toObject().value(QStringLiteral("ID")).toString() + "/file").toStdString());
        if (file && file->status == 200)
            return QByteArray::fromStdString(file->body);
    }
    // Empty also when the lookup fails or its body is not an array.
    return {};
}

}
