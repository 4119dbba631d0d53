/*
 * Tests RecordSearch against the companion record servers that ServerFixture starts. Each test
 * stores accounts and settings, runs a search on a term, and then checks three things: the signals
 * the search emitted, the requests each server received, and what the store holds afterwards.
 * run() is the shared driver and waits for searchEnded. Failure paths are driven by faults set on
 * a fixture server, by a server that has been stopped, or by a FakeReachability backend.
 * StderrCapture points descriptor 2 at a temporary file, so the last test can search stderr output
 * for patient data.
 */
#include "ServerFixture.h"
#include "records/RecordSearch.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "FakeReachability.h"
#include "platform/Reachability.h"
#include "platform/Paths.h"
#include "platform/Transfer.h"
#include "server/ServiceClient.h"
#include "store/RecordFiles.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

// Everything written to file descriptor 2 while it lives, kept in a file.
class StderrCapture {
public:
    // stderr is flushed before the swap, so earlier buffered output goes to the real stderr. dup
    // keeps the original descriptor, and dup2 then points descriptor 2 at the temporary file.
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    // Restoring here puts descriptor 2 back even when text() is never called or a check fails
    // first.
    ~StderrCapture() { restore(); }
    // Restoring first flushes whatever is still buffered into the file and stops further writes to
    // it; the file is then read from its start. A second call reads the same text again.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        // Setting m_saved to -1 after the first restore makes later calls, from text() and then
        // the destructor, do nothing.
        if (m_saved < 0)
            return;
        // This flush sends output still in the stdio buffer to the file before descriptor 2 points
        // back at the terminal.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

class Search : public test::ServerFixture {
protected:
    // Runs one search to its end; false when it did not end in time.
    bool run(RecordSearch &search, const QString &term)
    {
        // The spy exists before the search starts, because the search can emit searchEnded inside
        // handleSearchForTerm. count() catches that case; otherwise the spy waits up to 20 s.
        QSignalSpy ended(&search, &RecordSearch::searchEnded);
        search.handleSearchForTerm(term);
        return ended.count() > 0 || ended.wait(20000);
    }

    // Both the local and the online flags are set. The tests that use this expect every stored
    // account to be searched, with the selection left on all record sources.
    std::unique_ptr<RecordSearch> allSources()
    {
        auto s = std::make_unique<RecordSearch>(*store);
        s->bLocal = s->bOnline = true;
        return s;
    }

    // Compares each study's source with the given string; the tests pass account ids.
    int studiesFrom(const QString &source) const
    {
        int n = 0;
        for (const auto &s : store->studies())
            n += s->source() == source ? 1 : 0;
        return n;
    }
};

// Each case restarts the fixture after removing every study and account, so records stored by an
// earlier case do not count toward the next one.
TEST_F(Search, AllSourcesWithTheSecondAccountFailing)
{
    // How the second account fails, and the alert that gives.
    struct Case { const char *why; int alert; } cases[] = {
        {"connection refused", 101},
        {"host not reachable before the call", 101},
        {"malformed answer", 114},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        for (const auto &s : store->studies())
            store->remove(s);
        for (const auto &a : store->accounts())
            store->remove(a);
        store->save();
        SetUp();
        std::shared_ptr<FakeReachability> reach;
        serverAccount("acct-1", "Library", *library);
        auto failing = serverAccount("acct-2", "Broken", *samples);
        serverAccount("acct-3", "Samples", *samples);
        // A server is started only to obtain an address and is then stopped, so connections to
        // that address are refused.
        auto refused = startServer(dataDir() + "/samples", "refused");
        const QString refusedUrl = refused->baseUrl();
        refused->stop();
        refused.reset();
        if (QLatin1String(c.why) == QLatin1String("connection refused")) {
            failing->setServer(refusedUrl);
        } else if (QLatin1String(c.why) == QLatin1String("host not reachable before the call")) {
            failing->setServer("http://unreachable.invalid");
            // The fake backend reports the host unreachable, so that account fails before any call
            // is made.
            reach = FakeReachability::install();
            reach->setHostAvailable("unreachable.invalid", false);
        } else {
            // The answer to the second call only (the third account is on the same server).
            samples->setFault(Endpoint::RecordLocatorWebService, Fault{0, -1, 0, true, 1});
        }
        save();

        auto search = allSources();
        // The spies are attached before the search starts, so emissions from inside the first call
        // are counted.
        QSignalSpy alerts(search.get(), &RecordSearch::showAlert);
        QSignalSpy rebuilds(search.get(), &RecordSearch::searchLocalDBforTerm);
        ASSERT_TRUE(run(*search, "*"));
        // The failure yields exactly one alert and one rebuild of the local list. Both working
        // accounts still store their whole answers, the failing account stores nothing, and the
        // selection stays on all record sources.
        ASSERT_EQ(alerts.count(), 1);
        EXPECT_EQ(alerts.at(0).at(0).toInt(), c.alert);
        EXPECT_EQ(rebuilds.count(), 1);
        EXPECT_EQ(studiesFrom("acct-1"), int(library->library().studies().size()));
        EXPECT_EQ(studiesFrom("acct-3"), int(samples->library().studies().size()));
        EXPECT_EQ(studiesFrom("acct-2"), 0);
        EXPECT_EQ(Settings::user(keys::SelectedSource), "All Record Sources");
        EXPECT_EQ(Settings::user(keys::SelectedAccount), "All Record Sources");
        // Removing the fake backend keeps the unreachable host from affecting later cases.
        if (reach)
            Reachability::setBackend(nullptr);
    }
}

TEST_F(Search, RejectedCredentialsGiveOneAlertAndTheFollowingErrorChangesNothing)
{
    // A refused password gives a different alert for the account named "Demo Account" than for an
    // ordinary account.
    struct Case { const char *accountId; int alert; } cases[] = {{"acct-1", 109}, {"Demo Account", 115}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.accountId);
        for (const auto &a : store->accounts())
            store->remove(a);
        // "wrong" is the password given to the account, so the server refuses the call.
        serverAccount(c.accountId, "Refused", *library, "wrong");
        save();
        // With a single account selected, the last check expects the selection to be kept after
        // the failure.
        Settings::setUser(keys::SelectedAccount, c.accountId);
        RecordSearch search(*store);
        search.bOnline = true;
        QSignalSpy alerts(&search, &RecordSearch::showAlert);
        QSignalSpy rebuilds(&search, &RecordSearch::searchLocalDBforTerm);
        QSignalSpy labels(&search, &RecordSearch::hideAccountLabel);
        // The log capture lets the wait below count the "Error: " lines of the refused call.
        Log::Capture log;
        ASSERT_TRUE(run(search, "*"));
        // Both errors of the refused call have arrived (403, then the cancelled authentication)
        // and the search has shown its account label again, its last step.
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.count("Error: ") >= 2 && labels.count() >= 2; }, 5000));
        ASSERT_EQ(alerts.count(), 1);
        EXPECT_EQ(alerts.at(0).at(0).toInt(), c.alert);
        EXPECT_EQ(rebuilds.count(), 1);
        EXPECT_EQ(labels.count(), 2); // hidden by the answer, shown at the end; nothing after
        EXPECT_TRUE(store->studies().empty());
        EXPECT_EQ(Settings::user(keys::SelectedAccount), c.accountId) << "one account: settings stay";
    }
}

TEST_F(Search, FilterSentWithTheSearch)
{
    serverAccount("acct-1", "Library", *library);
    save();
    Settings::write(Settings::File::Filter, {{keys::FiltersEnabled, true}, {keys::DateRange, "Within 24 Hours"},
                                             {keys::Modalities, "CT,MR"}, {keys::BodyPart, "Any"}});
    // "Within 24 Hours" is sent as yesterday's date in yyyyMMdd form followed by "-*", an
    // open-ended date range.
    const QString yesterday = Clock::today().addDays(-1).toString("yyyyMMdd");
    auto search = allSources();
    // The term holds &, < and ", which must each be escaped once: &amp;, &lt; and &quot;.
    ASSERT_TRUE(run(*search, "a&b<c\"d"));
    const QString sent = lastSearchSent(*library);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.contains("<urn:filter><urn:clinical_date_criteria>" + yesterday + "-*</urn:clinical_date_criteria>"
                                   "<urn:modalities>CT,MR</urn:modalities><urn:document_type>ImageStudyManifest</urn:document_type></urn:filter>"))
        << sent.toStdString();
    // A body part of "Any" adds no body part element to the filter.
    EXPECT_FALSE(sent.contains("bodypart"));
    EXPECT_TRUE(sent.contains("<urn:patient_id>a&amp;b&lt;c&quot;d</urn:patient_id>")) << "sent as typed, escaped once";
}

TEST_F(Search, WildcardIsSentUnchangedAndEveryRecordIsStored)
{
    serverAccount("acct-1", "Library", *library);
    save();
    auto search = allSources();
    // One updateProgress signal is expected per answered item, the last one carrying (n, n), where
    // n is the number of items in the answer.
    QSignalSpy progress(search.get(), &RecordSearch::updateProgress);
    ASSERT_TRUE(run(*search, "*"));
    // The wildcard goes out as typed, with empty origination and domain elements.
    EXPECT_TRUE(lastSearchSent(*library).contains(
        "<urn:patient_id>*</urn:patient_id><urn:origination_id></urn:origination_id><urn:domain_id></urn:domain_id>"));
    const int n = answerSize(*library);
    EXPECT_EQ(int(store->studies().size() + store->documents().size()), n);
    ASSERT_EQ(progress.count(), n);
    EXPECT_EQ(progress.last().at(0).toInt(), n);
    EXPECT_EQ(progress.last().at(1).toInt(), n);
    // No folder before something is written into it: the search makes none.
    for (const auto &s : store->studies())
        EXPECT_FALSE(QFileInfo::exists(RecordFiles::recordFolder(s->studyId()))) << s->studyId().toStdString();
    // Right after a search, each study's thumbnail is still the server URL (base address plus the
    // thumbnail endpoint) rather than a local file.
    for (const auto &s : store->studies()) {
        EXPECT_TRUE(s->thumbnail().startsWith(library->baseUrl() + library->endpointValue(Endpoint::RetrieveThumbnail)));
        EXPECT_FALSE(s->date().isEmpty());
        EXPECT_TRUE(s->clinicalDate().isValid());
    }
}

// A study already stored under a uid the server returns keeps its object, title, date and owner;
// the search stores nothing over it.
TEST_F(Search, StoredStudyIsNotTouchedByANewAnswer)
{
    serverAccount("acct-1", "Library", *library);
    const auto &first = library->library().studies().first();
    auto p = patient("someone", "KEPT, AS STORED");
    auto kept = study(p, first.uid, "acct-1", "01/01/2001", "OLD TITLE", "OLD");
    save();
    auto search = allSources();
    ASSERT_TRUE(run(*search, "*"));
    const auto again = store->lookForExistingStudy(first.uid);
    // Equality of the two pointers shows that the lookup returns the very object created before
    // the search.
    ASSERT_EQ(again, kept);
    EXPECT_EQ(again->title(), "OLD TITLE");
    EXPECT_EQ(again->date(), "01/01/2001");
    EXPECT_EQ(again->owner()->name(), "KEPT, AS STORED");
}

TEST_F(Search, EmptyTextStartsNoCall)
{
    serverAccount("acct-1", "Library", *library);
    save();
    auto search = allSources();
    // For empty text the reload button signal is emitted twice, busy on and then off, and nothing
    // is sent.
    QSignalSpy busy(search.get(), &RecordSearch::hideReloadButton);
    search->handleSearchForTerm("");
    ASSERT_EQ(busy.count(), 2);
    EXPECT_FALSE(busy.last().at(0).toBool());
    // A call would be under way from here on; none is, and none reached the server.
    EXPECT_FALSE(search->downloading());
    EXPECT_EQ(soapRequests(*library), 0);
}

TEST_F(Search, CancelDuringTheCallStopsEverything)
{
    serverAccount("acct-1", "Library", *library);
    serverAccount("acct-2", "Samples", *samples);
    save();
    // This fault keeps the call to the first account pending, so the search is still downloading
    // when it is cancelled.
    library->setFault(Endpoint::RecordLocatorWebService, Fault{800, -1, 0, false, 1});
    auto search = allSources();
    QSignalSpy rebuilds(search.get(), &RecordSearch::searchLocalDBforTerm);
    QSignalSpy ended(search.get(), &RecordSearch::searchEnded);
    search->handleSearchForTerm("*");
    ASSERT_TRUE(search->downloading());
    // A QPointer turns null when the call object is destroyed, which the wait below relies on.
    QPointer<ServiceCall> call = search->findChild<ServiceCall *>();
    ASSERT_TRUE(call);
    // Cancelling ends the search at once: searchEnded has already been counted when the next line
    // runs.
    search->onCancel();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(search->downloading());
    // The cancelled call goes, and its transfer with it: the delayed answer has nowhere to land.
    ASSERT_TRUE(QTest::qWaitFor([&] { return call.isNull(); }, 5000));
    EXPECT_TRUE(search->findChildren<Transfer *>().isEmpty());
    EXPECT_EQ(rebuilds.count(), 0);
    // A cancelled search never moves on to the second account, so that server receives no request.
    EXPECT_EQ(soapRequests(*samples), 0) << "nothing more is called";
    EXPECT_TRUE(store->studies().empty());
}

TEST_F(Search, CancelDuringTheIngestStopsBeforeTheNextItem)
{
    serverAccount("acct-1", "Library", *library);
    serverAccount("acct-2", "Samples", *samples);
    save();
    auto search = allSources();
    QSignalSpy rebuilds(search.get(), &RecordSearch::searchLocalDBforTerm);
    QSignalSpy labels(search.get(), &RecordSearch::hideAccountLabel);
    // Cancelled while the worker handles the first item: the progress of item 1 is posted
    // before that item is stored.
    library->setFault(Endpoint::RecordLocatorWebService, Fault{});
    // The cancel runs inside the ingestStarted emission; at most one item may be stored before the
    // worker checks for it.
    QObject::connect(search.get(), &RecordSearch::ingestStarted, search.get(), [&] { search->onCancel(); });
    ASSERT_TRUE(run(*search, "*"));
    // A cancelled ingest skips the rebuild of the local list but still shows the account label
    // again.
    EXPECT_EQ(rebuilds.count(), 0);
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_FALSE(labels.last().at(0).toBool()) << "the account label comes back";
    EXPECT_LE(store->studies().size() + store->documents().size(), 1u);
    EXPECT_EQ(soapRequests(*samples), 0);
}

TEST_F(Search, OneAccountOnlySearchesTheSelectedAccount)
{
    serverAccount("acct-1", "Library", *library);
    serverAccount("acct-2", "Samples", *samples);
    save();
    // Only acct-2 is selected, so the library server must receive no request and the selection
    // must be kept.
    Settings::write(Settings::File::User, {{keys::SelectedAccount, "acct-2"}, {keys::SelectedSource, "Samples"}});
    RecordSearch search(*store);
    search.bOnline = true;
    ASSERT_TRUE(run(search, "*"));
    EXPECT_EQ(soapRequests(*library), 0);
    EXPECT_EQ(studiesFrom("acct-2"), int(samples->library().studies().size()));
    EXPECT_EQ(Settings::user(keys::SelectedAccount), "acct-2");

    // An id that matches no stored account: the search emits busy once, with true, and goes no
    // further.
    Settings::setUser(keys::SelectedAccount, "deleted");
    RecordSearch none(*store);
    none.bOnline = true;
    QSignalSpy busy(&none, &RecordSearch::hideReloadButton);
    none.handleSearchForTerm("*");
    EXPECT_EQ(busy.count(), 1) << "no such account: the search ends with the busy state on";
    EXPECT_TRUE(busy.last().at(0).toBool());
}

}

namespace {

TEST_F(Search, SettingsWrittenDuringTheIngestSurviveTheEndOfTheSearch)
{
    serverAccount("acct-1", "Library", *library);
    save();
    auto search = allSources();
    // The main thread changes settings while the worker ingests the answer.
    QObject::connect(search.get(), &RecordSearch::updateProgress, search.get(), [](int i, int) {
        if (i == 1) {
            Settings::setUser(keys::LastSearch, "typed meanwhile");
            Settings::setUser(keys::SortBy, "34");
        }
    });
    ASSERT_TRUE(run(*search, "*"));
    // Both values written during the ingest must still be present after the search has ended and
    // written its own settings.
    EXPECT_EQ(Settings::user(keys::LastSearch), "typed meanwhile");
    EXPECT_EQ(Settings::user(keys::SortBy), "34");
    EXPECT_EQ(Settings::user(keys::SelectedAccount), "All Record Sources");
    // The main store sees what the worker's store wrote.
    EXPECT_EQ(int(store->studies().size() + store->documents().size()), answerSize(*library));
}

}

TEST_F(Search, DemoLibrarySearchLeavesNoPatientDataInTheLogOrOnStderr)
{
    serverAccount("acct-1", "Library", *library);
    save();
    auto search = allSources();
    // Capturing starts before the search, so everything written to descriptor 2 during it lands in
    // the file.
    StderrCapture capture;
    ASSERT_TRUE(run(*search, "*"));
    const QByteArray err = capture.text();
    ASSERT_EQ(int(store->studies().size() + store->documents().size()), answerSize(*library)) << "the search stored every record";

    QFile file(Paths::libraryDir() + "/Lumora.log");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    // This line must be present in both outputs; it shows that the log and the capture received
    // text, so the absence checks below are not empty passes.
    ASSERT_TRUE(log.contains("retrieveDocumentSet returned the value")) << "the log was written";
    ASSERT_TRUE(err.contains("retrieveDocumentSet returned the value")) << "stderr was captured";

    // Every name part (as the server and the store spell it), birth date form and SSN.
    QStringList patientData;
    // Turns an uppercase word into its capitalised form, for example "ABC" into "Abc".
    const auto titled = [](const QString &word) { return word.left(1) + word.mid(1).toLower(); };
    for (const auto &p : library->library().patients()) {
        for (const QString &part : {p.familyName(), p.givenName(), p.middleName()})
            if (!part.isEmpty())
                patientData << part << titled(part);
        // The server keeps birth dates as yyyyMMdd; the check also covers the MM/dd/yyyy and
        // yyyy-MM-dd spellings of each date.
        const QDate born = QDate::fromString(p.birthDate, "yyyyMMdd");
        ASSERT_TRUE(born.isValid()) << p.birthDate.toStdString();
        patientData << p.birthDate << born.toString("MM/dd/yyyy") << born.toString("yyyy-MM-dd");
    }
    // The store's own spellings of the name, date of birth and SSN are added as well, skipping
    // empty values.
    for (const auto &p : store->patients())
        for (const QString &value : {p->name(), p->dob(), p->ssn()})
            if (!value.isEmpty())
                patientData << value;
    // At least 25 values are required, so the leak checks run over a real set of patient data.
    ASSERT_GE(patientData.size(), 5 * 5);
    for (const QString &value : patientData) {
        EXPECT_FALSE(log.contains(value.toUtf8())) << "Lumora.log holds " << value.toStdString();
        EXPECT_FALSE(err.contains(value.toUtf8())) << "stderr holds " << value.toStdString();
    }
}
