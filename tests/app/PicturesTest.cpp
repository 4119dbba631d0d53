/*
 * Checks the picture table from four sides: every name the panels use is in the resources and has
 * visible pixels; a label or button remembers the name it was given; each table picture has a
 * double-size twin that matches it when scaled back down; and on a screen of ratio 2 the twins are
 * used at the table's size in points. All but the last expect device pixel ratio 1. The last skips
 * itself unless the test runs under a scale factor of 2.
 */
#include "platform/Pictures.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace lumora;

// Every picture the panels name must be compiled in.
TEST(Pictures, EveryNamedPictureIsInTheResources)
{
    const char *names[] = {
        "Button-Pause.png", "Button-Play.png", "Icon-SourceType-Add.png", "Icon-SourceType-All.png",
        "Icon-SourceType-Local.png", "Icon-SourceType-Vantiro.png", "background-left-record-cell-selected.png",
        "background-left-record-cell.png", "button-bottom-bar-cancel-click.png", "button-bottom-bar-cancel.png",
        "button-bottom-bar-edit-click.png", "button-bottom-bar-edit.png", "button-bottom-bar-orderby-icon-date-asc.png",
        "button-bottom-bar-orderby-icon-date-desc.png", "button-bottom-bar-orderby-icon-patient-asc.png",
        "button-bottom-bar-orderby-icon-patient-desc.png", "button-dialog-update-click.png", "button-dialog-update.png",
        "button-download-manager-pause-click.png", "button-download-manager-pause.png",
        "button-download-manager-resume-click.png", "button-download-manager-resume.png",
        "button-modal-orderby-date-asc.png", "button-modal-orderby-date-desc.png", "button-modal-orderby-patient-asc.png",
        "button-modal-orderby-patient-desc.png", "button-series-cell-download-complete.png",
        "button-series-cell-download-inprogress.png", "button-series-cell-download-paused.png",
        "button-series-cell-download.png", "button-top-bar-filters-click.png", "button-top-bar-filters-set-click.png",
        "button-top-bar-filters-set.png", "button-top-bar-filters.png", "dialog-account-demorequest-complete.png",
        "dialog-authentication-failed-demoaccount.png", "dialog-authentication-failed.png", "dialog-delete-account.png",
        "dialog-delete-all-data.png", "dialog-demo-error.png", "dialog-demo-sample-data.png", "dialog-demo-single.png",
        "dialog-failed-connect-lumora.png", "dialog-freeing-up-space.png", "dialog-invalid-response.png",
        "dialog-no-free-space.png", "dialog-no-internet.png", "dialog-no-records-found.png", "dialog-resume-downloads.png",
        "dialog-series-downloading.png", "record-cell-indicator-local.png", "record-cell-indicator-online.png",
        "record-cell-indicator-partial.png", "scrollbar-online.png", "scrollbar-partial.png",
    };
    // Keeps the list at 55 names, so a name dropped by mistake fails here. Pictures::names() is
    // later required to list at least this many.
    ASSERT_EQ(std::size(names), 55u);
    for (const char *name : names) {
        EXPECT_TRUE(Pictures::exists(name)) << name;
        // A name that exists but fails to load still shows up here, as a null pixmap.
        const QPixmap pm = Pictures::pixmap(name);
        EXPECT_FALSE(pm.isNull()) << name;
        // Drawn, not blank: some pixel is not transparent.
        const QImage img = pm.toImage();
        // Samples every second pixel in each direction and stops at the first one with non-zero
        // alpha. A picture that is fully transparent at the sampled points counts as blank.
        bool drawn = false;
        for (int y = 0; y < img.height() && !drawn; y += 2)
            for (int x = 0; x < img.width() && !drawn; x += 2)
                drawn = qAlpha(img.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << name;
    }
}

TEST(Pictures, WidgetsKeepTheNameTheyShow)
{
    QLabel label;
    Pictures::show(&label, "dialog-no-internet.png");
    // A label's name is read back through Pictures::pictureName. A button's name is read back from
    // its "pictureName" property, and its second picture is only reachable through the style
    // sheet's ":/pictures/" path.
    EXPECT_EQ(Pictures::pictureName(&label), "dialog-no-internet.png");
    EXPECT_EQ(label.pixmap().size(), Pictures::pixmap("dialog-no-internet.png").size());

    QPushButton button;
    Pictures::show(&button, "button-bottom-bar-edit.png", "button-bottom-bar-edit-click.png");
    EXPECT_EQ(button.property("pictureName").toString(), "button-bottom-bar-edit.png");
    EXPECT_TRUE(button.styleSheet().contains(":/pictures/button-bottom-bar-edit-click.png"));

    EXPECT_FALSE(Pictures::exists("no-such-picture.png"));
    // An unknown name gives false and a null pixmap rather than failing the test run.
    EXPECT_TRUE(Pictures::pixmap("no-such-picture.png").isNull());
}

// Every picture is also drawn at twice its size, the same picture, for screens of device
// pixel ratio 2; a screen of ratio 1 keeps the table's size.
TEST(Pictures, EachIsAlsoDrawnAtTwiceItsSize)
{
    const QStringList names = Pictures::names();
    ASSERT_GE(names.size(), 55);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // names() must list only the base names; the double-size variants are reached through
        // doubleSizeName.
        EXPECT_FALSE(name.contains("@2x")) << "names() lists the table's pictures";
        const QImage one = QImage(Pictures::path(name)).convertToFormat(QImage::Format_ARGB32);
        // doubleSizeName gives the "@2x" name, as the style-sheet checks in the ratio-2 test show
        // for buttons.
        const QImage two = QImage(Pictures::path(Pictures::doubleSizeName(name))).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(two.isNull());
        ASSERT_EQ(two.size(), one.size() * 2);
        // Brought back to the table's size it is the same picture, give or take the edges.
        const QImage back = two.scaled(one.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        qint64 difference = 0;
        for (int y = 0; y < one.height(); ++y)
            for (int x = 0; x < one.width(); ++x)
                difference += qAbs(qGray(one.pixel(x, y)) - qGray(back.pixel(x, y))) + qAbs(qAlpha(one.pixel(x, y)) - qAlpha(back.pixel(x, y)));
        // Sums the gray and alpha differences over all pixels and divides by the pixel count. For
        // example, a 100x100 picture passes while the total stays under 120000.
        EXPECT_LT(double(difference) / (one.width() * one.height()), 12.0);
    }
    // The rest of the test depends on this process running at ratio 1. Under a scale factor of 2
    // it would fail here rather than report wrong paths.
    ASSERT_EQ(qGuiApp->devicePixelRatio(), 1.0);
    EXPECT_EQ(Pictures::pathForScreen("dialog-no-internet.png"), Pictures::path("dialog-no-internet.png"));
    EXPECT_EQ(Pictures::pixmap("dialog-no-internet.png").devicePixelRatio(), 1.0);
}

// At device pixel ratio 2 (ctest runs this as Pictures.SharpAtScale2, with QT_SCALE_FACTOR=2)
// labels and buttons show the double-size pictures at the table's size in points.
TEST(Pictures, AtRatioTwoTheDoubleSizeOnesShow)
{
    // Reaching ratio 2 needs the environment set before the application starts, so a plain run
    // only skips this test.
    if (qGuiApp->devicePixelRatio() < 2.0)
        GTEST_SKIP() << "needs device pixel ratio 2: run as the ctest Pictures.SharpAtScale2";
    const QPixmap pm = Pictures::pixmap("dialog-no-internet.png");
    EXPECT_EQ(pm.devicePixelRatio(), 2.0);
    // At ratio 2 the pixmap holds twice the pixels of the 480x250 size it shows in points.
    EXPECT_EQ(pm.size(), QSize(960, 500));
    EXPECT_EQ(pm.deviceIndependentSize().toSize(), QSize(480, 250));

    QLabel label;
    Pictures::show(&label, "dialog-no-internet.png");
    // The label is sized to the picture's points, not its pixels.
    EXPECT_EQ(label.size(), QSize(480, 250));
    EXPECT_EQ(label.pixmap().devicePixelRatio(), 2.0);
    QPushButton button;
    Pictures::show(&button, "button-download-manager-pause.png", "button-download-manager-pause-click.png");
    EXPECT_EQ(button.size(), QSize(110, 36));
    // For buttons, both pictures in the style sheet switch to their "@2x" names, while the stored
    // name stays the base one.
    EXPECT_TRUE(button.styleSheet().contains(":/pictures/button-download-manager-pause@2x.png"));
    EXPECT_TRUE(button.styleSheet().contains(":/pictures/button-download-manager-pause-click@2x.png"));
    EXPECT_EQ(Pictures::pictureName(&button), "button-download-manager-pause.png");
}
