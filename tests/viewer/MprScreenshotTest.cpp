// Screenshots of the MPR panel for docs/screenshots. Not part of the normal run:
//   LUMORA_SCREENSHOT_DIR=docs/screenshots test_viewer --gtest_also_run_disabled_tests \
//     --gtest_filter='MprScreenshots.*'
#include "DicomFixtures.h"
#include "ViewerFixture.h"
#include "viewer/CompareView.h"
#include "viewer/MprView.h"
#include "viewer/StackView.h"
#include "viewer/WindowTool.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

using MprScreenshots = ViewerFixture;

TEST_F(MprScreenshots, DISABLED_ReformatsOfTheSampleCt)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    const SeriesPtr ct = installSampleCt();
    ASSERT_TRUE(ct);
    auto stack = open(ct->seriesId(), 0);
    MprView view(stack->slicePaths());
    view.resize(1366, 768);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    if (view.isBuilding()) {
        QSignalSpy ready(&view, &MprView::volumeReady);
        ASSERT_TRUE(ready.wait(20000));
    }
    ASSERT_TRUE(view.frame()) << view.refusal().toStdString();
    auto save = [&](const QString &name) {
        QTest::qWait(100);
        ASSERT_TRUE(view.grab().save(dir + "/" + name));
    };
    // The crosshair off the middle, through the chest's lesion side, soft tissue window.
    for (const auto &choice : view.windowChoices())
        if (choice.name == "Soft tissue")
            view.windowTool()->choose(choice);
    MprCanvas *axial = view.canvas(0);
    view.moveCrosshair(0, {axial->plane().width * 0.62, axial->plane().height * 0.45});
    save("mpr-crosshair.png");

    // A 20 mm MIP in the coronal view under the bone window.
    for (const auto &choice : view.windowChoices())
        if (choice.name == "Bone")
            view.windowTool()->choose(choice);
    view.slabBox(1)->setCurrentIndex(view.slabBox(1)->findText("MIP"));
    view.thicknessBox(1)->setValue(20);
    view.slabBox(0)->setCurrentIndex(view.slabBox(0)->findText("MIP"));
    view.thicknessBox(0)->setValue(20);
    save("mpr-mip-slab.png");

    // The crosshair turned 25 degrees in the axial view: oblique coronal and sagittal.
    view.slabBox(0)->setCurrentIndex(0);
    view.slabBox(1)->setCurrentIndex(0);
    for (const auto &choice : view.windowChoices())
        if (choice.name == "Soft tissue")
            view.windowTool()->choose(choice);
    view.turnCrosshair(0, 25 * M_PI / 180);
    save("mpr-oblique.png");

    // Portrait: the large view on top.
    view.resize(768, 1004);
    save("mpr-portrait.png");
}

}

namespace {

// Two series of one MR head study of the demo library side by side: the axial T2 and FLAIR
// linked by position, then the sagittal T1 beside the axial T2 with reference lines.
TEST_F(MprScreenshots, DISABLED_ComparisonOfTwoSeries)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    QTemporaryDir library;
    ASSERT_TRUE(dicomtest::run(LUMORA_SAMPLEGEN, {"--library", library.path()}));
    auto files = [&](const QString &series) {
        QDir d(library.filePath("MRN10002/20231110_ACC20003/" + series));
        QStringList out;
        for (const QString &name : d.entryList({"*.dcm"}, QDir::Files, QDir::Name))
            out << d.filePath(name);
        return out;
    };
    CompareView view({{"AX T2 FSE (MR)", files("series2")}, {"AX FLAIR (MR)", files("series3")}, {"SAG T1 (MR)", files("series1")}});
    view.resize(1366, 768);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.showSlice(0, 8);
    QTest::qWait(100);
    ASSERT_TRUE(view.grab().save(dir + "/compare-linked.png"));
    view.secondBox()->setCurrentIndex(1);
    view.showSlice(1, 5);
    view.showSlice(0, 8);
    QTest::qWait(100);
    ASSERT_TRUE(view.grab().save(dir + "/compare-reference-lines.png"));
}

}
