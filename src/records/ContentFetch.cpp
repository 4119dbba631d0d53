/*
 * Wraps one Transfer and reports its result as fetched() or failed(). A finished transfer is
 * judged by its status code, and a transfer failure is passed on unchanged.
 */
#include "records/ContentFetch.h"

#include "platform/Log.h"
#include "server/FetchRules.h"

namespace lumora {

ContentFetch::ContentFetch(QObject *parent) : QObject(parent), m_connection(new Transfer(this))
{
    connect(m_connection, &Transfer::finished, this, [this](const QByteArray &body) {
        // A finished transfer may still carry an error page, so the status decides between the two
        // signals.
        const int status = m_connection->statusCode();
        if (fetch::isSuccessStatus(status))
            emit fetched(body);
        else
            emit failed(fetch::statusError(status));
    });
    connect(m_connection, &Transfer::failed, this, &ContentFetch::failed);
}

void ContentFetch::loadURL(const QString &url, Transfer::CredentialProvider credentials)
{
    // Set before start(), because the Transfer asks its provider as the request starts.
    m_connection->setCredentialProvider(std::move(credentials));
    if (!m_connection->start(fetch::request(url, fetch::Kind::Document)))
        LOG(QStringLiteral("loadURL - CONNECTION NIL"));
}

bool ContentFetch::isRunning() const { return m_connection->isRunning(); }
void ContentFetch::cancel() { m_connection->cancel(); }

}
