// Plain fetches over a real loopback server: event order, the credential rule, the failure
// rule, TLS and reachability.
#include "FakeReachability.h"
#include "FakeTransfer.h"
#include "HttpStub.h"
#include "TestSupport.h"

#include "platform/AlertCodes.h"
#include "platform/Transfer.h"
#include "server/FetchRules.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <future>

using namespace lumora;
using lumora::test::HttpStub;

namespace {

constexpr int kWait = 10000;

Transfer::CredentialProvider counting(int *calls, const QString &user, const QString &password)
{
    return [=]() -> std::optional<Credential> {
        ++*calls;
        return Credential{user, password};
    };
}

}

TEST(Transfer, DeliversResponseDataThenFinishedInOrder)
{
    HttpStub stub;
    // Not a text type: the stub would compress it, and a decompressed body has no announced length.
    stub.setHandler(HttpStub::answer(200, "hello world", "application/octet-stream"));
    Transfer t;
    QStringList events;
    qint64 announced = -2;
    QByteArray received;
    QObject::connect(&t, &Transfer::response, [&](qint64 length, int) { events << "response"; announced = length; });
    QObject::connect(&t, &Transfer::dataReceived, [&](const QByteArray &chunk) { events << "data"; received += chunk; });
    QObject::connect(&t, &Transfer::finished, [&](const QByteArray &) { events << "finished"; });
    QObject::connect(&t, &Transfer::failed, [&](const TransferError &) { events << "failed"; });

    ASSERT_TRUE(t.get(stub.base() + "/x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("finished") || events.contains("failed"); }, kWait));
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events.first(), "response");
    EXPECT_EQ(events.last(), "finished");
    EXPECT_EQ(events.count("response"), 1);
    EXPECT_EQ(announced, 11);
    EXPECT_EQ(received, "hello world");
    EXPECT_EQ(t.body(), "hello world");
    EXPECT_EQ(stub.requests().at(0).method, "GET");
}

TEST(Transfer, ErrorStatusWithBodyIsStillAnAnswer)
{
    HttpStub stub;
    stub.setHandler(HttpStub::answer(404, "no such study", "text/plain"));
    Transfer t;
    QSignalSpy finished(&t, &Transfer::finished);
    QSignalSpy failed(&t, &Transfer::failed);
    t.get(stub.base() + "/missing");
    ASSERT_TRUE(finished.wait(kWait));
    EXPECT_EQ(finished.at(0).at(0).toByteArray(), "no such study");
    EXPECT_EQ(t.statusCode(), 404);
    EXPECT_EQ(failed.count(), 0);
}

TEST(Transfer, UrlThatDoesNotParseMakesNoRequestAndFailsLater)
{
    const char *bad[] = {
        "",                         // nothing
        "127.0.0.1/no/scheme",      // no scheme
        "http://",                  // no host
        "ftp://127.0.0.1/file",     // not http(s)
        "http://[::1/broken",       // unterminated IPv6 host
    };
    for (const char *url : bad) {
        SCOPED_TRACE(url);
        Transfer t;
        QSignalSpy failed(&t, &Transfer::failed);
        Transfer::Request r;
        r.url = QString::fromLatin1(url);
        EXPECT_FALSE(t.start(r));
        EXPECT_EQ(failed.count(), 0) << "reported from inside start()";
        ASSERT_TRUE(failed.wait(kWait));
        const auto error = failed.at(0).at(0).value<TransferError>();
        EXPECT_EQ(error.code, TransferError::kBadURL);
        EXPECT_EQ(fetch::alertForFailure(error, false), alert::FailedToConnect);
    }
}

TEST(Transfer, StartingANewRequestDropsThePreviousOne)
{
    HttpStub stub;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    stub.setHandler([released](const httplib::Request &req, httplib::Response &res) {
        if (req.path == "/slow")
            released.wait();
        res.set_content(req.path, "text/plain");
    });
    Transfer t;
    QList<QByteArray> bodies;
    QObject::connect(&t, &Transfer::finished, [&](const QByteArray &body) { bodies << body; });
    t.get(stub.base() + "/slow");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stub.requestCount() == 1; }, kWait));
    t.get(stub.base() + "/fast");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bodies.isEmpty(); }, kWait));
    release.set_value();
    // Once every reply of the manager is gone, no answer of the first request can show up.
    EXPECT_TRUE(QTest::qWaitFor([] { return Transfer::sharedManager()->findChildren<QNetworkReply *>().isEmpty(); },
                                kWait));
    EXPECT_EQ(bodies, QList<QByteArray>{"/fast"});
}

TEST(Transfer, RefusedCredentialIsOfferedOnceThenCancelledWith1012)
{
    HttpStub stub;
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "secret")));
    Transfer t;
    int calls = 0;
    t.setCredentialProvider(counting(&calls, "doctor", "wrong"));
    QSignalSpy failed(&t, &Transfer::failed);
    QSignalSpy cancelled(&t, &Transfer::authenticationCancelled);
    t.get(stub.base() + "/record");
    ASSERT_TRUE(failed.wait(kWait));
    const auto error = failed.at(0).at(0).value<TransferError>();
    EXPECT_EQ(error.code, TransferError::kCancelledAuthentication);
    EXPECT_TRUE(error.description.toLower().contains("-1012"));
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stub.requestCount(), 2u);  // unauthenticated, then the one credential
    EXPECT_EQ(fetch::alertForFailure(error, false), alert::AuthenticationFailed);
    EXPECT_EQ(fetch::alertForFailure(error, true), alert::DemoAuthenticationFailed);
    EXPECT_TRUE(t.body().isEmpty());
}

TEST(Transfer, AcceptedCredentialFetchesAndIsKeptForTheProcess)
{
    HttpStub stub;
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "secret")));
    int calls = 0;
    {
        Transfer t;
        t.setCredentialProvider(counting(&calls, "doctor", "right"));
        QSignalSpy finished(&t, &Transfer::finished);
        t.get(stub.base() + "/record");
        ASSERT_TRUE(finished.wait(kWait));
        EXPECT_EQ(finished.at(0).at(0).toByteArray(), "secret");
        EXPECT_TRUE(t.wasChallenged());
    }
    // A fetch without a provider of its own (a series thumbnail) gets the stored credential.
    Transfer second;
    QSignalSpy finished(&second, &Transfer::finished);
    second.get(stub.base() + "/thumbnail");
    ASSERT_TRUE(finished.wait(kWait));
    EXPECT_EQ(finished.at(0).at(0).toByteArray(), "secret");
    EXPECT_EQ(calls, 1);
}

TEST(Transfer, ConnectionOnlyCredentialIsForgotten)
{
    HttpStub stub;
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "secret")));
    {
        Transfer check;
        check.setCredentialProvider(fetch::fixedCredentials("doctor", "right"));
        Transfer::Request r;
        r.url = stub.base() + "/VerifyCredentials";
        r.persistence = Credential::Persistence::Connection;
        QSignalSpy finished(&check, &Transfer::finished);
        check.start(r);
        ASSERT_TRUE(finished.wait(kWait));
    }
    Transfer later;
    QSignalSpy failed(&later, &Transfer::failed);
    later.get(stub.base() + "/record");
    ASSERT_TRUE(failed.wait(kWait));
    EXPECT_NE(failed.at(0).at(0).value<TransferError>().code, TransferError::kCancelledAuthentication);
    EXPECT_TRUE(stub.requests().back().authorization.empty());
}

TEST(Transfer, NoAccountMeansNoCredentialAndAConnectionFailure)
{
    HttpStub stub;
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "secret")));
    Transfer t;
    t.setCredentialProvider([]() -> std::optional<Credential> { return std::nullopt; });
    QSignalSpy failed(&t, &Transfer::failed);
    t.get(stub.base() + "/record");
    ASSERT_TRUE(failed.wait(kWait));
    const auto error = failed.at(0).at(0).value<TransferError>();
    EXPECT_FALSE(error.description.contains("-1012"));
    EXPECT_EQ(fetch::alertForFailure(error, true), alert::FailedToConnect);
    EXPECT_EQ(stub.requestCount(), 1u);
}

// Server A redirects to B (another host name). B must never see the account's credential,
// whether A asked for it first or not, and whether B asks or not.
TEST(Transfer, CredentialIsNeverSentToASecondHost)
{
    struct Row {
        const char *name;
        bool firstAsks;
        bool secondAsks;
    } rows[] = {
        {"A asks, B asks", true, true},
        {"A asks, B does not", true, false},
        {"A open, B asks", false, true},  // the first request for credentials comes from B
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        HttpStub b;
        b.setHandler(r.secondAsks ? HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "from B"))
                                  : HttpStub::answer(200, "from B"));
        HttpStub a;
        const std::string target = (b.base("localhost") + "/elsewhere").toStdString();
        const HttpStub::Handler redirect = [target](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(target);
        };
        a.setHandler(r.firstAsks ? HttpStub::basicAuth("doctor", "right", redirect) : redirect);
        Transfer t;
        int calls = 0;
        t.setCredentialProvider(counting(&calls, "doctor", "right"));
        QSignalSpy finished(&t, &Transfer::finished);
        QSignalSpy failed(&t, &Transfer::failed);
        t.get(a.base() + "/record");
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, kWait));
        ASSERT_GE(b.requestCount(), 1u) << "the redirect was not followed";
        for (const auto &seen : b.requests())
            EXPECT_TRUE(seen.authorization.empty()) << seen.authorization;
        EXPECT_EQ(!a.requests().back().authorization.empty(), r.firstAsks);
        EXPECT_EQ(calls, r.firstAsks ? 1 : 0);
        EXPECT_EQ(finished.count(), r.secondAsks ? 0 : 1);
    }
}

TEST(Transfer, UntrustedCertificateIsAConnectionFailure)
{
    QTemporaryDir dir;
    const auto cert = lumora::test::SelfSignedCertificate::make(dir.path());
    HttpStub stub(cert.certFile, cert.keyFile);
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "secret")));
    Transfer t;
    int calls = 0;
    t.setCredentialProvider(counting(&calls, "doctor", "right"));
    QSignalSpy failed(&t, &Transfer::failed);
    t.get(stub.base() + "/record");
    ASSERT_TRUE(failed.wait(kWait));
    const auto error = failed.at(0).at(0).value<TransferError>();
    EXPECT_EQ(fetch::alertForFailure(error, false), alert::FailedToConnect) << error.description.toStdString();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(stub.requestCount(), 0u);
}

TEST(Transfer, SlowServerTimesOut)
{
    Transfer::setTimeoutsForTesting(300, 300);
    HttpStub stub;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    stub.setHandler([released](const httplib::Request &, httplib::Response &res) {
        released.wait();
        res.set_content("late", "text/plain");
    });
    Transfer t;
    QSignalSpy failed(&t, &Transfer::failed);
    t.get(stub.base() + "/slow");
    const bool timedOut = failed.wait(kWait);
    release.set_value();
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(fetch::alertForFailure(failed.at(0).at(0).value<TransferError>(), false), alert::FailedToConnect);
    Transfer::setTimeoutsForTesting(0, 0);
    EXPECT_EQ(Transfer::timeoutMs(Transfer::Timeout::Plain), 60000);
    EXPECT_EQ(Transfer::timeoutMs(Transfer::Timeout::Soap), 30000);
}

TEST(FetchRules, FailureToAlert)
{
    struct Row {
        const char *description;
        bool demo;
        int alert;
    } rows[] = {
        {"The authentication was cancelled (error -1012).", false, 109},
        {"The authentication was cancelled (error -1012).", true, 115},
        {"NSURLErrorDomain error -1012", false, 109},  // only the number matters
        {"Connection refused", false, 101},
        {"Connection refused", true, 101},
        {"error 1012", false, 101},  // no minus sign: not the cancelled authentication
        {"", false, 101},           // no description
        {"", true, 101},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.description);
        EXPECT_EQ(fetch::alertForFailure(QString::fromLatin1(r.description), r.demo), r.alert);
    }
    EXPECT_EQ(fetch::alertForFailure(QString(), false), 101);
}

TEST(Reachability, FakeReportsOnceAndAsynchronously)
{
    auto fake = FakeReachability::install(Reachability::NotReachable);
    Reachability monitor(Reachability::publicHost());
    QSignalSpy changed(&monitor, &Reachability::changed);
    monitor.start();
    monitor.start();
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(changed.wait(kWait));
    ASSERT_TRUE(lumora::test::settle());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(monitor.currentReachabilityStatus(), Reachability::NotReachable);
    EXPECT_EQ(fake->probes(), 1);
    EXPECT_EQ(Reachability::describe(Reachability::NotReachable), "The internet is down.");
    EXPECT_EQ(Reachability::describe(Reachability::ReachableViaWiFi), "The internet is working via WIFI.");
    EXPECT_EQ(Reachability::describe(Reachability::ReachableViaWWAN), "The internet is working via WWAN.");
    Reachability::setBackend(nullptr);
}

TEST(Reachability, SystemBackendOnLoopback)
{
    Reachability::setBackend(nullptr);
    struct Row {
        const char *host;
        Reachability::Status status;
    } rows[] = {
        {"127.0.0.1", Reachability::ReachableViaWiFi},
        {"127.0.0.1:8042/base", Reachability::ReachableViaWiFi},  // an account address: its host counts
        {"", Reachability::NotReachable},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.host);
        Reachability monitor(QString::fromLatin1(r.host));
        QSignalSpy changed(&monitor, &Reachability::changed);
        monitor.start();
        ASSERT_TRUE(changed.wait(kWait));
        EXPECT_EQ(changed.at(0).at(0).value<Reachability::Status>(), r.status);
    }
    EXPECT_TRUE(Reachability::backend().networkAvailable());
}

// The host check behind every SOAP call resolves names off the calling thread: the answer
// never comes from inside the call.
TEST(Reachability, SystemHostCheckAnswersFromTheEventLoop)
{
    Reachability::setBackend(nullptr);
    struct Row {
        const char *host;
        bool up;
    } rows[] = {
        {"localhost", true},  // a name: resolved by the lookup thread
        {"127.0.0.1", true},
        {"http://127.0.0.1:8042/base", true},
        {"", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.host);
        QObject context;
        std::optional<bool> answer;
        Reachability::backend().hostAvailable(QString::fromLatin1(r.host), &context, [&](bool up) { answer = up; });
        EXPECT_FALSE(answer.has_value()) << "answered from inside the call";
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
        EXPECT_EQ(*answer, r.up);
    }
}

TEST(FakeTransfer, AnswersLikeTheNetworkWithTheCredentialRule)
{
    struct Row {
        const char *name;
        std::optional<Credential> offered;
        int alert;  // 0: finished
    } rows[] = {
        {"right credential", Credential{"doctor", "right"}, 0},
        {"refused credential", Credential{"doctor", "wrong"}, alert::AuthenticationFailed},
        {"no credential", std::nullopt, alert::FailedToConnect},
    };
    FakeTransfer::install([](const Transfer::Request &request) {
        FakeTransfer::Answer a;
        a.body = "body of " + request.url.toUtf8();
        a.requiredCredential = Credential{"doctor", "right"};
        return a;
    });
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Transfer t;
        const auto offered = r.offered;
        t.setCredentialProvider([offered] { return offered; });
        QStringList events;
        TransferError error;
        QObject::connect(&t, &Transfer::response, [&](qint64, int) { events << "response"; });
        QObject::connect(&t, &Transfer::finished, [&](const QByteArray &) { events << "finished"; });
        QObject::connect(&t, &Transfer::authenticationCancelled, [&] { events << "cancelled"; });
        QObject::connect(&t, &Transfer::failed, [&](const TransferError &e) { events << "failed"; error = e; });
        ASSERT_TRUE(t.get("http://records.example/x"));
        EXPECT_TRUE(events.isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("finished") || events.contains("failed"); }, kWait));
        if (r.alert == 0) {
            EXPECT_EQ(events, QStringList({"response", "finished"}));
            EXPECT_EQ(t.body(), "body of http://records.example/x");
        } else {
            EXPECT_EQ(fetch::alertForFailure(error, false), r.alert);
            EXPECT_EQ(events.contains("cancelled"), r.alert == alert::AuthenticationFailed);
        }
    }
    EXPECT_EQ(FakeTransfer::requests().size(), 3);
    FakeTransfer::uninstall();
    EXPECT_FALSE(FakeTransfer::isInstalled());
}
