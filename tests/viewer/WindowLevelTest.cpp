// Window/level on the stack viewer: the window on modality values, the presets, the file's
// own windows, the window mode's drag, and how the window meets slices, invert and colour.
#include "Accessibility.h"
#include "DicomFixtures.h"
#include "ViewerFixture.h"
#include "dicom/iiDcmSlice.h"
#include "platform/Pictures.h"
#include "store/RecordFiles.h"
#include "viewer/CanvasCore.h"
#include "viewer/TapDetectingImageView.h"
#include "viewer/VantiroScrollView.h"
#include "viewer/WindowLevel.h"
#include "viewer/WindowTool.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <cmath>

using namespace lumora;
using namespace lumora::test;

namespace {

// The CT slice is 256 pixels wide and 64 tall; the turned-slice test expects these swapped.
constexpr int kWidth = 256;
constexpr int kHeight = 64;

// Values (HU) the synthetic CT carries in its first row, one per pixel; the rest of the
// picture holds the widest values so that the slice's range is wide.
struct CtSlice {
    // At most kWidth values fit in row 0; they replace the background pixels from the left.
    std::vector<int> hu;
    QString photometric = QStringLiteral("MONOCHROME2");
    QString centers;
    QString widths;
    QString explanations;
};

// Builds a slice with neither file windows nor explanations.
CtSlice ct(std::vector<int> hu, const QString &photometric = QStringLiteral("MONOCHROME2"))
{
    CtSlice slice;
    slice.hu = std::move(hu);
    slice.photometric = photometric;
    return slice;
}

class WindowLevelTest : public ViewerFixture {
public:
    // A CT of 256 x 64 signed pixels with RescaleIntercept -1024: row 0 holds `hu` from the
    // left, every other pixel alternates between -2000 and 3000 HU.
    QString writeCt(const QString &path, const CtSlice &slice)
    {
        std::vector<uint16_t> px(size_t(kWidth) * kHeight);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint16_t(int16_t((i % 2 ? 3000 : -2000) + 1024));
        for (size_t i = 0; i < slice.hu.size(); ++i)
            px[i] = uint16_t(int16_t(slice.hu[i] + 1024));
        dicomtest::TestFile file;
        file.str(0x0008, 0x0060, QStringLiteral("CT"))
            .str(0x0028, 0x1052, QStringLiteral("-1024"))
            .str(0x0028, 0x1053, QStringLiteral("1"));
        // Window values and explanations are written only when the slice has them, so a slice with
        // none has no file windows.
        if (!slice.centers.isEmpty())
            file.str(0x0028, 0x1050, slice.centers).str(0x0028, 0x1051, slice.widths);
        if (!slice.explanations.isEmpty())
            file.str(0x0028, 0x1055, slice.explanations);
        file.mono(kHeight, kWidth, px, 1, true, slice.photometric);
        return file.save(path);
    }

    // A complete series of these slices, opened on slice 1 and shown.
    std::unique_ptr<StackView> openCt(const std::vector<CtSlice> &slices)
    {
        auto series = store->insertNew<Series>();
        // Each call gets a new id (ct-1, ct-2, ...), so tests that open a CT per table row never
        // reuse a series.
        const QString id = QStringLiteral("ct-%1").arg(++m_opened);
        series->setSeriesId(id);
        series->setModality(QStringLiteral("CT"));
        series->setNumSeriesRelatedInstance(QString::number(slices.size()));
        series->setOwner(study);
        RecordFiles::createRecordFolder(study->studyId());
        for (size_t n = 1; n <= slices.size(); ++n) {
            // Slices are numbered from 1, matching the instance ids and imagePath numbers that the
            // viewer looks up.
            EXPECT_FALSE(writeCt(slicePath(series, int(n)), slices[n - 1]).isEmpty());
            auto instance = store->insertNew<Instance>();
            instance->setInstanceId(int(n));
            instance->setFilePath(RecordFiles::imagePath(study->studyId(), series->seriesId(), int(n)));
            series->addInstancesObject(instance);
        }
        series->setDownloadComplete(true);
        EXPECT_TRUE(store->save());
        auto view = open(id);
        view->show();
        return view;
    }

    // The untransformed 8-bit picture's value at pixel x of row 0.
    static int shown(const StackView &view, int x) { return qGray(view.scrollView()->image().pixel(x, 0)); }
    // The picture on screen (turned, mirrored, negative) at pixel x of row 0, untransformed.
    static int onScreen(const StackView &view, int x) { return qGray(view.scrollView()->imageView()->image().pixel(x, 0)); }

    static QAction *menuEntry(StackView &view, const QString &name)
    {
        // The menu is shown so that its entries are current, then hidden again. The name is the
        // text between the first double space and the tab, so "2  BRAIN\tW 80 L 40" matches
        // "BRAIN". The last match wins, and null means no entry.
        view.presetButton()->click();
        QAction *found = nullptr;
        for (QAction *a : view.presetMenu()->actions())
            if (!a->isSeparator() && a->text().section(QLatin1Char('\t'), 0, 0).section(QStringLiteral("  "), 1) == name)
                found = a;
        view.presetMenu()->hide();
        return found;
    }

private:
    int m_opened = 0;
};

// ---------------------------------------------------------------- the arithmetic

TEST(WindowArithmetic, FileWindowsReadEveryPairWithItsExplanation)
{
    // Each row gives the header strings and the windows expected in order; a missing explanation
    // becomes "File window N", with N counting from 1.
    struct Row {
        const char *why;
        QString centers, widths, explanations;
        std::vector<std::tuple<QString, double, double>> expected;   // name, center, width
    } rows[] = {
        {"one window, no explanation", "40", "400", "", {{"File window 1", 40, 400}}},
        {"two windows, two explanations", "40\\300", "80\\1500", "BRAIN\\BONE", {{"BRAIN", 40, 80}, {"BONE", 300, 1500}}},
        {"fewer explanations than windows", "40\\300", "80\\1500", "BRAIN", {{"BRAIN", 40, 80}, {"File window 2", 300, 1500}}},
        {"a centre without a width is left out", "40\\300", "80", "", {{"File window 1", 40, 80}}},
        {"width below 1 is no window", "40", "0", "", {}},
        {"numbers that do not read", "abc", "400", "", {}},
        {"padding around values", " -600 ", " 1500 ", " LUNG ", {{"LUNG", -600, 1500}}},
        {"fractions", "-35.5", "99.25", "", {{"File window 1", -35.5, 99.25}}},
        {"no window at all", "", "", "", {}},
    };
    for (const Row &row : rows) {
        QVariantMap header;
        header.insert("WindowCenter", row.centers);
        header.insert("WindowWidth", row.widths);
        // An empty explanation is left out of the header rather than inserted as an empty value.
        if (!row.explanations.isEmpty())
            header.insert("WindowCenterWidthExplanation", row.explanations);
        const std::vector<windowlevel::Choice> got = windowlevel::fileWindows(header);
        ASSERT_EQ(got.size(), row.expected.size()) << row.why;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, std::get<0>(row.expected[i])) << row.why;
            ASSERT_TRUE(got[i].window) << row.why;
            EXPECT_EQ(got[i].window->center, std::get<1>(row.expected[i])) << row.why;
            EXPECT_EQ(got[i].window->width, std::get<2>(row.expected[i])) << row.why;
            EXPECT_TRUE(got[i].fromFile) << row.why;
        }
    }
}

TEST(WindowArithmetic, CtPresetsOnlyForCt)
{
    // Every modality gets "Min-max" with no window, then the file's window. Only CT adds the eight
    // presets: 2 + 8 = 10 entries.
    for (const char *modality : {"CT", "MR", ""}) {
        QVariantMap header{{"Modality", modality}, {"WindowCenter", "40"}, {"WindowWidth", "400"}};
        const std::vector<windowlevel::Choice> menu = windowlevel::choices(header);
        ASSERT_GE(menu.size(), 2u);
        EXPECT_EQ(menu[0].name, "Min-max");
        EXPECT_FALSE(menu[0].window);
        EXPECT_EQ(menu[1].name, "File window 1");
        EXPECT_EQ(menu.size(), QByteArray(modality) == "CT" ? 10u : 2u) << modality;
    }
}

TEST(WindowArithmetic, CornerText)
{
    // 12.25 prints as "12.3", whole numbers have no decimals, and -0.04 rounds to "0" rather than
    // "-0".
    const struct {
        Window window;
        const char *text;
    } rows[] = {
        {{40, 400}, "W 400 L 40"},
        {{-600, 1500}, "W 1500 L -600"},
        {{12.25, 3.5}, "W 3.5 L 12.3"},   // one decimal where it matters
        {{-0.04, 1}, "W 1 L 0"},          // no "-0"
    };
    for (const auto &row : rows)
        EXPECT_EQ(windowlevel::text(row.window), row.text);
}

TEST(WindowArithmetic, SpanningWindowMatchesTheMinMaxPicture)
{
    // The window a drag starts from under min-max must show what min-max shows: every
    // sample within one grey level of the 8-bit min-max picture.
    const windowlevel::SampleRange range{-1024, 3071, false};
    windowlevel::Lut lut;
    windowlevel::fillLut(lut, windowlevel::spanning(range.low, range.high), range);
    int worst = 0;
    for (int s = 0; s < 65536; ++s)
        worst = std::max(worst, std::abs(int(lut[size_t(s)]) - int((s * 255 + 32767) / 65535)));
    EXPECT_LE(worst, 1);
}

// ---------------------------------------------------------------- on the canvas

TEST_F(WindowLevelTest, WindowMapsHounsfieldValuesThroughDicomsLinearFunction)
{
    // Values follow DICOM's linear function. With c 40, w 400, x = 0: ((0 - 39.5) / 399 + 0.5) *
    // 255 = 102.3, shown as 102. Everything at or below -160 is 0 and everything above 239 is 255.
    const struct {
        Window window;
        int hu;
        int expected;
        const char *photometric;
    } rows[] = {
        {{40, 400}, -160, 0, "MONOCHROME2"},    // lower edge: black
        {{40, 400}, 240, 255, "MONOCHROME2"},   // upper edge: white
        {{40, 400}, -159, 1, "MONOCHROME2"},    // just inside
        {{40, 400}, 0, 102, "MONOCHROME2"},
        {{40, 400}, 40, 128, "MONOCHROME2"},
        {{40, 400}, 100, 166, "MONOCHROME2"},
        {{40, 400}, -1000, 0, "MONOCHROME2"},
        {{40, 400}, 1000, 255, "MONOCHROME2"},
        {{-600, 1500}, -1350, 0, "MONOCHROME2"},
        {{-600, 1500}, -1000, 60, "MONOCHROME2"},
        {{-600, 1500}, 150, 255, "MONOCHROME2"},
        {{40, 80}, 60, 194, "MONOCHROME2"},
        // MONOCHROME1 shows low values light: the window's black end is white.
        {{40, 400}, -160, 255, "MONOCHROME1"},
        {{40, 400}, 240, 0, "MONOCHROME1"},
        {{40, 400}, 0, 153, "MONOCHROME1"},
    };
    for (const auto &row : rows) {
        // One fresh single-pixel series per row, with the window chosen directly on the tool
        // rather than through the menu.
        auto view = openCt({ct({row.hu}, row.photometric)});
        view->windowTool()->choose({"test", row.window});
        EXPECT_EQ(shown(*view, 0), row.expected) << windowlevel::text(row.window).toStdString() << " at " << row.hu
                                                 << " HU " << row.photometric;
    }
}

TEST_F(WindowLevelTest, EachCtPresetHasItsNumbersAndShowsThem)
{
    const struct {
        const char *name;
        double width, level;
    } presets[] = {
        {"Brain", 80, 40},     {"Subdural", 215, 75},    {"Stroke", 40, 40}, {"Soft tissue", 400, 40},
        {"Lung", 1500, -600},  {"Mediastinum", 350, 50}, {"Liver", 150, 90}, {"Bone", 2500, 480},
    };
    // Per preset: the value at the window's lower edge, its level and its upper edge.
    std::vector<int> hu;
    for (const auto &p : presets)
        hu.insert(hu.end(), {int(std::floor(p.level - p.width / 2)), int(p.level), int(std::ceil(p.level + p.width / 2))});
    auto view = openCt({ct(hu)});
    int column = 0;
    for (const auto &p : presets) {
        QAction *entry = menuEntry(*view, p.name);
        ASSERT_TRUE(entry) << p.name;
        const QString numbers = QStringLiteral("W %1 L %2").arg(p.width).arg(p.level);
        // The menu text after the tab and the corner label must both read "W <width> L <level>".
        EXPECT_EQ(entry->text().section(QLatin1Char('\t'), 1), numbers) << p.name;
        entry->trigger();
        EXPECT_EQ(view->windowLabel()->text(), numbers);
        EXPECT_EQ(shown(*view, column), 0) << p.name;
        EXPECT_NEAR(shown(*view, column + 1), 128, 3) << p.name;
        EXPECT_EQ(shown(*view, column + 2), 255) << p.name;
        // Reopening the menu shows the triggered preset as the checked entry.
        EXPECT_TRUE(menuEntry(*view, p.name)->isChecked()) << p.name;
        column += 3;
    }
}

TEST_F(WindowLevelTest, FileWindowsAreListedWithTheirExplanationAndPickedByNumber)
{
    auto view = openCt({[] {
        CtSlice slice = ct({-160, 240});
        slice.centers = "40\\300";
        slice.widths = "80\\1500";
        slice.explanations = "BRAIN\\BONE";
        return slice;
    }()});
    view->presetButton()->click();
    QStringList entries;
    for (QAction *a : view->presetMenu()->actions())
        if (!a->isSeparator())
            entries << a->text();
    view->presetMenu()->hide();
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries[0], "1  Min-max");
    EXPECT_EQ(entries[1], "2  BRAIN\tW 80 L 40");
    EXPECT_EQ(entries[2], "3  BONE\tW 1500 L 300");
    // Eleven entries in total: min-max, the two file windows and the eight CT presets.
    EXPECT_EQ(entries.size(), 2 + 1 + 8);   // the CT presets follow

    // Digit keys pick the numbered menu entry, so 3 is BONE.
    QTest::keyClick(view.get(), Qt::Key_3);
    EXPECT_EQ(view->windowTool()->choiceName(), "BONE");
    EXPECT_EQ(view->windowLabel()->text(), "W 1500 L 300");
    EXPECT_EQ(shown(*view, 0), 49);    // -160 HU: ((-160 - 299.5) / 1499 + 0.5) x 255
}

TEST_F(WindowLevelTest, MinMaxIsTheDefaultAndComesBackByteForByte)
{
    auto view = openCt({ct({-160, 0, 240})});
    const QImage before = view->scrollView()->image();
    // Min-max is the default, and its picture equals the slice's own 8-bit rendering.
    EXPECT_EQ(before, canvas::eightBit(*view->scrollView()->slice()->sliceAsCGImageRef(true)));
    EXPECT_EQ(view->windowTool()->choiceName(), "Min-max");
    // Width 5001 and level 500.5 put the lower edge at 500.5 - 0.5 - 2500 = -2000 and the upper
    // edge at 3000, exactly the slice's extremes.
    EXPECT_EQ(view->windowLabel()->text(), "W 5001 L 500.5");   // the slice's span: -2000 .. 3000

    QTest::keyClick(view.get(), Qt::Key_5);   // a CT preset
    EXPECT_NE(view->scrollView()->image(), before);
    QTest::keyClick(view.get(), Qt::Key_1);
    // Going back to min-max clears the window, and the picture returns to the default bytes
    // exactly.
    EXPECT_FALSE(view->scrollView()->window());
    EXPECT_EQ(view->scrollView()->image(), before);
    EXPECT_EQ(view->windowLabel()->text(), "W 5001 L 500.5");
}

TEST_F(WindowLevelTest, TheWindowHoldsOnTheNextSliceAndANewSeriesStartsAtMinMax)
{
    // Slice 2 is laid out in reverse, so under soft tissue its pixels 0, 1 and 2 show 255, 0 and
    // 128.
    auto view = openCt({ct({-160, 240}), ct({240, -160, 40})});
    menuEntry(*view, "Soft tissue")->trigger();
    view->onNext();
    ASSERT_EQ(view->index(), 1);
    EXPECT_EQ(view->windowLabel()->text(), "W 400 L 40");
    EXPECT_EQ(shown(*view, 0), 255);
    EXPECT_EQ(shown(*view, 1), 0);
    EXPECT_EQ(shown(*view, 2), 128);
    // Home returns to slice 1, still windowed: -160 HU shows black.
    QTest::keyClick(view.get(), Qt::Key_Home);
    EXPECT_EQ(shown(*view, 0), 0);

    // A new appearance is treated as a new series, so the window is reset to min-max.
    view->viewWillAppear();
    EXPECT_FALSE(view->scrollView()->window());
    EXPECT_EQ(view->windowTool()->choiceName(), "Min-max");
}

TEST_F(WindowLevelTest, InvertAppliesAfterTheWindowInEitherOrder)
{
    // Both orders must give the same result, because invert is applied to the windowed picture.
    for (bool invertFirst : {false, true}) {
        auto view = openCt({ct({-160, 0, 240})});
        if (invertFirst)
            view->onInvert();
        menuEntry(*view, "Soft tissue")->trigger();
        if (!invertFirst)
            view->onInvert();
        EXPECT_EQ(onScreen(*view, 0), 255) << invertFirst;
        // The 102 from 0 HU under soft tissue, inverted.
        EXPECT_EQ(onScreen(*view, 1), 255 - 102) << invertFirst;
        EXPECT_EQ(onScreen(*view, 2), 0) << invertFirst;
        // The untransformed picture stays the windowed one.
        EXPECT_EQ(shown(*view, 0), 0) << invertFirst;
    }
}

TEST_F(WindowLevelTest, ATurnedAndMirroredSliceKeepsItsWindowOnAChange)
{
    auto view = openCt({ct({-160, 0, 240})});
    view->onRotateRight();
    view->onFlip();
    menuEntry(*view, "Soft tissue")->trigger();
    // The windowed picture, turned 90 degrees and mirrored, must be what the image view shows; the
    // turn swaps the size to 64 x 256.
    const QImage expected = canvas::transformedPicture(view->scrollView()->image(), 90, true, false);
    EXPECT_EQ(view->scrollView()->imageView()->image(), expected);
    EXPECT_EQ(view->scrollView()->imageView()->pictureSize(), QSize(kHeight, kWidth));
}

TEST_F(WindowLevelTest, ColourSlicesIgnoreTheWindow)
{
    // Colour bytes are i * 7 wrapped to 8 bits.
    std::vector<uint8_t> rgb(size_t(16) * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7);
    // makeSeries(1, 0) gives "series-1" with no slices; the colour file and its instance are then
    // added by hand, and the series is marked complete.
    makeSeries(1, 0);
    const SeriesPtr series = store->series().front();
    RecordFiles::createRecordFolder(study->studyId());
    dicomtest::TestFile file;
    file.str(0x0008, 0x0060, "US").rgb(16, 16, rgb).save(slicePath(series, 1));
    auto instance = store->insertNew<Instance>();
    instance->setInstanceId(1);
    instance->setFilePath(RecordFiles::imagePath(study->studyId(), series->seriesId(), 1));
    series->addInstancesObject(instance);
    series->setDownloadComplete(true);
    ASSERT_TRUE(store->save());
    auto view = open("series-1");
    view->show();
    const QImage before = view->scrollView()->image();
    ASSERT_FALSE(before.isNull());

    // A window on a colour slice leaves the picture unchanged and hides the corner label.
    view->windowTool()->choose({"test", Window{40, 400}});
    EXPECT_EQ(view->scrollView()->image(), before);
    EXPECT_TRUE(view->windowLabel()->isHidden());
    QTest::keyClick(view.get(), Qt::Key_W);
    view->scrollView()->toolDragged(QPointF(50, 50));
    EXPECT_EQ(view->windowTool()->window(), (Window{40, 400}));   // no window to drag
}

// Sends a left-button drag over the image view by `by` points, in steps.
void drag(QWidget *target, QPoint from, QPoint by)
{
    // The press and every move carry the left button as both the event button and the held
    // buttons; the release carries no held button.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Ten moves at from + by*i/10 with integer division; for by (40, -20), step 3 lands at (12,
    // -6).
    for (int i = 1; i <= 10; ++i)
        send(QEvent::MouseMove, from + by * i / 10, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

TEST_F(WindowLevelTest, WindowModeDragChangesWidthAcrossAndLevelUpDown)
{
    auto view = openCt({ct({-160, 0, 240})});
    menuEntry(*view, "Soft tissue")->trigger();
    QTest::keyClick(view.get(), Qt::Key_W);
    ASSERT_TRUE(view->windowTool()->isActive());
    EXPECT_EQ(Pictures::pictureName(view->windowButton()), "Button-Window-On.png");
    // Fully zoomed in, so that the later pan drag has content to move and the offset visibly
    // changes.
    view->scrollView()->setZoomScale(view->scrollView()->maximumZoomScale());
    const QPointF offset = view->scrollView()->contentOffset();
    TapDetectingImageView *image = view->scrollView()->imageView();

    // The slice spans -2000 .. 3000 HU: a point moves the window by 5000 / 1024 HU.
    const double step = 5000.0 / 1024;
    drag(image, QPoint(100, 100), QPoint(40, -20));
    ASSERT_TRUE(view->windowTool()->window());
    EXPECT_NEAR(view->windowTool()->window()->width, 400 + 40 * step, 1e-6);
    EXPECT_NEAR(view->windowTool()->window()->center, 40 + 20 * step, 1e-6);
    EXPECT_EQ(view->windowLabel()->text(), windowlevel::text(*view->windowTool()->window()));
    // A dragged window matches no menu entry, so the choice name is empty.
    EXPECT_EQ(view->windowTool()->choiceName(), "");
    // The picture changed in place: same view, nothing panned.
    EXPECT_EQ(view->scrollView()->imageView(), image);
    EXPECT_EQ(view->scrollView()->contentOffset(), offset);
    // Pixel 1 holds 0 HU, so it must show that value's output under the dragged window.
    EXPECT_EQ(shown(*view, 1), windowlevel::output(0, *view->windowTool()->window()));

    // Out of the mode the same drag pans and leaves the window.
    const std::optional<Window> window = view->windowTool()->window();
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->windowTool()->isActive());
    EXPECT_EQ(Pictures::pictureName(view->windowButton()), "Button-Window.png");
    // Escape leaves window mode, so this drag pans instead, and the window stays equal to the copy
    // taken above.
    drag(image, QPoint(100, 100), QPoint(-40, -20));
    EXPECT_EQ(view->windowTool()->window(), window);
    EXPECT_NE(view->scrollView()->contentOffset(), offset);
}

TEST_F(WindowLevelTest, ADragFromMinMaxStartsAtTheSlicesSpanAndWidthStaysAtLeastOne)
{
    auto view = openCt({ct({-160, 0, 240})});
    QTest::keyClick(view.get(), Qt::Key_W);
    // Starting from min-max, the drag begins at width 5001 and level 500.5. Moving 280 points left
    // narrows it to about 5001 - 1367.2 = 3633.8, and the level is unchanged because there is no
    // vertical motion.
    drag(view->scrollView()->imageView(), QPoint(300, 100), QPoint(-280, 0));
    ASSERT_TRUE(view->windowTool()->window());
    EXPECT_NEAR(view->windowTool()->window()->width, 5001 - 280 * 5000.0 / 1024, 1e-6);
    EXPECT_NEAR(view->windowTool()->window()->center, 500.5, 1e-6);
    // Five more drags of about -1367 each would take the width below zero, so it is held at 1.
    for (int i = 0; i < 5; ++i)
        drag(view->scrollView()->imageView(), QPoint(300, 100), QPoint(-280, 0));
    EXPECT_EQ(view->windowTool()->window()->width, 1);
}

TEST_F(WindowLevelTest, WindowControlsAreNamedAndPictured)
{
    auto view = openCt({ct({0})});
    EXPECT_EQ(view->windowButton()->accessibleName(), "Window mode");
    EXPECT_EQ(view->presetButton()->accessibleName(), "Window presets");
    EXPECT_EQ(view->shortcutsButton()->accessibleName(), "Keyboard shortcuts");
    // Each button picture must exist as a resource, whether the mode is on or off.
    for (const char *picture : {"Button-Window.png", "Button-Window-On.png", "Button-Presets.png", "Button-Shortcuts.png"})
        EXPECT_TRUE(Pictures::exists(picture)) << picture;
    QTest::keyClick(view.get(), Qt::Key_W);
    // Entering window mode renames the button to its leave action, and every control must still be
    // accessible.
    EXPECT_EQ(view->windowButton()->accessibleName(), "Leave window mode");
    expectAllAccessible(view.get());
}

}
