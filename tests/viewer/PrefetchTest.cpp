// Slices decoded ahead on a worker: a step to a prefetched neighbour neither reads the disk
// nor decodes on the GUI thread, and the cache keeps within its budget.
#include "CineFixture.h"
#include "TestSupport.h"
#include "dicom/iiDcmSlice.h"
#include "viewer/SlicePrefetcher.h"
#include "viewer/VantiroScrollView.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

using PrefetchTest = CineFixture;

bool prefetched(StackView &view)
{
    return QTest::qWaitFor([&] { return view.prefetcher().isSettled(); }, 10000);
}

TEST_F(PrefetchTest, AStepToAPrefetchedNeighbourDecodesNothingOnTheGuiThread)
{
    auto series = makeSeries(20, 20);
    auto view = open("series-1");
    struct Step {
        const char *name;
        void (StackView::*action)();
        int expected;
    } steps[] = {
        {"next", &StackView::onNext, 1},
        {"next again", &StackView::onNext, 2},
        {"back: the slice just left is kept", &StackView::onPrevious, 1},
        {"on backwards", &StackView::onPrevious, 0},
        {"backwards round the end", &StackView::onPrevious, 19},
        {"turning forwards again", &StackView::onNext, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // The premise: the neighbour is in the cache before the step.
        const SlicePrefetcher::Key next{slicePath(series, s.expected + 1), 0};
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->prefetcher().cached(next) != nullptr; }, 10000));
        const int renders = iiDcmSlice::rendersOnThisThread();
        ((*view).*s.action)();
        EXPECT_EQ(iiDcmSlice::rendersOnThisThread(), renders);
        EXPECT_EQ(view->index(), s.expected);
        EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), referenceRender(slicePath(series, s.expected + 1))), 1);
        EXPECT_EQ(view->dicomDictionary().value("InstanceNumber").toString(), QString::number(s.expected + 1));
    }

    // A jump past what was decoded ahead decodes here: the count sees a render when there is one.
    ASSERT_TRUE(prefetched(*view));
    ASSERT_EQ(view->prefetcher().cached({slicePath(series, 13), 0}), nullptr);
    const int renders = iiDcmSlice::rendersOnThisThread();
    view->slider()->setValue(12);
    EXPECT_EQ(iiDcmSlice::rendersOnThisThread(), renders + 1);
    EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), referenceRender(slicePath(series, 13))), 1);
}

TEST_F(PrefetchTest, TheSlideshowPlaysFromTheCache)
{
    auto series = makeSeries(1, 0);
    storeCine(series, 1, 12, {{0x0018, 0x1063, "50"}});
    auto view = open("series-1");
    ASSERT_TRUE(prefetched(*view));
    const int renders = iiDcmSlice::rendersOnThisThread();
    view->onPlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->index() == 3; }, 10000));
    view->stopPlay();
    EXPECT_EQ(iiDcmSlice::rendersOnThisThread(), renders);
    EXPECT_TRUE(sameColour(shownPicture(*view), frameReference(slicePath(series, 1), 3)));
}

TEST_F(PrefetchTest, TheCacheStaysWithinItsBudget)
{
    auto series = makeSeries(10, 10);
    const qsizetype sliceBytes = 64 * 64 * 2;
    SlicePrefetcher prefetcher(3 * sliceBytes);
    QList<SlicePrefetcher::Key> keys;
    for (int n = 1; n <= 10; ++n)
        keys << SlicePrefetcher::Key{slicePath(series, n), 0};
    prefetcher.want(keys);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefetcher.isSettled(); }, 10000));
    EXPECT_EQ(prefetcher.cachedBytes(), 3 * sliceBytes);
    EXPECT_EQ(prefetcher.cachedCount(), 3);
    // The most wanted come first.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(prefetcher.cached(keys[i]) != nullptr, i < 3) << i;
    // A slice kept from elsewhere counts too, and is refused when it does not fit.
    auto outside = std::make_shared<iiDcmSlice>(slicePath(series, 10));
    ASSERT_TRUE(outside->decodeQuietly());
    prefetcher.keep(keys[9], outside);
    EXPECT_EQ(prefetcher.cached(keys[9]), nullptr);
    // What is no longer wanted goes, and makes room for what is.
    prefetcher.want(keys.mid(7));
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefetcher.isSettled(); }, 10000));
    EXPECT_EQ(prefetcher.cachedCount(), 3);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(prefetcher.cached(keys[i]) != nullptr, i >= 7) << i;
    prefetcher.clear();
    EXPECT_EQ(prefetcher.cachedBytes(), 0);
}

// One slice larger than the whole budget is left out, and prefetching goes on for the rest
// of the viewer's life: its size is no estimate for the slices after it.
TEST_F(PrefetchTest, ASliceLargerThanTheBudgetDoesNotStopPrefetching)
{
    auto series = makeSeries(4, 4);
    const qsizetype sliceBytes = 64 * 64 * 2;
    storeCine(series, 1, 1, {}, 400, 300);   // 360,000 bytes of RGB, over the budget
    SlicePrefetcher prefetcher(3 * sliceBytes);
    QList<SlicePrefetcher::Key> keys;
    for (int n = 1; n <= 4; ++n)
        keys << SlicePrefetcher::Key{slicePath(series, n), 0};
    prefetcher.want(keys);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefetcher.isSettled(); }, 10000));
    EXPECT_EQ(prefetcher.cached(keys[0]), nullptr);
    EXPECT_EQ(prefetcher.cachedCount(), 3);
    for (int i = 1; i < 4; ++i)
        EXPECT_NE(prefetcher.cached(keys[i]), nullptr) << i;
    // Wanted again later: still left out, still no stop.
    prefetcher.want(keys.mid(0, 1) + keys.mid(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefetcher.isSettled(); }, 10000));
    EXPECT_NE(prefetcher.cached(keys[3]), nullptr);
}

TEST_F(PrefetchTest, SteppingThroughASeriesHoldsOnlyTheNeighbours)
{
    auto series = makeSeries(20, 20);
    auto view = open("series-1");
    for (int i = 0; i < 25; ++i) {
        view->onNext();
        ASSERT_TRUE(prefetched(*view));
        // The shown slice, the next ones and the one behind: nothing piles up.
        EXPECT_LE(view->prefetcher().cachedCount(), StackView::PrefetchAhead + 2);
        EXPECT_LE(view->prefetcher().cachedBytes(), view->prefetcher().budget());
        const int at = view->index();
        for (int d = 1; d <= StackView::PrefetchAhead; ++d)
            EXPECT_NE(view->prefetcher().cached({slicePath(series, (at + d) % 20 + 1), 0}), nullptr) << at << "+" << d;
    }
    view->viewWillDisappear();
    EXPECT_EQ(view->prefetcher().cachedCount(), 0);
}

TEST_F(PrefetchTest, ABrokenNeighbourRaisesItsAlertOnlyWhenShown)
{
    auto series = makeSeries(3, 3);
    QFile broken(slicePath(series, 2));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a DICOM file");
    broken.close();
    auto view = open("series-1");
    ASSERT_TRUE(prefetched(*view));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(sinkAlerts.isEmpty()) << sinkAlerts.join(", ").toStdString();
    EXPECT_EQ(view->prefetcher().cached({slicePath(series, 2), 0}), nullptr);
    view->onNext();
    EXPECT_EQ(sinkAlerts, QStringList{"Error: Unable to load DICOM file: Invalid DICOM file"});
    // The one after it is still there, from the cache.
    const int renders = iiDcmSlice::rendersOnThisThread();
    view->onNext();
    EXPECT_EQ(iiDcmSlice::rendersOnThisThread(), renders);
    EXPECT_EQ(view->index(), 2);
}

TEST_F(PrefetchTest, ClosingTheViewerWhileDecodingAheadIsSafe)
{
    storeCine(makeSeries(1, 0), 1, 30, {}, 640, 480);
    for (int round = 0; round < 3; ++round) {
        auto view = open("series-1");
        view->onNext();   // the worker is busy with the frames after this one
    }
    // Nothing the worker had under way reaches a viewer that is gone.
    EXPECT_TRUE(settle());
    EXPECT_TRUE(sinkAlerts.isEmpty());
}

}

namespace {

// Stepping and playing over slices that cannot be shown: one alert for the series, then the
// reason in words on the canvas for each such slice, never an alert per slice.
TEST_F(PrefetchTest, UnreadableSlicesAlertOnceThenSayWhyOnTheCanvas)
{
    auto series = makeSeries(4, 4);
    for (int n = 1; n <= 4; ++n) {
        QFile broken(slicePath(series, n));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a DICOM file");
    }
    auto view = open("series-1");
    for (int step = 0; step < 9; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(view->scrollView()->placeholder(), "Invalid DICOM file");
        EXPECT_EQ(view->scrollView()->accessibleDescription(), "Invalid DICOM file");
        view->onNext();
    }
    view->onPlay();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->index() != 1; }, 5000)) << "play moves on over such slices";
    view->stopPlay();
    EXPECT_EQ(sinkAlerts, QStringList{"Error: Unable to load DICOM file: Invalid DICOM file"});
}

}
