/*
 * Exercises RecordIngest, which turns a list of IngestItem answers into stored patients, studies
 * and documents tied to the selected account. Each test builds items from studyItem and passes
 * them through the fixture's run helper with the current user settings. It then checks the saved
 * records, often through a second store opened on the same file, to prove that the results were
 * written and not only changed in memory. Tests pin the clock where dates or ages matter, and set
 * the cancelling flag that is shared with each ingest to stop a run. They also cover the study
 * count limit, folders on disk, and what reaches the log.
 */
#include "RecordsFixture.h"
#include "records/RecordIngest.h"
#include "platform/Clock.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "store/RecordFiles.h"
#include "store/RecordFormats.h"
#include "TestSupport.h"

#include <QFileInfo>

#include <algorithm>

using namespace lumora;

namespace {

// Builds one item with every patient and study field filled, so tests only change the fields they
// care about. The default patient id "P1" makes repeated items share one patient.
IngestItem studyItem(const QString &id, const QString &patientId = QStringLiteral("P1"))
{
    IngestItem d;
    d.patientId = patientId;
    d.documentId = id;
    d.originationId = "1.2.3.facility";
    d.documentType = "ImageStudyManifest";
    // A yyyyMMddHHmmss value; only the day survives, shown later as date "03/04/2012" and clinical
    // date 2012-03-04 00:00.
    d.clinicalDate = "20120304093000";
    d.title = "CT CHEST";
    d.description = "CT";
    d.patientSsn = "123-45-6789";
    d.patientSex = "F";
    // A yyyyMMdd value, stored later as "05/07/1980".
    d.patientDob = "19800507";
    d.firstName = "Jane";
    d.lastName = "Doe";
    d.middleName = "Ann";
    d.numberImageSeries = "2";
    d.numberImageInstances = "40";
    return d;
}

class Ingest : public test::RecordsFixture {
protected:
    // Each test starts with account "acct-1" stored and selected, because new records take the
    // selected account as their source and build thumbnail links from its server.
    void SetUp() override
    {
        RecordsFixture::SetUp();
        acct = account("acct-1", "Hospital", "http://127.0.0.1:8042/base");
        save();
        Settings::setUser(keys::SelectedAccount, "acct-1");
    }

    // Makes a new RecordIngest per call, all sharing the fixture's cancelling flag, so a test can
    // set the flag before or during a run. The path "/thumb?studyId=" goes between the account
    // server and the study id in thumbnails.
    RecordIngest::Outcome run(const QList<IngestItem> &items, std::function<void(int, int)> progress = {})
    {
        RecordIngest ingest(*store, cancelling);
        return ingest.run(items, Settings::read(Settings::File::User), "/thumb?studyId=", progress);
    }

    AccountPtr acct;
    // Read by the ingest between items and cleared when it stops a run.
    std::atomic_bool cancelling{false};
};

TEST_F(Ingest, NewPatientAndStudyFromOneDocument)
{
    // A pinned clock fixes the created date and the age: born 1980-05-07, and on 2026-05-07 the
    // age is exactly 46.
    Clock::Pin pin(QDateTime(QDate(2026, 5, 7), QTime(13, 5, 9)));
    QList<std::pair<int, int>> steps;
    // Progress arrives as (index, total) with a 1-based index, so one item gives the single call
    // (1, 1).
    EXPECT_EQ(run({studyItem("1.2.840.1")}, [&](int i, int n) { steps.append({i, n}); }),
              RecordIngest::Outcome::Completed);
    EXPECT_EQ(steps, (QList<std::pair<int, int>>{{1, 1}}));

    auto other = RecordStore::open(RecordStore::defaultPath()); // what was saved
    const auto p = other->lookForExistingPatient("P1");
    ASSERT_TRUE(p);
    // Upper-case "LAST, FIRST MIDDLE." with a full stop only when a middle name is present.
    EXPECT_EQ(p->name(), "DOE, JANE ANN.");
    EXPECT_EQ(p->dob(), "05/07/1980");
    EXPECT_EQ(p->age(), "46");
    EXPECT_EQ(p->gender(), "F");
    EXPECT_EQ(p->ssn(), "123-45-6789");
    const auto s = other->lookForExistingStudy("1.2.840.1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title(), "CT CHEST");
    EXPECT_EQ(s->subtitle(), "CT");
    EXPECT_EQ(s->type(), "ImageStudyManifest");
    EXPECT_EQ(s->facility(), "1.2.3.facility");
    EXPECT_EQ(s->seriesCount(), "2");
    EXPECT_EQ(s->instanceCount(), "40");
    EXPECT_EQ(s->source(), "acct-1");
    EXPECT_EQ(s->date(), "03/04/2012");
    EXPECT_EQ(s->clinicalDate(), QDateTime(QDate(2012, 3, 4), QTime(0, 0)));
    EXPECT_EQ(s->createdDate(), "05/07/2026 13:05:09");
    EXPECT_EQ(s->thumbnail(), "http://127.0.0.1:8042/base/thumb?studyId=1.2.840.1");
    EXPECT_TRUE(s->manifest().isNull());
    EXPECT_TRUE(s->report().isNull());
    EXPECT_EQ(s->owner(), p);
    ASSERT_TRUE(s->account());
    EXPECT_EQ(s->account()->accountId(), "acct-1");
    // The folder is made when something is first written into it, not by the ingest.
    EXPECT_FALSE(QFileInfo::exists(Paths::documentsDir() + "/1.2.840.1"));
}

TEST_F(Ingest, OtherTypesBecomeDocumentsAndPatientsAreShared)
{
    // Shares patient P1 with the first item but drops the middle name, so a changed name would
    // show if the stored patient were rewritten.
    IngestItem doc = studyItem("doc-1");
    doc.documentType = "application/pdf";
    doc.middleName = "";
    EXPECT_EQ(run({studyItem("s-1"), doc}), RecordIngest::Outcome::Completed);
    ASSERT_EQ(store->patients().size(), 1u);
    EXPECT_EQ(store->patients()[0]->name(), "DOE, JANE ANN.") << "an existing patient is not changed";
    const auto d = store->lookForExistingDocument("doc-1");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type(), "application/pdf");
    EXPECT_EQ(d->date(), "03/04/2012");
    EXPECT_EQ(d->source(), "acct-1");
    // Content stays null until something is downloaded for the document.
    EXPECT_TRUE(d->content().isNull());
    EXPECT_EQ(d->owner(), store->patients()[0]);
    EXPECT_FALSE(QFileInfo::exists(Paths::documentsDir() + "/doc-1")) << "no folder before something is written";
    EXPECT_FALSE(store->lookForExistingStudy("doc-1"));
}

TEST_F(Ingest, MiddleNameEmptyGivesNoFullStop)
{
    IngestItem d = studyItem("s-1");
    d.middleName = "";
    run({d});
    EXPECT_EQ(store->patients()[0]->name(), "DOE, JANE");
}

TEST_F(Ingest, StoredStudyIsNotTouchedByANewAnswer)
{
    // The second run matches "s-1" by id and keeps the first answer's title and count.
    run({studyItem("s-1")});
    IngestItem changed = studyItem("s-1");
    changed.title = "RENAMED ON SERVER";
    changed.numberImageInstances = "99";
    run({changed});
    ASSERT_EQ(store->studies().size(), 1u);
    EXPECT_EQ(store->studies()[0]->title(), "CT CHEST");
    EXPECT_EQ(store->studies()[0]->instanceCount(), "40");
}

TEST_F(Ingest, MissingIdsAndShortDatesAreStoredAsNone)
{
    // Empty study and patient ids are stored as null and never matched, so the two items give two
    // studies.
    IngestItem d = studyItem(QString(), QString());
    // "1980" and "2012" are too short to be read as a date.
    d.patientDob = "1980";
    d.clinicalDate = "2012";
    d.patientSex = QString();
    IngestItem notDates = d;
    // Month 13 and February 30 fail to parse just like the short values, so every study gets a
    // null date and its owner a null birth date and age.
    notDates.patientDob = "19801399";
    notDates.clinicalDate = "20120230093000";
    EXPECT_EQ(run({d, notDates}), RecordIngest::Outcome::Completed);
    EXPECT_EQ(store->studies().size(), 2u) << "records without ids are never matched";
    for (const auto &study : store->studies()) {
        EXPECT_TRUE(study->date().isNull());
        EXPECT_TRUE(study->owner()->dob().isNull());
        EXPECT_TRUE(study->owner()->age().isNull());
    }
    const auto s = store->studies()[0];
    EXPECT_TRUE(s->studyId().isNull());
    EXPECT_TRUE(s->date().isNull());
    EXPECT_FALSE(s->clinicalDate().isValid());
    const auto p = s->owner();
    EXPECT_TRUE(p->patientId().isNull());
    EXPECT_TRUE(p->dob().isNull());
    EXPECT_TRUE(p->age().isNull());
    // A missing sex is stored as an empty string, not as null.
    EXPECT_EQ(p->gender(), "");
    EXPECT_FALSE(p->gender().isNull());
}

TEST_F(Ingest, IdsThatAreNotOnePathComponentGetNoFolder)
{
    const QString docs = Paths::documentsDir();
    // None of these ids is a single path component: a parent reference, a slash, a backslash, and
    // a climb out of home. Each is still stored as a record, but no folder appears inside or
    // outside Documents.
    for (const QString &id : {QString(".."), QString("a/b"), QString("..\\x"), QString("../../escape")})
        run({studyItem(id)});
    EXPECT_EQ(store->studies().size(), 4u) << "the records are still stored";
    EXPECT_FALSE(QFileInfo::exists(docs + "/a"));
    EXPECT_FALSE(QFileInfo::exists(test::home() + "/escape"));
    EXPECT_FALSE(QFileInfo::exists(docs + "/..\\x"));
}

TEST_F(Ingest, FullStoreRemovesTheEarliestCreatedStudyPerNewStudy)
{
    // Fills the store to 100 studies, the limit this test relies on when no MaxNumStudies setting
    // is given.
    auto p = patient("P0", "OLD, ONE");
    const QDateTime base(QDate(2026, 1, 1), QTime(9, 0));
    for (int i = 0; i < 100; ++i) {
        auto s = study(p, QStringLiteral("old-%1").arg(i), "acct-1", "01/01/2020");
        // old-7 is the earliest; the rest later, in no particular order.
        const int minutes = i == 7 ? 0 : 10 + (i * 37) % 100;
        s->setCreatedDate(RecordFormats::createdDate(base.addSecs(60 * minutes)));
    }
    save();
    // A folder holding a file shows that removing the study also deletes its folder and the
    // contents.
    ASSERT_TRUE(RecordFiles::createRecordFolder("old-7"));
    test::writeFile("Documents/old-7/series-1.dcm", "DICM");

    Log::Capture log;
    run({studyItem("new-1")});
    EXPECT_EQ(store->getNumStudies(), 100);
    EXPECT_FALSE(store->lookForExistingStudy("old-7"));
    EXPECT_FALSE(QFileInfo::exists(Paths::documentsDir() + "/old-7"));
    EXPECT_TRUE(log.contains("Maximun number of studies reached (100)...."));

    // Two more new studies remove two more; a study already stored removes none.
    run({studyItem("new-2"), studyItem("new-3"), studyItem("new-1")});
    EXPECT_EQ(store->getNumStudies(), 100);
    EXPECT_TRUE(store->lookForExistingStudy("new-1"));

    // The oldest study is also later in the answer: removed with its folder for the new
    // study first, then stored again, without a folder until something is written into it.
    std::vector<StudyPtr> studies = store->studies();
    // Parses the created dates to compare them as times and find the study that the next new study
    // will remove.
    const auto earliest = std::min_element(studies.begin(), studies.end(), [](const StudyPtr &a, const StudyPtr &b) {
        return RecordFormats::parseCreatedDate(a->createdDate()) < RecordFormats::parseCreatedDate(b->createdDate());
    });
    const QString removedNext = (*earliest)->studyId();
    // The folder has to be gone after removal and must not come back when the same id is stored
    // again later in the answer.
    ASSERT_TRUE(RecordFiles::createRecordFolder(removedNext));
    run({studyItem("new-4"), studyItem("new-5"), studyItem(removedNext)});
    EXPECT_TRUE(store->lookForExistingStudy(removedNext));
    EXPECT_FALSE(QFileInfo::exists(Paths::documentsDir() + "/" + removedNext));
}

TEST_F(Ingest, AfternoonStudyOutlivesTheMorningOneOfTheSameDay)
{
    // 13:05 must read as later than 11:00: the count limit removes the 11:00 study.
    Settings::setUser(keys::MaxNumStudies, "2");
    const QDate day(2026, 3, 9);
    const struct { QTime at; const char *id; } created[] = {
        {QTime(11, 0), "morning"}, {QTime(13, 5), "afternoon"}, {QTime(15, 30), "evening"}};
    for (const auto &c : created) {
        // Each run gets its own pinned time, released at the end of the loop body.
        Clock::Pin pin(QDateTime(day, c.at));
        run({studyItem(c.id)});
    }
    auto saved = RecordStore::open(RecordStore::defaultPath());
    EXPECT_FALSE(saved->lookForExistingStudy("morning"));
    EXPECT_TRUE(saved->lookForExistingStudy("afternoon"));
    EXPECT_TRUE(saved->lookForExistingStudy("evening"));
}

TEST_F(Ingest, NoLimitWithAll)
{
    // "ALL" turns the limit off: 100 old plus 2 new gives 102.
    Settings::setUser(keys::MaxNumStudies, "ALL");
    auto p = patient("P0", "OLD, ONE");
    for (int i = 0; i < 100; ++i)
        study(p, QStringLiteral("old-%1").arg(i), "acct-1", "01/01/2020");
    save();
    run({studyItem("new-1"), studyItem("new-2")});
    EXPECT_EQ(store->getNumStudies(), 102);
}

TEST_F(Ingest, CancelStopsBeforeTheNextItemAndKeepsWhatIsStored)
{
    QList<IngestItem> items;
    for (int i = 0; i < 5; ++i)
        items << studyItem(QStringLiteral("s-%1").arg(i));
    int seen = 0;
    // Setting the flag in the callback for item 2 lets items 1 and 2 finish. The ingest sees the
    // flag before item 3, so only two studies are saved and progress never reports 3.
    const auto outcome = run(items, [&](int i, int) {
        seen = i;
        if (i == 2)
            cancelling = true; // arrives while item 2 is processed
    });
    EXPECT_EQ(outcome, RecordIngest::Outcome::Cancelled);
    EXPECT_EQ(seen, 2);
    // Clearing the flag on stop means a later run proceeds unless the flag is set again.
    EXPECT_FALSE(cancelling) << "the flag is cleared";
    EXPECT_EQ(RecordStore::open(RecordStore::defaultPath())->studies().size(), 2u);
    // The ingest makes no folders, cancelled or not.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(QFileInfo::exists(Paths::documentsDir() + QStringLiteral("/s-%1").arg(i))) << i;

    // Set before the run starts, so the ingest stops before its first item and the store keeps its
    // two studies.
    cancelling = true;
    EXPECT_EQ(run(items), RecordIngest::Outcome::Cancelled);
    EXPECT_EQ(store->studies().size(), 2u) << "cancelled before the first item";
}

TEST_F(Ingest, DemoAccountIsNoticed)
{
    account("Demo Account", "VDX Vantiro Demo Account");
    save();
    // Selecting this account makes demoAccount() true after the run, and new studies still take it
    // as their source.
    Settings::setUser(keys::SelectedAccount, "Demo Account");
    RecordIngest ingest(*store, cancelling);
    // Called without a progress callback, so that argument is optional.
    ingest.run({studyItem("s-1")}, Settings::read(Settings::File::User), "/t=");
    EXPECT_TRUE(ingest.demoAccount());
    EXPECT_EQ(store->lookForExistingStudy("s-1")->source(), "Demo Account");
}

}

namespace {
// The log holds counts and record ids, never patient data: not the identifier (MRN), the
// name, the birth date or the SSN of a new patient.
TEST_F(Ingest, TheLogHoldsNoPatientData)
{
    // A distinctive patient id makes any copy of it easy to find in the captured log.
    IngestItem item = studyItem("1.2.840.77", "MRN-4711-SECRET");
    Log::Capture log;
    ASSERT_EQ(run({item}), RecordIngest::Outcome::Completed);
    ASSERT_TRUE(store->lookForExistingPatient("MRN-4711-SECRET"));
    // Checks each value as given and as formatted: the name in both cases, and the birth date as
    // yyyyMMdd and as MM/dd/yyyy.
    for (const char *secret : {"MRN-4711-SECRET", "Jane", "JANE", "Doe", "DOE", "19800507", "05/07/1980", "123-45-6789"})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret;
}
}
