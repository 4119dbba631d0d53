#include "platform/Popover.h"
#include "platform/RecordButton.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;

TEST(Popover, OpensUnderItsAnchorInsideTheWindowAndClosesOnATapOutside)
{
    QWidget window;
    window.resize(768, 1004);
    auto *anchor = new QWidget(&window);
    anchor->setGeometry(700, 100, 40, 30);  // near the right edge
    auto *outside = new QWidget(&window);
    outside->setGeometry(0, 600, 100, 100);
    window.show();

    auto *content = new QLabel("document");
    Popover popover(content, QSize(300, 200));
    QSignalSpy dismissed(&popover, &Popover::dismissed);
    popover.presentFrom(anchor);
    ASSERT_TRUE(popover.isVisible());
    EXPECT_EQ(popover.size(), QSize(300, 200));
    EXPECT_EQ(popover.anchor(), anchor);
    EXPECT_GE(popover.y(), anchor->geometry().bottom()) << "below the anchor";
    EXPECT_LE(popover.geometry().right(), window.width()) << "kept inside the window";

    QTest::mouseClick(content, Qt::LeftButton);
    EXPECT_TRUE(popover.isVisible()) << "a tap inside keeps it";
    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(dismissed.count(), 1);
}

TEST(Popover, OpensAboveAnAnchorAtTheBottom)
{
    QWidget window;
    window.resize(768, 1004);
    auto *anchor = new QWidget(&window);
    anchor->setGeometry(100, 960, 40, 30);
    window.show();
    Popover popover(new QLabel("x"), QSize(200, 300));
    popover.presentFrom(anchor);
    EXPECT_LE(popover.geometry().bottom(), anchor->geometry().top());
}

// Content larger than the size asked for grows the popover instead of being cut; it stays
// centred under its anchor and inside the window, and follows the anchor when the window is
// resized.
TEST(Popover, GrowsToItsContentAndFollowsTheWindow)
{
    QWidget window;
    window.resize(768, 1004);
    auto *anchor = new QWidget(&window);
    anchor->setGeometry(300, 100, 40, 30);
    window.show();
    auto *content = new QLabel("A line of text much wider than the forty points asked for");
    content->setMinimumHeight(60);
    Popover popover(content, QSize(40, 21));
    popover.presentFrom(anchor);
    EXPECT_GE(content->width(), content->sizeHint().width()) << "the text is not cut";
    EXPECT_GE(content->height(), 60);
    EXPECT_LE(qAbs(popover.geometry().center().x() - anchor->geometry().center().x()), 1) << "centred under it";

    window.resize(1920, 1080);
    anchor->move(1500, 100);
    window.resize(1920, 1081);   // the window's resize places it again
    EXPECT_LE(qAbs(popover.geometry().center().x() - anchor->geometry().center().x()), 1);
    EXPECT_GE(popover.y(), anchor->geometry().bottom());

    window.resize(320, 600);   // narrower than the content: kept inside the window
    EXPECT_GE(popover.x(), 0);
    EXPECT_LE(popover.geometry().right(), window.width());
}

TEST(RecordButton, CarriesRecordIdAndTagAsProperties)
{
    RecordButton b;
    b.setSRecordId("1.2.840.5");
    b.setTag(7);
    EXPECT_EQ(b.property("sRecordId").toString(), "1.2.840.5");
    EXPECT_EQ(b.property("tag").toInt(), 7);
}

// Patient names come in every script: a font for Chinese, Japanese and Korean is installed
// (fonts-noto-cjk), so a Korean name draws as letters, not boxes.
TEST(Fonts, NamesInEveryScriptHaveAFont)
{
    for (QFontDatabase::WritingSystem script :
         {QFontDatabase::Korean, QFontDatabase::SimplifiedChinese, QFontDatabase::Japanese, QFontDatabase::Cyrillic,
          QFontDatabase::Greek, QFontDatabase::Arabic, QFontDatabase::Hebrew})
        EXPECT_FALSE(QFontDatabase::families(script).isEmpty()) << QFontDatabase::writingSystemName(script).toStdString();
    const QString name = QString::fromUtf8("\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98");   // Kim Cheol-su
    bool drawn = false;
    for (const QString &family : QFontDatabase::families(QFontDatabase::Korean))
        drawn = drawn || QFontMetrics(QFont(family)).inFontUcs4(name.toUcs4().first());
    EXPECT_TRUE(drawn);
}
