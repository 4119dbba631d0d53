// Plain fetches over a real loopback server: event order, the credential rule, the failure
// rule, TLS and reachability.
#include "FakeReachability.h"
#include "FakeTransfer.h"
#include "HttpStub.h"
#include "TestSupport.h"

#include "platform/AlertCodes.h"
#include "platform/Transfer.h"
#include "server/FetchRules.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

// Upper bound in milliseconds on every wait in this file.
constexpr int kTransferWait = 10000;

// A provider that counts how often it is asked, so tests can check how many times a credential was
// requested.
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
    // -2 means no response signal came; it is kept apart from -1, which a response can announce
    // when the length is unknown.
    qint64 announced = -2;
    QByteArray received;
    QObject::connect(&t, &Transfer::response, [&](qint64 length, int) { events << "response"; announced = length; });
    QObject::connect(&t, &Transfer::dataReceived, [&](const QByteArray &chunk) { events << "data"; received += chunk; });
    QObject::connect(&t, &Transfer::finished, [&](const QByteArray &) { events << "finished"; });
    QObject::connect(&t, &Transfer::failed, [&](const TransferError &) { events << "failed"; });

    ASSERT_TRUE(t.get(stub.base() + "/x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("finished") || events.contains("failed"); }, kTransferWait));
    // At least one response, one data chunk and one finish.
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events.first(), "response");
    EXPECT_EQ(events.last(), "finished");
    EXPECT_EQ(events.count("response"), 1);
    // The 11 bytes of "hello world" were announced before any data arrived.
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
    // A 404 that has a body still ends with finished and not failed. The status is read afterwards
    // from statusCode.
    ASSERT_TRUE(finished.wait(kTransferWait));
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
        // start returns false at once for a URL that does not parse.
        EXPECT_FALSE(t.start(r));
        // The failure is signalled later from the event loop, so a handler never runs inside the
        // start call itself.
        EXPECT_EQ(failed.count(), 0) << "reported from inside start()";
        ASSERT_TRUE(failed.wait(kTransferWait));
        const auto error = failed.at(0).at(0).value<TransferError>();
        EXPECT_EQ(error.code, TransferError::kBadURL);
        // A URL that does not parse shows the same alert as a failed connection.
        EXPECT_EQ(fetch::alertForFailure(error, false), alert::FailedToConnect);
    }
}

TEST(Transfer, StartingANewRequestDropsThePreviousOne)
{
    HttpStub stub;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Only /slow blocks. Every path answers with its own path as the body, so the delivered body
    // shows which request finished.
    stub.setHandler([released](const httplib::Request &req, httplib::Response &res) {
        if (req.path == "/slow")
            released.wait();
        res.set_content(req.path, "text/plain");
    });
    Transfer t;
    QList<QByteArray> bodies;
    QObject::connect(&t, &Transfer::finished, [&](const QByteArray &body) { bodies << body; });
    t.get(stub.base() + "/slow");
    // The slow request has reached the server before the second get replaces it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stub.requestCount() == 1; }, kTransferWait));
    t.get(stub.base() + "/fast");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bodies.isEmpty(); }, kTransferWait));
    // Releasing the slow request lets its answer go out after the fast one has finished; that late
    // answer must not be delivered.
    release.set_value();
    // Once every reply of the manager is gone, no answer of the first request can show up.
    EXPECT_TRUE(QTest::qWaitFor([] { return Transfer::sharedManager()->findChildren<QNetworkReply *>().isEmpty(); },
                                kTransferWait));
    EXPECT_EQ(bodies, QList<QByteArray>{"/fast"});
}

TEST(Transfer, RefusedCredentialIsOfferedOnceThenCancelledWith1012)
{
    HttpStub stub;
    // The stub accepts only doctor/right.
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "secret")));
    Transfer t;
    int calls = 0;
    t.setCredentialProvider(counting(&calls, "doctor", "wrong"));
    QSignalSpy failed(&t, &Transfer::failed);
    QSignalSpy cancelled(&t, &Transfer::authenticationCancelled);
    t.get(stub.base() + "/record");
    ASSERT_TRUE(failed.wait(kTransferWait));
    const auto error = failed.at(0).at(0).value<TransferError>();
    EXPECT_EQ(error.code, TransferError::kCancelledAuthentication);
    EXPECT_TRUE(error.description.toLower().contains("-1012"));
    EXPECT_EQ(cancelled.count(), 1);
    // The provider is asked once. After the refusal it is not asked again, and the transfer
    // cancels authentication instead.
    EXPECT_EQ(calls, 1);
    // A single request, so the credential went with the first request and was not retried.
    EXPECT_EQ(stub.requestCount(), 1u);  // the request carried the one credential
    EXPECT_EQ(fetch::alertForFailure(error, false), alert::AuthenticationFailed);
    // The demo flag picks a different alert for the same failure.
    EXPECT_EQ(fetch::alertForFailure(error, true), alert::DemoAuthenticationFailed);
    EXPECT_TRUE(t.body().isEmpty());
}

// Each request carries its own account's credential; nothing is kept for a later request,
// so a second account on the same host signs in as itself and a request without one fails.
TEST(Transfer, EachRequestCarriesItsOwnCredentialAndNothingIsKept)
{
    HttpStub stub;
    // A request without Authorization gets a 401 with a Basic challenge. Otherwise the header is
    // echoed back as the body, so the body shows exactly what was sent.
    stub.setHandler([](const httplib::Request &req, httplib::Response &res) {
        const std::string auth = req.get_header_value("Authorization");
        if (auth.empty()) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"stub\"");
            return;
        }
        res.set_content(auth, "text/plain");
    });
    int calls = 0;
    {
        Transfer t;
        t.setCredentialProvider(counting(&calls, "doctor", "right"));
        QSignalSpy finished(&t, &Transfer::finished);
        t.get(stub.base() + "/record");
        ASSERT_TRUE(finished.wait(kTransferWait));
        // The body is "Basic " followed by the Base64 of "doctor:right".
        EXPECT_EQ(finished.at(0).at(0).toByteArray(), "Basic " + QByteArray("doctor:right").toBase64());
        // No 401 came back, because the credential was sent with the request up front.
        EXPECT_FALSE(t.wasChallenged()) << "the credential went with the request";
    }
    {
        Transfer other;
        other.setCredentialProvider(counting(&calls, "nurse", "other"));
        QSignalSpy finished(&other, &Transfer::finished);
        other.get(stub.base() + "/record");
        ASSERT_TRUE(finished.wait(kTransferWait));
        EXPECT_EQ(finished.at(0).at(0).toByteArray(), "Basic " + QByteArray("nurse:other").toBase64());
    }
    // Without a provider nothing is sent, whatever went to this host before.
    Transfer bare;
    QSignalSpy failed(&bare, &Transfer::failed);
    bare.get(stub.base() + "/thumbnail");
    ASSERT_TRUE(failed.wait(kTransferWait));
    EXPECT_TRUE(stub.requests().back().authorization.empty());
    // Two calls, one per provider; bare has no provider and so asked nobody.
    EXPECT_EQ(calls, 2);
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
        // This credential is meant to last only for the connection of this one request.
        r.persistence = Credential::Persistence::Connection;
        QSignalSpy finished(&check, &Transfer::finished);
        check.start(r);
        ASSERT_TRUE(finished.wait(kTransferWait));
    }
    Transfer later;
    QSignalSpy failed(&later, &Transfer::failed);
    later.get(stub.base() + "/record");
    ASSERT_TRUE(failed.wait(kTransferWait));
    // The later request fails, but not as a cancelled authentication, because it had no credential
    // to be refused.
    EXPECT_NE(failed.at(0).at(0).value<TransferError>().code, TransferError::kCancelledAuthentication);
    EXPECT_TRUE(stub.requests().back().authorization.empty());
}

TEST(Transfer, NoAccountMeansNoCredentialAndAConnectionFailure)
{
    HttpStub stub;
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "secret")));
    Transfer t;
    // A provider with no account returns nullopt.
    t.setCredentialProvider([]() -> std::optional<Credential> { return std::nullopt; });
    QSignalSpy failed(&t, &Transfer::failed);
    t.get(stub.base() + "/record");
    ASSERT_TRUE(failed.wait(kTransferWait));
    const auto error = failed.at(0).at(0).value<TransferError>();
    // Unlike a refused credential, this failure has no -1012 and maps to FailedToConnect even in
    // demo mode.
    EXPECT_FALSE(error.description.contains("-1012"));
    EXPECT_EQ(fetch::alertForFailure(error, true), alert::FailedToConnect);
    // The stub sees a single request; nothing is retried without a credential.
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
        // B is addressed as "localhost" while A uses its own base, so the redirect crosses to
        // another host name.
        const std::string target = (b.base("localhost") + "/elsewhere").toStdString();
        const HttpStub::Handler redirect = [target](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(target);
        };
        // A either asks for the credential first or redirects at once.
        a.setHandler(r.firstAsks ? HttpStub::basicAuth("doctor", "right", redirect) : redirect);
        Transfer t;
        int calls = 0;
        t.setCredentialProvider(counting(&calls, "doctor", "right"));
        QSignalSpy finished(&t, &Transfer::finished);
        QSignalSpy failed(&t, &Transfer::failed);
        t.get(a.base() + "/record");
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, kTransferWait));
        ASSERT_GE(b.requestCount(), 1u) << "the redirect was not followed";
        for (const auto &seen : b.requests())
            EXPECT_TRUE(seen.authorization.empty()) << seen.authorization;
        // A's own request carries the credential, asked for or not.
        EXPECT_FALSE(a.requests().back().authorization.empty());
        // One provider call in every row, even when B asks, so the credential is never offered to
        // B.
        EXPECT_EQ(calls, 1);
        // When B asks, the challenge goes unanswered and the fetch fails; otherwise B's body
        // finishes.
        EXPECT_EQ(finished.count(), r.secondAsks ? 0 : 1);
    }
}

TEST(Transfer, UntrustedCertificateIsAConnectionFailure)
{
    QTemporaryDir dir;
    // A certificate made for the test, which the client does not trust.
    const auto cert = lumora::test::SelfSignedCertificate::make(dir.path());
    HttpStub stub(cert.certFile, cert.keyFile);
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, "secret")));
    Transfer t;
    int calls = 0;
    t.setCredentialProvider(counting(&calls, "doctor", "right"));
    QSignalSpy failed(&t, &Transfer::failed);
    t.get(stub.base() + "/record");
    ASSERT_TRUE(failed.wait(kTransferWait));
    const auto error = failed.at(0).at(0).value<TransferError>();
    EXPECT_EQ(fetch::alertForFailure(error, false), alert::FailedToConnect) << error.description.toStdString();
    // The stub sees no request, so the TLS handshake failed before the credential could be sent.
    EXPECT_EQ(stub.requestCount(), 0u) << "the credential reached a server whose certificate failed";
}

TEST(Transfer, SlowServerTimesOut)
{
    // Sets both timeouts to 300 ms for this test.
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
    // The wait's result is kept and asserted only after the release, so the server thread is freed
    // even if the wait fails.
    const bool timedOut = failed.wait(kTransferWait);
    release.set_value();
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(fetch::alertForFailure(failed.at(0).at(0).value<TransferError>(), false), alert::FailedToConnect);
    // Passing zeros restores the defaults: 60 s for plain fetches and 30 s for SOAP calls.
    Transfer::setTimeoutsForTesting(0, 0);
    EXPECT_EQ(Transfer::timeoutMs(Transfer::Timeout::Plain), 60000);
    EXPECT_EQ(Transfer::timeoutMs(Transfer::Timeout::Soap), 30000);
}

TEST(FetchRules, FailureToAlertByCode)
{
    const QString transport = QStringLiteral("TransferErrorDomain");
    struct Row {
        const char *name;
        TransferError error;
        bool demo;
        int alert;
    } rows[] = {
        {"cancelled authentication", {transport, TransferError::kCancelledAuthentication, "The authentication was cancelled"}, false, 109},
        {"cancelled authentication, demo", {transport, TransferError::kCancelledAuthentication, ""}, true, 115},
        // The text is for the log: a server's error page quoting "-1012" is no refused credential.
        {"-1012 in the text only", {"QNetworkReply", 1, "Connection refused (error -1012)"}, false, 101},
        {"HTTP status 1012 is not the code", {"HTTP", -1012, "The server answered with HTTP status -1012"}, false, 101},
        {"connection refused", {"QNetworkReply", 1, "Connection refused"}, true, 101},
        {"no description", {transport, 0, ""}, false, 101},
        {"status 404", fetch::statusError(404), false, 101},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fetch::alertForFailure(r.error, r.demo), r.alert);
    }
    // isMissing is true for HTTP 404 and 410 and false for 500. It is also false for an error from
    // another domain whose code happens to be 404.
    EXPECT_TRUE(fetch::isMissing(fetch::statusError(404)));
    EXPECT_TRUE(fetch::isMissing(fetch::statusError(410)));
    EXPECT_FALSE(fetch::isMissing(fetch::statusError(500)));
    EXPECT_FALSE(fetch::isMissing({"QNetworkReply", 404, "not an HTTP status"}));
}

TEST(Reachability, FakeReportsOnceAndAsynchronously)
{
    auto fake = FakeReachability::install(Reachability::NotReachable);
    Reachability monitor(Reachability::publicHost());
    QSignalSpy changed(&monitor, &Reachability::changed);
    // A second start must not add a probe or a signal.
    monitor.start();
    monitor.start();
    // Nothing is signalled from inside start.
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(changed.wait(kTransferWait));
    // settle lets pending events run, so that a late second signal would be counted.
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
    // The system backend, checking the real loopback interface.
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
        ASSERT_TRUE(changed.wait(kTransferWait));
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
        // answer stays empty until the callback runs.
        Reachability::backend().hostAvailable(QString::fromLatin1(r.host), &context, [&](bool up) { answer = up; });
        // The check must not answer from inside the call, not even for a numeric address.
        EXPECT_FALSE(answer.has_value()) << "answered from inside the call";
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kTransferWait));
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
    // Every transfer is now answered by this function and not by the network. The answer requires
    // doctor/right and echoes the URL in its body.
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
        // Nothing is delivered inside get, even when the answer is faked.
        EXPECT_TRUE(events.isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("finished") || events.contains("failed"); }, kTransferWait));
        if (r.alert == 0) {
            EXPECT_EQ(events, QStringList({"response", "finished"}));
            EXPECT_EQ(t.body(), "body of http://records.example/x");
        } else {
            EXPECT_EQ(fetch::alertForFailure(error, false), r.alert);
            // authenticationCancelled is emitted only for the refused credential, not when no
            // credential exists.
            EXPECT_EQ(events.contains("cancelled"), r.alert == alert::AuthenticationFailed);
        }
    }
    // One recorded request per row.
    EXPECT_EQ(FakeTransfer::requests().size(), 3);
    FakeTransfer::uninstall();
    EXPECT_FALSE(FakeTransfer::isInstalled());
}

// ---- size limits, streaming and redirects

namespace {

// A body `announced` long (-1: none announced, chunked) whose bytes come in 64 KB blocks:
// `sent` of them, then the connection is held open until the client leaves.
HttpStub::Handler sized(qint64 announced, qint64 sent)
{
    return [announced, sent](const httplib::Request &, httplib::Response &res) {
        // One shared 64 KB block is reused for every write.
        const auto block = std::make_shared<std::string>(64 * 1024, 'x');
        const auto write = [block, sent](size_t offset, httplib::DataSink &sink) {
            // Below sent, each write is min(64 KB, sent - offset); for example, sent 100000 gives
            // 65536 bytes and then 34464. After that nothing is written: the handler sleeps 20 ms
            // per round and keeps going while the client is still connected.
            if (qint64(offset) < sent)
                return sink.write(block->data(), size_t(std::min<qint64>(qint64(block->size()), sent - qint64(offset))));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return sink.is_writable();
        };
        // Negative announced means chunked with no Content-Length. Otherwise the announced length
        // is sent as given, whatever is actually sent.
        if (announced < 0)
            res.set_chunked_content_provider("application/octet-stream",
                                             [write](size_t offset, httplib::DataSink &sink) { return write(offset, sink); });
        else
            res.set_content_provider(size_t(announced), "application/octet-stream",
                                     [write](size_t offset, size_t, httplib::DataSink &sink) { return write(offset, sink); });
    };
}

struct Fetched {
    QStringList events;
    qint64 delivered = 0;
    TransferError error;
    QByteArray body;
};

Fetched fetchWith(Transfer &t, const Transfer::Request &r)
{
    Fetched run;
    QObject::connect(&t, &Transfer::response, [&](qint64, int) { run.events << "response"; });
    QObject::connect(&t, &Transfer::dataReceived, [&](const QByteArray &chunk) {
        // Consecutive chunks are merged into one "data" entry, so event lists do not depend on
        // chunk sizes.
        if (run.events.isEmpty() || run.events.last() != "data")
            run.events << "data";
        run.delivered += chunk.size();
    });
    QObject::connect(&t, &Transfer::finished, [&](const QByteArray &body) {
        run.events << "finished";
        run.body = body;
    });
    QObject::connect(&t, &Transfer::failed, [&](const TransferError &e) {
        run.events << "failed";
        run.error = e;
    });
    t.start(r);
    EXPECT_TRUE(QTest::qWaitFor([&] { return run.events.contains("finished") || run.events.contains("failed"); }, kTransferWait));
    // The handlers capture run by reference, so they must be disconnected before run is returned
    // and goes out of scope.
    t.disconnect();
    return run;
}

}

TEST(TransferLimits, BodiesOverTheLimitFailAsSoonAsTheyAreKnownToBe)
{
    // A limit of 1 MiB for every row.
    constexpr qint64 kLimit = 1 << 20;
    struct Row {
        const char *name;
        qint64 announced;    // -1: none
        qint64 sent;
        bool streamed;
        QStringList events;  // as the client sees them
    } rows[] = {
        // Refused on the head: no byte of the body is taken.
        {"announced over the limit", kLimit + 1, kLimit + 1, false, {"failed"}},
        {"announced 2 GB", 2LL << 30, 64 * 1024, false, {"failed"}},
        {"announced over the limit, streamed", 3 * kLimit, kLimit, true, {"failed"}},
        // Without a length: cut off when the bytes pass the limit.
        {"endless", -1, 1LL << 40, false, {"response", "data", "failed"}},
        {"endless, streamed", -1, 1LL << 40, true, {"response", "data", "failed"}},
        // At the limit is allowed.
        {"exactly the limit", kLimit, kLimit, false, {"response", "data", "finished"}},
        {"exactly the limit, streamed", kLimit, kLimit, true, {"response", "data", "finished"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HttpStub stub;
        stub.setHandler(sized(row.announced, row.sent));
        Transfer t;
        Transfer::Request r;
        r.url = stub.base() + "/big";
        r.maxBytes = kLimit;
        r.streamed = row.streamed;
        QElapsedTimer clock;
        clock.start();
        const Fetched run = fetchWith(t, r);
        EXPECT_EQ(run.events, row.events);
        // Even a fetch that is cut off never hands on more than the limit.
        EXPECT_LE(run.delivered, kLimit) << "bytes past the limit were handed on";
        // Under 5 s, so oversize bodies are refused promptly and not read to the end or left to
        // time out.
        EXPECT_LT(clock.elapsed(), 5000);
        if (run.events.last() == "failed") {
            EXPECT_EQ(run.error.code, TransferError::kTooLarge);
            EXPECT_EQ(fetch::alertForFailure(run.error, false), alert::FailedToConnect);
            EXPECT_TRUE(t.body().isEmpty());
            EXPECT_FALSE(t.isRunning());
        } else {
            EXPECT_EQ(run.delivered, kLimit);
            // A streamed body reaches the caller only through dataReceived, so finished carries an
            // empty body.
            EXPECT_EQ(run.body.size(), row.streamed ? 0 : kLimit) << "a streamed body is never kept";
            EXPECT_EQ(t.bytesReceived(), kLimit);
        }
    }
}

// Each kind of fetch gets its own limit: a head announcing one byte more fails before the
// body, one announcing exactly the limit is let through.
TEST(TransferLimits, EveryKindOfFetchHasItsLimit)
{
    struct Row {
        fetch::Kind kind;
        qint64 limit;
        bool streamed;
    } rows[] = {
        {fetch::Kind::Answer, 64LL << 20, false},
        {fetch::Kind::Thumbnail, 8LL << 20, false},
        {fetch::Kind::Document, 256LL << 20, false},
        {fetch::Kind::Image, 4LL << 30, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.limit);
        EXPECT_EQ(fetch::sizeLimit(row.kind), row.limit);
        // One byte over the limit, then exactly the limit.
        for (const qint64 announced : {row.limit + 1, row.limit}) {
            HttpStub stub;
            // Only 64 KB is sent and the connection is then held open, so the test ends each fetch
            // itself.
            stub.setHandler(sized(announced, 64 * 1024));
            Transfer t;
            QSignalSpy response(&t, &Transfer::response);
            QSignalSpy failed(&t, &Transfer::failed);
            const Transfer::Request r = fetch::request(stub.base() + "/x", row.kind);
            EXPECT_EQ(r.streamed, row.streamed);
            t.start(r);
            ASSERT_TRUE(QTest::qWaitFor([&] { return response.count() + failed.count() > 0; }, kTransferWait));
            if (announced > row.limit) {
                ASSERT_EQ(failed.count(), 1);
                EXPECT_EQ(failed.at(0).at(0).value<TransferError>().code, TransferError::kTooLarge);
                EXPECT_EQ(response.count(), 0);
            } else {
                EXPECT_EQ(failed.count(), 0);
                EXPECT_EQ(response.at(0).at(0).toLongLong(), announced);
            }
            // The cancel closes the connection the stub keeps open.
            t.cancel();
        }
    }
}

TEST(TransferLimits, AnAnswerServedInPlaceOfTheNetworkKeepsTheLimitToo)
{
    FakeTransfer::install([](const Transfer::Request &) {
        FakeTransfer::Answer a;
        a.body = QByteArray(2048, 'x');
        return a;
    });
    // 2047 fails and 2048 passes: the faked answer is held to maxBytes by the same rule, with the
    // limit itself allowed.
    for (const qint64 limit : {2047, 2048}) {
        Transfer t;
        Transfer::Request r;
        // Never contacted, because the fake answers first.
        r.url = "http://127.0.0.1:9/x";
        r.maxBytes = limit;
        const Fetched run = fetchWith(t, r);
        const QStringList expected = limit < 2048 ? QStringList{"failed"} : QStringList{"response", "data", "finished"};
        EXPECT_EQ(run.events, expected);
    }
    FakeTransfer::uninstall();
}

TEST(TransferRedirects, ALoopEndsAfterTheAllowedRedirectsWithTheUsualFailure)
{
    HttpStub stub;
    const std::string self = (stub.base() + "/again").toStdString();
    // Every path redirects to /again, so the redirects never end.
    stub.setHandler([self](const httplib::Request &, httplib::Response &res) { res.set_redirect(self); });
    Transfer t;
    Transfer::Request r;
    r.url = stub.base() + "/start";
    const Fetched run = fetchWith(t, r);
    EXPECT_EQ(run.events, QStringList{"failed"});
    EXPECT_EQ(fetch::alertForFailure(run.error, false), alert::FailedToConnect);
    // The first request plus one for each allowed redirect; the next redirect is not followed.
    EXPECT_EQ(stub.requestCount(), size_t(Transfer::kMaxRedirects + 1));
}

// ---- the streaming sibling of storeFetched()

TEST(FetchedFile, PartsBecomeOneOwnerOnlyFileOnlyWhenCommitted)
{
    const QString path = lumora::test::home() + "/image.dcm";
    {
        fetch::FetchedFile file(path);
        ASSERT_TRUE(file.append("abc"));
        ASSERT_TRUE(file.append(QByteArray(100000, 'd')));
        // Nothing exists at the path before commit.
        EXPECT_FALSE(QFile::exists(path)) << "visible before it is whole";
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(file.size(), 100003);
    }
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "abc" + QByteArray(100000, 'd'));
    // No read or write rights for group or others.
    EXPECT_EQ(written.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);

    // Dropped or discarded unfinished: the old file stays and no temporary file is left.
    {
        fetch::FetchedFile dropped(path);
        ASSERT_TRUE(dropped.append("half"));
    }
    {
        fetch::FetchedFile discarded(path);
        ASSERT_TRUE(discarded.append("half"));
        discarded.discard();
        // After discard, commit reports false.
        EXPECT_FALSE(discarded.commit()) << "a discarded file is never committed";
    }
    written.seek(0);
    EXPECT_EQ(written.readAll().size(), 100003);
    // image.dcm is the only file in the folder whose name starts with image.dcm.
    EXPECT_EQ(QDir(lumora::test::home()).entryList({"image.dcm*"}, QDir::Files), QStringList{"image.dcm"});

    // A folder that does not exist: a small body is held, so the write fails at the finish,
    // and so does the commit; past the held size a part fails as it comes.
    fetch::FetchedFile nowhere(lumora::test::home() + "/missing/image.dcm");
    // A small part is held in memory, so appending succeeds even though the folder is missing.
    EXPECT_TRUE(nowhere.append("x"));
    // finish does the write, which fails here.
    EXPECT_FALSE(nowhere.finish());
    EXPECT_FALSE(nowhere.commit());
    fetch::FetchedFile nowhereLarge(lumora::test::home() + "/missing/image.dcm");
    // 4 MiB is past the held size, so the part is written at once and the append fails; hasFailed
    // then reports it.
    EXPECT_FALSE(nowhereLarge.append(QByteArray(4 << 20, 'x')));
    EXPECT_TRUE(nowhereLarge.hasFailed());
    EXPECT_FALSE(QFile::exists(lumora::test::home() + "/missing/image.dcm"));
}
