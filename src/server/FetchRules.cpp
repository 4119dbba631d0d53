#include "server/FetchRules.h"

#include "platform/AlertCodes.h"
#include "platform/FileProtection.h"
#include "store/RecordStore.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <array>
#include <atomic>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumora::fetch {

namespace {
std::array<std::atomic<qint64>, 4> g_testLimits{};
// Written parts are handed to the disk in steps of this size while the body arrives.
constexpr qint64 kWritebackStep = 8LL << 20;
// A body up to this size is held in memory until finish(); a longer one goes to its file in
// steps of this size as it arrives.
constexpr qint64 kHeldBytes = 2LL << 20;
}

qint64 sizeLimit(Kind kind)
{
    if (const qint64 lowered = g_testLimits.at(size_t(kind)).load(); lowered > 0)
        return lowered;
    switch (kind) {
    case Kind::Answer: return Transfer::kDefaultMaxBytes;
    case Kind::Thumbnail: return 8LL << 20;
    case Kind::Document: return 256LL << 20;
    case Kind::Image: return 4LL << 30;
    }
    return Transfer::kDefaultMaxBytes;
}

void setSizeLimitForTesting(Kind kind, qint64 bytes) { g_testLimits.at(size_t(kind)) = bytes; }

Transfer::Request request(const QString &url, Kind kind)
{
    Transfer::Request r;
    r.url = url;
    r.maxBytes = sizeLimit(kind);
    r.streamed = kind == Kind::Image;
    return r;
}

namespace {
const QString kHttpDomain = QStringLiteral("HTTP");
}

int alertForFailure(const TransferError &error, bool demoAccount)
{
    if (error.code == TransferError::kCancelledAuthentication && error.domain != kHttpDomain)
        return demoAccount ? alert::DemoAuthenticationFailed : alert::AuthenticationFailed;
    return alert::FailedToConnect;
}

bool isMissing(const TransferError &error)
{
    return error.domain == kHttpDomain && (error.code == 404 || error.code == 410);
}

TransferError statusError(int status)
{
    return TransferError{kHttpDomain, status, QStringLiteral("The server answered with HTTP status %1").arg(status)};
}

bool storeFetched(const QString &path, const QByteArray &bytes)
{
    FetchedFile file(path);
    return file.append(bytes) && file.commit();
}

FetchedFile::FetchedFile(const QString &path) : m_path(path) {}

FetchedFile::~FetchedFile() { discard(); }

bool FetchedFile::open()
{
    if (m_file)
        return true;
    if (m_failed)
        return false;
    // Owner-only from the start; a unique name, so two fetches of one image never mix. Opened
    // once, by name (QTemporaryFile makes an unnamed file and links it at fileName(), and
    // reopening it costs a second open: both before every image).
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = m_path + QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate64(), 36)
                             + QStringLiteral(".part");
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        auto file = std::make_unique<QFile>(name);
        if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            QFile::remove(name);
            break;
        }
        m_temporary = name;
        m_file = std::move(file);
        return true;
    }
    m_failed = true;
    return false;
}

bool FetchedFile::append(const QByteArray &part)
{
    if (m_failed)
        return false;
    m_size += part.size();
    // A body that fits is held and written whole by finish(): the caller may ask for the next
    // one first, so the disk work overlaps the server's answer instead of delaying it.
    m_held << part;
    m_heldBytes += part.size();
    if (m_heldBytes < kHeldBytes)
        return true;
    if (!writeHeld())
        return false;
    if (m_size - m_handedToDisk >= kWritebackStep) {
        // Start writing back what has arrived, so a later sync has little left to wait for:
        // a gigabyte synced at once stalls the thread for seconds.
        if (!m_file->flush()) {
            discard();
            return false;
        }
        ::sync_file_range(m_file->handle(), m_handedToDisk, m_size - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
        m_handedToDisk = m_size;
    }
    return true;
}

bool FetchedFile::writeHeld()
{
    if (m_failed || !open())
        return false;
    for (const QByteArray &part : std::as_const(m_held))
        if (m_file->write(part) != part.size()) {
            discard();
            return false;
        }
    m_held.clear();
    m_heldBytes = 0;
    return true;
}

bool FetchedFile::finish()
{
    if (!writeHeld())
        return false;
    if (!m_file->isOpen())
        return true;
    const bool ok = m_file->flush();
    // Writeback starts now, so the batch's sync later finds the data mostly on disk (left to
    // the sync, even small images brought the download benchmark from 1.0x curl to 0.7x).
    if (ok)
        ::sync_file_range(m_file->handle(), m_handedToDisk, 0, SYNC_FILE_RANGE_WRITE);
    m_file->close();
    if (!ok || m_file->error() != QFileDevice::NoError) {
        discard();
        return false;
    }
    return true;
}

bool FetchedFile::commit(Sync sync)
{
    if (!finish())
        return false;
    if (sync == Sync::Now) {
        const int fd = ::open(QFile::encodeName(m_temporary).constData(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced) {
            discard();
            return false;
        }
    }
    if (::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_path).constData()) != 0) {
        discard();
        return false;
    }
    m_file.reset();
    m_temporary.clear();
    m_failed = true;   // committed once
    return true;
}

void FetchedFile::discard()
{
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    if (!m_temporary.isEmpty())
        QFile::remove(m_temporary);
    m_temporary.clear();
    m_held.clear();
    m_heldBytes = 0;
    m_size = 0;
    m_handedToDisk = 0;
    m_failed = true;
}

void SyncBatch::add(const QString &path) { m_paths << path; }

bool SyncBatch::sync()
{
    // Each file's data, then their folders' entries (the renames). Not syncfs(): that waits
    // for every other writer of the file system too.
    QStringList folders;
    bool ok = true;
    for (const QString &path : std::as_const(m_paths)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::fdatasync(fd) == 0 && ok;
        if (fd >= 0)
            ::close(fd);
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    for (const QString &folder : std::as_const(folders)) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0 && ok;
        if (fd >= 0)
            ::close(fd);
    }
    if (ok)
        m_paths.clear();
    return ok;
}

Transfer::CredentialProvider accountCredentials(const RecordStore &store, const QString &accountId)
{
    const RecordStore *s = &store;
    return [s, accountId]() -> std::optional<Credential> {
        if (accountId.isEmpty())
            return std::nullopt;
        const AccountPtr account = s->getAccountForID(accountId);
        if (!account)
            return std::nullopt;
        return Credential{account->username(), account->password()};
    };
}

Transfer::CredentialProvider fixedCredentials(const QString &user, const QString &password)
{
    return [user, password]() -> std::optional<Credential> { return Credential{user, password}; };
}

}
