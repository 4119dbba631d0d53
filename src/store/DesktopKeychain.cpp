#include "store/Keychain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <functional>

namespace lumora {

namespace {

const QString kService = QStringLiteral("Lumora");

// Runs one job to its end or until the timeout, whichever comes first. QtKeychain only
// offers asynchronous jobs; a local event loop waits for the one the caller needs.
// `finished` reads the job's results while it still exists (it deletes itself later).
bool runJob(QKeychain::Job *job, const std::function<void(QKeychain::Job *)> &finished)
{
    job->setAutoDelete(true);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
        done = true;
        finished(j);
        loop.quit();
    });
    QTimer::singleShot(DesktopKeychain::JobTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done;
}

}

bool DesktopKeychain::isAvailable()
{
    if (m_available)
        return *m_available;
    // No session bus: QDBusConnection fails at once. With one, a single bounded question.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bool running = false;
    if (bus.isConnected()) {
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << QStringLiteral("org.freedesktop.secrets");
        const QDBusMessage answer = bus.call(ask, QDBus::Block, ProbeTimeoutMs);
        running = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
            && answer.arguments().constFirst().toBool();
    }
    m_available = running;
    return running;
}

bool DesktopKeychain::write(const QString &key, const QString &secret)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(secret);
    bool ok = false;
    const bool done = runJob(job, [&](QKeychain::Job *j) { ok = j->error() == QKeychain::NoError; });
    return done && ok;
}

std::optional<QString> DesktopKeychain::read(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    std::optional<QString> secret;
    runJob(job, [&](QKeychain::Job *j) {
        if (j->error() == QKeychain::NoError)
            secret = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
    });
    return secret;
}

bool DesktopKeychain::remove(const QString &key)
{
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    bool ok = false;
    const bool done = runJob(job, [&](QKeychain::Job *j) {
        ok = j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
    });
    return done && ok;
}

}
