// A bar of buttons at any width: words where there is room, icons alone where there is not,
// the rest in its More menu; no button lost, none cut.
#include "LayoutCheck.h"
#include "viewer/AdaptiveBar.h"

#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

struct Bar {
    AdaptiveBar bar;
    QList<QPushButton *> buttons;

    Bar()
    {
        bar.setStyleSheet("QPushButton { padding: 4px 12px; }");
        const struct {
            const char *words;
            AdaptiveBar::Side side;
            int priority;
            const char *icon;
        } items[] = {
            {"Rotate Left", AdaptiveBar::Side::Leading, 60, "glyph-rotate-left.png"},
            {"Rotate Right", AdaptiveBar::Side::Leading, 60, "glyph-rotate-right.png"},
            {"Invert", AdaptiveBar::Side::Leading, 50, "glyph-invert.png"},
            {"Export", AdaptiveBar::Side::Leading, 30, "glyph-export.png"},
            {"Previous", AdaptiveBar::Side::Trailing, 100, "glyph-previous.png"},
            {"Next", AdaptiveBar::Side::Trailing, 100, "glyph-next.png"},
            {"Auto 5 fps", AdaptiveBar::Side::Trailing, 40, ""}, // words only, like the rate
        };
        for (const auto &item : items) {
            auto *b = new QPushButton(item.words);
            b->setObjectName(item.words);
            b->setAccessibleName(item.words);
            bar.addButton(b, item.side, item.priority, item.icon);
            buttons << b;
        }
    }
    void setWidth(int width)
    {
        bar.resize(width, 44);
        QCoreApplication::processEvents();
    }
};

}

TEST(AdaptiveBarTest, WordsThenIconsThenTheMoreMenuAsTheBarNarrows)
{
    Bar b;
    b.bar.show();
    const struct {
        int width;
        AdaptiveBar::Mode mode;
        bool more;
    } rows[] = {
        {1400, AdaptiveBar::Mode::Text, false},
        {520, AdaptiveBar::Mode::Icons, false},
        {300, AdaptiveBar::Mode::Icons, true},
        {140, AdaptiveBar::Mode::Icons, true},
        {1400, AdaptiveBar::Mode::Text, false}, // and back
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.width);
        b.setWidth(row.width);
        EXPECT_EQ(b.bar.mode(), row.mode);
        EXPECT_EQ(b.bar.moreButton()->isVisible(), row.more);
        EXPECT_EQ(!b.bar.overflow().isEmpty(), row.more);
        lumora::test::expectGoodLayout(&b.bar);
        for (QPushButton *button : b.buttons) {
            // On the bar or in the menu, never both, never neither; named and explained either way.
            EXPECT_NE(button->isVisible(), b.bar.overflow().contains(button)) << button->objectName().toStdString();
            EXPECT_FALSE(button->toolTip().isEmpty());
            EXPECT_EQ(b.bar.words(button), button->objectName());
            if (row.mode == AdaptiveBar::Mode::Text)
                EXPECT_EQ(button->text(), button->objectName());
        }
        // The words-only button keeps its words whatever the mode.
        EXPECT_EQ(b.buttons.last()->text(), "Auto 5 fps");
    }
    // The lowest priority leaves first, stepping stays longest.
    b.setWidth(300);
    ASSERT_FALSE(b.bar.overflow().isEmpty());
    EXPECT_TRUE(b.bar.overflow().contains(b.buttons[3])) << "Export";
    EXPECT_FALSE(b.bar.overflow().contains(b.buttons[4]));
    EXPECT_FALSE(b.bar.overflow().contains(b.buttons[5]));
}

TEST(AdaptiveBarTest, TheMoreMenuActsForTheButtonsItHolds)
{
    Bar b;
    b.bar.show();
    b.setWidth(140);
    const QList<QAbstractButton *> held = b.bar.overflow();
    ASSERT_FALSE(held.isEmpty());
    emit b.bar.moreMenu()->aboutToShow();
    const QList<QAction *> actions = b.bar.moreMenu()->actions();
    ASSERT_EQ(actions.size(), held.size());
    QSignalSpy clicked(held.first(), &QAbstractButton::clicked);
    EXPECT_EQ(actions.first()->text(), b.bar.words(held.first()));
    actions.first()->trigger();
    EXPECT_EQ(clicked.count(), 1);
    // A disabled tool is disabled in the menu too.
    held.last()->setEnabled(false);
    emit b.bar.moreMenu()->aboutToShow();
    EXPECT_FALSE(b.bar.moreMenu()->actions().last()->isEnabled());
}

TEST(AdaptiveBarTest, AButtonLeftOutIsNeitherShownNorInTheMenuAndNewWordsTakeRoom)
{
    Bar b;
    b.bar.show();
    b.setWidth(1400);
    b.bar.setButtonShown(b.buttons[0], false);
    EXPECT_FALSE(b.buttons[0]->isVisible());
    b.setWidth(140);
    EXPECT_FALSE(b.bar.overflow().contains(b.buttons[0]));
    b.bar.setButtonShown(b.buttons[0], true);
    b.setWidth(1400);
    EXPECT_TRUE(b.buttons[0]->isVisible());
    // Longer words on a words-only button: the bar places it anew, uncut.
    b.buttons.last()->setText("Auto 120 fps and more");
    QCoreApplication::processEvents();
    lumora::test::expectGoodLayout(&b.bar);
    EXPECT_LE(b.buttons.last()->geometry().right(), b.bar.width());
}

// The layout checker itself: it finds what it is meant to find.
TEST(LayoutChecker, FindsOutsideOverlappingAndCutChildren)
{
    QWidget root;
    root.resize(200, 100);
    auto *outside = new QPushButton("Out", &root);
    outside->setObjectName("Out");
    outside->setGeometry(150, 10, 80, 30);
    auto *a = new QPushButton("A", &root);
    a->setGeometry(0, 50, 60, 30);
    auto *b = new QPushButton("B", &root);
    b->setGeometry(40, 50, 60, 30);
    auto *cut = new QPushButton("A very long caption", &root);
    cut->setObjectName("cut");
    cut->setGeometry(110, 60, 30, 30);
    root.show();
    const QStringList found = lumora::test::layoutFaults(&root);
    EXPECT_EQ(found.filter("Out").size(), 1) << found.join('\n').toStdString();
    EXPECT_EQ(found.filter("overlaps").size(), 1) << found.join('\n').toStdString();
    EXPECT_EQ(found.filter("A very long caption").size(), 1) << found.join('\n').toStdString();
    // An overlay may float over its siblings.
    b->setProperty("lumoraOverlay", true);
    EXPECT_TRUE(lumora::test::layoutFaults(&root).filter("overlaps").isEmpty());
}
