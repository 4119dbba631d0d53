// The image canvas: the picture rules (turn, mirror, negative), zoom arithmetic, gestures.
#include "ViewerFixture.h"
#include "TestSupport.h"
#include "viewer/CanvasCore.h"
#include "viewer/TapDetectingImageView.h"
#include "viewer/VantiroScrollView.h"

#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

// A small picture with no symmetry: every pixel has its own value.
QImage asymmetric()
{
    QImage img(5, 3, QImage::Format_Grayscale8);
    // Each pixel holds 10 + 5·y + x, so the 15 values from 10 to 24 all differ and any misplaced
    // pixel shows.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            img.scanLine(y)[x] = uchar(10 + y * 5 + x);
    return img;
}

TEST(CanvasPicture, QuarterTurnsAndMirrorMovePixelsExactly)
{
    const QImage img = asymmetric();
    struct Case {
        double degrees;
        bool flipped;
        QImage expected;
    } cases[] = {
        {0, false, img},
        {90, false, turnClockwise(img)},
        {180, false, turnClockwise(turnClockwise(img))},
        {-90, false, turnClockwise(turnClockwise(turnClockwise(img)))},
        {450, false, turnClockwise(img)},   // never reduced, still a quarter turn
        {0, true, mirror(img)},
        // Mirrored, the same degrees turn the same visible way: the mirrored slice turned.
        {90, true, turnClockwise(mirror(img))},
        {-90, true, turnClockwise(turnClockwise(turnClockwise(mirror(img))))},
    };
    for (const Case &c : cases) {
        // The fourth argument, the negative, is off here, so only where the pixels go is compared.
        const QImage shown = canvas::transformedPicture(img, c.degrees, c.flipped, false);
        // Both sides are brought to one grey format first, so a different output format alone does
        // not fail an equal picture.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_Grayscale8), c.expected.convertToFormat(QImage::Format_Grayscale8))
            << c.degrees << " flipped " << c.flipped;
    }
}

TEST(CanvasPicture, NegativeOfBlackIsWhiteInEveryChannel)
{
    for (QImage::Format format : {QImage::Format_Grayscale8, QImage::Format_RGB888}) {
        QImage black(4, 4, format);
        black.fill(Qt::black);
        // A turn and a mirror only move pixels and cannot change a uniform black square, so every
        // pixel of the negative should read white.
        const QImage negative = canvas::transformedPicture(black, 90, true, true);
        const QColor c = negative.pixelColor(1, 2);
        EXPECT_EQ(c.red(), 255) << format;
        EXPECT_EQ(c.green(), 255) << format;
        EXPECT_EQ(c.blue(), 255) << format;
    }
}

TEST(CanvasPicture, SixteenBitGreyBecomesEightBitByScale)
{
    QImage grey(3, 1, QImage::Format_Grayscale16);
    auto *px = reinterpret_cast<quint16 *>(grey.scanLine(0));
    px[0] = 0;
    px[1] = 32896;   // 128 x 257
    px[2] = 65535;
    // The expected values are the 16-bit ones divided by 257: 0 gives 0, 32896 gives 128, 65535
    // gives 255.
    const QImage eight = canvas::eightBit(grey);
    ASSERT_EQ(eight.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(eight.constScanLine(0)[0], 0);
    EXPECT_EQ(eight.constScanLine(0)[1], 128);
    EXPECT_EQ(eight.constScanLine(0)[2], 255);
}

// Every 16-bit value becomes the nearest 8-bit one (v / 257, no ties), in rows whose width
// is no multiple of a vector's.
TEST(CanvasPicture, EverySixteenBitValueBecomesTheNearestEightBitOne)
{
    constexpr int width = 257;
    // 65536 / 257 = 255 rows, plus one, give 256 × 257 = 65792 cells, enough for every 16-bit
    // value. The modulo wraps the last 256 cells back to 0–255.
    QImage grey(width, 65536 / width + 1, QImage::Format_Grayscale16);
    for (int y = 0; y < grey.height(); ++y) {
        auto *row = reinterpret_cast<quint16 *>(grey.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = quint16((y * width + x) % 65536);
    }
    const QImage eight = canvas::eightBit(grey);
    int wrong = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < width; ++x) {
            const int v = (y * width + x) % 65536;
            // For example, v = 385 gives 1.498 and so 1, while v = 386 gives 1.502 and so 2.
            wrong += eight.constScanLine(y)[x] != qRound(v / 257.0);
        }
    EXPECT_EQ(wrong, 0);
}

TEST(ZoomGeometryTest, LimitsTapStepsAndCentring)
{
    ZoomGeometry g;
    g.setBounds(QSizeF(768, 916));
    // The expected fit is the smaller ratio: 768/512 = 1.5 against 916/512 ≈ 1.79, so the picture
    // fits across.
    const double fit = ZoomGeometry::fitScale(QSizeF(768, 916), QSizeF(512, 512));
    EXPECT_DOUBLE_EQ(fit, 1.5);
    g.setContent(QSizeF(512, 512), fit);
    EXPECT_DOUBLE_EQ(g.zoomScale(), 1.5);
    EXPECT_DOUBLE_EQ(g.minimumZoomScale(), 1.5);
    // In every case in this file, the maximum is the larger of 4 and twice the fit. Here 2 × 1.5 =
    // 3, so the maximum is 4.
    EXPECT_DOUBLE_EQ(g.maximumZoomScale(), 4.0);
    // Fits across, centred down: (916 - 768) / 2.
    EXPECT_EQ(g.pictureFrame(), QRectF(0, 74, 768, 768));

    struct Step {
        double from;
        double expected;
    } steps[] = {{1.5, 2.25}, {2.25, 3.375}, {3.375, 4.0}, {4.0, 4.0}};
    // Each step asks for 1.5 times the current scale about the picture's centre. 3.375 × 1.5 ≈
    // 5.06 is over the maximum, so that step stops at 4.0, and from 4.0 it stays there.
    for (const Step &s : steps) {
        g.setZoomScale(s.from);
        g.zoomToRect(g.zoomRectForScale(g.zoomScale() * 1.5, QPointF(256, 256)));
        EXPECT_DOUBLE_EQ(g.zoomScale(), s.expected) << s.from;
    }
    // Zoomed in on the centre, the centre stays in the middle of the bounds.
    g.setZoomScale(1.5);
    g.zoomToRect(g.zoomRectForScale(2.25, QPointF(256, 256)));
    // (384, 458) is the middle of the 768 × 916 bounds. After zooming to 2.25 it should still map
    // to content point (256, 256), the picture's centre.
    EXPECT_NEAR(g.toContent(QPointF(384, 458)).x(), 256, 0.5);
    EXPECT_NEAR(g.toContent(QPointF(384, 458)).y(), 256, 0.5);
    // Zooming out never goes below the fit; a saved 0 means the fit.
    EXPECT_DOUBLE_EQ(g.clampZoom(0.1), 1.5);
    EXPECT_DOUBLE_EQ(g.clampZoom(0), 1.5);
    // The offset stays within the picture.
    g.setZoomScale(3.0);
    g.setContentOffset(QPointF(-50, 99999));
    // At scale 3 the picture is 1536 high, so the largest y offset is 1536 − 916 = 620, and an x
    // of −50 clamps to 0.
    EXPECT_EQ(g.contentOffset(), QPointF(0, 512 * 3.0 - 916));
}

// The fit follows the canvas both ways: a tiny picture fills it like a large one and may
// still be zoomed in; a large canvas never caps the fit.
TEST(ZoomGeometryTest, TheFitFillsTheCanvasWhateverTheSizes)
{
    const struct {
        QSizeF bounds, picture;
        // Each fit is the tighter ratio, e.g. 768/10 = 76.8 against 916/10 = 91.6, or 2792/512 =
        // 5.453125 against 5120/512 = 10. Each maximum is twice the fit whenever that is over 4.
        double fit, maximum;
    } rows[] = {
        {{768, 916}, {10, 10}, 76.8, 153.6},     // a 10 x 10 image on the tablet
        {{1920, 992}, {512, 512}, 1.9375, 4.0},  // the sample CT on a desktop
        {{5120, 2792}, {512, 512}, 5.453125, 10.90625}, // a 5K monitor: beyond the old cap of 4
        {{768, 916}, {4096, 4096}, 0.1875, 4.0},  // a large radiograph
    };
    for (const auto &row : rows) {
        ZoomGeometry g;
        g.setBounds(row.bounds);
        g.setContent(row.picture, ZoomGeometry::fitScale(row.bounds, row.picture));
        EXPECT_DOUBLE_EQ(g.zoomScale(), row.fit) << row.picture.width();
        EXPECT_DOUBLE_EQ(g.maximumZoomScale(), row.maximum) << row.picture.width();
        const QRectF frame = g.pictureFrame();
        // Touches two opposite edges and lies inside the canvas.
        EXPECT_TRUE(qFuzzyCompare(frame.width(), row.bounds.width()) || qFuzzyCompare(frame.height(), row.bounds.height()));
        // A 0.01 margin absorbs floating-point rounding of the frame's edges.
        EXPECT_TRUE(QRectF(QPointF(), row.bounds).adjusted(-0.01, -0.01, 0.01, 0.01).contains(frame));
    }
}

class CanvasTest : public ViewerFixture {
protected:
    void SetUp() override
    {
        ViewerFixture::SetUp();
        // These are the same bounds as in the geometry test, so the tests below expect the same
        // fit of 1.5 and the frame at (0, 74).
        canvas.resize(768, 916);
        file = writeSliceFile(home() + QStringLiteral("/slice.dcm"), 3, 512);
    }
    VantiroScrollView canvas;
    QString file;
};

TEST_F(CanvasTest, LoadShowsTheMinMaxRenderAtTheFitScaleWithItsHeader)
{
    ASSERT_TRUE(canvas.loadImage(file));
    ASSERT_TRUE(canvas.imageView());
    // At most one grey level of difference from the reference render is accepted.
    EXPECT_LE(maxDifference(canvas.imageView()->image(), referenceRender(file)), 1);
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 1.5);
    EXPECT_DOUBLE_EQ(canvas.minimumZoomScale(), 1.5);
    EXPECT_DOUBLE_EQ(canvas.maximumZoomScale(), 4.0);
    // The view takes the picture frame: full width, and placed (916 − 768) / 2 = 74 down.
    EXPECT_EQ(canvas.imageView()->geometry(), QRect(0, 74, 768, 768));
    EXPECT_EQ(canvas.dicomHeaderDict().value("PatientName").toString(), "VIEWER^TEST");
    canvas.releaseObjects();
    EXPECT_FALSE(canvas.imageView());
    EXPECT_TRUE(canvas.dicomHeaderDict().isEmpty());
}

TEST_F(CanvasTest, DoubleClickZoomsInAroundThePointAndRightDoubleClickZoomsOut)
{
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    ASSERT_TRUE(canvas.loadImage(file));
    QSignalSpy zoomed(&canvas, &VantiroScrollView::didEndZooming);
    struct Step {
        Qt::MouseButton button;
        double expected;
    } steps[] = {{Qt::LeftButton, 2.25}, {Qt::LeftButton, 3.375}, {Qt::LeftButton, 4.0}, {Qt::RightButton, 4.0 / 1.5}};
    for (const Step &s : steps) {
        // The canvas centre is mapped into the image view's coordinates, since the view moves
        // within the canvas as it zooms.
        const QPoint centre = canvas.imageView()->mapFrom(&canvas, QPoint(384, 458));
        QTest::mouseDClick(canvas.imageView(), s.button, {}, centre);
        // The zoom is awaited through its end signal before the scale is read.
        ASSERT_TRUE(zoomed.wait(2000));
        EXPECT_DOUBLE_EQ(canvas.zoomScale(), s.expected);
    }
}

TEST_F(CanvasTest, MouseDragPansAndReportsTheEndOfThePan)
{
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    ASSERT_TRUE(canvas.loadImage(file));
    canvas.setZoomScale(3.0);
    // At scale 3 the picture is 1536 square, so an offset of (300, 300) leaves room to pan in
    // every direction.
    canvas.setContentOffset(QPointF(300, 300));
    QSignalSpy panned(&canvas, &VantiroScrollView::didEndPanning);
    TapDetectingImageView *view = canvas.imageView();
    const QPoint start = view->mapFrom(&canvas, QPoint(400, 400));
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    // Five moves of (−20, −10) drag 100 left and 50 up in all. The release point (300, 350)
    // matches the last move.
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(view, view->mapFrom(&canvas, QPoint(400 - 20 * i, 400 - 10 * i)));
    QTest::qWait(150);   // a finger that rests before lifting throws nothing
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->mapFrom(&canvas, QPoint(300, 350)));
    // The signal may already have fired by the time the release returns, so a count above zero is
    // accepted without waiting.
    ASSERT_TRUE(panned.count() > 0 || panned.wait(2000));
    // Dragging toward the top-left raises the offset by the drag: (300 + 100, 300 + 50).
    EXPECT_EQ(canvas.contentOffset(), QPointF(400, 350));
}

TEST_F(CanvasTest, RotationsAccumulateByQuarterTurns)
{
    ASSERT_TRUE(canvas.loadImage(file));
    canvas.rotateLeft();
    canvas.rotateLeft();
    canvas.rotateRight();
    // Two left turns and one right leave −90. The degrees are kept as a running sum, as the 450 in
    // the next test shows.
    EXPECT_FLOAT_EQ(canvas.degrees(), -90);
    EXPECT_FALSE(canvas.isRotating());
    // −90 shows as three clockwise turns, as in the picture test.
    EXPECT_EQ(canvas.imageView()->image(), turnClockwise(turnClockwise(turnClockwise(canvas.image()))));
}

TEST_F(CanvasTest, EveryReportOfATwoFingerTurnTurnsThePicture)
{
    ASSERT_TRUE(canvas.loadImage(file));
    // The five reports sum to 3.25 radians, about 186°, yet 450 is expected. Each report, whatever
    // its size, is expected to add one quarter turn in the direction of its sign.
    for (qreal radians : {0.25, 0.4, 0.6, 0.9, 1.1})
        emit canvas.imageView()->gotTwoFingerRotation(radians);
    EXPECT_FLOAT_EQ(canvas.degrees(), 450);
    for (int i = 0; i < 5; ++i)
        emit canvas.imageView()->gotTwoFingerRotation(-0.3);
    // Five reports of −0.3 take off five quarter turns, back to 0.
    EXPECT_FLOAT_EQ(canvas.degrees(), 0);
}

TEST_F(CanvasTest, TwoFingerTouchTapZoomsOut)
{
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    ASSERT_TRUE(canvas.loadImage(file));
    // A two-finger tap is expected to divide the scale by 1.5: 3.375 / 1.5 = 2.25.
    canvas.setZoomScale(3.375);
    QSignalSpy zoomed(&canvas, &VantiroScrollView::didEndZooming);
    std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
    TapDetectingImageView *view = canvas.imageView();
    // The two touch points lie 30 pixels either side of the canvas centre.
    const QPoint a = view->mapFrom(&canvas, QPoint(354, 458)), b = view->mapFrom(&canvas, QPoint(414, 458));
    QTest::touchEvent(view, touch.get()).press(0, a).press(1, b);
    QTest::touchEvent(view, touch.get()).release(0, a).release(1, b);
    ASSERT_TRUE(zoomed.wait(2000));
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 2.25);
}

// Two fingers: spreading them zooms in about their centre, moving them together pans.
TEST_F(CanvasTest, TwoFingersPinchToZoomAndMoveTogetherToPan)
{
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    ASSERT_TRUE(canvas.loadImage(file));
    std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
    TapDetectingImageView *view = canvas.imageView();
    // Fingers stay where they are on the screen while the picture moves under them.
    auto at = [&](QPoint canvasPoint) { return view->mapFrom(&canvas, canvasPoint); };
    // Fingers 100 apart about the canvas centre spread by 50 each way to 200 apart, so the scale
    // should double from the fit of 1.5.
    const QPoint a(334, 458), b(434, 458), spread(50, 0), shift(-40, -30);
    QTest::touchEvent(view, touch.get()).press(0, at(a)).press(1, at(b));
    QTest::touchEvent(view, touch.get()).move(0, at(a - spread)).move(1, at(b + spread));
    EXPECT_NEAR(canvas.zoomScale(), 1.5 * 2, 0.01) << "fingers twice as far apart";
    const QPointF before = canvas.contentOffset();
    // Both fingers move by the same (−40, −30), which keeps their distance. Only the offset should
    // change, by (40, 30) within 1.5 pixels.
    QTest::touchEvent(view, touch.get()).move(0, at(a - spread + shift)).move(1, at(b + spread + shift));
    const QPointF moved = canvas.contentOffset() - before;
    EXPECT_NEAR(moved.x(), 40, 1.5);
    EXPECT_NEAR(moved.y(), 30, 1.5);
    EXPECT_NEAR(canvas.zoomScale(), 1.5 * 2, 0.01) << "a pan is no pinch";
    QTest::touchEvent(view, touch.get()).release(0, at(a - spread + shift)).release(1, at(b + spread + shift));
}

TEST_F(CanvasTest, FlipAndInvertTakeEffectAtTheNextRebuild)
{
    ASSERT_TRUE(canvas.loadImage(file));
    canvas.setFlipped(true);
    canvas.setInverted(true);
    // Setting flip and invert leaves the shown picture as it was. Only fixRotation rebuilds it
    // with the mirror and the negative applied.
    EXPECT_EQ(canvas.imageView()->image(), canvas.image());
    canvas.fixRotation();
    QImage expected = mirror(canvas.image());
    expected.invertPixels();
    EXPECT_EQ(canvas.imageView()->image(), expected);
}

TEST_F(CanvasTest, ASliceThatCannotBeRenderedRaisesTheLoadAlertAndShowsNothing)
{
    // Plain text in place of DICOM content makes the load fail, and exactly one alert is recorded.
    const QString bad = writeFile(QStringLiteral("bad.dcm"), QByteArray("this is not DICOM"));
    EXPECT_FALSE(canvas.loadImage(bad));
    EXPECT_FALSE(canvas.imageView());
    EXPECT_TRUE(canvas.image().isNull());
    ASSERT_EQ(sinkAlerts.size(), 1);
    EXPECT_TRUE(sinkAlerts[0].startsWith("Error: Unable to load DICOM file"));
    canvas.fixRotation();   // nothing to turn, nothing breaks
    // A turn with no picture loaded also leaves no view.
    canvas.rotateRight();
    EXPECT_FALSE(canvas.imageView());
}

}
