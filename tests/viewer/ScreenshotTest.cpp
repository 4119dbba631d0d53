// Screenshots of the grid for docs/screenshots. Not part of the normal run:
//   test_viewer --gtest_also_run_disabled_tests --gtest_filter='Screenshots.*'
// with LUMORA_SCREENSHOT_DIR set to the folder the pictures go to.
#include "GridFixture.h"

#include "viewer/ThumbImageView.h"

#include <QPushButton>

using namespace lumora;

namespace {

using Screenshots = test::GridFixture;

TEST_F(Screenshots, DISABLED_SampleCtGrid)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    GridView *view = open(Orientation::Portrait);
    ASSERT_TRUE(waitForThumbnails(40));
    QTest::qWait(200);
    ASSERT_TRUE(view->grab().save(dir + "/grid-portrait.png"));

    view->willRotateToInterfaceOrientation(Orientation::Landscape);
    view->resize(fullScreenSize(Orientation::Landscape));
    view->didRotateFromInterfaceOrientation(Orientation::Landscape);
    ASSERT_TRUE(waitForThumbnails(40));
    QTest::qWait(200);
    ASSERT_TRUE(view->grab().save(dir + "/grid-landscape.png"));

    view->resize(1920, 1080);
    ASSERT_TRUE(waitForThumbnails(40));
    QTest::qWait(200);
    ASSERT_TRUE(view->grab().save(dir + "/grid-1920x1080.png"));
}

// Images 15 to 40 missing: two fetches fail (retry controls), the rest are slow (spinners).
TEST_F(Screenshots, DISABLED_GridWhileFetching)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    goOnline();
    keep(14, 40);
    recordserver::Fault slow;
    slow.delayMs = 5000;
    server->setFaultForAll(slow);
    recordserver::Fault failing;
    failing.status = 500;
    failing.times = 2;
    server->setFault(recordserver::Endpoint::RetrieveImage, failing);
    GridView *view = open(Orientation::Portrait);
    ASSERT_TRUE(waitForThumbnails(14));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->cellAt(15)->retryShown(); }, 5000));
    QTest::qWait(300);
    ASSERT_TRUE(view->grab().save(dir + "/grid-fetching.png"));
}

}
