// Multi-frame files in the stack viewer: every frame a step, cines playing at their own
// frame time or at a picked rate.
#include "CineFixture.h"
#include "dicom/iiDcmSlice.h"
#include "viewer/FrameRate.h"
#include "viewer/FrameRateButton.h"
#include "viewer/StackPositions.h"
#include "viewer/VantiroScrollView.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

TEST(StackPositionsTable, FramesOfEachImageFollowOneAnother)
{
    // Images of 1, 3, 1 and 2 frames: positions 0 | 1 2 3 | 4 | 5 6.
    StackPositions p;
    p.reset(4);
    EXPECT_EQ(p.count(), 4);   // one step per file until the counts are known
    EXPECT_TRUE(p.setFrames(1, 3));
    EXPECT_FALSE(p.setFrames(1, 3));   // no change
    EXPECT_TRUE(p.setFrames(3, 2));
    EXPECT_FALSE(p.setFrames(4, 9));   // no such image
    EXPECT_EQ(p.count(), 7);
    struct Case {
        int position, image, frame;
    } cases[] = {
        {0, 0, 0}, {1, 1, 0}, {3, 1, 2}, {4, 2, 0}, {5, 3, 0}, {6, 3, 1},
        {-5, 0, 0},   // clamped
        {99, 3, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(p.at(c.position), (StackPositions::Step{c.image, c.frame})) << c.position;
        if (c.position >= 0 && c.position < p.count()) {
            EXPECT_EQ(p.positionOf(c.image, c.frame), c.position);
        }
    }
    EXPECT_EQ(p.positionOf(1, 7), 3);   // frame clamped to the image's last
    EXPECT_EQ(p.wrapped(6, 1), 0);
    EXPECT_EQ(p.wrapped(0, -1), 6);
    EXPECT_EQ(p.wrapped(5, -9), 3);
    // A frame count of 0 or less is one frame.
    EXPECT_TRUE(p.setFrames(1, 0));
    EXPECT_EQ(p.count(), 5);
    p.reset(0);
    EXPECT_EQ(p.count(), 0);
    EXPECT_EQ(p.at(3), (StackPositions::Step{0, 0}));
}

TEST(CineTimingTable, HeaderTimesBecomeIntervals)
{
    struct Case {
        const char *name;
        QVariantMap header;
        std::vector<int> intervals;   // frames 0, 1, 2, ...; empty: unknown
        int fps;
    } cases[] = {
        {"frame time", {{"FrameTime", "40"}}, {40, 40}, 25},
        {"frame time wins over cine rate", {{"FrameTime", "33.3"}, {"CineRate", "10"}}, {33, 33}, 30},
        {"vector: frame i stays until frame i + 1", {{"FrameTimeVector", "0\\50\\100\\30"}}, {50, 100, 30, 60}, 17},
        {"cine rate", {{"CineRate", "20"}}, {50}, 20},
        {"broken frame time falls back to the vector", {{"FrameTime", "0"}, {"FrameTimeVector", "0\\80\\80"}}, {80, 80, 80}, 13},
        {"text is no time", {{"FrameTime", "fast"}}, {}, 0},
        {"negative vector entry spoils the vector", {{"FrameTimeVector", "0\\40\\-5"}, {"CineRate", "4"}}, {250}, 4},
        {"too fast is held at a screen refresh", {{"FrameTime", "1"}}, {16}, 63},
        {"too slow is held at ten seconds", {{"CineRate", "0.001"}}, {10000}, 0},
        {"nothing", {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CineTiming t = CineTiming::fromHeader(c.header);
        EXPECT_EQ(t.isKnown(), !c.intervals.empty());
        for (size_t f = 0; f < c.intervals.size(); ++f)
            EXPECT_EQ(t.intervalMs(int(f)), c.intervals[f]) << f;
        EXPECT_EQ(t.framesPerSecond(), c.fps);
    }
}

TEST(CineTimingTable, APickedRateWinsAndSingleFramesKeepTheSlideshowRate)
{
    const CineTiming cine = CineTiming::fromHeader({{"FrameTime", "40"}});
    const CineTiming none;
    struct Case {
        int picked;
        const CineTiming *timing;
        bool multiFrame;
        int interval;
    } cases[] = {
        {0, &cine, true, 40},
        {0, &cine, false, 200},   // a frame time on a single-frame file means nothing
        {0, &none, true, 200},
        {5, &cine, true, 200},
        {10, &none, false, 100},
        {15, &cine, true, 67},
        {25, &cine, true, 40},
        {30, &none, true, 33},
        {12, &cine, true, 40},    // not a choice: the file's own
    };
    for (const Case &c : cases) {
        FrameRate rate;
        rate.pick(c.picked);
        EXPECT_EQ(rate.intervalMs(*c.timing, 0, c.multiFrame), c.interval) << c.picked << " " << c.multiFrame;
    }
    EXPECT_EQ(FrameRate::choices(), (QList<int>{5, 10, 15, 25, 30}));
}

using CineTest = CineFixture;

TEST_F(CineTest, AThirtyFrameUltrasoundFileStepsThroughItsThirtyFrames)
{
    auto series = makeSeries(1, 0);
    storeCine(series, 1, 30, {{0x0018, 0x1063, "40"}});
    auto view = open("series-1");
    EXPECT_EQ(view->positions().count(), 30);
    EXPECT_EQ(view->slider()->maximum(), 29);
    EXPECT_TRUE(view->nextButton()->isEnabled());
    EXPECT_TRUE(view->slider()->isVisibleTo(view.get()));
    EXPECT_EQ(view->sliceLabel()->text(), "Frame 1 of 30");
    const QString file = slicePath(series, 1);
    EXPECT_TRUE(sameColour(shownPicture(*view), frameReference(file, 0)));
    for (int step = 1; step <= 30; ++step) {
        view->onNext();
        const int frame = step % 30;   // the 30th step wraps to the first frame
        ASSERT_EQ(view->index(), frame);
        EXPECT_EQ(view->slider()->value(), frame);
        EXPECT_EQ(view->sliceLabel()->text(), QStringLiteral("Frame %1 of 30").arg(frame + 1));
        EXPECT_EQ(view->scrollView()->slice()->frame(), frame);
        EXPECT_TRUE(sameColour(shownPicture(*view), frameReference(file, frame))) << frame;
    }
    view->onPrevious();
    EXPECT_EQ(view->index(), 29);
    // The slider scrubs through the frames.
    view->slider()->setValue(12);
    EXPECT_EQ(view->sliceLabel()->text(), "Frame 13 of 30");
    EXPECT_TRUE(sameColour(shownPicture(*view), frameReference(file, 12)));
}

TEST_F(CineTest, PlaysAtItsFrameTimeOrAtThePickedRate)
{
    auto series = makeSeries(1, 0);
    storeCine(series, 1, 30, {{0x0018, 0x1063, "40"}});
    auto view = open("series-1");
    EXPECT_EQ(view->slideshowInterval(), 40);
    EXPECT_EQ(view->rateButton()->text(), "Auto 25 fps");

    QElapsedTimer clock;
    clock.start();
    view->onPlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->index() == 29; }, 20000));
    const qint64 elapsed = clock.elapsed();
    view->stopPlay();
    // 29 steps of 40 ms: never sooner, and well before the slideshow's 0.2 s a step would get there.
    EXPECT_GE(elapsed, 29 * 40 * 95 / 100);
    EXPECT_LT(elapsed, 29 * FrameRate::DefaultMs * 9 / 10);

    // A picked rate holds across frames until Auto is picked again.
    view->rateButton()->actionFor(10)->trigger();
    EXPECT_EQ(view->rateButton()->text(), "10 fps");
    EXPECT_EQ(view->rateButton()->accessibleName(), "Frame rate: 10 fps");
    EXPECT_EQ(view->slideshowInterval(), 100);
    clock.restart();
    view->onPlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->index() == 4; }, 10000));   // 29 -> 0 -> ... -> 4
    EXPECT_GE(clock.elapsed(), 5 * 100 * 95 / 100);
    view->stopPlay();
    view->rateButton()->actionFor(0)->trigger();
    EXPECT_EQ(view->slideshowInterval(), 40);
}

TEST_F(CineTest, FramesOfEveryFileAreStepsInSeriesOrder)
{
    // A still, a cine of 5 frames, a still: 7 steps once the frame counts are read.
    auto series = makeSeries(3, 0);
    storeCine(series, 1, 1, {});
    storeCine(series, 2, 5, {{0x0018, 0x0040, "10"}});
    storeCine(series, 3, 1, {});
    auto view = open("series-1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->positions().count() == 7; }, 5000));
    EXPECT_EQ(view->slider()->maximum(), 6);
    EXPECT_EQ(view->index(), 0);
    EXPECT_EQ(view->sliceLabel()->text(), "Slice 1 of 3");
    EXPECT_EQ(view->slideshowInterval(), 200);   // a still plays at the slideshow's rate
    view->onNext();
    EXPECT_EQ(view->sliceLabel()->text(), QStringLiteral("Slice 2 of 3 \u00b7 Frame 1 of 5"));
    EXPECT_EQ(view->slideshowInterval(), 100);   // Cine Rate 10
    for (int i = 0; i < 4; ++i)
        view->onNext();
    EXPECT_EQ(view->sliceLabel()->text(), QStringLiteral("Slice 2 of 3 \u00b7 Frame 5 of 5"));
    EXPECT_TRUE(sameColour(shownPicture(*view), frameReference(slicePath(series, 2), 4)));
    view->onNext();
    EXPECT_EQ(view->sliceLabel()->text(), "Slice 3 of 3");
    EXPECT_EQ(view->index(), 6);

    // The grid names a thumbnail (an image): the viewer shows that image's first frame.
    view->makeIndex(1);
    EXPECT_EQ(view->index(), 1);
    view->makeIndex(2);
    EXPECT_EQ(view->index(), 6);
    // Opened at an image before the counts are read, it stays on that image once they are.
    auto reopened = open("series-1", 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reopened->positions().count() == 7; }, 5000));
    EXPECT_EQ(reopened->index(), 6);
    EXPECT_EQ(reopened->slider()->value(), 6);
    EXPECT_EQ(reopened->sliceLabel()->text(), "Slice 3 of 3");
}

TEST_F(CineTest, ASingleStillKeepsItsSingleStepAndTheRateControlDisabled)
{
    auto series = makeSeries(1, 0);
    storeCine(series, 1, 1, {{0x0018, 0x1063, "40"}});
    auto view = open("series-1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->prefetcher().isSettled(); }, 5000));
    EXPECT_EQ(view->positions().count(), 1);
    EXPECT_FALSE(view->playButton()->isEnabled());
    EXPECT_FALSE(view->rateButton()->isEnabled());
    EXPECT_EQ(view->sliceLabel()->text(), "Slice 1 of 1");
    EXPECT_EQ(view->slideshowInterval(), 200);
}

}
