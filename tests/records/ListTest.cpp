/*
 * Tests local listing: RecordQuery search and sort over a fixture of two patients, three studies
 * and one document, plus the download indicator per row. It also covers RecordList, which wraps
 * the search with a selected row, deletion and count signals. RecentSearches is checked for
 * keeping ten entries, and SourceList for building source rows with Local Storage first. Filters
 * and user settings come from Settings, so tests change them before a search to change its result.
 * The fixture pins "now" so that date ranges give fixed answers.
 */
#include "RecordsFixture.h"
#include "records/RecentSearches.h"
#include "records/RecordList.h"
#include "records/RecordQuery.h"
#include "records/SourceList.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "store/RecordFiles.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace lumora;

namespace {

// Lists record ids in row order so a whole result compares with one expected list.
QStringList ids(const QList<RecordRow> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << r.recordId();
    return out;
}

class LocalList : public test::RecordsFixture {
protected:
    void SetUp() override
    {
        RecordsFixture::SetUp();
        jane = patient("MRN-0042", "DOE, JANE ANN.", "123-45-6789");
        john = patient("MRN-0077", "ROE, JOHN", "987-65-4321");
        study(jane, "s-jane-1", "acct-a", "03/04/2012", "CT CHEST", "CT");
        study(jane, "s-jane-2", "acct-b", "05/06/2013", "MR BRAIN", "MR");
        study(john, "s-john-1", "acct-a", "01/02/2011", "US ABDOMEN", "US");
        document(jane, "d-jane-1", "acct-a", "07/08/2014");
        save();
    }

    // Searches as the list would, with a fixed now of 2026-12-15 so "Within 1 Year" is stable. The
    // result is sorted with code 31, oldest clinical date first: 2011, 2012, 2013, then the 2014
    // document.
    QList<RecordRow> run(const QString &term, bool bLocal, const QString &selected = "acct-a")
    {
        RecordQuery::Params p;
        p.term = term;
        p.bLocal = bLocal;
        p.selectedAccount = selected;
        p.filters = FilterSnapshot::read();
        p.now = QDateTime(QDate(2026, 12, 15), QTime(10, 0));
        auto rows = RecordQuery::search(*store, p);
        RecordQuery::sort(rows, 31);
        return rows;
    }

    PatientPtr jane, john;
};

TEST_F(LocalList, TextMatchesNameSsnOrIdInAnyCaseAndNeverDocuments)
{
    // Text terms match patient name, SSN or patient id in any case. "MRN" matches both patients,
    // and John's 2011 study comes first by date.
    struct Case { const char *term; QStringList rows; } cases[] = {
        {"jane", {"s-jane-1", "s-jane-2"}},          // part of the name, lower case
        {"DoE, j", {"s-jane-1", "s-jane-2"}},
        {"45-67", {"s-jane-1", "s-jane-2"}},         // part of the ssn
        {"mrn-0077", {"s-john-1"}},                  // patient id, other case
        {"MRN", {"s-john-1", "s-jane-1", "s-jane-2"}},
        {"nobody", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids(run(c.term, true)), c.rows) << c.term;
}

TEST_F(LocalList, WildcardListsDocumentsTooAndIgnoresFiltersForThem)
{
    EXPECT_EQ(ids(run("*", true)), QStringList({"s-john-1", "s-jane-1", "s-jane-2", "d-jane-1"}));
    Settings::setFilter(keys::FiltersEnabled, true);
    Settings::setFilter(keys::Modalities, "CT,MR");
    // John's US study leaves; the document stays although it has no modality.
    EXPECT_EQ(ids(run("*", true)), QStringList({"s-jane-1", "s-jane-2", "d-jane-1"}));
    Settings::setFilter(keys::BodyPart, "brain");
    // Adding body part "brain" leaves only the MR BRAIN study among the studies.
    EXPECT_EQ(ids(run("*", true)), QStringList({"s-jane-2", "d-jane-1"}));
    // Turning filters off restores all four rows even though the modality and body part settings
    // remain.
    Settings::setFilter(keys::FiltersEnabled, false);
    EXPECT_EQ(ids(run("*", true)).size(), 4);
}

TEST_F(LocalList, OneAccountNeverShowsOtherAccountsRecords)
{
    // Outside local mode, only records whose source is the selected account are listed.
    EXPECT_EQ(ids(run("jane", false, "acct-a")), QStringList({"s-jane-1"}));
    EXPECT_EQ(ids(run("jane", false, "acct-b")), QStringList({"s-jane-2"}));
    EXPECT_EQ(ids(run("*", false, "acct-b")), QStringList({"s-jane-2"}));
    // Local mode ignores the selected account and lists every source.
    EXPECT_EQ(ids(run("*", true, "acct-b")).size(), 4); // local: every source
}

TEST_F(LocalList, UnreadableUserSettingsKeepNothing)
{
    // Params left at their defaults apart from term and bLocal give no rows, even for "*".
    RecordQuery::Params p;
    p.term = "*";
    p.bLocal = true;
    EXPECT_TRUE(RecordQuery::search(*store, p).isEmpty());
}

TEST_F(LocalList, StudiesWithoutClinicalDatePassTheDateFilter)
{
    study(john, "s-john-undated", "acct-a", "");
    save();
    Settings::setFilter(keys::FiltersEnabled, true);
    // From 2026-12-15, one year excludes John's 2011 study but keeps the undated one.
    Settings::setFilter(keys::DateRange, "Within 1 Year");
    EXPECT_EQ(ids(run("john", true)), QStringList({"s-john-undated"}));
}

TEST_F(LocalList, SortOrders)
{
    // 31 is oldest first, while 32 and any unknown code are newest first. 33 sorts by patient name
    // ascending and 34 descending, and equal names keep the order the rows arrived in.
    struct Case { int code; QStringList order; } cases[] = {
        {31, {"s-john-1", "s-jane-1", "s-jane-2", "d-jane-1"}},
        {32, {"d-jane-1", "s-jane-2", "s-jane-1", "s-john-1"}},
        {99, {"d-jane-1", "s-jane-2", "s-jane-1", "s-john-1"}}, // unknown codes: newest first
        {33, {"s-jane-1", "s-jane-2", "d-jane-1", "s-john-1"}}, // DOE before ROE, ties keep fetch order
        {34, {"s-john-1", "s-jane-1", "s-jane-2", "d-jane-1"}},
    };
    for (const auto &c : cases) {
        // Each case starts from rows already sorted by code 31, which is the order that ties keep.
        auto rows = run("*", true);
        RecordQuery::sort(rows, c.code);
        EXPECT_EQ(ids(rows), c.order) << c.code;
    }
    // Names compare as plain text: upper case before lower case.
    patient("X", "abel, amy");
    study(store->patients().back(), "s-lower", "acct-a", "01/01/2010");
    auto rows = run("*", true);
    RecordQuery::sort(rows, 33);
    EXPECT_EQ(rows.back().recordId(), "s-lower");
}

TEST(RecordIndicator, ByDownloadedCount)
{
    // All images downloaded gives Local, some gives Partial, and none gives Online. A count of "0"
    // or a missing count with no downloads gives Local, while a missing count with downloads gives
    // Partial.
    struct Case { int downloaded; QString count; RecordIndicator indicator; } cases[] = {
        {40, "40", RecordIndicator::Local},
        {1, "40", RecordIndicator::Partial},
        {39, "40", RecordIndicator::Partial},
        {0, "40", RecordIndicator::Online},
        {0, "0", RecordIndicator::Local},       // nothing to download
        {0, QString(), RecordIndicator::Local}, // count absent and no images
        {3, QString(), RecordIndicator::Partial},
    };
    for (const auto &c : cases)
        EXPECT_EQ(indicatorFor(c.downloaded, c.count), c.indicator) << c.downloaded << "/" << c.count.toStdString();
    EXPECT_EQ(indicatorPicture(RecordIndicator::Partial), "record-cell-indicator-partial.png");
}

TEST_F(LocalList, DownloadedCountIsEveryInstanceOfEverySeries)
{
    auto s = store->lookForExistingStudy("s-jane-1");
    // Two series of 20 instances each: 2 × 20 = 40.
    for (int k = 0; k < 2; ++k) {
        auto series = store->insertNew<Series>();
        series->setSeriesId(QStringLiteral("series-%1").arg(k));
        series->setOwner(s);
        s->addSeriesObject(series);
        for (int i = 1; i <= 20; ++i) {
            auto inst = store->insertNew<Instance>();
            inst->setInstanceId(i);
            inst->setOwner(series);
            series->addInstancesObject(inst);
        }
    }
    // A row made from a study and a null document.
    EXPECT_EQ((RecordRow{s, nullptr}).downloadedCount(), 40);
}

TEST_F(LocalList, RecordListRestoresTheOpenedRowAndReportsCounts)
{
    RecordList list(*store);
    QSignalSpy counts(&list, &RecordList::numberOfRecordsChanged);
    QSignalSpy none(&list, &RecordList::noRecordsFound);
    list.bLocal = true;
    list.setSortBy(31);
    // An empty term returns false and emits no count.
    EXPECT_FALSE(list.searchLocalDBforTerm()); // no text: nothing happens
    EXPECT_EQ(counts.count(), 0);

    // The stored selected record is restored after the search: s-jane-2 is at index 2 in code 31
    // order.
    Settings::setUser(keys::SelectedRecord, "s-jane-2");
    list.sSearchTerm = "*";
    ASSERT_TRUE(list.searchLocalDBforTerm());
    EXPECT_EQ(list.selectedRow(), 2);
    EXPECT_EQ(counts.takeLast().at(0).toInt(), 4);

    // A search with no hits still returns true, emits noRecordsFound once, and reports a count of
    // 0.
    list.sSearchTerm = "nobody";
    ASSERT_TRUE(list.searchLocalDBforTerm());
    EXPECT_EQ(none.count(), 1);
    EXPECT_EQ(counts.takeLast().at(0).toInt(), 0);
}

TEST_F(LocalList, DeletingTheOpenedRecordClearsTheMarkAndRemovesItsFolder)
{
    ASSERT_TRUE(RecordFiles::createRecordFolder("s-jane-1"));
    test::writeFile("Documents/s-jane-1/s-jane-1.png", "png");
    RecordList list(*store);
    list.bLocal = true;
    list.setSortBy(31);
    list.sSearchTerm = "*";
    list.searchLocalDBforTerm();
    list.setSelectedRow(1); // s-jane-1
    // Returns true because the selected row was deleted, so the selection becomes -1. The study
    // and its folder go, but the patient stays.
    EXPECT_TRUE(list.deleteRows({1}));
    EXPECT_EQ(list.selectedRow(), -1);
    EXPECT_FALSE(QFileInfo::exists(Paths::documentsDir() + "/s-jane-1"));
    EXPECT_FALSE(store->lookForExistingStudy("s-jane-1"));
    EXPECT_TRUE(store->lookForExistingPatient("MRN-0042")) << "the patient stays";
}

TEST_F(LocalList, DeletingOtherRecordsKeepsTheMarkOnTheOpenedOne)
{
    RecordList list(*store);
    list.bLocal = true;
    list.setSortBy(31);
    list.sSearchTerm = "*";
    list.searchLocalDBforTerm();
    list.setSelectedRow(2); // s-jane-2
    QSignalSpy counts(&list, &RecordList::numberOfRecordsChanged);
    // Returns false because the opened row survives. It moves from index 2 to 1 since one deleted
    // row was above it.
    EXPECT_FALSE(list.deleteRows({0, 3})); // s-john-1 and the document
    EXPECT_EQ(ids(list.rows()), QStringList({"s-jane-1", "s-jane-2"}));
    EXPECT_EQ(list.selectedRow(), 1);
    EXPECT_EQ(counts.takeLast().at(0).toInt(), 2);
    // Stored: a second store on the file sees the deletions.
    auto other = RecordStore::open(RecordStore::defaultPath());
    EXPECT_EQ(other->studies().size(), 2u);
    EXPECT_TRUE(other->documents().empty());
}

TEST_F(LocalList, SortChoiceIsStored)
{
    RecordList list(*store);
    // Stores the code as text in the user setting SortBy, and storedSortBy reads it back as a
    // number.
    list.updateSortBy(33);
    EXPECT_EQ(RecordList::storedSortBy(), 33);
    EXPECT_EQ(Settings::user(keys::SortBy), "33");
}

using Recent = test::RecordsFixture;

TEST_F(Recent, ElevenShowTenAndTheOldestLeavesAtTheNextSave)
{
    const QDateTime t0(QDate(2026, 12, 1), QTime(9, 0));
    // Eleven searches one minute apart; load returns the newest ten, newest first, so "search 0"
    // is left out.
    for (int i = 0; i < 11; ++i)
        RecentSearches::add(*store, QStringLiteral("search %1").arg(i), t0.addSecs(60 * i));
    const auto shown = RecentSearches::load(*store);
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown.front()->keywords(), "search 10");
    EXPECT_EQ(shown.back()->keywords(), "search 1");
    // Not yet written: another context still sees eleven.
    EXPECT_EQ(RecordStore::open(RecordStore::defaultPath())->recentSearches().size(), 11u);
    // The extra entry stays in the file until this save.
    save();
    const auto after = RecordStore::open(RecordStore::defaultPath())->recentSearches();
    ASSERT_EQ(after.size(), 10u);
    for (const auto &s : after)
        EXPECT_NE(s->keywords(), "search 0");
}

TEST_F(Recent, ClearRemovesEveryOneEvenWhenNoneIsStored)
{
    // Clearing an empty store is allowed. After an add, clearing also empties the file.
    RecentSearches::clear(*store);
    EXPECT_FALSE(RecentSearches::any(*store));
    RecentSearches::add(*store, "doe", Clock::now());
    EXPECT_TRUE(RecentSearches::any(*store));
    RecentSearches::clear(*store);
    EXPECT_TRUE(RecordStore::open(RecordStore::defaultPath())->recentSearches().empty());
}

using Sources = test::RecordsFixture;

TEST_F(Sources, EmptyStoreGetsLocalStorageAndTheFixedRows)
{
    // An empty store gets a "Local Storage" account with no server and no password, saved at once.
    const auto accounts = SourceList::refreshAccounts(*store);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]->accountId(), "Local Storage");
    EXPECT_EQ(accounts[0]->name(), "Local Storage");
    EXPECT_EQ(accounts[0]->server(), "");
    EXPECT_FALSE(accounts[0]->hasPassword());
    EXPECT_EQ(RecordStore::open(RecordStore::defaultPath())->accounts().size(), 1u) << "saved";

    // Section 0 holds "All Record Sources" plus one row per account (1 + 1 = 2). Section 1 holds
    // the accounts plus two fixed add rows (1 + 2 = 3).
    EXPECT_EQ(SourceList::rowCount(accounts, 0), 2);
    EXPECT_EQ(SourceList::rowCount(accounts, 1), 3);
    struct Row { int section, row; const char *label, *icon; } rows[] = {
        {0, 0, "All Record Sources", "Icon-SourceType-All.png"},
        {0, 1, "Local Storage", "Icon-SourceType-Local.png"},
        {1, 0, "Local Storage", "Icon-SourceType-Local.png"},
        {1, 1, "Add Account...", "Icon-SourceType-Add.png"},
        {1, 2, "Request Demo Account...", "Icon-SourceType-Add.png"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(SourceList::label(accounts, r.section, r.row), r.label);
        EXPECT_EQ(SourceList::icon(accounts, r.section, r.row), r.icon);
    }
    // A second refresh makes no second "Local Storage".
    EXPECT_EQ(SourceList::refreshAccounts(*store).size(), 1u);
}

TEST_F(Sources, LocalStorageFirstThenAccountsInStoreOrder)
{
    account("b-id", "Hospital B");
    // Local Storage is stored second, yet the refresh lists it first and keeps the others in store
    // order.
    account("Local Storage", "Local Storage", "");
    account("a-id", "Hospital A");
    save();
    const auto accounts = SourceList::refreshAccounts(*store);
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0]->accountId(), "Local Storage");
    EXPECT_EQ(accounts[1]->name(), "Hospital B");
    EXPECT_EQ(SourceList::icon(accounts, 0, 2), "Icon-SourceType-Vantiro.png");

    // Row 0 means every source, so it is both local and online. Row 1 is local only, and account
    // rows are online only. forSelectedAccount must give the same flags from the id alone.
    struct Case { int row; bool local, online; const char *source, *account; } cases[] = {
        {0, true, true, "All Record Sources", "All Record Sources"},
        {1, true, false, "Local Storage", "Local Storage"},
        {2, false, true, "Hospital B", "b-id"},
        {3, false, true, "Hospital A", "a-id"},
    };
    for (const auto &c : cases) {
        const SourceChoice s = SourceList::sourceForRow(accounts, c.row);
        EXPECT_EQ(s.bLocal, c.local) << c.row;
        EXPECT_EQ(s.bOnline, c.online) << c.row;
        EXPECT_EQ(s.selectedSource, c.source);
        EXPECT_EQ(s.selectedAccount, c.account);
        EXPECT_EQ(SourceList::rowForAccount(accounts, c.account), c.row);
        const SourceChoice again = SourceChoice::forSelectedAccount(c.account);
        EXPECT_EQ(again.bLocal, c.local);
        EXPECT_EQ(again.bOnline, c.online);
    }
    // An id with no account falls back to row 0.
    EXPECT_EQ(SourceList::rowForAccount(accounts, "deleted-id"), 0);
}

}
