// The thumbnail grid: geometry, stored and made thumbnails, fetched images and their
// records, failures, the free-space test, rotation and the routes of the main controller.
#include "Accessibility.h"
#include "GridFixture.h"

#include "dicom/ThumbnailMaker.h"
#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/AlertSink.h"
#include "platform/RecordButton.h"
#include "viewer/GridGeometry.h"
#include "viewer/ThumbImageView.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

using namespace lumora;
using Grid = test::GridFixture;

namespace {

// Each case pins the exact column count, content width and content height for one orientation and
// image count. The last check is only a lower bound: the content must be at least as tall as its
// rows of cells.
TEST(GridGeometryTable, ColumnsPagesAndContentHeight)
{
    struct Case {
        const char *name;
        Orientation orientation;
        int images;
        int columns, width, height;
    } cases[] = {
        {"40 in portrait", Orientation::Portrait, 40, 4, 768, 3013},    // 1004 x ((10 + 1) / 5 + 1) + 1
        {"40 in landscape", Orientation::Landscape, 40, 5, 1024, 2263}, // 754 x ((8 + 1) / 4 + 1) + 1
        {"6 in portrait", Orientation::Portrait, 6, 4, 768, 1005},
        {"1000 in portrait", Orientation::Portrait, 1000, 4, 768, 51205},
        {"19 in portrait: 5 rows on 1 page", Orientation::Portrait, 19, 4, 768, 2009},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GridGeometry g = GridGeometry::forOrientation(c.orientation);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.contentWidth, c.width);
        EXPECT_EQ(g.contentHeight(c.images), c.height);
        // Rows are rounded up so that a partly filled last row still counts. For example, 19
        // images in 4 columns give (19 + 3) / 4 = 5 rows, which the fifth case names.
        const int rows = (c.images + g.columns - 1) / g.columns;
        EXPECT_GE(g.contentHeight(c.images), rows * GridGeometry::CellHeight) << "every row fits";
    }
}

// 6 images: one row of 4 and one of 2 in portrait, one of 5 and one of 1 in landscape.
TEST_F(Grid, SixImagesFillRowsByOrientation)
{
    struct Case {
        Orientation orientation;
        QList<QPoint> origins;
    } cases[] = {
        {Orientation::Portrait, {{0, 0}, {192, 0}, {384, 0}, {576, 0}, {0, 180}, {192, 180}}},
        // 1024 holds 5 columns (960); the 64 left over go half to each side.
        {Orientation::Landscape, {{32, 0}, {224, 0}, {416, 0}, {608, 0}, {800, 0}, {32, 180}}},
    };
    // Images 7 to 40 lose their records and files. The series is marked complete because 6 stored
    // is at least 6 in total.
    keep(6, 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.orientation == Orientation::Portrait ? "portrait" : "landscape");
        // open replaces the fixture's grid, so the grid from the previous orientation is destroyed
        // before the new one is measured.
        GridView *view = open(c.orientation);
        ASSERT_EQ(view->thumbViewsArray().size(), 6);
        for (int k = 0; k < 6; ++k) {
            // In portrait a cell's origin is column k % 4 times 192 across and row k / 4 times 180
            // down. For example, k = 5 gives (192, 180). Landscape adds the 32-point side margin
            // to x.
            EXPECT_EQ(view->cellAt(k)->pos(), c.origins[k]) << k;
            EXPECT_EQ(view->cellAt(k)->size(), QSize(192, 180));
        }
        EXPECT_EQ(view->gridContent()->width(), c.orientation == Orientation::Portrait ? 768 : 1024);
    }
}

// A wider panel holds more columns, centred; a resize moves the same cells and keeps the row
// of the first thumbnail seen at the top.
TEST_F(Grid, WiderPanelsHoldMoreColumnsAndKeepTheFirstThumbnailSeen)
{
    struct Case {
        QSize panel;
        int columns;
    } cases[] = {{{640, 600}, 3}, {{768, 1004}, 4}, {{1024, 754}, 5}, {{1366, 768}, 7}, {{1920, 1080}, 10}, {{2560, 1440}, 13}};
    for (const Case &c : cases) {
        const GridGeometry g = GridGeometry::forSize(c.panel);
        EXPECT_EQ(g.columns, c.columns) << c.panel.width();
        // The two margins, the cells and any odd leftover point must add up to the whole panel
        // width. For example, 1366 leaves 1366 - 1344 = 22 points, which is an 11-point margin on
        // each side. Every case here leaves an even remainder, so the last term is 0.
        EXPECT_EQ(2 * g.margin + g.columns * GridGeometry::CellWidth + (c.panel.width() - g.columns * GridGeometry::CellWidth) % 2,
                  c.panel.width());
    }

    GridView *view = open(Orientation::Portrait);   // 40 images, 4 columns
    ThumbImageView *twentyFirst = view->cellAt(20);
    // With 4 columns, image 21 starts the sixth row (positions 20 to 23), so that row is scrolled
    // to the top.
    view->showFromPosition(20);
    ASSERT_EQ(view->firstVisiblePosition(), 20);

    view->resize(1366, 768);
    EXPECT_EQ(view->gridGeometry().columns, 7);
    EXPECT_EQ(view->cellAt(20), twentyFirst) << "moved, not made again";
    // In 7 columns, position 20 is row 20 / 7 = 2 and column 20 % 7 = 6. That puts it 11 + 6 × 192
    // across and 360 down.
    EXPECT_EQ(twentyFirst->pos(), QPoint((1366 - 7 * 192) / 2 + 6 * 192, 2 * 180));
    EXPECT_EQ(view->firstVisiblePosition(), 14) << "the row of image 21 on top";
    EXPECT_EQ(view->gridContent()->width(), 1366);
    // No cell may reach past the right edge of the content after the resize.
    for (ThumbImageView *cell : view->thumbViewsArray())
        EXPECT_LE(cell->geometry().right(), view->gridContent()->width() - 1);

    view->resize(768, 1004);
    EXPECT_EQ(view->gridGeometry().columns, 4);
    // The row kept on top is taken from the current first visible position, 14, not from the
    // earlier target, 20. In 4 columns, 14 / 4 = 3, so the top row starts at 12.
    EXPECT_EQ(view->firstVisiblePosition(), 12) << "images 13 to 16, image 15 among them";
}

TEST_F(Grid, SampleCtShowsEveryStoredThumbnailWithoutRendering)
{
    // renderCount is a running total, so the test compares it before and after rather than
    // expecting zero.
    const quint64 renders = ThumbnailMaker::renderCount();
    GridView *view = open();
    EXPECT_EQ(view->titleLabel()->text(), "AXIAL HEAD 3MM (CT)");
    EXPECT_EQ(view->stackButton()->sRecordId(), series->seriesId());
    ASSERT_EQ(view->thumbViewsArray().size(), 40);
    // This is the same 768 × 3013 content as the portrait case for 40 images in the geometry
    // table.
    EXPECT_EQ(view->gridContent()->size(), QSize(768, 3013));
    EXPECT_FALSE(view->loading()->isVisible()) << "the grid's indicator stops once the cells are placed";
    ASSERT_TRUE(waitForThumbnails(40));
    EXPECT_EQ(ThumbnailMaker::renderCount(), renders) << "stored thumbnails are read from their PNG";
    EXPECT_EQ(view->cellAt(0)->imageView()->pixmap().size(), QSize(180, 180));
    EXPECT_TRUE(view->setupComplete());
    EXPECT_TRUE(alerts.codes.isEmpty());
    // Every control and cell carries an accessible name.
    test::expectAllAccessible(view);
    for (ThumbImageView *cell : view->thumbViewsArray()) {
        // Positions are zero based, so the name adds 1. Position 0 reads "Image 1 of 40".
        EXPECT_EQ(cell->button()->accessibleName(), QStringLiteral("Image %1 of 40").arg(cell->position() + 1));
        EXPECT_EQ(cell->button()->sRecordId(), series->seriesId());
    }
}

// A thumbnail is made once from its stored image, then read back from its PNG.
TEST_F(Grid, ThumbnailMadeOnceThenReadFromItsPng)
{
    struct Case {
        const char *name;
        bool clearAttribute;   // the Instance names no thumbnail
        bool deletePng;        // the PNG file is gone
        quint64 renders;
    } cases[] = {
        {"stored thumbnail", false, false, 0},
        {"no thumbnail recorded", true, true, 1},
        {"recorded thumbnail file missing", false, true, 1},
    };
    // All cases share one store and one set of files. The later cases remove the PNG with
    // ASSERT_TRUE, so each depends on the previous case having written the thumbnail again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Index 1 is the second instance, which is why the thumbnail path below is built for image
        // 2.
        const InstancePtr second = series->instances()[1];
        const QString png = RecordFiles::absolute(RecordFiles::imageThumbnailPath(study()->studyId(), series->seriesId(), 2));
        if (c.deletePng)
            ASSERT_TRUE(QFile::remove(png));
        if (c.clearAttribute)
            second->setThumbnail(QString());
        ASSERT_TRUE(store->save());

        quint64 before = ThumbnailMaker::renderCount();
        open();
        ASSERT_TRUE(waitForThumbnails(40));
        // A render happens only when the thumbnail is unnamed or its file is missing. Each of
        // those cases costs exactly one render for image 2.
        EXPECT_EQ(ThumbnailMaker::renderCount() - before, c.renders);
        EXPECT_TRUE(QFileInfo::exists(png));
        // After the render, the instance names the standard thumbnail path again, even in the case
        // that cleared it.
        EXPECT_EQ(second->thumbnail(), RecordFiles::imageThumbnailPath(study()->studyId(), series->seriesId(), 2));
        EXPECT_EQ(QImage(png).size(), QSize(180, 180));

        before = ThumbnailMaker::renderCount();
        open();
        ASSERT_TRUE(waitForThumbnails(40));
        EXPECT_EQ(ThumbnailMaker::renderCount(), before) << "the second visit renders nothing";
    }
}

// 3 of 5 stored: 2 fetched, each recorded only once its file is on disk, the series complete
// with the fifth.
TEST_F(Grid, MissingImagesAreFetchedThenRecorded)
{
    goOnline();
    keep(3, 5);
    recordserver::Fault slow;
    // A 300 ms delay on each image request keeps both fetches running while the checks right after
    // open are made.
    slow.delayMs = 300;
    server->setFault(recordserver::Endpoint::RetrieveImage, slow);
    struct Seen {
        int position;
        bool fileOnDisk;
        int instances;
        bool complete;
    };
    QList<Seen> seen;
    GridView *view = open();
    // The slot records the state at the moment each instance is recorded. The position k is zero
    // based, while imageFile takes the 1-based image number, hence k + 1.
    QObject::connect(&view->loader(), &GridLoader::instanceRecorded, view, [&](int k) {
        seen.append({k, QFileInfo::exists(imageFile(k + 1)), series->instanceCount(), series->downloadComplete()});
    });
    // The two fetches are for images 4 and 5, at positions 3 and 4.
    EXPECT_EQ(view->loader().fetchesRunning(), 2);
    EXPECT_EQ(series->instanceCount(), 3) << "nothing is recorded while its fetch runs";
    EXPECT_TRUE(view->cellAt(3)->isBusy());
    ASSERT_TRUE(waitForThumbnails(5));
    ASSERT_EQ(seen.size(), 2);
    for (const Seen &s : seen)
        EXPECT_TRUE(s.fileOnDisk) << s.position;
    // The first record raises the count from 3 to 4 while 5 are expected, so the series is not
    // complete. The second reaches 5 of 5 and completes it.
    EXPECT_EQ(seen[0].instances, 4);
    EXPECT_FALSE(seen[0].complete);
    EXPECT_EQ(seen[1].instances, 5);
    EXPECT_TRUE(seen[1].complete);
    // There are two space checks for the two missing images, each passing the viewed series' id.
    EXPECT_EQ(spaceTests, QStringList({series->seriesId(), series->seriesId()}));
    for (int n = 4; n <= 5; ++n) {
        // Fetched image files must have the read bits for group and others cleared.
        EXPECT_EQ(QFile(imageFile(n)).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        EXPECT_TRUE(QFileInfo::exists(RecordFiles::absolute(RecordFiles::imageThumbnailPath(study()->studyId(), series->seriesId(), n))));
    }
    EXPECT_FALSE(view->cellAt(4)->isBusy());

    // The records reached the database, not only memory.
    QString error;
    // A second store opened on the same path reads from disk, not from the first store's memory.
    auto reopened = RecordStore::open(RecordStore::defaultPath(), &error);
    ASSERT_TRUE(reopened);
    const SeriesPtr stored = reopened->getCurrentSeries(series->seriesId());
    EXPECT_EQ(stored->instanceCount(), 5);
    EXPECT_TRUE(stored->downloadComplete());
}

// A failed fetch records nothing and offers a retry, which fetches the image.
TEST_F(Grid, FailedFetchLeavesNoRecordAndARetryControl)
{
    struct Case {
        const char *name;
        recordserver::Fault fault;
    } cases[] = {
        {"HTTP 500", [] { recordserver::Fault f; f.status = 500; return f; }()},
        {"connection dropped", [] { recordserver::Fault f; f.dropAfterBytes = 1000; return f; }()},
    };
    goOnline();
    keep(3, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault stays set until clearFaults, so both missing images fail.
        server->setFault(recordserver::Endpoint::RetrieveImage, c.fault);
        GridView *view = open();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return view->cellAt(3)->retryShown() && view->cellAt(4)->retryShown();
        }, 20000));
        EXPECT_EQ(series->instanceCount(), 3);
        EXPECT_FALSE(series->downloadComplete());
        EXPECT_FALSE(QFileInfo::exists(imageFile(4)));
        EXPECT_FALSE(view->cellAt(3)->isBusy()) << "no spinner that never stops";
        EXPECT_FALSE(view->cellAt(3)->hasThumbnail());
        // The retry name uses the 1-based image number: position 3 is "image 4".
        EXPECT_EQ(view->cellAt(3)->retryButton()->accessibleName(), "Retry image 4");
        test::expectAllAccessible(view);

        server->clearFaults();
        // Faults are cleared before the click, so this retry can succeed. Only the cell at
        // position 3 is retried.
        QTest::mouseClick(view->cellAt(3)->retryButton(), Qt::LeftButton);
        EXPECT_FALSE(view->cellAt(3)->retryShown());
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->cellAt(3)->hasThumbnail(); }, 20000));
        EXPECT_EQ(series->instanceCount(), 4);
        EXPECT_TRUE(QFileInfo::exists(imageFile(4)));
        // The cell at position 4 was not retried, so it still offers its control.
        EXPECT_TRUE(view->cellAt(4)->retryShown());
        // Removing the fetched image 4 again returns the series to 3 of 5 stored for the next
        // case.
        keep(3, 5);
    }
}

// A series with no stored image is fetched whole, never more than 6 at a time.
TEST_F(Grid, AtMostSixFetchesAtOnce)
{
    goOnline();
    // All 40 records are dropped and the series is said to hold 20, so every image must be
    // fetched.
    keep(0, 20);
    recordserver::Fault slow;
    // The delay makes fetches overlap long enough for their number to be sampled.
    slow.delayMs = 150;
    server->setFault(recordserver::Endpoint::RetrieveImage, slow);
    GridView *view = open();
    int most = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Polling can miss a short peak, so the loader's own peakFetches is checked as well.
        most = qMax(most, view->loader().fetchesRunning());
        return series->instanceCount() == 20;
    }, 30000));
    EXPECT_EQ(most, GridLoader::MaxFetches);
    EXPECT_EQ(view->loader().peakFetches(), GridLoader::MaxFetches);
    // There are exactly 20 successful image responses, so no image was served twice.
    EXPECT_EQ(imagesServed(), 20);
    EXPECT_TRUE(series->downloadComplete());
    ASSERT_TRUE(waitForThumbnails(20));
}

TEST_F(Grid, NoNetworkWithoutStoredImagesRaisesAlert100)
{
    keep(0, 5);
    network->setStatus(Reachability::NotReachable);
    // open is told not to wait for gridBuilt in this case.
    open(Orientation::Portrait, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.codes.isEmpty(); }, 5000));
    // Exactly one alert is raised, and it is the no-internet code.
    EXPECT_EQ(alerts.codes, QList<int>({alert::NoInternet}));
    EXPECT_TRUE(grid->thumbViewsArray().isEmpty());
    EXPECT_FALSE(grid->loading()->isVisible());
    grid->viewWillDisappear();
    EXPECT_FALSE(alerts.alertShown()) << "the grid's alert goes with it";
}

TEST_F(Grid, NoFreeSpaceRaisesAlert105AndFetchesNothing)
{
    goOnline();
    keep(3, 5);
    // The fixture's space callback now reports that there is not enough room.
    enoughSpace = false;
    GridView *view = open();
    EXPECT_EQ(alerts.codes, QList<int>({alert::NoFreeSpace}));
    EXPECT_EQ(spaceTests, QStringList({series->seriesId(), series->seriesId()})) << "the viewed series is spared";
    EXPECT_TRUE(view->cellAt(3)->retryShown());
    EXPECT_TRUE(view->cellAt(4)->retryShown());
    EXPECT_FALSE(view->cellAt(3)->isBusy());
    // The pause gives any fetch started by mistake time to reach the server before the count is
    // taken.
    QTest::qWait(100);
    EXPECT_EQ(imagesServed(), 0);
    EXPECT_EQ(series->instanceCount(), 3);
}

TEST_F(Grid, ZeroImagesGiveAnEmptyGrid)
{
    // All 40 images stay stored, but the series is said to hold 0. The empty grid shows that the
    // cells follow the stated total, not the stored records.
    keep(40, 0);
    GridView *view = open();
    EXPECT_TRUE(view->thumbViewsArray().isEmpty());
    EXPECT_FALSE(view->loading()->isVisible());
    EXPECT_TRUE(alerts.codes.isEmpty());
}

// After a turn the cells stand in the new columns; they are made afresh only when every
// thumbnail exists, otherwise the same cells move (their fetches go on).
TEST_F(Grid, RotationRebuildsOnlyWhenComplete)
{
    struct Case {
        const char *name;
        bool complete;
    } cases[] = {
        {"all thumbnails", true},
        {"some missing", false},
    };
    // The complete case runs first over all 40 images. The second keeps 3 of 6 and makes every
    // fetch fail with 500, so images 4 to 6 never get a thumbnail.
    goOnline();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.complete) {
            keep(3, 6);
            recordserver::Fault fail;
            fail.status = 500;
            server->setFault(recordserver::Endpoint::RetrieveImage, fail);
        }
        GridView *view = open(Orientation::Portrait);
        const int count = view->thumbViewsArray().size();
        if (c.complete)
            ASSERT_TRUE(waitForThumbnails(count));
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->cellAt(5)->retryShown(); }, 20000));
        EXPECT_EQ(view->setupComplete(), c.complete);
        ThumbImageView *before = view->cellAt(4);
        // The calls go in the order willRotate, then resize, then didRotate, so the new columns
        // are laid out in the landscape size.
        view->willRotateToInterfaceOrientation(Orientation::Landscape);
        view->resize(fullScreenSize(Orientation::Landscape));
        view->didRotateFromInterfaceOrientation(Orientation::Landscape);
        // Either way image 5 moves up to the first row of five (64 points left over, half each side).
        EXPECT_EQ(view->cellAt(4)->pos(), QPoint(32 + 4 * 192, 0));
        EXPECT_EQ(view->cellAt(4) != before, c.complete) << "rebuilt cells are new";
        // A 37-point indicator in a 1024 × 754 panel sits at (493, 358).
        EXPECT_EQ(view->loading()->geometry(), QRect((1024 - 37) / 2, (754 - 37) / 2, 37, 37)) << "in the middle";
        if (c.complete)
            ASSERT_TRUE(waitForThumbnails(count));
    }
}

}

namespace {

// A series whose images cannot be shown alerts once, and every cell says why in words.
TEST_F(Grid, UnreadableImagesAlertOnceAndSayWhyInTheirCells)
{
    keep(6, 6);
    // Every thumbnail is removed and every image file is overwritten with text that is not DICOM.
    // Each cell must then try to make its thumbnail from an unreadable file.
    for (const InstancePtr &instance : series->instances()) {
        QFile::remove(RecordFiles::absolute(instance->thumbnail()));
        QFile file(RecordFiles::absolute(instance->filePath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a DICOM file");
    }
    QStringList sinkAlerts;
    // The sink captures only the alert titles.
    AlertSink::install([&](const QString &title, const QString &, const QString &) { sinkAlerts << title; });
    open();
    const bool placed = QTest::qWaitFor([&] {
        int said = 0;
        for (ThumbImageView *cell : grid->thumbViewsArray())
            said += cell->imageView()->text() == QLatin1String("Invalid DICOM file") ? 1 : 0;
        return said == 6;
    }, 20000);
    // The sink is removed before any EXPECT. No ASSERT comes between install and removal, so the
    // lambda never outlives the local list it writes to.
    AlertSink::install(nullptr);
    EXPECT_TRUE(placed);
    // There is one alert for all six failing cells.
    EXPECT_EQ(sinkAlerts, QStringList{"Error: Unable to load DICOM file: Invalid DICOM file"});
}

}
