/*
 * Routes every Transfer into a test handler. install() clears the request log and registers a
 * server hook that calls serve() for each request. serve() logs the request under the mutex and
 * asks the handler for an Answer. It then plays the answer out on the exchange: first a credential
 * challenge if the answer requires one, then either a failure or a status and body. The mutex
 * guards the log and the installed flag, which requests() and isInstalled() read.
 */
#include "FakeTransfer.h"

#include <QMutex>
#include <QNetworkReply>

namespace lumora {

namespace {

QMutex g_mutex;
bool g_installed = false;
QList<Transfer::Request> g_requests;

void serve(const FakeTransfer::Handler &handler, const Transfer::Request &request, Transfer::Exchange &exchange)
{
    {
        QMutexLocker lock(&g_mutex);
        g_requests.append(request);
    }
    const FakeTransfer::Answer answer = handler(request);
    // The exchange may have gone away while the handler or the challenge ran. Nothing more is sent
    // to it then.
    if (!exchange.alive())
        return;
    if (answer.requiredCredential) {
        const std::optional<Credential> offered = exchange.challenge();
        if (!exchange.alive())
            return;
        if (!offered) {
            exchange.fail({QStringLiteral("QNetworkReply"), int(QNetworkReply::AuthenticationRequiredError),
                           QStringLiteral("Host requires authentication")});
            return;
        }
        if (offered->user != answer.requiredCredential->user || offered->password != answer.requiredCredential->password) {
            exchange.refuse();
            return;
        }
    }
    if (answer.error)
        exchange.fail(*answer.error);
    else
        exchange.answer(answer.status, answer.body);
}

}

void FakeTransfer::install(Handler handler)
{
    {
        QMutexLocker lock(&g_mutex);
        g_installed = true;
        g_requests.clear();
    }
    Transfer::setServerForTesting([handler = std::move(handler)](const Transfer::Request &request,
                                                                 Transfer::Exchange &exchange) {
        serve(handler, request, exchange);
    });
}

void FakeTransfer::uninstall()
{
    Transfer::setServerForTesting(nullptr);
    QMutexLocker lock(&g_mutex);
    g_installed = false;
}

bool FakeTransfer::isInstalled()
{
    QMutexLocker lock(&g_mutex);
    return g_installed;
}

QList<Transfer::Request> FakeTransfer::requests()
{
    QMutexLocker lock(&g_mutex);
    return g_requests;
}

}
