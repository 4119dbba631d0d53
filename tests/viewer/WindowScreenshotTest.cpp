// Screenshots of the window/level tools and the shortcuts help for docs/screenshots. Not
// part of the normal run:
//   LUMORA_SCREENSHOT_DIR=docs/screenshots test_viewer --gtest_also_run_disabled_tests
//     --gtest_filter='WindowScreenshots.*'
#include "ViewerFixture.h"
#include "accounts/SampleDataInstaller.h"
#include "viewer/VantiroScrollView.h"
#include "viewer/WindowTool.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

using WindowScreenshots = ViewerFixture;

TEST_F(WindowScreenshots, DISABLED_PresetsAndShortcutsOnTheSampleCt)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    const SeriesPtr ct = installSampleCt();
    ASSERT_TRUE(ct);
    auto view = open(ct->seriesId(), 19);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto grab = [&] {
        QTest::qWait(150);
        return view->grab().toImage();
    };

    // The preset menu, open over the viewer (a menu is a window of its own: painted in).
    view->presetButton()->click();
    QMenu *menu = view->presetMenu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QImage shot = grab();
    {
        QPainter p(&shot);
        p.drawPixmap(view->mapFromGlobal(menu->pos()), menu->grab());
    }
    ASSERT_TRUE(shot.save(dir + "/stack-viewer-preset-menu.png"));
    QAction *lung = nullptr;
    for (QAction *a : menu->actions())
        if (a->text().contains("Lung"))
            lung = a;
    menu->hide();
    ASSERT_TRUE(lung);
    lung->trigger();
    ASSERT_TRUE(grab().save(dir + "/stack-viewer-lung-preset.png"));

    view->shortcutsButton()->click();
    ASSERT_TRUE(view->shortcutsShown());
    ASSERT_TRUE(grab().save(dir + "/stack-viewer-shortcuts.png"));
}

}
