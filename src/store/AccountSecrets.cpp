#include "store/AccountSecrets.h"

#include "platform/Log.h"
#include "store/PasswordBox.h"

#include <QHash>
#include <QRecursiveMutex>
#include <QMutexLocker>
#include <QUuid>

namespace lumora {

namespace {

const QByteArray kReference = QByteArrayLiteral("keychain:");

struct State {
    // Recursive: a keychain call waits in a local event loop, which may run code that asks
    // for another password on this thread.
    QRecursiveMutex mutex;
    std::shared_ptr<Keychain> chosen;     // the desktop's or a test's
    std::optional<bool> useKeychain;      // decided at the first use
    QHash<QString, QString> cache;        // keychain key -> secret, for this process
};

State &state()
{
    static State s;
    return s;
}

// The desktop's keychain unless a test chose another. Called with the mutex held.
Keychain &chosen(State &s)
{
    if (!s.chosen)
        s.chosen = std::make_shared<DesktopKeychain>();
    return *s.chosen;
}

// The keychain when passwords go there, else null. Called with the mutex held.
Keychain *activeKeychain(State &s)
{
    if (!s.useKeychain) {
        const bool off = qEnvironmentVariable("LUMORA_KEYCHAIN") == QLatin1String("off");
        s.useKeychain = !off && chosen(s).isAvailable();
        LOG(*s.useKeychain ? QStringLiteral("Account passwords are kept in the desktop secret store")
                           : QStringLiteral("No desktop secret store; account passwords are sealed with the store key file"));
    }
    return *s.useKeychain ? s.chosen.get() : nullptr;
}

QString keyOf(const QByteArray &sealed) { return QString::fromUtf8(sealed.mid(kReference.size())); }

}

bool AccountSecrets::isKeychainReference(const QByteArray &sealed) { return sealed.startsWith(kReference); }

QByteArray AccountSecrets::seal(const QString &plain, const QByteArray &previous)
{
    QByteArray sealed;
    {
        State &s = state();
        QMutexLocker lock(&s.mutex);
        if (Keychain *keychain = activeKeychain(s)) {
            const QString key = QStringLiteral("account-password-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (keychain->write(key, plain)) {
                s.cache.insert(key, plain);
                sealed = kReference + key.toUtf8();
            } else {
                LOG(QStringLiteral("The desktop secret store refused a password; sealing it with the store key file"));
            }
        }
    }
    if (sealed.isEmpty())
        sealed = PasswordBox::seal(plain);
    if (!sealed.isEmpty())
        forget(previous);
    return sealed;
}

std::optional<QString> AccountSecrets::open(const QByteArray &sealed)
{
    if (!isKeychainReference(sealed))
        return PasswordBox::open(sealed);
    const QString key = keyOf(sealed);
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (auto it = s.cache.constFind(key); it != s.cache.constEnd())
        return *it;
    // A reference opens whenever a keychain answers, even where boxes are the choice.
    Keychain &keychain = chosen(s);
    if (!keychain.isAvailable())
        return std::nullopt;
    std::optional<QString> secret = keychain.read(key);
    if (secret)
        s.cache.insert(key, *secret);
    return secret;
}

void AccountSecrets::forget(const QByteArray &sealed)
{
    if (!isKeychainReference(sealed))
        return;
    const QString key = keyOf(sealed);
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.cache.remove(key);
    Keychain &keychain = chosen(s);
    if (keychain.isAvailable() && !keychain.remove(key))
        LOG(QStringLiteral("Unable to remove a password from the desktop secret store"));
}

void AccountSecrets::setKeychain(std::shared_ptr<Keychain> keychain)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.chosen = std::move(keychain);
    s.useKeychain.reset();
    s.cache.clear();
}

}
