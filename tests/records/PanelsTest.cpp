/*
 * Drives the records screen's panels directly through their slots, then checks the widgets they
 * build and what they write to the user and filter settings. Each fixture test starts from
 * RecordsFixture, so the settings are at their defaults and the store is empty. ListPanel adds
 * three studies whose stored instance counts differ. SourcesPanel puts the sources controller at
 * the front of a Split harness, and the tests read the list and detail it opens back from that
 * harness. Calls follow the order a user acts in: appearance or reload first, then taps, then done
 * or delete.
 */
#include "Accessibility.h"
#include "RecordsFixture.h"
#include "SplitHarness.h"
#include "records/ChoiceList.h"
#include "records/FilterLists.h"
#include "records/FiltersView.h"
#include "records/LastSearchView.h"
#include "records/PatientSearchMasterController.h"
#include "records/RecentSearches.h"
#include "records/RecordCell.h"
#include "records/RecordList.h"
#include "records/SeriesView.h"
#include "records/RecordsView.h"
#include "records/SortMenuView.h"
#include "records/SortOrder.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace lumora;

namespace {

using test::AlertRecorder;
using test::Split;

using FilterPanels = test::RecordsFixture;

// On defaults the switch is off and all three labels show their neutral value. Turning the switch
// on writes FiltersEnabled at once, with no separate save step.
TEST_F(FilterPanels, FreshInstallShowsSwitchOffAnytimeAnyAny)
{
    FiltersView view;
    EXPECT_FALSE(view.filtersSwitch()->isChecked());
    EXPECT_EQ(view.filterLabel(0)->text(), "Anytime");
    EXPECT_EQ(view.filterLabel(1)->text(), "Any");
    EXPECT_EQ(view.filterLabel(2)->text(), "Any");

    view.filtersSwitch()->setChecked(true);
    EXPECT_TRUE(Settings::filter(keys::FiltersEnabled).toBool());
    // An empty stored body part must still render as Any once reloadData reads the filter settings
    // again.
    Settings::setFilter(keys::BodyPart, "");
    view.reloadData();
    EXPECT_EQ(view.filterLabel(2)->text(), "Any") << "an empty body part shows as Any";
}

// Section 1, row 0 opens the date range list. Row 0 of its six rows carries the check mark for the
// default value.
TEST_F(FilterPanels, DateRangeListMarksTheStoredRowAndStoresTheChoice)
{
    FiltersView view;
    view.didSelectRow(1, 0);
    auto *list = qobject_cast<ClinicalDRView *>(view.openList());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->table()->count(), 6);
    EXPECT_EQ(list->table()->item(0)->data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Choosing row 1 does three things in one call: it writes that row's text to the DateRange
    // filter, closes the list and updates label 0. No done call is needed.
    list->didSelectRow(1);
    EXPECT_EQ(Settings::filter(keys::DateRange).toString(), "Within 24 Hours");
    EXPECT_FALSE(view.openList()) << "the list closes on the first choice";
    EXPECT_EQ(view.filterLabel(0)->text(), "Within 24 Hours");

    // Section 1, row 2 opens the body part list. Its rows follow ChoiceList::bodyParts(), so row 3
    // both stores and shows parts[3].
    view.didSelectRow(1, 2);
    auto *body = qobject_cast<BodyPartView *>(view.openList());
    ASSERT_TRUE(body);
    const QStringList parts = ChoiceList::bodyParts();
    body->didSelectRow(3);
    EXPECT_EQ(Settings::filter(keys::BodyPart).toString(), parts[3]);
    EXPECT_EQ(view.filterLabel(2)->text(), parts[3]);
}

// Modalities are multi-select and are written only by onDone. The stored text joins the marked
// rows in row order, not tap order, and is Any when nothing is marked.
TEST_F(FilterPanels, ModalitiesAreStoredInRowOrderOrAnyWhenNoneIsMarked)
{
    const QStringList rows = ChoiceList::modalities();
    {
        ModalitiesView view;
        view.didSelectRow(2); // third row first
        view.didSelectRow(0);
        view.onDone();
        // Rows were tapped as 2 then 0, yet they are stored as rows[0] followed by rows[2].
        EXPECT_EQ(Settings::filter(keys::Modalities).toString(), rows[0] + "," + rows[2]);
    }
    {
        ModalitiesView view; // marks come back from the stored text
        EXPECT_TRUE(view.isMarked(0));
        EXPECT_FALSE(view.isMarked(1));
        EXPECT_TRUE(view.isMarked(2));
        // Tapping a marked row unmarks it. After rows 0 and 2 nothing is marked, so done writes
        // Any and emits modalitiesViewDone once.
        view.didSelectRow(0);
        view.didSelectRow(2);
        QSignalSpy done(&view, &ModalitiesView::modalitiesViewDone);
        view.onDone();
        EXPECT_EQ(done.count(), 1);
        EXPECT_EQ(Settings::filter(keys::Modalities).toString(), "Any");
    }
    {
        // onClearAll only changes the marks inside the view. joinedMarks already reads Any, while
        // the setting keeps MR,XX until onDone.
        Settings::setFilter(keys::Modalities, "MR,XX");
        ModalitiesView view;
        view.onClearAll();
        EXPECT_EQ(view.joinedMarks(), "Any");
        EXPECT_EQ(Settings::filter(keys::Modalities).toString(), "MR,XX") << "nothing is written before done";
    }
}

// For each current code from 31 to 34, the menu lists the other three in ascending order, each row
// kRowHeight tall. The first row's picture comes from SortOrder::menuPicture. Choosing row 2 emits
// updateSortBy with that row's code; for example, current 31 gives rows 32, 33, 34 and emits 34.
TEST(SortMenu, RowsForEachCurrentCode)
{
    struct Case { int current; QList<int> rows; } cases[] = {
        {31, {32, 33, 34}}, {32, {31, 33, 34}}, {33, {31, 32, 34}}, {34, {31, 32, 33}},
    };
    for (const auto &c : cases) {
        SortMenuView menu;
        menu.sortBy(c.current);
        ASSERT_EQ(menu.rows().size(), 3);
        QList<int> shown;
        for (SortMenuCell *cell : menu.rows()) {
            shown << cell->sortType();
            EXPECT_EQ(cell->height(), SortMenuView::kRowHeight);
        }
        EXPECT_EQ(shown, c.rows) << c.current;
        EXPECT_EQ(Pictures::pictureName(menu.rows()[0]->sortImage()), SortOrder::menuPicture(c.rows[0]));
        QSignalSpy chosen(&menu, &SortMenuView::updateSortBy);
        menu.didSelectRow(2);
        ASSERT_EQ(chosen.count(), 1);
        EXPECT_EQ(chosen.at(0).at(0).toInt(), c.rows[2]);
    }
    // Without a sortBy call the first row is 31, so 32 is the code treated as current.
    SortMenuView fresh;
    EXPECT_EQ(fresh.rows()[0]->sortType(), 31) << "32 when never given";
}

using RecentPanel = test::RecordsFixture;

TEST_F(RecentPanel, ElevenSearchesShowTenNewestFirst)
{
    // Times 08:00 to 08:10 make term 10 the newest. Only ten rows are shown, newest first: row 0
    // is term 10, row 1 term 9, row 2 term 8, and term 0 is dropped.
    for (int i = 0; i < 11; ++i)
        RecentSearches::add(*store, QStringLiteral("term %1").arg(i), QDateTime(QDate(2026, 1, 1), QTime(8, i)));
    LastSearchView view(*store);
    ASSERT_EQ(view.table()->count(), 10);
    auto *first = view.table()->row(0)->findChild<QLabel *>("searchLabel");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "term 10");
    // didSelectRow and a click on the row's button both emit setSearchTerm with that row's
    // keywords, which is why the spy holds two emissions after the click.
    QSignalSpy chosen(&view, &LastSearchView::setSearchTerm);
    view.didSelectRow(1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "term 9");
    // Each row is a button named by its keywords, so a tap and assistive technology choose it.
    auto *third = qobject_cast<QAbstractButton *>(view.table()->row(2));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->accessibleName(), "term 8");
    third->click();
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(1).at(0).toString(), "term 8");
}

// onClearSearchResults emits hideSearchResults and leaves the table empty even when the store
// holds no searches.
TEST_F(RecentPanel, ClearingWithNoneStoredStillEmptiesAndHides)
{
    LastSearchView view(*store);
    QSignalSpy hide(&view, &LastSearchView::hideSearchResults);
    view.onClearSearchResults();
    EXPECT_EQ(hide.count(), 1);
    EXPECT_EQ(view.table()->count(), 0);
}

// All three studies claim 40 instances, but 40, 1 and 0 instances are actually stored. So full,
// partial and online get the local, partial and online indicator respectively.
class ListPanel : public test::RecordsFixture {
protected:
    void SetUp() override
    {
        RecordsFixture::SetUp();
        auto p = patient("MRN-1", "DOE, JANE");
        auto q = patient("MRN-2", "ROE, JOHN");
        full = study(p, "s-full", "acct", "01/01/2020");
        partial = study(q, "s-partial", "acct", "02/01/2020");
        online = study(p, "s-online", "acct", "03/01/2020");
        for (const auto &s : {full, partial, online})
            s->setInstanceCount("40");
        addImages(full, 40);
        addImages(partial, 1);
        save();
        // The list starts from the stored last search. With * all three studies are listed, as the
        // count of 3 in the row test shows.
        Settings::setUser(keys::LastSearch, "*");
    }

    // Gives the study one series, named from the study id, holding instances numbered 1 to count.
    // Each link is set from both sides: the owner on the child and the child in the owner's list.
    void addImages(const StudyPtr &s, int count)
    {
        auto series = store->insertNew<Series>();
        series->setSeriesId(s->studyId() + "-series");
        series->setOwner(s);
        s->addSeriesObject(series);
        for (int i = 1; i <= count; ++i) {
            auto inst = store->insertNew<Instance>();
            inst->setInstanceId(i);
            inst->setOwner(series);
            series->addInstancesObject(inst);
        }
    }

    // Builds a list on the local source that reports to the fixture's alert recorder. setBLocal
    // comes before initialReload, so the first build already uses the local source.
    std::unique_ptr<RecordsView> localList()
    {
        auto view = std::make_unique<RecordsView>(*store, &alerts);
        view->setBLocal(true);
        view->initialReload();
        return view;
    }

    StudyPtr full, partial, online;
    // Collects the alert codes a view raises; tests expect it empty or holding an exact list.
    AlertRecorder alerts;
};

TEST_F(ListPanel, RowsShowTextsAndIndicatorsByDownloadedCount)
{
    auto view = localList();
    ASSERT_EQ(view->getNumRecords(), 3);
    // Newest first: online (03/01), partial (02/01), full (01/01).
    struct Row { const char *id, *indicator, *patient; } rows[] = {
        {"s-online", "record-cell-indicator-online.png", "DOE, JANE"},
        {"s-partial", "record-cell-indicator-partial.png", "ROE, JOHN"},
        {"s-full", "record-cell-indicator-local.png", "DOE, JANE"},
    };
    // Row i's button carries that study's id and tag i. The indicator compares stored instances
    // with the instance count: 40 of 40 is local, 1 of 40 is partial, 0 is online.
    for (int i = 0; i < 3; ++i) {
        RecordCell *cell = view->cellAt(i);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->recordButton()->sRecordId(), rows[i].id);
        EXPECT_EQ(cell->recordButton()->tag(), i);
        EXPECT_EQ(Pictures::pictureName(cell->indicatorCircle()), rows[i].indicator) << rows[i].id;
        EXPECT_EQ(cell->patientLabel()->text(), rows[i].patient);
        EXPECT_EQ(cell->recordTitle()->text(), "CT CHEST");
        EXPECT_EQ(Pictures::pictureName(cell->backgroundImage()), "background-left-record-cell.png");
    }
    EXPECT_EQ(view->cellAt(1)->mrnLabel()->text(), "MRN: MRN-2");
    EXPECT_TRUE(alerts.codes.isEmpty());
}

// An empty title renders as Unspecified. A search term that matches no record empties the list and
// raises alert 102 exactly once.
TEST_F(ListPanel, EmptyTitleShowsUnspecifiedAndNoMatchRaises102)
{
    online->setTitle("");
    save();
    auto view = localList();
    EXPECT_EQ(view->cellAt(0)->recordTitle()->text(), "Unspecified");
    view->setSearchTerm("nobody");
    EXPECT_EQ(view->getNumRecords(), 0);
    EXPECT_EQ(alerts.codes, QList<int>({102}));
}

// updateSortBy(33) changes the sort button's picture and the row order, putting ROE, JOHN's study
// after the two DOE, JANE studies. A list built afterwards starts with 33, because the choice is
// written to the user settings, as the sort menu test confirms.
TEST_F(ListPanel, SortSurvivesReopening)
{
    {
        auto view = localList();
        view->updateSortBy(33);
        EXPECT_EQ(Pictures::pictureName(view->findChild<QWidget *>("sortButton")),
                  "button-bottom-bar-orderby-icon-patient-asc.png");
        EXPECT_EQ(view->cellAt(2)->recordButton()->sRecordId(), "s-partial"); // ROE last
    }
    auto reopened = localList();
    EXPECT_EQ(reopened->sortBySelection(), 33);
    EXPECT_EQ(reopened->cellAt(2)->recordButton()->sRecordId(), "s-partial");
}

// The stored SelectedRecord picks the selected row when the list is built. s-partial is row 1, and
// only that row gets the selected background.
TEST_F(ListPanel, OpenedRowGetsTheSelectedBackground)
{
    Settings::setUser(keys::SelectedRecord, "s-partial");
    auto view = localList();
    EXPECT_EQ(view->selectedRow(), 1);
    EXPECT_EQ(Pictures::pictureName(view->cellAt(1)->backgroundImage()), "background-left-record-cell-selected.png");
    EXPECT_EQ(Pictures::pictureName(view->cellAt(0)->backgroundImage()), "background-left-record-cell.png");
}

// The list keeps where it was scrolled to when the panel is resized or its rows are rebuilt
// (a tapped row), and its rows follow the width with long names elided.
TEST_F(ListPanel, ScrollPositionSurvivesResizeAndRebuild)
{
    // Thirty extra studies of one long-named patient give 33 rows. At height 700 that is a scroll
    // range over 1000, so 900 is a mid-range value that a reset to 0 or a clamp would change.
    auto p = patient("MRN-9", "SAMPLE ROBERT CT WITH A VERY LONG FAMILY NAME, FIRST");
    for (int i = 0; i < 30; ++i)
        study(p, QStringLiteral("s-%1").arg(i), "acct", "04/01/2020");
    save();
    auto view = localList();
    ASSERT_EQ(view->getNumRecords(), 33);
    view->resize(320, 700);
    view->show();
    // Geometry and the scroll range exist only once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QScrollBar *bar = view->recordsTable()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 1000);
    bar->setValue(900);
    view->resize(420, 1000);
    // Lets the layout pass after the resize run before the scroll value is read.
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 900);
    view->setSelectedRow(14); // a tap rebuilds the rows
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 900);

    // Row 0 is one of the 04/01/2020 studies, the newest, so it shows the long name. The row must
    // span the viewport width, elide the name, take the full name as tooltip after painting, and
    // keep the date right of the title and inside the row.
    RecordCell *row = view->cellAt(0);
    EXPECT_EQ(row->width(), view->recordsTable()->viewport()->width());
    EXPECT_EQ(row->recordButton()->geometry(), row->rect());
    EXPECT_TRUE(row->patientLabel()->isElided());
    QCoreApplication::processEvents(); // the tooltip follows the paint
    EXPECT_EQ(row->patientLabel()->toolTip(), p->name());
    EXPECT_GT(row->dateLabel()->geometry().left(), row->recordTitle()->geometry().right());
    EXPECT_LE(row->dateLabel()->geometry().right(), row->width());
}

// In delete mode a tap on a row chooses it, as its check box does; leaving the mode clears it.
TEST_F(ListPanel, DeleteModeRowsAreChosenByATap)
{
    auto view = localList();
    view->resize(320, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // onEdit shows each row's check box and disables its record button, so a click on the row
    // toggles the choice instead of opening the record.
    view->onEdit();
    RecordCell *row = view->cellAt(1);
    ASSERT_TRUE(row->deleteCheck()->isVisible());
    EXPECT_FALSE(row->recordButton()->isEnabled());
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_TRUE(row->isChosenForDeletion());
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_FALSE(row->isChosenForDeletion());
    QTest::mouseClick(row->deleteCheck(), Qt::LeftButton);
    EXPECT_TRUE(row->isChosenForDeletion());
    // onDelete removes the chosen s-partial from row 1 and leaves edit mode, leaving two records.
    view->onDelete();
    EXPECT_EQ(view->getNumRecords(), 2);
    EXPECT_FALSE(view->editMode());
    for (int i = 0; i < view->recordsTable()->count(); ++i)
        EXPECT_NE(view->cellAt(i)->recordButton()->sRecordId(), "s-partial");
}

TEST_F(ListPanel, ThumbnailPathIsReadFromDisk)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Thumbnail paths are relative to Paths::documentsDir(). full is the oldest study and lands in
    // row 2 with a real file. partial, in row 1, names a file that does not exist.
    ASSERT_TRUE(QDir().mkpath(Paths::documentsDir() + "/s-full"));
    ASSERT_TRUE(image.save(Paths::documentsDir() + "/s-full/s-full.png"));
    full->setThumbnail("s-full/s-full.png");
    partial->setThumbnail("s-partial/s-partial.png"); // missing file: no picture
    save();
    auto view = localList();
    EXPECT_FALSE(view->cellAt(2)->thumbnail()->pixmap().isNull());
    EXPECT_TRUE(view->cellAt(1)->thumbnail()->pixmap().isNull());
    // A thumbnail read from disk leaves the row not fetching.
    EXPECT_FALSE(view->cellAt(2)->isFetching());
}

class SourcesPanel : public test::RecordsFixture {
protected:
    // Builds the sources controller on the harness's screen and prepends it to split.master, so
    // split.master and split.list() show what it opens.
    std::unique_ptr<PatientSearchMasterController> panel()
    {
        auto p = std::make_unique<PatientSearchMasterController>(*store, &alerts, split.screen());
        split.master.prepend(p.get());
        return p;
    }
    Split split;
    AlertRecorder alerts;
};

// With no accounts, section 0 has two rows and section 1 has three: Local Storage, Add Account...
// and Request Demo Account.... firstLoad is false after the first viewWillAppear.
TEST_F(SourcesPanel, EmptyStoreRowsAndIcons)
{
    auto p = panel();
    p->viewWillAppear();
    EXPECT_EQ(p->rowCount(0), 2);
    EXPECT_EQ(p->rowCount(1), 3);
    EXPECT_EQ(p->cell(0, 1) != nullptr, true);
    EXPECT_EQ(p->cell(0, 0)->cellLabel()->text(), "All Record Sources");
    EXPECT_EQ(Pictures::pictureName(p->cell(0, 0)->iconImage()), "Icon-SourceType-All.png");
    EXPECT_EQ(p->cell(1, 0)->cellLabel()->text(), "Local Storage");
    EXPECT_EQ(Pictures::pictureName(p->cell(1, 0)->iconImage()), "Icon-SourceType-Local.png");
    EXPECT_EQ(p->cell(1, 1)->cellLabel()->text(), "Add Account...");
    EXPECT_EQ(p->cell(1, 2)->cellLabel()->text(), "Request Demo Account...");
    EXPECT_EQ(Pictures::pictureName(p->cell(1, 2)->iconImage()), "Icon-SourceType-Add.png");
    EXPECT_FALSE(p->firstLoad());
}

// With one account, section 1 reads Local Storage, Hospital, Add Account..., Request Demo
// Account.... Row 0 emits onStorageManagement, row 1 onAccountManagement with acct-1, row 2
// onAccountManagement with NEW-new-NEW, and row 3 onRequestDemo.
TEST_F(SourcesPanel, AccountsSectionRowsOpenTheirPanels)
{
    account("acct-1", "Hospital");
    save();
    auto p = panel();
    p->viewWillAppear();
    QSignalSpy manage(p.get(), &PatientSearchMasterController::onAccountManagement);
    QSignalSpy storage(p.get(), &PatientSearchMasterController::onStorageManagement);
    QSignalSpy demo(p.get(), &PatientSearchMasterController::onRequestDemo);
    p->didSelectRow(1, 0);
    EXPECT_EQ(storage.count(), 1) << "Local Storage opens storage management";
    EXPECT_EQ(manage.count(), 0);
    p->didSelectRow(1, 1);
    p->didSelectRow(1, 2);
    p->didSelectRow(1, 3);
    ASSERT_EQ(manage.count(), 2);
    EXPECT_EQ(manage.at(0).at(0).toString(), "acct-1");
    EXPECT_EQ(manage.at(1).at(0).toString(), "NEW-new-NEW");
    EXPECT_EQ(demo.count(), 1);
}

// Each source row is a button: the keyboard (space on the focused row) and assistive
// technology (its press action, found by name) choose it as a tap does.
TEST_F(SourcesPanel, RowsAreChosenByKeyboardAndAssistiveTechnology)
{
    account("acct-1", "Hospital");
    save();
    auto p = panel();
    p->resize(320, 700);
    p->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.get()));
    QSignalSpy manage(p.get(), &PatientSearchMasterController::onAccountManagement);
    // The size before the accessible press lets the wait notice the one list that gets pushed.
    const int before = int(split.master.size());

    p->cell(1, 1)->setFocus(); // "Hospital" in the Accounts section
    QTest::keyClick(p->cell(1, 1), Qt::Key_Space);
    ASSERT_EQ(manage.count(), 1);
    EXPECT_EQ(manage.at(0).at(0).toString(), "acct-1");

    // findAccessible searches the panel's accessible tree by name and role. Pressing All Record
    // Sources must push a list on both local and online sources, and the wait polls for it for up
    // to 5000 ms.
    QAccessibleInterface *all = test::findAccessible(p.get(), "All Record Sources", QAccessible::Button);
    ASSERT_TRUE(all);
    all->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return int(split.master.size()) == before + 1; }, 5000));
    ASSERT_TRUE(split.list());
    EXPECT_TRUE(split.list()->bLocal() && split.list()->bOnline());
    test::expectAllAccessible(p.get());
}

// A stored account missing from the store falls back to All Record Sources: the list uses both
// sources and the setting is rewritten. Only the first appearance restores a source, so a second
// viewWillAppear leaves split.master at size 2.
TEST_F(SourcesPanel, DeletedSelectedAccountReopensOnAllRecordSources)
{
    Settings::write(Settings::File::User, {{keys::SelectedAccount, "gone"}, {keys::SelectedSource, "Gone"}});
    auto p = panel();
    p->viewWillAppear();
    RecordsView *list = split.list();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->bLocal());
    EXPECT_TRUE(list->bOnline());
    EXPECT_EQ(Settings::user(keys::SelectedAccount), "All Record Sources");
    p->viewWillAppear(); // later appearances choose nothing
    EXPECT_EQ(split.master.size(), 2);
}

// A stored Local Storage choice reopens a local-only list and writes SelectedSource to match.
TEST_F(SourcesPanel, FirstAppearanceRestoresTheStoredSource)
{
    account("acct-1", "Hospital");
    save();
    Settings::write(Settings::File::User, {{keys::SelectedAccount, "Local Storage"}, {keys::LastSearch, "*"}});
    auto p = panel();
    p->viewWillAppear();
    RecordsView *list = split.list();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->bLocal());
    EXPECT_FALSE(list->bOnline());
    EXPECT_EQ(Settings::user(keys::SelectedSource), "Local Storage");
}

// In the default newest-first order s-2 (02/01) is row 0 and s-1 (01/01) is row 1. The detail is a
// SeriesView counting the listed records.
TEST_F(SourcesPanel, DeletingTheOpenedRecordClearsTheSeriesSide)
{
    auto pat = patient("MRN-1", "DOE, JANE");
    study(pat, "s-1", "acct", "01/01/2020");
    study(pat, "s-2", "acct", "02/01/2020");
    save();
    Settings::write(Settings::File::User, {{keys::SelectedAccount, "Local Storage"}, {keys::LastSearch, "*"}});
    auto p = panel();
    p->viewWillAppear();
    RecordsView *list = split.list();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->getNumRecords(), 2);
    auto *detail = qobject_cast<SeriesView *>(p->detailViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->numRecordsLabel()->text(), "2 Record(s)");

    // Open row 1 (s-1) the way a tap does.
    p->clearSeriesView();
    // onRecordCell on row 1's button stores s-1 as SelectedRecord and marks row 1.
    p->onRecordCell(list->cellAt(1)->recordButton());
    EXPECT_EQ(Settings::user(keys::SelectedRecord), "s-1");
    EXPECT_EQ(list->selectedRow(), 1);

    QSignalSpy cleared(list, &RecordsView::clearSeriesView);
    list->onEdit();
    list->onDelete(); // nothing chosen: nothing happens to the mark
    EXPECT_EQ(list->selectedRow(), 1);
    EXPECT_EQ(cleared.count(), 0);

    list->onEdit();
    list->cellAt(0)->deleteCheck()->setChecked(true); // another record
    // Deleting s-2 moves s-1 up to row 0. The mark moves with it, and clearSeriesView is not
    // emitted.
    list->onDelete();
    EXPECT_EQ(cleared.count(), 0);
    EXPECT_EQ(list->selectedRow(), 0) << "the mark follows the opened record";

    list->onEdit();
    list->cellAt(0)->deleteCheck()->setChecked(true); // the opened record
    // Row 0 is now s-1 itself. Deleting it emits clearSeriesView once, sets the mark to -1 and
    // SelectedRecord to empty, and the detail shows 0 Record(s).
    list->onDelete();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(list->selectedRow(), -1);
    EXPECT_EQ(Settings::user(keys::SelectedRecord), "");
    EXPECT_EQ(detail->numRecordsLabel()->text(), "0 Record(s)");
}

}

namespace {

TEST_F(ListPanel, SortMenuOpensClosesAndFollowsARotation)
{
    auto view = localList();
    view->resize(320, 900);
    view->show();
    // onOrderBy toggles the sort popover. The menu is told the list's current order, so with the
    // default 32 its rows are 31, 33 and 34.
    view->onOrderBy();
    ASSERT_EQ(view->popoverKind(), RecordsView::SortMenuPopover);
    auto *menu = qobject_cast<SortMenuView *>(view->popoverContent());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->rows()[0]->sortType(), 31) << "told the current order (32)";
    // At least the asked size, and room for every row of the menu.
    const QSize popover = menu->parentWidget()->size();
    EXPECT_GE(popover.width(), SortMenuView::kPopoverSize.width());
    EXPECT_GE(popover.height(), SortMenuView::kPopoverSize.height());
    EXPECT_GE(menu->height(), menu->minimumSizeHint().height());
    // A rotation keeps the popover open and its content visible.
    view->didRotateFromInterfaceOrientation(Orientation::Portrait);
    EXPECT_EQ(view->popoverKind(), RecordsView::SortMenuPopover);
    EXPECT_TRUE(view->popoverContent()->isVisible());
    view->onOrderBy(); // a second tap closes it
    EXPECT_EQ(view->popoverKind(), RecordsView::NoPopover);

    view->onOrderBy();
    qobject_cast<SortMenuView *>(view->popoverContent())->didSelectRow(2); // 34
    // Choosing closes the popover, applies 34 to the list and writes it to the SortBy user
    // setting.
    EXPECT_EQ(view->popoverKind(), RecordsView::NoPopover);
    EXPECT_EQ(view->sortBySelection(), 34);
    EXPECT_EQ(Settings::user(keys::SortBy), "34");
}

// showRecentSearches opens the recent searches popover. Choosing a row closes it, puts the term in
// the search bar and, on a local source, rebuilds the list; ROE leaves one record.
TEST_F(ListPanel, RecentSearchesOpenWhenTheSearchBarIsAboutToBeEditedAndFillIt)
{
    auto view = localList();
    view->show();
    auto *bar = view->findChild<QLineEdit *>("searchBar");
    ASSERT_TRUE(bar);
    RecentSearches::add(*store, "ROE", Clock::now());
    view->showRecentSearches();
    ASSERT_EQ(view->popoverKind(), RecordsView::RecentSearchesPopover);
    auto *recent = qobject_cast<LastSearchView *>(view->popoverContent());
    ASSERT_TRUE(recent);
    recent->didSelectRow(0);
    EXPECT_EQ(view->popoverKind(), RecordsView::NoPopover);
    EXPECT_EQ(bar->text(), "ROE");
    EXPECT_EQ(view->getNumRecords(), 1) << "local source: the list is rebuilt for the text";
}

}

namespace {

// The account label names the source. Its style sheet switches from the grey color to the orange
// one once FiltersEnabled is set and reloadRecords runs.
TEST_F(ListPanel, AccountLabelTurnsOrangeWhileFiltersAreOn)
{
    auto view = localList();
    auto *label = view->findChild<QLabel *>("accountLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Local Storage");
    EXPECT_TRUE(label->styleSheet().contains("rgb(64, 64, 64)"));
    Settings::setFilter(keys::FiltersEnabled, true);
    view->reloadRecords();
    EXPECT_TRUE(label->styleSheet().contains("rgb(228, 105, 31)"));
}

}

namespace {

// A detail panel that counts what the sources panel asks of it through the detail role.
class CountingDetail : public QWidget, public DetailRole {
public:
    // Number of clearTable calls received.
    int cleared = 0;
    // Each load in call order, prefixed local: or online:, so a test checks both which path ran
    // and in what order.
    QStringList loaded;
    void clearTable() override { ++cleared; }
    void loadLocalSeries(const QString &id) override { loaded << "local:" + id; }
    void loadOnlineSeries(const QString &id) override { loaded << "online:" + id; }
    void refreshTable() override {}
    void changeFilterStatus() override {}
    // Returns series, which tests set to drive the pointer logic.
    int seriesCount() const override { return series; }
    QLabel *numRecordsLabel() const override { return label; }
    QWidget *recordsPointer() const override { return pointer; }
    int series = 0;
    // label and pointer are Qt children of the detail, so the detail's destruction deletes them.
    QLabel *label = new QLabel(this);
    QLabel *pointer = new QLabel(this);
};

// makeDetail hands the controller the counting detail so its clears can be counted. Choosing the
// current source with search text keeps the series, another source clears them, and the current
// source with empty text clears exactly once.
TEST_F(SourcesPanel, ChoosingTheSameSourceKeepsTheSeriesAnotherClearsThem)
{
    account("acct-1", "Hospital");
    save();
    auto *detail = new CountingDetail;
    RecordsScreen screen = split.screen();
    screen.makeDetail = [detail] { return detail; };
    Settings::write(Settings::File::User, {{keys::SelectedAccount, "Local Storage"}, {keys::LastSearch, "doe"}});
    PatientSearchMasterController p(*store, &alerts, screen);
    split.master.prepend(&p);
    p.viewWillAppear(); // first appearance: Local Storage again
    p.searchBar()->setText("doe");
    const int before = detail->cleared;
    p.didSelectRow(0, 1); // Local Storage, same source, text present
    EXPECT_EQ(detail->cleared, before);
    p.didSelectRow(0, 2); // another source (its search clears the records as well)
    EXPECT_GT(detail->cleared, before);
    p.didSelectRow(0, 1); // back to Local Storage
    const int local = detail->cleared;
    p.searchBar()->setText("");
    p.didSelectRow(0, 1); // same source, empty text
    EXPECT_EQ(detail->cleared, local + 1);
    // Removed from split.master before p, a local, goes out of scope while the fixture's split
    // lives on.
    split.master.removeAll(&p);
}

// updateNumberOfRecords writes "n Record(s)" to the role's label. hiddenRecordsPointer(false)
// shows the pointer only while seriesCount is 0, and clearNumRecords empties the label and hides
// the pointer.
TEST_F(SourcesPanel, CountAndPointerGoThroughTheDetailRole)
{
    auto *detail = new CountingDetail;
    RecordsScreen screen = split.screen();
    screen.makeDetail = [detail] { return detail; };
    PatientSearchMasterController p(*store, &alerts, screen);
    p.updateNumberOfRecords(3);
    EXPECT_EQ(detail->label->text(), "3 Record(s)");
    p.hiddenRecordsPointer(false);
    EXPECT_FALSE(detail->pointer->isHidden()) << "no series listed: the pointer shows the way";
    detail->series = 2;
    p.hiddenRecordsPointer(false);
    EXPECT_TRUE(detail->pointer->isHidden()) << "series listed: no pointer";
    detail->series = 0;
    p.hiddenRecordsPointer(false);
    p.clearNumRecords();
    EXPECT_EQ(detail->label->text(), "");
    EXPECT_TRUE(detail->pointer->isHidden());
}

// With no Demo Account stored, clickDemoAccountSource opens all sources. Once one is stored and
// refreshAccounts rereads the store, it opens an online-only list and writes the account's id and
// name to the user settings.
TEST_F(SourcesPanel, DemoAccountSourceOrAllSources)
{
    auto p = panel();
    p->viewWillAppear();
    p->clickDemoAccountSource();
    ASSERT_TRUE(split.list());
    EXPECT_TRUE(split.list()->bLocal() && split.list()->bOnline()) << "no demo account: all sources";

    account("Demo Account", "VDX Vantiro Demo Account");
    save();
    p->refreshAccounts();
    p->clickDemoAccountSource();
    EXPECT_FALSE(split.list()->bLocal());
    EXPECT_TRUE(split.list()->bOnline());
    EXPECT_EQ(Settings::user(keys::SelectedAccount), "Demo Account");
    EXPECT_EQ(Settings::user(keys::SelectedSource), "VDX Vantiro Demo Account");
}

// The document (01/02) is newer than the study (01/01), so row 0 is the document and row 1 the
// study. The study loads online while it has no manifest. After the manifest is saved and
// updateTableView rebuilds the rows, the same tap loads it locally.
TEST_F(SourcesPanel, TappedStudyLoadsItsSeriesOnlineUntilItsManifestIsStored)
{
    auto pat = patient("MRN-1", "DOE, JANE");
    auto s = study(pat, "s-1", "acct", "01/01/2020");
    document(pat, "d-1", "acct", "01/02/2020");
    save();
    auto *detail = new CountingDetail;
    RecordsScreen screen = split.screen();
    screen.makeDetail = [detail] { return detail; };
    Settings::write(Settings::File::User, {{keys::SelectedAccount, "Local Storage"}, {keys::LastSearch, "*"}});
    PatientSearchMasterController p(*store, &alerts, screen);
    split.master.prepend(&p);
    p.viewWillAppear();
    RecordsView *list = split.list();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->getNumRecords(), 2);
    p.onRecordCell(list->cellAt(1)->recordButton()); // the study (oldest last with 32)
    p.onRecordCell(list->cellAt(0)->recordButton()); // the document: no series
    s->setManifest("<ImageStudyManifest/>");
    save();
    list->updateTableView();
    p.onRecordCell(list->cellAt(1)->recordButton());
    EXPECT_EQ(detail->loaded, QStringList({"online:s-1", "local:s-1"}));
    split.master.removeAll(&p);
}

}

