#include "platform/Popover.h"
#include "platform/RecordButton.h"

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

TEST(RecordButton, CarriesRecordIdAndTagAsProperties)
{
    RecordButton b;
    b.setSRecordId("1.2.840.5");
    b.setTag(7);
    EXPECT_EQ(b.property("sRecordId").toString(), "1.2.840.5");
    EXPECT_EQ(b.property("tag").toInt(), 7);
}
