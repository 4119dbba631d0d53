// The series list over studies in the store: rows, their states, the labels and the download
// requests (which leave as signals after the reachability check).
#include "FakeReachability.h"
#include "RecordsFixture.h"
#include "Accessibility.h"
#include "FakeReachability.h"
#include "SplitHarness.h"
#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/Pictures.h"
#include "FakeReachability.h"
#include "platform/Reachability.h"
#include "platform/RecordButton.h"
#include "records/SeriesCell.h"
#include "records/SeriesList.h"
#include "records/SeriesView.h"

#include <QMap>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;

namespace lumora::test {

// Series of a study as the store holds them, and the view over them.
class SeriesFixture : public RecordsFixture {
protected:
    // Builds the base fixture first, so that the store exists before the view is constructed over
    // it. The view gets the recorder so that tests can read the alert codes it raises. 448×900 is
    // only a starting size; the layout tests resize again.
    void SetUp() override
    {
        RecordsFixture::SetUp();
        view = std::make_unique<SeriesView>(*store, &alerts);
        view->resize(448, 900);
    }

    // Describes one series to insert. The defaults give a ten-image series numbered 1 with no
    // files stored, not complete, not downloading, not paused, described as "AXIAL". Tests use
    // designated initializers to override only the fields that matter to them.
    struct SeriesRow {
        QString id;
        int number = 1;
        int images = 10;
        // How many of the images get a file path, counting from instance 1. 0 leaves every
        // instance without a file; a value equal to images gives every instance one.
        int stored = 0;
        bool complete = false;
        bool downloading = false;
        bool paused = false;
        QString description = QStringLiteral("AXIAL");
    };

    // Inserts a CT chest series into the store, fills it from the row and attaches it to the
    // owner. It then creates one instance per image, with ids 1 to images. Only the first `stored`
    // of them get a path, so images 10, stored 3 gives instances 1 to 3 with "st-1/a-1.dcm" to
    // "st-1/a-3.dcm" and instances 4 to 10 with none. It does not save; storedStudy saves once at
    // the end.
    SeriesPtr addSeries(const StudyPtr &owner, const SeriesRow &wanted)
    {
        auto s = store->insertNew<Series>();
        s->setSeriesId(wanted.id);
        s->setSeriesNumber(wanted.number);
        s->setSeriesDesc(wanted.description);
        s->setModality(QStringLiteral("CT"));
        s->setBodyParts(QStringLiteral("CHEST"));
        // The store keeps the instance count as text, so 10 is written as "10".
        s->setNumSeriesRelatedInstance(QString::number(wanted.images));
        s->setDownloadComplete(wanted.complete);
        s->setIsDownloading(wanted.downloading);
        s->setDownloadPaused(wanted.paused);
        // A thumbnail name, so the rows ask no server for one.
        s->setThumbnail(owner->studyId() + "/" + wanted.id + ".png");
        owner->addSeriesObject(s);
        for (int n = 1; n <= wanted.images; ++n) {
            auto i = store->insertNew<Instance>();
            i->setInstanceId(n);
            if (n <= wanted.stored)
                i->setFilePath(QStringLiteral("%1/%2-%3.dcm").arg(owner->studyId(), wanted.id).arg(n));
            s->addInstancesObject(i);
        }
        return s;
    }

    // Creates a patient whose MRN is "MRN-" plus the id and whose name is "DOE, JANE", a study
    // dated 03/04/2021, and the series in the order given. Everything is saved once, after the
    // last series, so the view finds the whole study when it loads. An empty list gives a stored
    // study with no series.
    StudyPtr storedStudy(const QString &id, const QList<SeriesRow> &series)
    {
        auto s = study(patient("MRN-" + id, "DOE, JANE"), id, "Local", "03/04/2021");
        s->setManifest(QStringLiteral("<Study/>"));
        for (const SeriesRow &wanted : series)
            addSeries(s, wanted);
        save();
        return s;
    }

    SeriesCell *cell(int row) const { return view->cellAt(row); }
    // Reads each row's series id from its download button, so the list shows the order in which
    // the view displays the rows.
    QStringList rowIds() const
    {
        QStringList ids;
        for (int i = 0; i < view->seriesTable()->count(); ++i)
            ids << cell(i)->downloadButton()->sRecordId();
        return ids;
    }

    // Collects the codes of the alerts the view raises; tests check it is empty or holds exactly
    // the expected codes.
    AlertRecorder alerts;
    std::unique_ptr<SeriesView> view;
};

}

namespace {

using SeriesRows = test::SeriesFixture;

TEST_F(SeriesRows, StoredStudyShowsItsSeriesByNumberWithTheStudyFacts)
{
    // The series are inserted as 2, 1, 10 but displayed as a, b, c. That is numeric order by
    // series number; sorting the numbers as text would put 10 before 2.
    storedStudy("st-1", {{.id = "b", .number = 2}, {.id = "a", .number = 1}, {.id = "c", .number = 10}});
    view->loadLocalSeries("st-1");
    EXPECT_EQ(rowIds(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(view->seriesCount(), 3);
    // The value labels are read by index: 0 is the patient name, 1 the MRN, 5 the study date and 7
    // the modality.
    const QList<QLabel *> labels = view->valueLabels();
    EXPECT_EQ(labels[0]->text(), "DOE, JANE");
    EXPECT_EQ(labels[1]->text(), "MRN-st-1");
    EXPECT_EQ(labels[5]->text(), "03/04/2021");
    EXPECT_EQ(labels[7]->text(), "CT");
    for (QWidget *caption : view->captions())
        EXPECT_FALSE(caption->isHidden());
    EXPECT_EQ(view->reportButton()->sRecordId(), "st-1");
    EXPECT_EQ(view->downloadStudy()->sRecordId(), "st-1");
    EXPECT_TRUE(view->downloadStudy()->isEnabled());
    // A download button's tag is its row index, so row 2 carries 2.
    EXPECT_EQ(cell(0)->downloadButton()->tag(), 0);
    EXPECT_EQ(cell(2)->downloadButton()->tag(), 2);
    EXPECT_EQ(cell(2)->seriesNumLabel()->text(), "10");
    EXPECT_EQ(cell(2)->stackButton()->sRecordId(), "c");
    EXPECT_EQ(cell(2)->gridButton()->sRecordId(), "c");
}

TEST_F(SeriesRows, IndicatorFollowsTheStoredFiles)
{
    const struct {
        int stored;
        const char *picture;
    } cases[] = {
        {10, "record-cell-indicator-local.png"},
        {3, "record-cell-indicator-partial.png"},
        {0, "record-cell-indicator-online.png"},
    };
    QList<test::SeriesFixture::SeriesRow> rows;
    // Row i takes cases[i].stored out of 10 images. Its number is i, so the rows display in case
    // order and cell(i) matches cases[i].
    for (int i = 0; i < 3; ++i)
        rows.append({.id = QString::number(i), .number = i, .images = 10, .stored = cases[i].stored});
    storedStudy("st-1", rows);
    view->loadLocalSeries("st-1");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Pictures::pictureName(cell(i)->indicatorCircleImage()), cases[i].picture) << cases[i].stored << " of 10";
}

// Both an empty string and a null string must show as "Unspecified". The descriptions are changed
// on the in-memory series after storedStudy has saved, and the view loads afterwards.
TEST_F(SeriesRows, DescriptionMissingOrEmptyIsUnspecified)
{
    auto s = storedStudy("st-1", {{.id = "a", .number = 1, .description = ""}, {.id = "b", .number = 2, .description = "SAG"}});
    s->series()[1]->setSeriesDesc(QString()); // "b": none at all
    s->series()[0]->setSeriesDesc(QStringLiteral(""));
    view->loadLocalSeries("st-1");
    EXPECT_EQ(cell(0)->seriesDescLabel()->text(), "Unspecified");
    EXPECT_EQ(cell(1)->seriesDescLabel()->text(), "Unspecified");
}

// Each case sets the flags in decreasing priority. Row "p" has all three flags and still shows
// paused; "d", downloading and complete, shows in progress with the spinner; complete alone
// disables the button; no flag shows the plain download picture.
TEST_F(SeriesRows, DownloadButtonShowsTheFirstMatchingState)
{
    const struct {
        test::SeriesFixture::SeriesRow wanted;
        const char *picture;
        bool enabled;
        bool spinning;
    } cases[] = {
        {{.id = "p", .number = 1, .complete = true, .downloading = true, .paused = true}, "button-series-cell-download-paused.png", true, false},
        {{.id = "d", .number = 2, .complete = true, .downloading = true}, "button-series-cell-download-inprogress.png", true, true},
        {{.id = "c", .number = 3, .complete = true}, "button-series-cell-download-complete.png", false, false},
        {{.id = "n", .number = 4}, "button-series-cell-download.png", true, false},
    };
    // Series numbers 1 to 4 keep the rows in case order.
    QList<test::SeriesFixture::SeriesRow> rows;
    for (const auto &c : cases)
        rows << c.wanted;
    storedStudy("st-1", rows);
    view->loadLocalSeries("st-1");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].picture);
        EXPECT_EQ(Pictures::pictureName(cell(i)->downloadButton()), cases[i].picture);
        EXPECT_EQ(cell(i)->downloadButton()->isEnabled(), cases[i].enabled);
        EXPECT_EQ(!cell(i)->downloading()->isHidden(), cases[i].spinning);
    }
}

TEST_F(SeriesRows, StudyWithoutSeriesAfterOneWithFiveShowsNothingAndNoStudyDownload)
{
    QList<test::SeriesFixture::SeriesRow> five;
    for (int i = 1; i <= 5; ++i)
        five.append({.id = QStringLiteral("s%1").arg(i), .number = i});
    storedStudy("five", five);
    storedStudy("none", {});
    // The pointer to member runs the same sequence through both the local and the online loader.
    // Loading "none" after "five" must empty the table, zero the count and disable the study
    // download, and neither loader may raise an alert.
    for (auto open : {&SeriesView::loadLocalSeries, &SeriesView::loadOnlineSeries}) {
        (view.get()->*open)("five");
        ASSERT_EQ(view->seriesTable()->count(), 5);
        EXPECT_TRUE(view->downloadStudy()->isEnabled());
        (view.get()->*open)("none");
        EXPECT_EQ(view->seriesTable()->count(), 0);
        EXPECT_EQ(view->seriesCount(), 0);
        EXPECT_FALSE(view->downloadStudy()->isEnabled());
    }
    EXPECT_TRUE(alerts.codes.isEmpty());
}

TEST_F(SeriesRows, CompleteStudyDisablesTheStudyDownloadAtEveryRefresh)
{
    // Series "b" is incomplete, so the study download starts enabled. Completing it in memory and
    // calling refreshTable must recompute both the study button and that row's picture.
    auto s = storedStudy("st-1", {{.id = "a", .number = 1, .stored = 10, .complete = true}, {.id = "b", .number = 2}});
    view->loadLocalSeries("st-1");
    EXPECT_TRUE(view->downloadStudy()->isEnabled());
    s->series()[1]->setDownloadComplete(true); // the queue finished it
    view->refreshTable();
    EXPECT_FALSE(view->downloadStudy()->isEnabled());
    EXPECT_EQ(Pictures::pictureName(cell(1)->downloadButton()), "button-series-cell-download-complete.png");
}

TEST_F(SeriesRows, UnknownStudyAndClearTableHideEverything)
{
    storedStudy("st-1", {{.id = "a"}});
    view->loadLocalSeries("st-1");
    // clearTable must reset the list's study id and study, empty every value label, hide the
    // captions and disable both study buttons.
    view->clearTable();
    EXPECT_EQ(view->seriesTable()->count(), 0);
    EXPECT_TRUE(view->seriesList().studyID().isEmpty());
    EXPECT_FALSE(view->seriesList().sStudy());
    for (QLabel *l : view->valueLabels())
        EXPECT_TRUE(l->text().isEmpty());
    for (QWidget *caption : view->captions())
        EXPECT_TRUE(caption->isHidden());
    EXPECT_FALSE(view->reportButton()->isEnabled());
    EXPECT_FALSE(view->downloadStudy()->isEnabled());

    // An id the store does not have loads no rows, keeps the report button disabled and leaves the
    // loading indicator hidden.
    view->loadOnlineSeries("no-such-study");
    EXPECT_EQ(view->seriesTable()->count(), 0);
    EXPECT_FALSE(view->reportButton()->isEnabled());
    EXPECT_TRUE(view->loading()->isHidden());
}

TEST_F(SeriesRows, RowButtonsAskForTheViewersAndTheReport)
{
    storedStudy("st-1", {{.id = "a"}});
    view->loadLocalSeries("st-1");
    QSignalSpy stack(view.get(), &SeriesView::openStack);
    QSignalSpy grid(view.get(), &SeriesView::openGrid);
    QSignalSpy report(view.get(), &SeriesView::openReport);
    // Stack and grid carry the row's series id; the report carries the study id.
    cell(0)->stackButton()->click();
    cell(0)->gridButton()->click();
    view->reportButton()->click();
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.at(0).at(0).toString(), "a");
    ASSERT_EQ(grid.count(), 1);
    EXPECT_EQ(grid.at(0).at(0).toString(), "a");
    ASSERT_EQ(report.count(), 1);
    EXPECT_EQ(report.at(0).at(0).toString(), "st-1");
}

// Rows of objects without images open what they are: a structured report the study's
// report, an RT plan or a waveform its header; never the stack viewer.
TEST_F(SeriesRows, RowsWithoutImagesOpenTheReportOrTheHeader)
{
    const StudyPtr s = storedStudy("st-1", {{.id = "a"}, {.id = "sr", .number = 2}, {.id = "rt", .number = 3},
                                            {.id = "ecg", .number = 4}});
    // The modalities are set after creation and saved again. By number the rows are a, sr, rt,
    // ecg.
    const QMap<QString, QString> modalities{{"sr", "SR"}, {"rt", "RTSTRUCT"}, {"ecg", "ECG"}, {"a", "CT"}};
    for (const SeriesPtr &series : s->series())
        series->setModality(modalities.value(series->seriesId()));
    save();
    view->loadLocalSeries("st-1");
    QSignalSpy stack(view.get(), &SeriesView::openStack);
    QSignalSpy report(view.get(), &SeriesView::openReport);
    QSignalSpy header(view.get(), &SeriesView::openHeader);
    // The four stack clicks split by modality. CT opens the stack, SR opens the report with the
    // study id, and RTSTRUCT and ECG open the header with their series ids, in row order.
    for (int row = 0; row < 4; ++row)
        cell(row)->stackButton()->click();
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.at(0).at(0).toString(), "a");
    ASSERT_EQ(report.count(), 1);
    EXPECT_EQ(report.at(0).at(0).toString(), "st-1");
    ASSERT_EQ(header.count(), 2);
    EXPECT_EQ(header.at(0).at(0).toString(), "rt");
    EXPECT_EQ(header.at(1).at(0).toString(), "ecg");
}

TEST_F(SeriesRows, FiltersButtonShowsWhetherFiltersAreOn)
{
    const struct {
        bool file;
        bool enabled;
        const char *picture;
    } cases[] = {
        {true, true, "button-top-bar-filters-set.png"},
        {true, false, "button-top-bar-filters.png"},
        {false, true, "button-top-bar-filters.png"},
    };
    for (const auto &c : cases) {
        // The filter file is removed before each case so that one case's settings cannot leak into
        // the next. A missing file must look the same as filters that are off.
        QFile::remove(Settings::path(Settings::File::Filter));
        if (c.file)
            Settings::write(Settings::File::Filter, {{keys::FiltersEnabled, c.enabled}});
        // The view re-reads the filter settings only when asked, so each case calls this before
        // checking the picture.
        view->changeFilterStatus();
        EXPECT_EQ(Pictures::pictureName(view->filtersButton()), c.picture) << c.file << c.enabled;
    }
}

TEST_F(SeriesRows, EveryControlAndRowHasAnAccessibleName)
{
    storedStudy("st-1", {{.id = "a", .number = 1, .stored = 3, .description = "AXIAL HEAD 3MM"},
                         {.id = "b", .number = 2, .complete = true}});
    view->loadLocalSeries("st-1");
    const auto buttons = view->findChildren<QAbstractButton *>();
    // The two rows' three buttons each, plus the filters, report and study download buttons, make
    // nine.
    ASSERT_GE(buttons.size(), 9);
    for (QAbstractButton *b : buttons)
        EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
    for (int i = 0; i < view->seriesTable()->count(); ++i) {
        const QString row = cell(i)->accessibleName();
        // Each row's own name must carry the description, body part and modality. Row b falls back
        // to the default "AXIAL".
        EXPECT_TRUE(row.contains("AXIAL") && row.contains("CHEST") && row.contains("CT")) << row.toStdString();
    }
    EXPECT_FALSE(view->seriesTable()->accessibleName().isEmpty());
    // The buttons say which series they act on; the download state is their description.
    EXPECT_EQ(cell(0)->stackButton()->accessibleName(), "Open AXIAL HEAD 3MM in the stack viewer");
    EXPECT_EQ(cell(0)->gridButton()->accessibleName(), "Open AXIAL HEAD 3MM in the grid");
    EXPECT_EQ(cell(0)->downloadButton()->accessibleName(), "Download AXIAL HEAD 3MM");
    // Row a has 3 of 10 files but is not complete, so it reads "Not downloaded"; row b is complete
    // and reads "Downloaded".
    EXPECT_EQ(cell(0)->downloadButton()->accessibleDescription(), "Not downloaded");
    EXPECT_EQ(cell(1)->downloadButton()->accessibleName(), "Download AXIAL");
    EXPECT_EQ(cell(1)->downloadButton()->accessibleDescription(), "Downloaded");
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The whole-tree check runs only after the window is exposed, so every widget has its
    // accessible interface.
    test::expectAllAccessible(view.get());
}

// Assistive technology finds a row's buttons in the accessibility tree, under the series list,
// and presses them through their action interface.
TEST_F(SeriesRows, RowButtonsArePressedThroughTheAccessibilityTree)
{
    storedStudy("st-1", {{.id = "a", .number = 1, .description = "AXIAL HEAD 3MM"},
                         {.id = "b", .number = 2, .description = "CORONAL"}});
    // The view must be shown and exposed before the rows' buttons can be found in the
    // accessibility tree.
    view->loadLocalSeries("st-1");
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QSignalSpy stacks(view.get(), &SeriesView::openStack);
    QSignalSpy grids(view.get(), &SeriesView::openGrid);

    const struct {
        const char *name;
        QSignalSpy *spy;
        const char *series;
    } cases[] = {
        {"Open AXIAL HEAD 3MM in the stack viewer", &stacks, "a"},
        {"Open CORONAL in the stack viewer", &stacks, "b"},
        {"Open CORONAL in the grid", &grids, "b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Searches by accessible name and role together. Both rows have a stack button, so only
        // the series description tells them apart.
        QAccessibleInterface *button = test::findAccessible(view.get(), QString::fromUtf8(c.name), QAccessible::Button);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->role(), QAccessible::Button);
        QAccessibleActionInterface *action = button->actionInterface();
        ASSERT_TRUE(action);
        ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // The stacks spy serves two cases, so each case counts only the emission its own press
        // adds.
        const int before = c.spy->count();
        action->doAction(QAccessibleActionInterface::pressAction()); // an animated click
        // The press is an animated click that emits later, so the test waits for one new signal,
        // up to 5 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.spy->count() == before + 1; }, 5000));
        EXPECT_EQ(c.spy->last().at(0).toString(), c.series);
    }
}

// The row follows the list's width: the buttons stay at its right edge, a long description
// ends in an ellipsis with the whole text as its tooltip, and no row part overlaps another.
TEST_F(SeriesRows, RowsFollowTheWidthAndElideLongDescriptions)
{
    const QString longName = QStringLiteral("SAMPLE ROBERT CT AXIAL HEAD WITHOUT CONTRAST 3MM SOFT TISSUE KERNEL, RECONSTRUCTED FROM THE ORIGINAL THIN SLICES");
    storedStudy("st-1", {{.id = "a", .number = 1, .description = longName}});
    // The elision checks would mean nothing if the text fitted, so this fails first if the default
    // font makes it narrower than 800 px.
    ASSERT_GT(QFontMetrics(QApplication::font()).horizontalAdvance(longName), 800) << "long enough to elide";
    view->loadLocalSeries("st-1");
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    for (int width : {380, 700, 1400}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        // The posted layout events are flushed so that the geometry read below reflects the new
        // width.
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
        SeriesCell *row = cell(0);
        ASSERT_TRUE(row);
        // The row's rectangle is mapped into the viewport's coordinates so that its width can be
        // compared with the viewport's.
        const QRect inList = QRect(row->mapTo(view->seriesTable()->viewport(), QPoint(0, 0)), row->size());
        EXPECT_EQ(inList.width(), view->seriesTable()->viewport()->width()) << "the row spans the list";
        for (QWidget *b : {static_cast<QWidget *>(row->downloadButton()), static_cast<QWidget *>(row->gridButton())})
            EXPECT_NEAR(b->geometry().right(), row->width() - 1, 14) << b->objectName().toStdString();
        EXPECT_LT(row->stackButton()->geometry().right(), row->gridButton()->geometry().left());
        ElidedLabel *name = row->seriesDescLabel();
        EXPECT_EQ(name->text(), longName);
        EXPECT_TRUE(name->isElided());
        EXPECT_EQ(name->toolTip(), longName);
        EXPECT_LT(name->geometry().right(), row->downloadButton()->geometry().left());
        EXPECT_LT(name->geometry().right(), row->stackButton()->geometry().left());
        // The name must take a real share of the row. At 380 px that means more than 95 px.
        EXPECT_GT(name->width(), width / 4) << "the name takes the room the row has";
    }
}

// Tab goes through the panel as it reads: the filters, the study's buttons, then each row's
// download, stack and grid buttons, row by row (the list itself takes the focus to scroll).
TEST_F(SeriesRows, TabOrderFollowsTheLayout)
{
    storedStudy("st-1", {{.id = "a", .number = 1}, {.id = "b", .number = 2}});
    view->loadLocalSeries("st-1");
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QStringList order;
    QWidget *w = view->filtersButton();
    // Walks the focus chain from the filters button and keeps only visible, enabled, tab-focusable
    // widgets inside the view. Row buttons get ":" and their series id when their parent is named
    // "SeriesCell". The walk stops when the chain returns to the filters button, or after 1000
    // steps if it never does.
    for (int i = 0; i < 1000 && w; ++i, w = w->nextInFocusChain()) {
        if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && view->isAncestorOf(w))
            order << w->objectName() + (qobject_cast<RecordButton *>(w) && w->parentWidget()->objectName() == "SeriesCell"
                                            ? ":" + qobject_cast<RecordButton *>(w)->sRecordId()
                                            : QString());
        if (i > 0 && w == view->filtersButton())
            break;
    }
    // Only the first appearance of each entry is kept, so widgets the chain passes twice count
    // once.
    order.removeDuplicates();
    const QStringList expected{"filtersButton", "reportButton", "downloadStudy", "seriesTable", "downloadButton:a", "stackButton:a",
                               "gridButton:a", "downloadButton:b", "stackButton:b", "gridButton:b"};
    // Only the prefix is compared, so any tab-focusable widgets after the last row do not matter.
    EXPECT_EQ(order.mid(0, expected.size()), expected) << order.join(' ').toStdString();
}

// A resize keeps where the list was scrolled to.
TEST_F(SeriesRows, ScrollPositionSurvivesAResize)
{
    QList<SeriesRow> many;
    // Twelve rows at 800 px give a scroll range above 400, which the next assertion requires.
    for (int i = 0; i < 12; ++i)
        many.append({.id = QStringLiteral("s%1").arg(i), .number = i + 1});
    storedStudy("st-1", many);
    view->loadLocalSeries("st-1");
    view->resize(700, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QScrollBar *bar = view->seriesTable()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 400);
    bar->setValue(400);
    view->resize(1300, 700);
    QApplication::processEvents();
    // The value must hold after a wider resize and again after refreshTable rebuilds the rows.
    EXPECT_EQ(bar->value(), 400);
    view->refreshTable(); // the rows redrawn: the same rows stay
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 400);
}

// ---- download requests

using DownloadRequests = test::SeriesFixture;

TEST_F(DownloadRequests, StudyRequestQueuesOnlyWhatIsNeitherCompleteNorQueued)
{
    auto reach = FakeReachability::install(Reachability::ReachableViaWiFi);
    // The rows are complete, already downloading, fresh, and fresh with 2 of 10 files. A partial
    // series still counts as not complete, so it is queued.
    auto s = storedStudy("st-1", {{.id = "done", .number = 1, .stored = 10, .complete = true},
                                  {.id = "queued", .number = 2, .downloading = true},
                                  {.id = "fresh-1", .number = 3},
                                  {.id = "fresh-2", .number = 4, .stored = 2}});
    view->loadLocalSeries("st-1");
    QSignalSpy queued(view.get(), &SeriesView::saveDICOM);
    QSignalSpy manager(view.get(), &SeriesView::showDownloadManager);
    QSignalSpy reports(view.get(), &SeriesView::downloadRadReport);

    view->downloadStudy()->click();
    // The request goes out only after the reachability check reports, so the test waits for the
    // manager signal before reading the spies.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.count() == 1; }, 5000));
    QStringList ids;
    for (const auto &args : queued)
        ids << args.at(0).toString();
    EXPECT_EQ(ids, QStringList({"fresh-1", "fresh-2"}));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.at(0).at(0).toString(), "st-1");
    // Queuing marks the series as downloading in the store, and the row picture switches to in
    // progress.
    EXPECT_TRUE(s->series()[2]->isDownloading() && s->series()[3]->isDownloading());
    EXPECT_FALSE(s->series()[0]->isDownloading());
    EXPECT_EQ(Pictures::pictureName(cell(2)->downloadButton()), "button-series-cell-download-inprogress.png");

    // Everything is complete or queued now: nothing goes out, the manager stays closed.
    view->downloadStudy()->click();
    // The radiology report request is still emitted on every click, even when no series goes out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.count() == 2; }, 5000));
    QTest::qWaitFor([&] { return view->seriesList().downloadType() == SeriesList::NoDownload; }, 5000);
    EXPECT_EQ(queued.count(), 2);
    EXPECT_EQ(manager.count(), 1);
    // One reachability probe per click, so two clicks make 2.
    EXPECT_EQ(reach->probes(), 2);
    EXPECT_TRUE(alerts.codes.isEmpty());
}

TEST_F(DownloadRequests, SeriesRequestQueuesOnceAndOpensTheManagerEveryTime)
{
    auto reach = FakeReachability::install(Reachability::ReachableViaWWAN);
    auto s = storedStudy("st-1", {{.id = "a", .number = 1}, {.id = "b", .number = 2}});
    view->loadLocalSeries("st-1");
    QSignalSpy queued(view.get(), &SeriesView::saveDICOM);
    QSignalSpy manager(view.get(), &SeriesView::showDownloadManager);
    QSignalSpy reports(view.get(), &SeriesView::downloadRadReport);
    // saveDICOM finds the series already marked, as the queue expects.
    bool markedFirst = false;
    // Connected with the view as context, so the lambda goes away with the view. It records
    // whether series "b" was already marked at the moment the signal was emitted.
    QObject::connect(view.get(), &SeriesView::saveDICOM, view.get(),
            [&](const QString &id) { markedFirst = store->getCurrentSeries(id)->isDownloading(); });

    cell(1)->downloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.count() == 1; }, 5000));
    ASSERT_EQ(queued.count(), 1);
    EXPECT_EQ(queued.at(0).at(0).toString(), "b");
    EXPECT_TRUE(markedFirst);
    EXPECT_EQ(reports.count(), 1);
    EXPECT_FALSE(s->series()[0]->isDownloading());

    // A second click on the queued series sends no new saveDICOM, but the report request and the
    // manager follow every click.
    cell(1)->downloadButton()->click(); // already queued
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.count() == 2; }, 5000));
    EXPECT_EQ(queued.count(), 1);
    EXPECT_EQ(reports.count(), 2);
}

TEST_F(DownloadRequests, NoNetworkShowsAlert100AndQueuesNothing)
{
    // With no network, both the study button and a row button must raise exactly one NoInternet
    // alert. The codes are cleared before each click so that each button is checked alone.
    auto reach = FakeReachability::install(Reachability::NotReachable);
    auto s = storedStudy("st-1", {{.id = "a", .number = 1}, {.id = "b", .number = 2}});
    view->loadLocalSeries("st-1");
    QSignalSpy queued(view.get(), &SeriesView::saveDICOM);
    QSignalSpy manager(view.get(), &SeriesView::showDownloadManager);
    QSignalSpy reports(view.get(), &SeriesView::downloadRadReport);
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(view->downloadStudy()),
                                    static_cast<QAbstractButton *>(cell(0)->downloadButton())}) {
        alerts.codes.clear();
        button->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.codes.isEmpty(); }, 5000));
        EXPECT_EQ(alerts.codes, QList<int>({alert::NoInternet}));
    }
    // The failed check sends no signal at all and marks no series as downloading.
    EXPECT_EQ(queued.count(), 0);
    EXPECT_EQ(manager.count(), 0);
    EXPECT_EQ(reports.count(), 0);
    for (const SeriesPtr &series : s->series())
        EXPECT_FALSE(series->isDownloading());
}

TEST_F(DownloadRequests, AnotherStudyOpenedWhileCheckingDropsTheRequest)
{
    auto reach = FakeReachability::install(Reachability::ReachableViaWiFi);
    storedStudy("st-1", {{.id = "a", .number = 1}});
    auto other = storedStudy("st-2", {{.id = "x", .number = 1}});
    view->loadLocalSeries("st-1");
    QSignalSpy queued(view.get(), &SeriesView::saveDICOM);
    view->downloadStudy()->click();
    // The click leaves exactly one pending reachability check as a child of the series list.
    ASSERT_EQ(view->seriesList().findChildren<Reachability *>().size(), 1);
    view->loadLocalSeries("st-2"); // before the check reports
    EXPECT_TRUE(view->seriesList().findChildren<Reachability *>().isEmpty()) << "the pending check is dropped";
    // Any queued events are delivered after the switch to st-2; the dropped check must send
    // nothing for st-1 and must not mark st-2's series.
    QCoreApplication::processEvents();
    EXPECT_EQ(queued.count(), 0);
    EXPECT_FALSE(other->series()[0]->isDownloading());
}

}
