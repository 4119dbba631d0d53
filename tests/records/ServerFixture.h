#pragma once
#include "RecordsFixture.h"
#include "RecordServerForTests.h"
#include "TestSupport.h"

#include <QDir>
#include <memory>

namespace lumora::test {

// Two companion record servers on 127.0.0.1 (the demo library and the sample studies,
// written at build time), each with the user "clinician".
class ServerFixture : public RecordsFixture {
protected:
    // LUMORA_RECORDS_TEST_DATA is a macro supplied by the build, so the path is fixed when the
    // tests are compiled.
    static QString dataDir() { return QStringLiteral(LUMORA_RECORDS_TEST_DATA); }

    void SetUp() override
    {
        // The base setup runs first because startServer builds the mailbox path from home(), which
        // the base fixture provides.
        RecordsFixture::SetUp();
        // Each name gives a separate mailbox, for example home() + "/mailbox-library", so the two
        // servers never write to the same folder.
        library = startServer(dataDir() + QStringLiteral("/library"), QStringLiteral("library"));
        samples = startServer(dataDir() + QStringLiteral("/samples"), QStringLiteral("samples"));
    }

    void TearDown() override
    {
        if (library)
            stopRecordServer(*library);
        if (samples)
            stopRecordServer(*samples);
    }

    std::unique_ptr<recordserver::RecordServer> startServer(const QString &root, const QString &name)
    {
        // The name only picks the mailbox folder. The server's root is the data folder passed in.
        return startRecordServer(root, home() + QStringLiteral("/mailbox-") + name);
    }

    AccountPtr serverAccount(const QString &id, const QString &name, const recordserver::RecordServer &server,
                             const QString &password = QStringLiteral("secret"))
    {
        // The account gets the server's base URL, including the port it actually bound. The user
        // name is always "clinician", and the password defaults to "secret".
        auto a = account(id, name, server.baseUrl());
        a->setUsername(QStringLiteral("clinician"));
        a->setPassword(password);
        return a;
    }

    // Documents the record locator answers for "*".
    static int answerSize(const recordserver::RecordServer &server)
    {
        // A wildcard search answers one entry per study plus one per clinical document. For
        // example, 3 studies and 2 documents give 5.
        return int(server.library().studies().size() + server.library().documents().size());
    }

    int soapRequests(const recordserver::RecordServer &server) const
    {
        int n = 0;
        // Every POST is counted as a SOAP request, whatever path it was sent to. GET requests for
        // images, reports and thumbnails are not counted.
        for (const auto &r : server.requests())
            n += r.method == QLatin1String("POST") ? 1 : 0;
        return n;
    }

    // The body of the last SOAP request the server saw.
    static QString lastSearchSent(const recordserver::RecordServer &server)
    {
        QString body;
        // Each POST overwrites the previous body, so the last one wins. The result is empty when
        // the server saw no POST.
        for (const auto &r : server.requests())
            if (r.method == QLatin1String("POST"))
                body = QString::fromUtf8(r.body);
        return body;
    }

    std::unique_ptr<recordserver::RecordServer> library;
    std::unique_ptr<recordserver::RecordServer> samples;
};

}
