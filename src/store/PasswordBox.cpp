/*
 * Seals and opens account passwords with a libsodium secretbox under a key read from, or created
 * at, the library folder's store.key and then kept in memory. Both seal and open go through key(),
 * which initializes libsodium once and, under a mutex, loads the key again whenever the key path
 * changes or the cached key is empty. A sealed value is a random nonce followed by the box, so
 * open refuses anything shorter than that overhead before any key work.
 */
#include "store/PasswordBox.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

// Guards cachedKeyPath and cachedKey, which key() reads and replaces together.
QMutex keyMutex;
QString cachedKeyPath;
QByteArray cachedKey;

bool readKey(const QString &path, QByteArray *key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // A file of any other length, empty included, counts as no key; it is never padded or cut.
    if (bytes.size() != int(crypto_secretbox_KEYBYTES))
        return false;
    *key = bytes;
    return true;
}

// The key file is made once: written to a private temporary file and linked into place, so
// two stores (or two processes) starting together agree on one key.
QByteArray loadOrCreateKey(const QString &path)
{
    QByteArray key;
    if (readKey(path, &key))
        return key;
    QByteArray fresh(int(crypto_secretbox_KEYBYTES), '\0');
    randombytes_buf(fresh.data(), size_t(fresh.size()));
    // The process id in the temporary name keeps two processes from writing into the same
    // temporary file.
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".%1.tmp").arg(qint64(getpid())));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG(QStringLiteral("Unable to create the store key file: %1"), path);
        return {};
    }
    const bool written = ::write(fd, fresh.constData(), size_t(fresh.size())) == fresh.size() && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike rename, link fails with EEXIST when the key path already exists, so a key that
    // another store linked first is never replaced; the loser reads that key instead.
    bool linked = written && ::link(tmp.constData(), QFile::encodeName(path).constData()) == 0;
    const bool raced = !linked && errno == EEXIST;
    ::unlink(tmp.constData());
    if (linked)
        return fresh;
    if (raced && readKey(path, &key))
        return key;
    LOG(QStringLiteral("Unable to create the store key file: %1"), path);
    return {};
}

QByteArray key()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        return {};
    QMutexLocker lock(&keyMutex);
    const QString path = PasswordBox::keyPath();
    // An empty cached key is tried again at the next call, so a failure to create the file is not
    // remembered.
    if (cachedKeyPath != path || cachedKey.isEmpty()) {
        cachedKey = loadOrCreateKey(path);
        cachedKeyPath = path;
    }
    return cachedKey;
}

}

QString PasswordBox::keyPath() { return Paths::libraryDir() + QStringLiteral("/store.key"); }

QByteArray PasswordBox::seal(const QString &plain)
{
    const QByteArray k = key();
    if (k.isEmpty())
        return {};
    const QByteArray message = plain.toUtf8();
    // For a 5-byte password the output is NONCEBYTES + MACBYTES + 5 bytes: the nonce first, then
    // the tag and ciphertext written by crypto_secretbox_easy.
    QByteArray out(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + message.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
                          nonce, reinterpret_cast<const unsigned char *>(k.constData()));
    return out;
}

std::optional<QString> PasswordBox::open(const QByteArray &sealed)
{
    const int overhead = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    if (sealed.size() < overhead)
        return std::nullopt;
    const QByteArray k = key();
    if (k.isEmpty())
        return std::nullopt;
    QByteArray plain(sealed.size() - overhead, '\0');
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(sealed.size()) - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char *>(k.constData())) != 0)
        return std::nullopt;
    QString text = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), size_t(plain.size()));
    // A null result from fromUtf8 becomes an empty string, so a sealed empty password opens as
    // present but empty.
    if (text.isNull())
        text = QString(QLatin1String(""));
    return text;
}

}
