#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <memory>

namespace httplib {
class Client;
}

namespace lumora::test {

// A real Orthanc with its DICOMweb plugin, run for tests and benchmarks: 127.0.0.1 and a free
// HTTP port, HTTP Basic authentication on, storage in `folder`; its DICOM port (a free one too)
// only when asked for. Stopped and started again it keeps its ports and its studies.
class OrthancArchive {
public:
    explicit OrthancArchive(QString folder);
    ~OrthancArchive();
    OrthancArchive(const OrthancArchive &) = delete;
    OrthancArchive &operator=(const OrthancArchive &) = delete;

    // Threads of Orthanc's HTTP server (its default is 50); set before start().
    void setHttpThreads(int threads) { m_httpThreads = threads; }
    // Opens the DICOM port, checks the called AE title and knows `gatewayAet` as a modality
    // (Orthanc answers C-FIND and C-GET only to the modalities it knows); set before start().
    void enableDicom(const QString &gatewayAet) { m_gatewayAet = gatewayAet; }
    // Its index in a PostgreSQL database instead of SQLite, without the lock, so that other
    // Orthancs share it; and where it keeps its files (theirs too). Set before start().
    void setPostgresIndex(int port, const QString &user, const QString &password, const QString &database);
    void setStorageFolder(const QString &folder) { m_storage = folder; }
    // The clinician password it accepts (Orthancs in front of one index share it).
    void setPassword(const QString &password) { m_password = password; }
    // Waits until Orthanc says it has started. False with `error` set.
    bool start(QString *error);
    void stop();
    // Ends it at once, as a crash would (stop() lets it finish what it is sending).
    void kill();
    bool isRunning() const;

    int port() const { return m_port; }
    QString url() const;                       // "http://127.0.0.1:PORT"
    QString dicomWebUrl() const { return url() + QStringLiteral("/dicom-web"); }
    QString user() const { return QStringLiteral("lumora-archive"); }
    QString password() const { return m_password; }
    int dicomPort() const { return m_dicomPort; }
    QString dicomAet() const { return QStringLiteral("LUMORA-ARCHIVE"); }
    // "AET@127.0.0.1:PORT", as the record server's --dimse takes it.
    QString dimsePeer() const { return QStringLiteral("%1@127.0.0.1:%2").arg(dicomAet()).arg(m_dicomPort); }

    // Stores every "*.dcm" under `folder` through the REST API. The number stored, or -1
    // with `error` set.
    int uploadFolder(const QString &folder, QString *error);
    // The archive's own copy of an instance (REST "/instances/{id}/file"); empty when unknown.
    QByteArray storedFile(const QString &sopInstanceUid) const;

    // The Orthanc program and the DICOMweb plugin the packages installed; empty when missing.
    static QString program();
    static QString dicomWebPlugin();
    static QString postgresIndexPlugin();

private:
    bool launch(QString *error);
    std::unique_ptr<httplib::Client> client() const;

    QString m_folder;
    QString m_password;
    int m_port = 0;
    int m_dicomPort = 0;
    QString m_gatewayAet;   // empty: no DICOM port
    QString m_storage;      // empty: `folder`/storage
    QJsonObject m_postgres; // empty: SQLite in the storage folder
    int m_httpThreads = 50;
    std::unique_ptr<QProcess> m_process;
};

}
