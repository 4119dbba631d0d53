// Measurements on the stack viewer's canvas: the arithmetic in image pixels, drawing them
// with the pointer through every zoom, pan, turn and mirror, keeping them per series, and
// exporting the shown slice.
#include "Accessibility.h"
#include "DicomFixtures.h"
#include "ViewerFixture.h"
#include "TestSupport.h"
#include "dicom/ModalityValues.h"
#include "store/RecordFiles.h"
#include "viewer/CanvasCore.h"
#include "viewer/Measurement.h"
#include "viewer/MeasurementLayer.h"
#include "viewer/WindowTool.h"
#include "viewer/TapDetectingImageView.h"
#include "viewer/VantiroScrollView.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <cmath>

using namespace lumora;
using namespace lumora::test;

namespace {

// ---------------------------------------------------------------- arithmetic

TEST(MeasureSpacing, HeaderGivesMillimetresAndSaysWhere)
{
    using S = PixelSpacing::Source;
    // Each case pairs a header map with the source and row and column spacing that fromHeader
    // should report; every rejected header (missing, single value, zero or negative) is expected
    // to give source None with a spacing of 1 by 1.
    struct Case {
        const char *what;
        QVariantMap header;
        S source;
        double row, column;
    } cases[] = {
        {"pixel spacing, row then column", {{"PixelSpacing", "0.5\\0.7"}}, S::PixelSpacing, 0.5, 0.7},
        {"imager pixel spacing alone", {{"ImagerPixelSpacing", "0.2\\0.3"}}, S::ImagerPixelSpacing, 0.2, 0.3},
        {"pixel spacing wins over the imager's",
         {{"PixelSpacing", "0.5\\0.5"}, {"ImagerPixelSpacing", "0.2\\0.2"}}, S::PixelSpacing, 0.5, 0.5},
        {"unreadable pixel spacing falls back to the imager's",
         {{"PixelSpacing", "abc"}, {"ImagerPixelSpacing", "0.2\\0.2"}}, S::ImagerPixelSpacing, 0.2, 0.2},
        {"neither", {{"Modality", "CT"}}, S::None, 1, 1},
        {"one value only", {{"PixelSpacing", "0.5"}}, S::None, 1, 1},
        {"zero spacing", {{"PixelSpacing", "0\\0.5"}}, S::None, 1, 1},
        {"negative spacing", {{"PixelSpacing", "-0.5\\0.5"}}, S::None, 1, 1},
    };
    for (const Case &c : cases) {
        const PixelSpacing s = PixelSpacing::fromHeader(c.header);
        EXPECT_EQ(s.source, c.source) << c.what;
        EXPECT_DOUBLE_EQ(s.row, c.row) << c.what;
        EXPECT_DOUBLE_EQ(s.column, c.column) << c.what;
        // Only spacing taken from PixelSpacing carries no note; spacing from the imager and the
        // None fallback both must explain themselves, and the canvas later shows that note to the
        // reader.
        EXPECT_EQ(s.note().isEmpty(), c.source == S::PixelSpacing) << c.what;
    }
}

TEST(MeasureGeometry, LengthsUseRowAndColumnSpacingApart)
{
    // Spacing is given as row, column, source; `none` is default-constructed and is expected to
    // give lengths in pixels.
    const PixelSpacing half{0.5, 0.5, PixelSpacing::Source::PixelSpacing};
    const PixelSpacing uneven{0.5, 0.7, PixelSpacing::Source::PixelSpacing};
    const PixelSpacing none;
    struct Case {
        const char *what;
        QPointF a, b;
        PixelSpacing spacing;
        QString text;
    } cases[] = {
        {"100 pixels across at 0.5 mm", {10, 20}, {110, 20}, half, "50.0 mm"},
        {"100 pixels down at 0.5 mm", {10, 20}, {10, 120}, half, "50.0 mm"},
        {"across uses the column spacing", {0, 0}, {100, 0}, uneven, "70.0 mm"},
        {"down uses the row spacing", {0, 0}, {0, 100}, uneven, "50.0 mm"},
        {"diagonal", {0, 0}, {30, 40}, {1, 1, PixelSpacing::Source::ImagerPixelSpacing}, "50.0 mm"},
        {"no spacing: pixels", {10, 20}, {110, 20}, none, "100.0 px"},
        {"zero length", {5, 5}, {5, 5}, half, "0.0 mm"},
    };
    // Lengths scale each axis by its own spacing before taking the hypotenuse: with `uneven`, 100
    // columns across give 100 x 0.7 = 70 mm and 100 rows down give 100 x 0.5 = 50 mm, and the 30
    // by 40 diagonal at 1 mm gives 50 mm.
    for (const Case &c : cases)
        EXPECT_EQ(measure::lengthText(measure::length(c.a, c.b, c.spacing), c.spacing), c.text) << c.what;
}

TEST(MeasureGeometry, AnglesInThePatientsGeometry)
{
    const PixelSpacing square{0.5, 0.5, PixelSpacing::Source::PixelSpacing};
    struct Case {
        const char *what;
        QPointF a, vertex, b;
        PixelSpacing spacing;
        double degrees;
    } cases[] = {
        {"right angle", {10, 60}, {10, 10}, {60, 10}, square, 90},
        {"the arms' order does not matter", {60, 10}, {10, 10}, {10, 60}, square, 90},
        {"straight line", {0, 0}, {50, 0}, {100, 0}, square, 180},
        {"folded back", {100, 0}, {50, 0}, {90, 0}, square, 0},
        {"45 degrees", {100, 0}, {0, 0}, {100, 100}, square, 45},
        // A pixel diagonal on columns twice as wide as rows: atan(1 / 2).
        {"uneven spacing", {100, 0}, {0, 0}, {100, 100}, {1, 2, PixelSpacing::Source::PixelSpacing}, 26.565051177},
        {"empty arm", {10, 10}, {10, 10}, {60, 10}, square, 0},
    };
    // Angles are taken after scaling to millimetres: with row 1 and column 2, the point (100, 100)
    // lies 200 mm across and 100 mm down from the vertex, so its arm is atan(100 / 200) from the
    // horizontal arm, not 45 degrees.
    for (const Case &c : cases)
        EXPECT_NEAR(measure::angle(c.a, c.vertex, c.b, c.spacing), c.degrees, 1e-6) << c.what;
    // angleText rounds to one decimal and appends the degree sign.
    EXPECT_EQ(measure::angleText(measure::angle({10, 60}, {10, 10}, {60, 10}, square)), QStringLiteral("90.0°"));
}

// Builds a width x height grid in row-major order, so pixel (x, y) sits at index y x width + x,
// with every value in HU.
ModalityValues valuesOf(int width, int height, const std::function<double(int, int)> &value)
{
    ModalityValues v;
    v.size = QSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            v.values.push_back(value(x, y));
    v.unit = QStringLiteral("HU");
    return v;
}

TEST(MeasureGeometry, EllipseStatisticsCountThePixelsWhoseCentreIsInside)
{
    const ModalityValues uniform = valuesOf(64, 64, [](int, int) { return 100.0; });
    // Left half 0, right half 200.
    const ModalityValues halves = valuesOf(64, 64, [](int x, int) { return x < 32 ? 0.0 : 200.0; });
    // Each ramp pixel holds x + 64y, so every value names its own pixel: (4, 4) holds 260 and (3,
    // 2) holds 131.
    const ModalityValues ramp = valuesOf(64, 64, [](int x, int y) { return x + 64.0 * y; });
    struct Case {
        const char *what;
        const ModalityValues &values;
        QRectF box;
        qint64 count;
        double mean, sd, min, max;
    } cases[] = {
        {"uniform 100 HU", uniform, QRectF(10, 10, 40, 30), -1, 100, 0, 100, 100},
        {"corners in any order", uniform, QRectF(QPointF(50, 40), QPointF(10, 10)), -1, 100, 0, 100, 100},
        {"two halves", halves, QRectF(16, 16, 32, 32), -1, 100, 100, 0, 200},
        // The four pixels around the centre of a 2 x 2 box, no more.
        {"2 x 2 box", ramp, QRectF(4, 4, 2, 2), 4, (260 + 261 + 324 + 325) / 4.0, std::sqrt(1024.25), 260, 325},
        {"one pixel", ramp, QRectF(3, 2, 1, 1), 1, 131, 0, 131, 131},
        {"outside the image", uniform, QRectF(100, 100, 10, 10), 0, 0, 0, 0, 0},
        {"empty box", uniform, QRectF(10, 10, 0, 20), 0, 0, 0, 0, 0},
    };
    // For the 2 x 2 box the inscribed ellipse has centre (5, 5) and radius 1; the centres (4.5,
    // 4.5) to (5.5, 5.5) lie 0.71 from it, so exactly those four pixels count. Their deviations
    // from the mean 292.5 are 32.5, 31.5, 31.5 and 32.5, whose squares average 1024.25, so sd
    // divides by the count, not count minus one.
    for (const Case &c : cases) {
        const RegionStatistics s = measure::ellipseStatistics(c.values, c.box);
        // A count of -1 in a case means only "some pixels", since the exact count inside a large
        // ellipse depends on its rasterisation.
        if (c.count >= 0)
            EXPECT_EQ(s.count, c.count) << c.what;
        else
            EXPECT_GT(s.count, 0) << c.what;
        // Regions with no pixels, outside the image or of zero width, must report zero for every
        // statistic rather than NaN.
        EXPECT_NEAR(s.mean, c.mean, 1e-9) << c.what;
        EXPECT_NEAR(s.sd, c.sd, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(s.min, c.min) << c.what;
        EXPECT_DOUBLE_EQ(s.max, c.max) << c.what;
    }
}

// A small picture with no symmetry: every pixel has its own value.
QImage asymmetric7x4()
{
    // Values run from 1 to 28, one per pixel, so a pixel found at the wrong place can never match
    // by accident and none is zero.
    QImage img(7, 4, QImage::Format_Grayscale8);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.scanLine(y)[x] = uchar(1 + y * img.width() + x);
    return img;
}

TEST(MeasureGeometry, ImageToPictureFindsEveryPixelWhereTheShownPictureHasIt)
{
    const QImage img = asymmetric7x4();
    // The set includes -90 and 450 so that angles outside 0 to 359 must be treated as the same
    // turns as 270 and 90.
    const std::pair<double, bool> transforms[] = {{0, false},  {90, false},  {180, false}, {270, false}, {-90, false},
                                                  {450, false}, {0, true},    {90, true},   {180, true},  {-90, true}};
    for (const auto &[degrees, flipped] : transforms) {
        const QImage shown = canvas::transformedPicture(img, degrees, flipped, false);
        const QTransform t = measure::imageToPicture(img.size(), degrees, flipped);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                // The centre of image pixel (x, y) is mapped, and flooring the result names the
                // pixel of the shown picture that must hold the same value.
                const QPointF at = t.map(QPointF(x + 0.5, y + 0.5));
                const QPoint pixel(int(std::floor(at.x())), int(std::floor(at.y())));
                // ASSERT stops at the first pixel that lands outside, since reading pixelColor
                // there would compare nothing meaningful.
                ASSERT_TRUE(shown.rect().contains(pixel)) << degrees << " " << flipped;
                EXPECT_EQ(shown.pixelColor(pixel), img.pixelColor(x, y))
                    << degrees << " degrees, flipped " << flipped << ", pixel " << x << "," << y;
            }
    }
}

// With a scale of 2, the shapes are drawn at twice their image size and the query points are
// canvas points, so distances come out in canvas units.
TEST(MeasureGeometry, DistanceToWhatIsDrawn)
{
    const QTransform twice = QTransform::fromScale(2, 2);
    const Measurement length{1, Measurement::Kind::Length, 1, 0, {{0, 0}, {10, 0}}};
    const Measurement angle{2, Measurement::Kind::Angle, 1, 0, {{0, 10}, {0, 0}, {10, 0}}};
    const Measurement ellipse{3, Measurement::Kind::Ellipse, 1, 0, {{0, 0}, {10, 10}}};
    // The line runs from (0, 0) to (20, 0) on the canvas, so (10, 6) is 6 above its middle and
    // (26, 0) is 6 past its end.
    EXPECT_NEAR(measure::distanceTo(length, {10, 6}, twice), 6, 1e-9);    // above the middle
    EXPECT_NEAR(measure::distanceTo(length, {26, 0}, twice), 6, 1e-9);    // beyond the end
    // The arms run from (0, 20) to (0, 0) and on to (20, 0); (3, 10) is 3 from the first, and (10,
    // 10) is 10 from both, since the space between the arms is not part of what is drawn.
    EXPECT_NEAR(measure::distanceTo(angle, {3, 10}, twice), 3, 1e-9);     // beside the first arm
    EXPECT_NEAR(measure::distanceTo(angle, {10, 10}, twice), 10, 1e-9);   // inside the angle
    // The ellipse fills the canvas box (0, 0) to (20, 20), so its centre gives 0 and (10, -4) is 4
    // above its top, within the tolerance allowed for how the outline is approximated.
    EXPECT_EQ(measure::distanceTo(ellipse, {10, 10}, twice), 0);          // inside
    EXPECT_NEAR(measure::distanceTo(ellipse, {10, -4}, twice), 4, 0.05);  // above the top
}

// ---------------------------------------------------------------- on the canvas

constexpr int kSize = 200;
// Stored values: 100 HU in a block, a bright marker, a faint ramp elsewhere.
const QRect kUniformBlock(100, 100, 80, 80);
// With the rescale intercept -1024 and slope 1 written below, the block's stored 1124 reads 100
// HU, the marker's 3000 reads 1976 HU and the background reads 0 to 49 HU.
const QRect kMarker(20, 40, 10, 10);

// A header attribute a test slice carries.
struct Attribute {
    // Group and element of a DICOM tag; the value is written as text.
    uint16_t group, element;
    QString value;
};

// Builds CT series on disk and in the record store, opens them in a StackView and drives its
// measurement layer with synthetic mouse events placed through the layer's own image-to-canvas
// mapping.
class MeasureOnCanvas : public ViewerFixture {
public:
    // A CT series of `slices` slices whose headers carry `extra` (tag -> text).
    SeriesPtr ctSeries(const std::vector<Attribute> &extra, int slices = 2)
    {
        SeriesPtr series = makeSeries(slices, 0);
        RecordFiles::createRecordFolder(study->studyId());
        for (int n = 1; n <= slices; ++n) {
            // Stored values in row-major order; the slice number n enters the background ramp so
            // that each slice's pixels differ.
            std::vector<uint16_t> px(size_t(kSize) * kSize);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    px[size_t(y) * kSize + x] = uint16_t(kUniformBlock.contains(x, y) ? 1124
                                                         : kMarker.contains(x, y)     ? 3000
                                                                                      : 1024 + (x * 7 + y * 3 + n) % 50);
            dicomtest::TestFile file;
            // Modality, Instance Number, Rescale Intercept and Rescale Slope, in DICOM tag order.
            file.str(0x0008, 0x0060, QStringLiteral("CT"))
                .str(0x0020, 0x0013, QString::number(n))
                .str(0x0028, 0x1052, QStringLiteral("-1024"))
                .str(0x0028, 0x1053, QStringLiteral("1"));
            for (const Attribute &a : extra)
                file.str(a.group, a.element, a.value);
            file.mono(kSize, kSize, px);
            // save returns the written path, so an empty result means the slice never reached
            // disk.
            EXPECT_FALSE(file.save(slicePath(series, n)).isEmpty());
            // Each slice gets an instance record numbered like its Instance Number, pointing at
            // its image file under the study and series.
            auto instance = store->insertNew<Instance>();
            instance->setInstanceId(n);
            instance->setFilePath(RecordFiles::imagePath(study->studyId(), series->seriesId(), n));
            series->addInstancesObject(instance);
        }
        // The series is marked fully downloaded and saved before any view opens it.
        series->setDownloadComplete(true);
        EXPECT_TRUE(store->save());
        return series;
    }

    std::unique_ptr<StackView> shown(int position = 0)
    {
        // Opens series-1 at the given slice index and waits until the window is exposed, so that
        // geometry, mappings and grabs reflect the real layout.
        auto view = open(QStringLiteral("series-1"), position);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    static void send(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // sendEvent delivers at once, so the layer has handled each event before the next call;
        // the global position is derived from the widget point.
        QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    // A drag between two image points, made where the canvas shows them.
    static void drag(MeasurementLayer *layer, QPointF from, QPointF to)
    {
        // The canvas mapping is read once, before any event, so the whole gesture lands on the
        // intended image points under any zoom, pan, turn or mirror; the midpoint move gives the
        // layer a drag in progress before the end point.
        const QTransform t = layer->imageToCanvas();
        send(layer, QEvent::MouseButtonPress, t.map(from), Qt::LeftButton, Qt::LeftButton);
        send(layer, QEvent::MouseMove, t.map((from + to) / 2), Qt::NoButton, Qt::LeftButton);
        send(layer, QEvent::MouseMove, t.map(to), Qt::NoButton, Qt::LeftButton);
        send(layer, QEvent::MouseButtonRelease, t.map(to), Qt::LeftButton, Qt::NoButton);
    }
    static void tap(MeasurementLayer *layer, QPointF at)
    {
        // A press and release at one canvas point, with no move between.
        const QPointF p = layer->imageToCanvas().map(at);
        send(layer, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        send(layer, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }

    // Pixel Spacing (0028,0030) of 0.5 mm on rows and columns.
    const std::vector<Attribute> halfMillimetre{{0x0028, 0x0030, QStringLiteral("0.5\\0.5")}};
};

// How the canvas is shown when a measurement is drawn.
struct ViewCase {
    const char *what;
    int rightTurns;
    bool mirrored;
    double zoom;   // 0: the fit
    QPointF offset;
};
// The last case combines every transform, with a zoom and an offset unlike the plain zoom case, so
// that mappings which ignore one transform still fail somewhere.
const ViewCase kViews[] = {
    {"as opened", 0, false, 0, {}},
    {"turned right", 1, false, 0, {}},
    {"turned upside down", 2, false, 0, {}},
    {"mirrored", 0, true, 0, {}},
    {"turned right and mirrored", 1, true, 0, {}},
    {"zoomed and panned", 0, false, 3.5, {260, 310}},
    {"turned, mirrored, zoomed and panned", 3, true, 2.5, {120, 200}},
};

void showAs(StackView &view, const ViewCase &c)
{
    // Turns are applied before the mirror, and zoom and offset only when a zoom is given;
    // otherwise the view keeps its fit.
    for (int i = 0; i < c.rightTurns; ++i)
        view.onRotateRight();
    if (c.mirrored)
        view.onFlip();
    if (c.zoom > 0) {
        view.scrollView()->setZoomScale(c.zoom);
        view.scrollView()->setContentOffset(c.offset);
    }
}

TEST_F(MeasureOnCanvas, TheCanvasShowsEachImagePointWhereTheLayerMapsIt)
{
    ctSeries(halfMillimetre);
    for (const ViewCase &c : kViews) {
        auto view = shown();
        showAs(*view, c);
        MeasurementLayer *layer = view->measurementLayer();
        // The canvas is grabbed as shown and sampled where the layer claims each image point lies.
        const QImage canvas = view->scrollView()->grab().toImage();
        const QTransform t = layer->imageToCanvas();
        // The marker's middle is bright, the pixels beside it are dark.
        const QPoint marker = t.map(QPointF(kMarker.center()) + QPointF(0.5, 0.5)).toPoint();
        const QPoint beside = t.map(QPointF(kMarker.center().x() + 0.5, kMarker.bottom() + 6.5)).toPoint();
        // The grab is in device pixels while the mapping gives widget points, so points are scaled
        // by their ratio before sampling.
        const double ratio = canvas.width() / double(view->scrollView()->width());
        EXPECT_GT(qGray(canvas.pixel(marker * ratio)), 200) << c.what;
        EXPECT_LT(qGray(canvas.pixel(beside * ratio)), 60) << c.what;
    }
}

TEST_F(MeasureOnCanvas, AHundredPixelLineIsFiftyMillimetresHoweverTheCanvasIsShown)
{
    ctSeries(halfMillimetre);
    for (const ViewCase &c : kViews) {
        auto view = shown();
        showAs(*view, c);
        MeasurementLayer *layer = view->measurementLayer();
        layer->setTool(MeasurementLayer::Tool::Length);
        // Both ends are pixel centres 100 columns apart, so at 0.5 mm the line must read 50 mm and
        // its points must come back in image coordinates whatever the view.
        drag(layer, {50.5, 60.5}, {150.5, 60.5});
        const std::vector<Measurement> drawn = layer->shownMeasurements();
        ASSERT_FALSE(drawn.empty()) << c.what;
        const Measurement &m = drawn.back();
        EXPECT_EQ(m.kind, Measurement::Kind::Length);
        ASSERT_EQ(m.points.size(), 2) << c.what;
        EXPECT_NEAR(m.points[0].x(), 50.5, 1e-6) << c.what;
        EXPECT_NEAR(m.points[0].y(), 60.5, 1e-6) << c.what;
        EXPECT_NEAR(m.points[1].x(), 150.5, 1e-6) << c.what;
        EXPECT_NEAR(m.points[1].y(), 60.5, 1e-6) << c.what;
        EXPECT_EQ(layer->textOf(m), QStringList{"50.0 mm"}) << c.what;
        EXPECT_EQ(layer->selectedId(), m.id) << c.what;   // the new one is selected
        // Turned back and mirrored back, it still reads the same.
        view->viewWillAppear();
        // Appearing again must not duplicate the stored measurements, and their text must not
        // depend on the view's turn or mirror.
        ASSERT_EQ(layer->shownMeasurements().size(), drawn.size());
        EXPECT_EQ(layer->textOf(layer->shownMeasurements().back()), QStringList{"50.0 mm"}) << c.what;
    }
}

TEST_F(MeasureOnCanvas, EachToolDrawsWhatItMeasures)
{
    ctSeries(halfMillimetre);
    using Gesture = std::function<void(MeasurementLayer *)>;
    struct Case {
        const char *what;
        MeasurementLayer::Tool tool;
        Gesture gesture;
        Measurement::Kind kind;
        QStringList text;
    } cases[] = {
        {"length", MeasurementLayer::Tool::Length, [](MeasurementLayer *l) { drag(l, {50, 20}, {50, 120}); },
         Measurement::Kind::Length, {"50.0 mm"}},
        // The drag is the first arm, ending at the vertex; a tap places the second arm's end.
        {"right angle", MeasurementLayer::Tool::Angle,
         [](MeasurementLayer *l) {
             // The first arm runs up from (60, 150) to the vertex (60, 60); the tap at (150, 60)
             // makes the second arm horizontal, giving 90 degrees.
             drag(l, {60, 150}, {60, 60});
             tap(l, {150, 60});
         },
         Measurement::Kind::Angle, {"90.0°"}},
        {"ellipse over the uniform 100 HU block", MeasurementLayer::Tool::Ellipse,
         [](MeasurementLayer *l) { drag(l, kUniformBlock.topLeft(), QPointF(kUniformBlock.topLeft()) + QPointF(80, 80)); },
         Measurement::Kind::Ellipse,
         // pi x 20 mm x 20 mm
         {"Mean 100.0 SD 0.0 HU", "Min 100.0 Max 100.0 HU", "Area 1256.6 mm²"}},
        {"ellipse over block and background", MeasurementLayer::Tool::Ellipse,
         [](MeasurementLayer *l) { drag(l, {30, 100}, {110, 180}); }, Measurement::Kind::Ellipse, {}},
    };
    for (const Case &c : cases) {
        auto view = shown();
        MeasurementLayer *layer = view->measurementLayer();
        layer->setTool(c.tool);
        // The count before the gesture is taken for each case, so every gesture must add exactly
        // one measurement.
        const size_t before = layer->shownMeasurements().size();
        c.gesture(layer);
        ASSERT_EQ(layer->shownMeasurements().size(), before + 1) << c.what;
        const Measurement m = layer->shownMeasurements().back();
        EXPECT_EQ(m.kind, c.kind) << c.what;
        if (!c.text.isEmpty())
            EXPECT_EQ(layer->textOf(m), c.text) << c.what;
        else   // the mixed region: 100 HU and the 0..49 HU background
            EXPECT_TRUE(layer->textOf(m).value(0).startsWith("Mean ") && !layer->textOf(m).value(0).contains("SD 0.0"))
                << c.what << " " << layer->textOf(m).join('|').toStdString();
        // The layer's accessible description must carry each measurement's lines joined with
        // commas, so screen readers hear what is drawn.
        EXPECT_TRUE(layer->accessibleDescription().contains(layer->textOf(m).join(", "))) << c.what;
    }
}

TEST_F(MeasureOnCanvas, TapsAndShortDragsDrawNothing)
{
    ctSeries(halfMillimetre);
    auto view = shown();
    MeasurementLayer *layer = view->measurementLayer();
    // Under each tool a tap and a drag of 0.2 pixels are tried; none of them may leave a
    // measurement.
    for (auto tool : {MeasurementLayer::Tool::Length, MeasurementLayer::Tool::Ellipse, MeasurementLayer::Tool::Angle}) {
        layer->setTool(tool);
        tap(layer, {50, 50});
        drag(layer, {50, 50}, {50.2, 50.2});
    }
    EXPECT_TRUE(layer->shownMeasurements().empty());
}

TEST_F(MeasureOnCanvas, TheUnitFollowsTheSpacingTheHeaderHas)
{
    struct Case {
        const char *what;
        std::vector<Attribute> header;
        QString length;
        QString note;
    } cases[] = {
        {"pixel spacing", {{0x0028, 0x0030, "0.5\\0.5"}}, "50.0 mm", ""},
        {"imager pixel spacing", {{0x0018, 0x1164, "0.25\\0.25"}}, "25.0 mm",
         "Millimetres from Imager Pixel Spacing (at the detector)"},
        {"neither", {}, "100.0 px", "No pixel spacing: lengths in pixels"},
    };
    for (const Case &c : cases) {
        // The previous series is removed and saved away first, so each case builds series-1 fresh
        // with its own header.
        store->remove(store->getCurrentSeries("series-1"));
        ASSERT_TRUE(store->save());
        ctSeries(c.header);
        auto view = shown();
        MeasurementLayer *layer = view->measurementLayer();
        layer->setTool(MeasurementLayer::Tool::Length);
        // 100 columns: 50 mm at 0.5 mm, 25 mm at Imager Pixel Spacing 0.25 mm, and 100 px with
        // neither.
        drag(layer, {20, 150}, {120, 150});
        ASSERT_EQ(layer->shownMeasurements().size(), 1u) << c.what;
        EXPECT_EQ(layer->textOf(layer->shownMeasurements().front()), QStringList{c.length}) << c.what;
        EXPECT_EQ(layer->note(), c.note) << c.what;
    }
}

TEST_F(MeasureOnCanvas, MeasurementsBelongToTheirSliceAndSurviveClosingAndReopening)
{
    ctSeries(halfMillimetre, 3);
    {
        auto view = shown(1);   // slice 2
        MeasurementLayer *layer = view->measurementLayer();
        layer->setTool(MeasurementLayer::Tool::Length);
        // The length is drawn on slice 2; after stepping back, slice 1 must show none of it.
        drag(layer, {10, 10}, {110, 10});
        view->onPrevious();   // slice 1
        EXPECT_TRUE(layer->shownMeasurements().empty());
        layer->setTool(MeasurementLayer::Tool::Ellipse);
        drag(layer, {100, 100}, {180, 180});
        // viewWillDisappear is the last call before the view is destroyed and the store dropped,
        // so whatever the reopened store shows was written by then.
        view->viewWillDisappear();
    }
    // A new store on the file: nothing comes from memory.
    store.reset();
    QString error;
    // Opening from the default path reads the file the previous store wrote; error receives the
    // reason on failure.
    store = RecordStore::open(RecordStore::defaultPath(), &error);
    ASSERT_TRUE(store) << error.toStdString();

    auto view = shown(1);
    MeasurementLayer *layer = view->measurementLayer();
    ASSERT_EQ(layer->shownMeasurements().size(), 1u);
    const Measurement length = layer->shownMeasurements().front();
    EXPECT_EQ(length.kind, Measurement::Kind::Length);
    // The measurement records its instance number and frame, and its points in image coordinates.
    EXPECT_EQ(length.instance, 2);
    EXPECT_EQ(length.frame, 0);
    EXPECT_EQ(length.points, (QList<QPointF>{{10, 10}, {110, 10}}));
    EXPECT_EQ(layer->textOf(length), QStringList{"50.0 mm"});
    view->onPrevious();
    ASSERT_EQ(layer->shownMeasurements().size(), 1u);
    // The ellipse covers the uniform block from (100, 100) to (180, 180), so it must read 100 HU
    // with no spread.
    EXPECT_EQ(layer->textOf(layer->shownMeasurements().front()).value(0), "Mean 100.0 SD 0.0 HU");
    view->onPrevious();   // slice 3
    EXPECT_TRUE(layer->shownMeasurements().empty());
}

TEST_F(MeasureOnCanvas, ATapSelectsAndDeleteRemovesForGood)
{
    ctSeries(halfMillimetre);
    auto view = shown();
    MeasurementLayer *layer = view->measurementLayer();
    layer->setTool(MeasurementLayer::Tool::Length);
    drag(layer, {10, 30}, {110, 30});
    drag(layer, {10, 90}, {110, 90});
    ASSERT_EQ(layer->shownMeasurements().size(), 2u);
    const qint64 first = layer->shownMeasurements().front().id;
    const qint64 second = layer->shownMeasurements().back().id;
    // The latest drawn measurement is the selected one.
    EXPECT_EQ(layer->selectedId(), second);

    // The tap lands half a pixel below the first line, close enough to select it; a tap near a
    // measurement must not start a new one.
    tap(layer, {60, 30.5});   // on the first line: selects it, draws nothing
    EXPECT_EQ(layer->selectedId(), first);
    EXPECT_EQ(layer->shownMeasurements().size(), 2u);

    // Delete sent to the view removes the selected measurement, leaves the other and clears the
    // selection to 0.
    QTest::keyClick(view.get(), Qt::Key_Delete);
    ASSERT_EQ(layer->shownMeasurements().size(), 1u);
    EXPECT_EQ(layer->shownMeasurements().front().id, second);
    EXPECT_EQ(layer->selectedId(), 0);
    EXPECT_FALSE(layer->deleteSelected());   // nothing selected now

    // A second store on the same file confirms the deletion was written, not just hidden.
    auto reopened = RecordStore::open(RecordStore::defaultPath());
    const auto kept = reopened->measurements(reopened->getCurrentSeries("series-1"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().id, second);
}

TEST_F(MeasureOnCanvas, EscapeLeavesTheToolAndThePointerPansAgain)
{
    ctSeries(halfMillimetre);
    auto view = shown();
    MeasurementLayer *layer = view->measurementLayer();
    const QPoint middle = view->scrollView()->rect().center();
    // With no tool the image view takes the pointer, so panning works; choosing a tool checks the
    // Measure button and puts the layer on top.
    EXPECT_EQ(view->scrollView()->childAt(middle), view->scrollView()->imageView());
    layer->setTool(MeasurementLayer::Tool::Angle);
    EXPECT_TRUE(view->measureButton()->isChecked());
    EXPECT_EQ(view->scrollView()->childAt(middle), layer);
    drag(layer, {60, 150}, {60, 60});   // an angle half drawn

    // Escape clears the tool, unchecks the button, gives the pointer back to the image view and
    // drops the unfinished angle.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(layer->tool(), MeasurementLayer::Tool::None);
    EXPECT_FALSE(view->measureButton()->isChecked());
    EXPECT_EQ(view->scrollView()->childAt(middle), view->scrollView()->imageView());
    EXPECT_TRUE(layer->shownMeasurements().empty());   // the half-drawn angle is dropped
}

TEST_F(MeasureOnCanvas, TheProbeReadsTheModalityValueUnderThePointer)
{
    ctSeries(halfMillimetre);
    auto view = shown();
    // The turn and mirror check that the probe maps the pointer back to image coordinates before
    // reading.
    view->onRotateRight();
    view->onFlip();
    MeasurementLayer *layer = view->measurementLayer();
    layer->setTool(MeasurementLayer::Tool::Probe);
    struct Case {
        QPointF at;
        QString text;
    } cases[] = {
        {{120.5, 130.5}, "(120, 130) 100 HU"},
        {{25.5, 45.5}, "(25, 45) 1976 HU"},   // the marker: 3000 - 1024
        {{3.5, 2.5}, QStringLiteral("(3, 2) %1 HU").arg((3 * 7 + 2 * 3 + 1) % 50)},
    };
    for (const Case &c : cases) {
        tap(layer, c.at);
        EXPECT_EQ(layer->probeText(), c.text);
    }
    EXPECT_TRUE(layer->shownMeasurements().empty());   // probing stores nothing
}

TEST_F(MeasureOnCanvas, ColourSlicesMeasureLuminance)
{
    SeriesPtr series = makeSeries(1, 0);
    RecordFiles::createRecordFolder(study->studyId());
    // A 64 x 64 RGB slice whose every pixel is red 200, with green and blue left at 0.
    std::vector<uint8_t> rgb(size_t(64) * 64 * 3, 0);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 200;   // pure red: luminance 0.299 x 200
    dicomtest::TestFile file;
    file.str(0x0028, 0x0030, "1\\1").rgb(64, 64, rgb);
    ASSERT_FALSE(file.save(slicePath(series, 1)).isEmpty());
    auto instance = store->insertNew<Instance>();
    instance->setInstanceId(1);
    series->addInstancesObject(instance);
    series->setDownloadComplete(true);
    ASSERT_TRUE(store->save());
    auto view = shown();
    MeasurementLayer *layer = view->measurementLayer();
    layer->setTool(MeasurementLayer::Tool::Ellipse);
    drag(layer, {10, 10}, {50, 50});
    ASSERT_EQ(layer->shownMeasurements().size(), 1u);
    // Colour slices have no modality value, so the ellipse averages luminance: 0.299 x 200 = 59.8
    // everywhere, hence SD 0.
    EXPECT_EQ(layer->textOf(layer->shownMeasurements().front()).value(0), "Mean 59.8 SD 0.0 luminance");
}

// ---------------------------------------------------------------- export

TEST_F(MeasureOnCanvas, ThePngExportEqualsTheCanvasPicture)
{
    ctSeries(halfMillimetre);
    const QString folder = home() + QStringLiteral("/exports");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char *what;
        int rightTurns;
        bool mirrored, inverted;
        QString name;
    } cases[] = {
        {"as opened", 0, false, false, "series0-slice1.png"},
        {"turned, mirrored and inverted: a second file beside the first", 1, true, true, "series0-slice1 2.png"},
    };
    for (const Case &c : cases) {
        auto view = shown();
        // The folder chooser is replaced by one returning the test folder, so export never asks.
        view->setFolderChooser([&] { return folder; });
        for (int i = 0; i < c.rightTurns; ++i)
            view->onRotateRight();
        if (c.mirrored)
            view->onFlip();
        if (c.inverted)
            view->onInvert();
        view->scrollView()->setZoomScale(3);   // the zoom is not part of the picture
        // The second export goes to the same folder with the same base name, so it is written as a
        // new file with " 2" appended instead of overwriting the first.
        const QString path = view->exportPng(false);
        EXPECT_EQ(path, folder + "/" + c.name) << c.what;
        const QImage written(path);
        const QImage onCanvas = view->scrollView()->imageView()->image();
        ASSERT_FALSE(written.isNull()) << c.what;
        // The written file must match the picture the image view holds, with its turn, mirror and
        // inversion but not its zoom.
        EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), onCanvas.convertToFormat(QImage::Format_RGB32)) << c.what;
        // The exported file must not be readable by group or others.
        EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions()) << c.what;
    }
}

TEST_F(MeasureOnCanvas, WithMeasurementsTheExportCarriesThemDrawn)
{
    ctSeries(halfMillimetre);
    const QString folder = home() + QStringLiteral("/exports");
    ASSERT_TRUE(QDir().mkpath(folder));
    auto view = shown();
    view->setFolderChooser([&] { return folder; });
    view->onRotateRight();
    MeasurementLayer *layer = view->measurementLayer();
    layer->setTool(MeasurementLayer::Tool::Length);
    drag(layer, {20, 150}, {180, 150});
    // The plain export is written first; the measured one gets the "-measured" suffix beside it.
    const QImage plain(view->exportPng(false));
    const QImage measured(view->exportPng(true));
    ASSERT_FALSE(measured.isNull());
    EXPECT_TRUE(QFile::exists(folder + "/series0-slice1-measured.png"));
    ASSERT_EQ(measured.size(), plain.size());
    // The line's middle, where the turned picture shows image point (100, 150): drawn in
    // colour over the grey picture, which the plain export keeps.
    const QPoint onLine = measure::imageToPicture({kSize, kSize}, 90, false).map(QPointF(100, 150)).toPoint();
    const QColor drawn = measured.pixelColor(onLine);
    // The line is drawn in a colour whose green clearly exceeds its red, while the plain picture
    // there is grey, red equal to green.
    EXPECT_GT(drawn.green(), drawn.red() + 40) << drawn.name().toStdString();
    const QColor under = plain.pixelColor(onLine);
    EXPECT_EQ(under.red(), under.green());
    // Away from the measurement the pictures agree.
    EXPECT_EQ(measured.pixelColor(5, 5).rgb(), plain.pixelColor(5, 5).rgb());
}

TEST_F(MeasureOnCanvas, ACancelledFolderChoiceWritesNothing)
{
    ctSeries(halfMillimetre);
    auto view = shown();
    // An empty answer means the reader cancelled and must write nothing silently; a folder that
    // does not exist must fail with one alert, so sinkAlerts holds only that.
    view->setFolderChooser([] { return QString(); });
    EXPECT_TRUE(view->exportPng(false).isEmpty());
    view->setFolderChooser([] { return home() + QStringLiteral("/no such folder"); });
    EXPECT_TRUE(view->exportPng(false).isEmpty());
    EXPECT_EQ(sinkAlerts, QStringList{"Export Failed"});
}

TEST_F(MeasureOnCanvas, CopyPutsTheShownPictureOnTheClipboard)
{
    ctSeries(halfMillimetre);
    auto view = shown();
    view->onInvert();
    // Copying without measurements must put the shown picture, here inverted, on the clipboard.
    view->copyPicture(false);
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32),
              view->scrollView()->imageView()->image().convertToFormat(QImage::Format_RGB32));
}

TEST_F(MeasureOnCanvas, NewControlsAreNamed)
{
    ctSeries(halfMillimetre);
    auto view = shown();
    EXPECT_EQ(view->measureButton()->accessibleName(), "Measure");
    EXPECT_EQ(view->exportButton()->accessibleName(), "Export");
    EXPECT_EQ(view->measurementLayer()->accessibleName(), "Measurements");
    QStringList actions;
    // Actions are gathered from the Measure menu, then the Export menu, skipping separators, and
    // must appear in exactly this order.
    for (QPushButton *b : {view->measureButton(), view->exportButton()})
        for (QAction *a : b->menu()->actions())
            if (!a->isSeparator())
                actions << a->text();
    EXPECT_EQ(actions, QStringList({"Length", "Angle", "Ellipse", "Probe", "Delete Measurement", "Done", "Save PNG",
                                    "Save PNG with Measurements", "Copy", "Copy with Measurements"}));
    // Every widget of the view must also pass the accessibility check.
    expectAllAccessible(view.get());
}

// A resize of an open viewer, and one that flips its shape, keeps what the reader set up:
// the slice, a zoom beyond the fit, the window and the measurements, each where it was on
// the picture.
TEST_F(MeasureOnCanvas, AResizeOrAFlipKeepsSliceZoomWindowAndMeasurements)
{
    ctSeries(halfMillimetre, 3);
    auto view = shown(1);
    MeasurementLayer *layer = view->measurementLayer();
    layer->setTool(MeasurementLayer::Tool::Length);
    drag(layer, {50.5, 60.5}, {150.5, 60.5});
    layer->setTool(MeasurementLayer::Tool::None);
    ASSERT_EQ(layer->shownMeasurements().size(), 1u);
    // Window choice 2 is picked and kept, with a zoom of twice the fit, as the state the resizes
    // must keep.
    ASSERT_TRUE(view->windowTool()->chooseNumber(2, view->windowChoices()));
    const auto window = view->windowTool()->window();
    ASSERT_TRUE(window);
    view->scrollView()->setZoomScale(view->scrollView()->minimumZoomScale() * 2);
    const double zoom = view->scrollView()->zoomScale();

    // A landscape size, a slightly shorter landscape and a portrait one, so the last resize also
    // flips the shape.
    const struct {
        QSize size;
        Orientation orientation;
    } sizes[] = {{{1920, 1080}, Orientation::Landscape}, {{1920, 1040}, Orientation::Landscape},
                 {{800, 1280}, Orientation::Portrait}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(s.size.width());
        // The view's own shape decides whether the target size flips it; only then is the resize
        // bracketed by the rotation callbacks.
        const bool flips = s.orientation != (view->height() > view->width() ? Orientation::Portrait : Orientation::Landscape);
        if (flips)
            view->willRotateToInterfaceOrientation(s.orientation);
        view->resize(s.size);
        if (flips)
            view->didRotateFromInterfaceOrientation(s.orientation);
        // Pending resize and layout events are processed before anything is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(view->index(), 1);
        // The zoom survives unless the new size's fit needs more, in which case it rises to that
        // fit.
        EXPECT_DOUBLE_EQ(view->scrollView()->zoomScale(), std::max(zoom, view->scrollView()->minimumZoomScale()));
        ASSERT_TRUE(view->windowTool()->window());
        EXPECT_EQ(view->windowTool()->window()->width, window->width);
        EXPECT_EQ(view->windowTool()->window()->center, window->center);
        const std::vector<Measurement> kept = layer->shownMeasurements();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(layer->textOf(kept[0]), QStringList{"50.0 mm"});
        // The line keeps its image coordinates through every size, so it still reads 50 mm.
        EXPECT_NEAR(kept[0].points[0].x(), 50.5, 1e-6);
    }
}

}
