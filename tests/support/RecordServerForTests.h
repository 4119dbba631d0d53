#pragma once
#include "RecordServer.h"
#include "platform/Transfer.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>
#include <memory>

namespace lumora::test {

// A companion record server over `root` on 127.0.0.1 with a free port and the user
// "clinician" (password "secret"); failures are reported to the running test.
inline std::unique_ptr<recordserver::RecordServer> startRecordServer(const QString &root, const QString &mailbox)
{
    recordserver::ServerOptions options;
    options.root = root;
    options.mailbox = mailbox;
    options.keepRequestBodies = true;
    auto server = std::make_unique<recordserver::RecordServer>(options);
    QString error;
    EXPECT_TRUE(server->load(&error)) << error.toStdString();
    server->addUser(QStringLiteral("clinician"), QStringLiteral("secret"));
    EXPECT_TRUE(server->start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    return server;
}

// Stops `server` once this process's idle connections to it are closed: Transfer's shared
// manager keeps them alive, and each would hold a server worker, and so the stop, for
// httplib's keep-alive timeout (5 s).
inline void stopRecordServer(recordserver::RecordServer &server)
{
    Transfer::sharedManager()->clearConnectionCache();
    server.stop();
}

}
