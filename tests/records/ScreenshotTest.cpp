// Screenshots of the records panels for docs/screenshots. Not part of the normal run:
//   test_records --gtest_also_run_disabled_tests --gtest_filter='Screenshots.*'
// with LUMORA_SCREENSHOT_DIR set to the folder the pictures go to. The account shown is
// created here, on a companion server over the demo library.
#include "ServerFixture.h"
#include "SplitHarness.h"
#include "platform/RecordButton.h"
#include "records/FiltersView.h"
#include "records/RecordCell.h"
#include "records/SeriesCell.h"
#include "records/SeriesList.h"
#include "records/SeriesView.h"
#include "records/SortMenuView.h"
#include "store/RecordFiles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

using namespace lumora;

namespace {

using Screenshots = test::ServerFixture;

// Lays out and paints what is pending, so a grab shows the panel as it now stands.
void settle()
{
    // Posted events such as deferred layout requests are delivered first; processEvents then
    // handles whatever that delivery queued, including the paints.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Four pictures are taken in a row: the list with its second row open, the sort menu, the filters
// screen, and the filters with a picker open. Each grab depends on the state left by the steps
// before it.
TEST_F(Screenshots, DISABLED_RecordListFiltersAndSortMenu)
{
    // Without a target folder the test skips rather than fails, so running disabled tests does not
    // break on a machine without the variable.
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    // The account and source are stored and selected before the panel exists. That is why its
    // first appearance pushes a second screen onto the master stack, which is checked a few lines
    // below.
    serverAccount("acct-1", "St. Elsewhere Radiology", *library);
    save();
    Settings::write(Settings::File::User, {{keys::SelectedAccount, "acct-1"}, {keys::SelectedSource, "St. Elsewhere Radiology"}});

    // The records screen laid out as the split container does: 320 points of master side.
    test::AlertRecorder alerts;
    test::Split split;
    QWidget &window = *split.host;
    // The portrait size: the list takes a fixed 320 points, and the detail, with stretch 1, takes
    // the rest less the 1-point spacing, 768 - 320 - 1 = 447.
    window.resize(768, 1004);
    window.setObjectName("host");
    window.setStyleSheet("#host { background: #142739; }");
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto *panel = new PatientSearchMasterController(*store, &alerts, split.screen(), &window);
    split.master.prepend(panel);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Back to the sources (the first appearance opened the stored source), then a search.
    ASSERT_EQ(split.master.size(), 2);
    // takeLast removes the source screen pushed at the first appearance, and delete destroys it,
    // leaving the sources panel on top.
    delete split.master.takeLast();
    // Typing "*" and pressing Return runs the wildcard search, after which split.list() returns a
    // records view.
    QTest::keyClicks(panel->searchBar(), "*");
    QTest::keyClick(panel->searchBar(), Qt::Key_Return);
    RecordsView *list = split.list();
    ASSERT_TRUE(list);
    // The panel is hidden and the list is moved into the window's own layout beside the detail, so
    // a grab of the window shows both sides at their set widths.
    panel->hide();
    list->setFixedWidth(320);
    layout->addWidget(list);
    split.detail->setParent(&window);
    layout->addWidget(split.detail, 1);
    list->show();
    split.detail->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->getNumRecords() > 0; }, 20000));
    // Each pass re-reads the store. The wait ends only when every study's thumbnail is the stored
    // local path rather than the server URL, so the picture shows loaded thumbnails.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        store->refresh();
        for (const auto &s : store->studies())
            if (s->thumbnail() != RecordFiles::studyThumbnailPath(s->studyId()))
                return false;
        return true;
    }, 20000));
    // The series view is cleared before the record is opened, and the wait then checks that the
    // second cell has taken its selected look.
    panel->clearSeriesView();
    panel->onRecordCell(list->cellAt(1)->recordButton()); // the second row opened
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->cellAt(1) && list->cellAt(1)->property("selectedLook").toBool(); }));
    settle();
    ASSERT_TRUE(window.grab().save(dir + "/records-list.png"));

    list->onOrderBy();
    // The popover must be the sort menu before its content is waited for; any other kind stops the
    // test.
    ASSERT_EQ(list->popoverKind(), RecordsView::SortMenuPopover);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->popoverContent() && list->popoverContent()->isVisible(); }));
    settle();
    ASSERT_TRUE(window.grab().save(dir + "/records-sort-menu.png"));
    list->updateSortBy(33);

    // These filter values are written before the filters view is created: enabled, within one
    // year, CT and MR, any body part.
    Settings::write(Settings::File::Filter, {{keys::FiltersEnabled, true}, {keys::DateRange, "Within 1 Year"},
                                             {keys::Modalities, "CT,MR"}, {keys::BodyPart, "Any"}});
    FiltersView filters;
    filters.resize(768, 1004);
    filters.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&filters));
    settle();
    ASSERT_TRUE(filters.grab().save(dir + "/records-filters.png"));
    // Selecting row 1 of section 1 opens a picker list; the grab waits until that list is visible.
    filters.didSelectRow(1, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filters.openList() && filters.openList()->isVisible(); }));
    settle();
    ASSERT_TRUE(filters.grab().save(dir + "/records-filters-modalities.png"));
}

// The series list of a CT study beside the record list, in portrait and in landscape.
TEST_F(Screenshots, DISABLED_SeriesListOfACtStudy)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    serverAccount("acct-1", "St. Elsewhere Radiology", *library);
    save();
    Settings::write(Settings::File::User, {{keys::SelectedAccount, "acct-1"}, {keys::SelectedSource, "St. Elsewhere Radiology"}});
    // Picks the first library study that lists CT among its modalities and has at least two
    // series. The isEmpty check keeps the first match, and an empty result stops the test.
    QString ctStudy;
    for (const auto &entry : library->library().studies())
        if (ctStudy.isEmpty() && entry.modalities().contains("CT") && entry.series.size() >= 2)
            ctStudy = entry.uid;
    ASSERT_FALSE(ctStudy.isEmpty());

    test::AlertRecorder alerts;
    test::Split split;
    QWidget &window = *split.host;
    window.resize(768, 1004);
    window.setObjectName("host");
    window.setStyleSheet("#host { background: #142739; }");
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto *panel = new PatientSearchMasterController(*store, &alerts, split.screen(), &window);
    split.master.prepend(panel);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(split.master.size(), 2);
    delete split.master.takeLast();
    QTest::keyClicks(panel->searchBar(), "*");
    QTest::keyClick(panel->searchBar(), Qt::Key_Return);
    RecordsView *list = split.list();
    ASSERT_TRUE(list);
    panel->hide();
    list->setFixedWidth(320);
    layout->addWidget(list);
    split.detail->setParent(&window);
    layout->addWidget(split.detail, 1);
    list->show();
    split.detail->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->getNumRecords() > 0; }, 20000));

    // The row stays -1 when no cell carries the study's id. There is no break, so the last
    // matching row wins.
    int row = -1;
    for (int i = 0; i < list->recordsTable()->count(); ++i)
        if (list->cellAt(i)->recordButton()->sRecordId() == ctStudy)
            row = i;
    ASSERT_GE(row, 0);
    panel->clearSeriesView();
    panel->onRecordCell(list->cellAt(row)->recordButton());
    // After a record is opened, the detail side holds a SeriesView; the cast gives null otherwise.
    auto *series = qobject_cast<SeriesView *>(split.detail);
    ASSERT_TRUE(series);
    // The wait ends only when at least two series rows are listed and every row's thumbnail view
    // has a path set.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (series->seriesCount() < 2)
            return false;
        for (int i = 0; i < series->seriesCount(); ++i)
            if (series->cellAt(i)->thumbnail()->property("thumbnailPath").toString().isEmpty())
                return false;
        return true;
    }, 20000));
    // A fixed 300 ms pause, rather than settle(), leaves time for the thumbnails that have just
    // arrived to be painted.
    QTest::qWait(300);
    ASSERT_TRUE(window.grab().save(dir + "/series-list-portrait.png"));

    // 1024 by 754 turns the window to landscape. The list keeps its fixed 320 points, so only the
    // series side grows.
    window.resize(1024, 754);
    QTest::qWait(300);
    ASSERT_TRUE(window.grab().save(dir + "/series-list-landscape.png"));
}

}
