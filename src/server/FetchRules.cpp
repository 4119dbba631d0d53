#include "server/FetchRules.h"

#include "platform/AlertCodes.h"
#include "platform/FileProtection.h"
#include "store/RecordStore.h"

#include <QSaveFile>
#include <array>
#include <atomic>

#include <fcntl.h>

namespace lumora::fetch {

namespace {
std::array<std::atomic<qint64>, 4> g_testLimits{};
// Written parts are handed to the disk in steps of this size while the body arrives.
constexpr qint64 kWritebackStep = 8LL << 20;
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

int alertForFailure(const QString &description, bool demoAccount)
{
    if (!description.isEmpty() && description.toLower().contains(QLatin1String("-1012")))
        return demoAccount ? alert::DemoAuthenticationFailed : alert::AuthenticationFailed;
    return alert::FailedToConnect;
}

int alertForFailure(const TransferError &error, bool demoAccount)
{
    return alertForFailure(error.description, demoAccount);
}

TransferError statusError(int status)
{
    return TransferError{QStringLiteral("HTTP"), status, QStringLiteral("The server answered with HTTP status %1").arg(status)};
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
    m_file = std::make_unique<QSaveFile>(m_path);
    // The permissions apply to the temporary file, which the rename keeps.
    if (!m_file->open(QIODevice::WriteOnly)
        || !m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_failed = true;
        m_file.reset();
        return false;
    }
    return true;
}

bool FetchedFile::append(const QByteArray &part)
{
    if (m_failed || !open())
        return false;
    if (m_file->write(part) != part.size()) {
        m_failed = true;
        m_file->cancelWriting();
        return false;
    }
    m_size += part.size();
    if (m_size - m_handedToDisk >= kWritebackStep) {
        // Start writing back what has arrived, so the sync of the commit has little left to
        // wait for: a gigabyte synced at once stalls the thread for seconds.
        if (!m_file->flush()) {
            m_failed = true;
            m_file->cancelWriting();
            return false;
        }
        ::sync_file_range(m_file->handle(), m_handedToDisk, m_size - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
        m_handedToDisk = m_size;
    }
    return true;
}

bool FetchedFile::commit()
{
    if (m_failed || !open())
        return false;
    const bool ok = m_file->commit();
    m_file.reset();
    m_failed = !ok;
    return ok;
}

void FetchedFile::discard()
{
    if (m_file)
        m_file->cancelWriting();
    m_file.reset();
    m_size = 0;
    m_handedToDisk = 0;
    m_failed = true;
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
