// Every panel names its controls and rows for assistive technology.
#include "Accessibility.h"
#include "FakeReachability.h"
#include "StandIns.h"
#include "TestSupport.h"

#include "accounts/VantiroAlertView.h"
#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/NavigationStack.h"
#include "app/Panels.h"
#include "platform/AlertCodes.h"
#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/Reachability.h"
#include "platform/Settings.h"
#include "records/DocumentView.h"
#include "records/FiltersView.h"
#include "records/RecentSearches.h"
#include "records/RecordCell.h"
#include "records/RecordsView.h"
#include "records/SortMenuView.h"
#include "records/SortOrder.h"
#include "store/RecordStore.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::test::expectAllAccessible;
using lumora::test::ManualAnimator;
using VC = LumoraViewController;

namespace {

// The application with its real panels over a store holding two records, started through to
// the records screen (local storage, every record listed).
class AccessiblePanels : public ::testing::Test {
protected:
    // Default user settings are written first. Selecting local storage and the search "*" then
    // makes the start land on the records screen with every record listed.
    void SetUp() override
    {
        reach = FakeReachability::install(Reachability::ReachableViaWiFi);
        ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
        Settings::write(Settings::File::User, {{keys::SelectedAccount, ids::LocalStorage}, {keys::LastSearch, "*"}});
        store = RecordStore::open(RecordStore::defaultPath());
        ASSERT_TRUE(store);
        auto patient = store->insertNew<Patient>();
        patient->setPatientId("MRN-1");
        patient->setName("DOE, JANE");
        // Both studies belong to the one patient and share title and date, so either row must
        // carry the same three texts.
        for (const char *id : {"s-1", "s-2"}) {
            auto study = store->insertNew<Study>();
            study->setStudyId(id);
            study->setSource(ids::LocalStorage);
            study->setDate("01/02/2020");
            study->setClinicalDate(QDateTime(QDate(2020, 1, 2), QTime(0, 0)));
            study->setTitle("CT CHEST");
            study->setInstanceCount("0");
            study->setOwner(patient);
            patient->addStudiesObject(study);
        }
        // The stored recent search gives the recent-searches popover a row to check.
        RecentSearches::add(*store, "DOE", Clock::now());
        ASSERT_TRUE(store->save());
        {
            QSettings defaults(VC::userDefaultsPath(), QSettings::IniFormat);
            defaults.setValue("firstRun", QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
        }
        // The controller takes ownership of the animator. The raw pointer stays valid only while
        // vc lives.
        animator = new ManualAnimator;
        vc = std::make_unique<VC>(store.get(), std::unique_ptr<ShellAnimator>(animator));
        registerAllPanels(*vc);
    }
    void TearDown() override
    {
        // The controller is destroyed before the fake reachability backend is removed.
        vc.reset();
        Reachability::setBackend(nullptr);
    }

    // Three animation steps carry the start from the splash through to the records screen.
    void startHome()
    {
        vc->show();
        animator->finishPending(); // splash timer
        animator->finishPending(); // fade out
        animator->finishPending(); // fades in
    }
    RecordsView *recordList() const
    {
        // qobject_cast gives null when the master side shows something other than the record list.
        return qobject_cast<RecordsView *>(vc->accountsController()->masterViewController());
    }

    std::shared_ptr<FakeReachability> reach;
    std::unique_ptr<RecordStore> store;
    ManualAnimator *animator = nullptr;
    std::unique_ptr<VC> vc;
};

}

TEST_F(AccessiblePanels, SplashAndRecordsScreen)
{
    vc->show();
    // The splash is checked before any animation runs, while it is the only thing shown.
    expectAllAccessible(vc.get()); // the splash
    animator->finishPending();
    animator->finishPending();
    animator->finishPending();

    // Record list on the master side, its rows, the detail side, the footer.
    RecordsView *list = recordList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->getNumRecords(), 2);
    expectAllAccessible(vc.get());

    // The sources panel under it.
    vc->accountsController()->onRecordsViewBack();
    expectAllAccessible(vc.get());
}

TEST_F(AccessiblePanels, RecordRowsCarryTheirTexts)
{
    startHome();
    RecordsView *list = recordList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->getNumRecords(), 2);
    RecordCell *row = list->cellAt(0);
    // The row's accessible name is one string joining title, patient name and date.
    const QString text = row->accessibleName();
    for (const char *part : {"CT CHEST", "DOE, JANE", "01/02/2020"})
        EXPECT_TRUE(text.contains(part)) << text.toStdString();
    EXPECT_FALSE(row->accessibleDescription().isEmpty()) << "the download state";
    // The row's tap target carries the same texts, and is found and pressed by name.
    EXPECT_EQ(row->recordButton()->accessibleName(), text);
    QSignalSpy tapped(list, &RecordsView::recordCellTapped);
    // The button is looked up by name and button role, as assistive technology would, and pressed
    // through its action interface.
    QAccessibleInterface *button = lumora::test::findAccessible(vc.get(), text, QAccessible::Button);
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->actionInterface());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // qWaitFor processes events until the tap signal arrives, for up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tapped.count() == 1; }, 5000));
    // In delete mode each row offers a check box that chooses it (the tap rebuilt the rows).
    list->onEdit();
    row = list->cellAt(0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->deleteCheck()->accessibleName(), "Choose " + text + " for deletion");
    // In delete mode the row's tap target is disabled, so only the check box chooses the row.
    EXPECT_FALSE(row->recordButton()->isEnabled());
}

TEST_F(AccessiblePanels, RecordListModesAndPopovers)
{
    startHome();
    RecordsView *list = recordList();
    ASSERT_TRUE(list);
    // Two onEdit calls enter and then leave delete mode, so the sort menu opens from the normal
    // list.
    list->onEdit(); // delete mode: the edit button turns into cancel, delete shows
    expectAllAccessible(vc.get());
    list->onEdit();
    list->onOrderBy();
    auto *menu = qobject_cast<SortMenuView *>(list->popoverContent());
    ASSERT_TRUE(menu);
    expectAllAccessible(menu->window());
    // Sort rows are not buttons, so each needs the same name that SortOrder gives its sort type.
    for (SortMenuCell *row : menu->rows()) // rows that take a tap without being buttons
        EXPECT_EQ(row->accessibleName(), SortOrder::name(row->sortType()));
    EXPECT_EQ(menu->rows()[0]->accessibleName(), "Date, oldest first");
    // onOrderBy is called again before the recent-searches popover is asked for, which must then
    // exist.
    list->onOrderBy();
    list->showRecentSearches();
    ASSERT_TRUE(list->popoverContent());
    expectAllAccessible(list->popoverContent()->window());
}

TEST_F(AccessiblePanels, EveryOtherPanel)
{
    startHome();
    // The demo patients panel takes a list of maps with these keys.
    const QVariantMap patient{{"PatientName", "DOE, JANE"}, {"MRN", "MRN-1"}, {"Gender", "F"},
                              {"DOB", "01/02/1970"}, {"RecordCount", "2"}};
    struct Case {
        int code;
        QVariant argument;
    } const cases[] = {
        {VC::Filters, {}},
        {VC::AccountManagement, ids::NewAccount},
        {VC::RequestDemo, {}},
        {VC::DemoPatients, QVariantList{patient}},
        {VC::FirstTime, {}},
        {VC::GettingStarted, {}},
        {VC::About, {}},
        {VC::Support, {}},
        {VC::DownloadManager, {}},
        {VC::StorageManagement, {}},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE adds the panel code to every failure inside the loop.
        SCOPED_TRACE(c.code);
        QWidget *panel = vc->openPanel(c.code, c.argument);
        ASSERT_TRUE(panel);
        // Open and close are each followed by finishing the animation, so the next panel starts
        // from a settled screen.
        animator->finishPending();
        expectAllAccessible(panel);
        vc->closePanel(c.code);
        animator->finishPending();
    }
    // The filter lists the filters panel opens.
    auto *filters = qobject_cast<FiltersView *>(vc->openPanel(VC::Filters));
    ASSERT_TRUE(filters);
    // Rows 0 to 2 of section 1 each open a list, and each list is checked while open.
    for (int row = 0; row < 3; ++row) {
        filters->didSelectRow(1, row);
        ASSERT_TRUE(filters->openList()) << row;
        expectAllAccessible(filters);
    }
}

TEST_F(AccessiblePanels, EveryAlert)
{
    startHome();
    // The loop covers every integer between the two alert codes, so it assumes the codes in
    // between are consecutive.
    for (int code = alert::NoInternet; code <= alert::DemoAuthenticationFailed; ++code) {
        SCOPED_TRACE(code);
        vc->showAlert(code);
        // Each alert is checked in its own controller, then closed before the next one.
        ASSERT_TRUE(vc->alertController());
        expectAllAccessible(vc->alertController());
        vc->closeAlert();
    }
}

TEST(AccessibilityChecker, FindsUnnamedControlsAndRows)
{
    // The root holds a named button, a button with no text, a line edit, a hidden button and a
    // list with one named and one bare item.
    QWidget root;
    root.setObjectName("root");
    auto *named = new QPushButton("Reload", &root);
    named->setObjectName("reload");
    auto *picture = new QPushButton(&root);
    picture->setObjectName("picture");
    auto *field = new QLineEdit(&root);
    field->setObjectName("field");
    auto *hidden = new QPushButton(&root);
    hidden->hide();
    auto *list = new QListWidget(&root);
    list->setObjectName("list");
    new QListWidgetItem("named row", list);
    auto *bare = new QListWidgetItem(list);
    // The cell widget is made without a parent, and setItemWidget places it in the list's row.
    auto *cell = new QWidget;
    list->setItemWidget(bare, cell);
    const QStringList found = lumora::test::unnamedForAssistiveTechnology(&root);
    // The four found are the textless button, the field, the bare item and its row widget. The
    // named and hidden buttons are not counted.
    EXPECT_EQ(found.size(), 4) << found.join('\n').toStdString();
    EXPECT_TRUE(found.filter("root/picture").size() == 1);
    EXPECT_TRUE(found.filter("root/field").size() == 1);
    EXPECT_EQ(found.filter("row 1 column 0").size(), 2) << "the item and its row widget";

    picture->setAccessibleName("Edit");
    field->setAccessibleName("Search");
    // Giving the bare item AccessibleTextRole text and its cell a name clears both entries for row
    // 1.
    bare->setData(Qt::AccessibleTextRole, "second row");
    cell->setAccessibleName("second row");
    EXPECT_TRUE(lumora::test::unnamedForAssistiveTechnology(&root).isEmpty());

    // A named button drawn in a list row is still out of reach: the list offers only items.
    auto *inRow = new QPushButton("Open", cell);
    inRow->setObjectName("open");
    const QStringList unreachable = lumora::test::unnamedForAssistiveTechnology(&root);
    ASSERT_EQ(unreachable.size(), 1) << unreachable.join('\n').toStdString();
    EXPECT_TRUE(unreachable[0].startsWith("unreachable") && unreachable[0].endsWith("/open"))
        << unreachable[0].toStdString();
    // The same button in a plain container is reached, and found by its name and role.
    inRow->setParent(&root);
    inRow->show();
    EXPECT_TRUE(lumora::test::unnamedForAssistiveTechnology(&root).isEmpty());
    // findAccessible sees only widgets actually shown, so root must be shown. Hiding the button
    // makes it unfindable again.
    root.show(); // only what is shown is found
    QAccessibleInterface *found2 = lumora::test::findAccessible(&root, "Open", QAccessible::Button);
    ASSERT_TRUE(found2);
    EXPECT_EQ(found2->object(), inRow);
    // The role must match too: a button with the right name is not found as a check box.
    EXPECT_FALSE(lumora::test::findAccessible(&root, "Open", QAccessible::CheckBox));
    inRow->hide();
    EXPECT_FALSE(lumora::test::findAccessible(&root, "Open", QAccessible::Button));
    // These two exist only as cases the checker must skip, so they are marked as used.
    Q_UNUSED(named);
    Q_UNUSED(hidden);
}

// The report panel with a stored report, and each face of the document popover: a text
// document, a PDF and a type it cannot show.
TEST_F(AccessiblePanels, ReportPanelAndDocumentPopover)
{
    // The report is set before saving, so the report panel has text to show.
    store->lookForExistingStudy("s-1")->setReport("IMPRESSION: normal.");
    const PatientPtr patient = store->lookForExistingPatient("MRN-1");
    const struct {
        const char *id;
        const char *type;
        QByteArray content;
    } documents[] = {
        {"d-text", "text/plain", "Clinic note"},
        {"d-pdf", "application/pdf", "%PDF-1.4 not much of one"},
        {"d-png", "image/png", "\x89PNG"},
    };
    for (const auto &d : documents) {
        auto document = store->insertNew<Document>();
        document->setDocumentId(d.id);
        document->setTitle(d.id);
        document->setType(d.type);
        document->setContent(d.content);
        document->setSource(ids::LocalStorage);
        document->setOwner(patient);
        // Each document is linked from both sides: owner on the document, and the document in the
        // patient's list.
        patient->addDocumentsObject(document);
    }
    ASSERT_TRUE(store->save());
    startHome();

    QWidget *report = vc->openPanel(VC::RadiologyReport, "s-1");
    ASSERT_TRUE(report);
    expectAllAccessible(report);
    vc->closePanel(VC::RadiologyReport);

    MasterDetailSplitController *split = vc->accountsController();
    for (const auto &d : documents) {
        SCOPED_TRACE(d.id);
        // onDocument opens the popover for the document id, and it must exist at once.
        split->onDocument(d.id);
        ASSERT_TRUE(split->popoverController());
        // Loading may finish later, so the check waits up to ten seconds for documentView to stop
        // loading.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !split->documentView()->isLoading(); }, 10000));
        expectAllAccessible(split->popoverController());
        split->popoverController()->dismiss();
    }
}
