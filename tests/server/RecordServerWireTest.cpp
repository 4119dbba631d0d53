// The client against the companion record server (in process) serving the demo library:
// the shipped endpoint table, the record locator answers and plain fetches fit together.
#include "RecordServer.h"
#include "RecordServerForTests.h"

#include "platform/Reachability.h"
#include "platform/Transfer.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "server/RecordLocator.h"

#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

// Upper bound in milliseconds on each wait for the in-process server; generating the sample
// library gets its own two-minute bound below.
constexpr int kServerWait = 20000;

class WithRecordServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A null backend selects the system reachability checks, so the client checks the real
        // loopback host and not a fake left behind by another test.
        Reachability::setBackend(nullptr);
        ASSERT_TRUE(dir.isValid());
        QProcess gen;
        // Runs the sample generator, whose path is fixed at build time, to write the demo library
        // into the temporary folder. The test stops here if the generator takes over two minutes
        // or exits non-zero, and shows its error output.
        gen.start(QStringLiteral(LUMORA_SAMPLEGEN), {QStringLiteral("--library"), dir.filePath("library")});
        ASSERT_TRUE(gen.waitForFinished(120000)) << gen.errorString().toStdString();
        ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
        QFile users(dir.filePath("users.txt"));
        ASSERT_TRUE(users.open(QIODevice::WriteOnly));
        // One account, clinician, with the password the tests sign in with. Its space and
        // ampersand have to pass through the client's encoding unchanged for sign-in to succeed.
        users.write("clinician:pass word&1\n");
        users.close();

        recordserver::ServerOptions options;
        options.root = dir.filePath("library");
        options.usersFile = users.fileName();
        options.mailbox = dir.filePath("mail");
        server = std::make_unique<recordserver::RecordServer>(options);
        QString error;
        ASSERT_TRUE(server->load(&error)) << error.toStdString();
        // Port 0 lets the server choose a free port. Every address the tests use is derived from
        // baseUrl(), so none is fixed.
        ASSERT_TRUE(server->start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    }

    void TearDown() override
    {
        // Checked because a failing ASSERT in SetUp can return before the server is made.
        if (server)
            test::stopRecordServer(*server);
    }

    // Runs one document-set search as clinician and returns every outcome the call delivered, in
    // order of arrival.
    std::vector<ServiceOutcome> search(const QString &password, const QString &text)
    {
        std::vector<ServiceOutcome> outcomes;
        auto service = VDXRecordLocatorService::serviceWithUsername(QStringLiteral("clinician"), password);
        // The address comes from the shipped endpoint table over the server's base URL, so the
        // search also checks that the table matches what the server serves.
        service->setServiceAddress(Endpoints::serviceAddress(server->baseUrl()));
        VDXPatientIdRecordLocatorType who;
        who.set_patient_id(text);
        who.set_origination_id(QStringLiteral(""));
        who.set_domain_id(QStringLiteral(""));
        VDXDocumentSetFilterType filter;
        filter.set_document_type(QStringLiteral("ImageStudyManifest"));
        QPointer<ServiceCall> call = service->retrieveDocumentSet(
            &receiver, [&outcomes](const ServiceOutcome &o) { outcomes.push_back(o); }, who, filter);
        // Stops only on an outcome that is not a 403. A 403 is followed by a second outcome for
        // the same call, as the wrong-password test shows, and stopping at the 403 would miss it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty() && outcomes.back().error.code != 403; }, kServerWait));
        // The call deletes itself once over: nothing more arrives after that.
        EXPECT_TRUE(QTest::qWaitFor([&] { return call.isNull(); }, kServerWait));
        // Returned only once the call is gone, so the completion that captures outcomes by
        // reference can no longer run.
        return outcomes;
    }

    QTemporaryDir dir;
    std::unique_ptr<recordserver::RecordServer> server;
    QObject receiver;
};

}

TEST_F(WithRecordServer, SearchThenFetchManifestAndThumbnail)
{
    // The search text is a patient id in the generated library. Every document in the answer is
    // then required to carry that id.
    const auto outcomes = search(QStringLiteral("pass word&1"), QStringLiteral("MRN10001"));
    ASSERT_EQ(outcomes.size(), 1u);
    auto docs = outcomes.at(0).resultAs<VDXDocumentTypeList>();
    ASSERT_TRUE(docs) << outcomes.at(0).error.description.toStdString();
    ASSERT_GT(docs->count(), 0);
    std::shared_ptr<VDXDocumentType> study;
    for (int i = 0; i < docs->count(); ++i) {
        EXPECT_EQ(docs->at(i)->patient_id()->patient_id(), "MRN10001");
        // Keeps the first study manifest in the list. The other documents are skipped here but
        // still checked for the patient id.
        if (docs->at(i)->document_type() == "ImageStudyManifest" && !study)
            study = docs->at(i);
    }
    ASSERT_TRUE(study);
    const QString studyId = study->document_id()->document_id();
    ASSERT_FALSE(studyId.isEmpty());
    EXPECT_EQ(study->patient_last_name(), "DOE");

    // The manifest and its thumbnail are fetched with the same study id through the endpoint
    // table, each as a plain Transfer signed in as the same account.
    for (const QString &url : {Endpoints::documentURL(server->baseUrl(), studyId),
                               Endpoints::thumbnailURL(server->baseUrl(), studyId)}) {
        SCOPED_TRACE(url.toStdString());
        Transfer t;
        t.setCredentialProvider(fetch::fixedCredentials(QStringLiteral("clinician"), QStringLiteral("pass word&1")));
        QSignalSpy finished(&t, &Transfer::finished);
        QSignalSpy failed(&t, &Transfer::failed);
        t.get(url);
        // Waits for either signal so that a failure ends the wait at once. The next assert then
        // requires that it was a finish.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, kServerWait));
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(t.statusCode(), 200);
        EXPECT_FALSE(t.body().isEmpty());
    }
}

TEST_F(WithRecordServer, WrongPasswordIs403Then1012)
{
    // With a wrong password the call delivers two outcomes: 403 first, then -1012.
    const auto outcomes = search(QStringLiteral("wrong"), QStringLiteral("*"));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.at(0).error.code, 403);
    EXPECT_EQ(outcomes.at(1).error.code, -1012);
}
