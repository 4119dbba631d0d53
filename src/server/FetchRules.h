#pragma once
#include "platform/Identifiers.h"
#include "platform/Transfer.h"

#include <QString>
#include <QStringList>
#include <memory>

class QFile;

namespace lumora {

class RecordStore;

// Rules shared by every plain fetch of a server resource.
namespace fetch {

// The failure rule for fetches a user waits for, by the error's code: a cancelled
// authentication (-1012) is a refused credential -> 115 for the demo account, else 109;
// anything else -> 101. The text of an error is for the log only.
int alertForFailure(const TransferError &error, bool demoAccount);
// The server was reached and has no such resource (404 or 410): the panel says so instead of
// an alert about the connection.
bool isMissing(const TransferError &error);
inline bool isDemoAccount(const QString &accountId) { return accountId == ids::DemoAccount; }

// An answer is content only with a status in 200-299; anything else is a failed fetch (an
// error page stored as an image, report or thumbnail would stand in for the real one).
inline bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }
// The failure a fetch answered with `status` outside 200-299 reports; alertForFailure()
// turns it into 101.
TransferError statusError(int status);
// What a fetch brings, which decides how large its answer may be.
enum class Kind {
    Answer,     // SOAP answers, study manifests, gateway replies: 64 MB, kept in memory
    Thumbnail,  // 8 MB, kept in memory
    Document,   // reports and documents: 256 MB, kept in memory
    Image,      // DICOM images: 4 GB, streamed to their file
};
qint64 sizeLimit(Kind kind);
// A GET of `url` with the limit of `kind`; an image is streamed (see FetchedFile).
Transfer::Request request(const QString &url, Kind kind);
// Tests lower a limit (0 restores it) to reach it without moving gigabytes.
void setSizeLimitForTesting(Kind kind, qint64 bytes);

// Stores fetched bytes: a temporary file beside `path`, owner-only, synced and renamed over
// it, so a file that exists is always whole.
bool storeFetched(const QString &path, const QByteArray &bytes);

// storeFetched() for a body that arrives in parts: the parts go to a temporary file beside
// `path` (the folder must exist), held in memory until finish() while they add up to less
// than 2 MB and written in steps of 2 MB past that; finish() closes the file so it can be
// checked at temporaryPath(), commit() renames it over `path`. Dropped without a commit, or
// after a failed write, it leaves nothing behind.
class FetchedFile {
public:
    enum class Sync {
        Now,    // synced before the rename
        Later,  // renamed unsynced: the caller syncs a batch (SyncBatch) before recording it
    };
    explicit FetchedFile(const QString &path);
    ~FetchedFile();
    FetchedFile(const FetchedFile &) = delete;
    FetchedFile &operator=(const FetchedFile &) = delete;

    // False once a write failed (the caller stops fetching: the rest has nowhere to go);
    // later parts are ignored and commit() fails.
    bool append(const QByteArray &part);
    bool hasFailed() const { return m_failed; }
    qint64 size() const { return m_size; }
    // Everything written and closed; false when the disk refused it.
    bool finish();
    // Where the bytes are until the commit (empty before the first part).
    QString temporaryPath() const { return m_temporary; }
    QString path() const { return m_path; }
    bool commit(Sync sync = Sync::Now);
    // Drops what was written; a later commit() fails.
    void discard();

private:
    bool open();
    bool writeHeld();
    QString m_path;
    QString m_temporary;
    std::unique_ptr<QFile> m_file;
    QList<QByteArray> m_held;   // parts not written yet
    qint64 m_heldBytes = 0;
    qint64 m_size = 0;
    qint64 m_handedToDisk = 0;
    bool m_failed = false;
};

// Files renamed into place unsynced, made durable together: sync() flushes them all (one
// file-system sync) before the store commit that records them, so a record never names a
// file a power cut could still lose, and no image pays a sync of its own.
class SyncBatch {
public:
    void add(const QString &path);
    void add(const SyncBatch &other) { m_paths += other.m_paths; }
    int size() const { return int(m_paths.size()); }
    // True when every file is on stable storage (or there was none). Touches nothing but the
    // batch, so a worker thread may run it.
    bool sync();

private:
    QStringList m_paths;
};

// The credential rule: answers a request for credentials with the user name and password of
// the account whose account_id is `accountId`, looked up in `store` when the server asks.
// No credential when the id is empty or no such account exists (the fetch then fails
// unauthenticated). `store` must outlive the transfer.
Transfer::CredentialProvider accountCredentials(const RecordStore &store, const QString &accountId);
// A fixed user name and password (report panel, credentials check).
Transfer::CredentialProvider fixedCredentials(const QString &user, const QString &password);

}

}
