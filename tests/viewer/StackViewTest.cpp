// The stack viewer over slices on disk: appearing, stepping, the slider, the slideshow,
// transforms and zoom carried from slice to slice.
#include "Accessibility.h"
#include "ViewerFixture.h"
#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "viewer/AdaptiveBar.h"
#include "viewer/CanvasCore.h"
#include "viewer/VantiroScrollView.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

using StackViewTest = ViewerFixture;

TEST_F(StackViewTest, AppearingFillsLabelsTitleAndButtons)
{
    // The series number is set and saved before opening, so the view reads it from the store.
    makeSeries(3, 3)->setSeriesNumber(7);
    ASSERT_TRUE(store->save());
    auto view = open("series-1");
    // The title is the series description with the modality in brackets.
    EXPECT_EQ(view->titleLabel()->text(), "AXIAL HEAD (CT)");
    EXPECT_EQ(view->findChild<QLabel *>("patientLabel")->text(), "Patient: DOE, JANE");
    EXPECT_EQ(view->findChild<QLabel *>("facilityLabel")->text(), "Facility: General Hospital");
    EXPECT_EQ(view->findChild<QLabel *>("ageLabel")->text(), "Age at Study: 52");
    EXPECT_EQ(view->findChild<QLabel *>("studyDateLabel")->text(), "Study Date: 03/12/2024");
    EXPECT_EQ(view->findChild<QLabel *>("seriesLabel")->text(), "Series: 7");   // the number, not the image count
    EXPECT_EQ(view->findChild<QLabel *>("bodyPartLabel")->text(), "Body Part: HEAD");
    EXPECT_EQ(view->sliceLabel()->text(), "Slice 1 of 3");
    // The grid button carries the series id and the report button the study id; these are the
    // values the buttons send on.
    EXPECT_EQ(view->gridButton()->sRecordId(), "series-1");
    EXPECT_EQ(view->reportButton()->sRecordId(), "study-1");
    EXPECT_TRUE(view->imageReady());
    EXPECT_TRUE(view->dicomButton()->isEnabled());
    // The track picture marked online.
    EXPECT_EQ(view->slider()->trackPicture(), "scrollbar-online.png");
    EXPECT_EQ(Pictures::pictureName(view->playButton()), "Button-Play.png");
}

// Values that are absent leave their labels empty: no "Patient: " or "Series: " alone.
TEST_F(StackViewTest, AbsentValuesLeaveTheirLabelsEmpty)
{
    makeSeries(2, 2);
    // Name and age are cleared and saved, so the labels are filled from empty values.
    patient->setName(QString());
    patient->setAge(QString());
    ASSERT_TRUE(store->save());
    auto view = open("series-1");
    // No series number is set in this test, so the series label is empty as well.
    for (const char *name : {"patientLabel", "ageLabel", "seriesLabel"})
        EXPECT_EQ(view->findChild<QLabel *>(name)->text(), QString()) << name;
    EXPECT_EQ(view->findChild<QLabel *>("facilityLabel")->text(), "Facility: General Hospital");
}

TEST_F(StackViewTest, EveryControlHasAnAccessibleName)
{
    makeSeries(3, 3);
    auto view = open("series-1");
    // Every name listed must be present; further buttons are allowed, as long as each has a name.
    const QStringList expected = {"Play", "Next slice", "Previous slice", "Rotate left", "Rotate right", "Flip",
                                  "Invert", "DICOM header", "Grid", "Report", "Back"};
    QStringList names;
    for (QPushButton *b : view->findChildren<QPushButton *>()) {
        EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
        names << b->accessibleName();
    }
    for (const QString &name : expected)
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    EXPECT_EQ(view->slider()->accessibleName(), "Slice slider");
    view->show();
    // Checked once shown, when the widgets are part of a visible window.
    expectAllAccessible(view.get());
}

TEST_F(StackViewTest, OneSliceHidesTheSliderAndDisablesStepping)
{
    // A step or a slideshow needs at least two slices; one is enough only for showing.
    struct Case {
        int slices;
        bool more;
    } cases[] = {{1, false}, {2, true}, {5, true}};
    for (const Case &c : cases) {
        // Each case gets its own series id, so the three series do not meet.
        auto series = makeSeries(c.slices, c.slices, 64, QStringLiteral("s%1").arg(c.slices));
        auto view = open(series->seriesId());
        EXPECT_EQ(view->slider()->isVisibleTo(view.get()), c.more) << c.slices;
        EXPECT_EQ(view->playButton()->isEnabled(), c.more) << c.slices;
        EXPECT_EQ(view->previousButton()->isEnabled(), c.more) << c.slices;
        EXPECT_EQ(view->nextButton()->isEnabled(), c.more) << c.slices;
        // The slider runs over zero-based indices: a single slice gives maximum 0.
        EXPECT_EQ(view->slider()->maximum(), c.slices - 1);
    }
}

TEST_F(StackViewTest, SteppingWrapsAroundAndShowsEachSlice)
{
    auto series = makeSeries(4, 4);
    auto view = open("series-1");
    struct Step {
        void (StackView::*action)();
        int expected;
    } steps[] = {
        {&StackView::onPrevious, 3},   // previous on the first shows the last
        {&StackView::onNext, 0},       // next on the last shows the first
        {&StackView::onNext, 1},
        {&StackView::onNext, 2},
        {&StackView::onPrevious, 1},
    };
    for (const Step &s : steps) {
        ((*view).*s.action)();
        EXPECT_EQ(view->index(), s.expected);
        EXPECT_EQ(view->slider()->value(), s.expected);
        EXPECT_EQ(view->sliceLabel()->text(), QStringLiteral("Slice %1 of 4").arg(s.expected + 1));
        // Slice files are numbered from 1 and the index from 0; a difference of 1 per channel is
        // allowed for rounding.
        EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), referenceRender(slicePath(series, s.expected + 1))), 1);
    }
}

TEST_F(StackViewTest, ACompleteSeriesCountsItsStoredInstances)
{
    // 40 images expected, 12 stored: once the download is complete, only the stored ones count.
    auto series = makeSeries(40, 12);
    series->setDownloadComplete(true);
    store->save();
    auto view = open("series-1");
    EXPECT_EQ(view->numPhotos(), 12);
    EXPECT_EQ(view->slider()->maximum(), 11);
    ASSERT_EQ(view->instances().size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(view->instances()[size_t(i)]->instanceId(), i + 1);
    EXPECT_EQ(view->sliceLabel()->text(), "Slice 1 of 12");
}

TEST_F(StackViewTest, OpenedAtAPositionShowsThatSlice)
{
    auto series = makeSeries(10, 10);
    // Named before appearing, or after (the grid opens the viewer, then names the slice).
    for (bool before : {true, false}) {
        // Both ways must end on the same slice.
        auto view = before ? open("series-1", 7) : open("series-1");
        if (!before)
            view->makeIndex(7);
        EXPECT_EQ(view->index(), 7);
        EXPECT_EQ(view->slider()->value(), 7);
        // Index 7 is slice 8 of 10.
        EXPECT_EQ(view->sliceLabel()->text(), "Slice 8 of 10");
        EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), referenceRender(slicePath(series, 8))), 1);
    }
}

TEST_F(StackViewTest, DraggingOverACompleteSeriesShowsEachValueAtOnce)
{
    auto series = makeSeries(6, 6);
    auto view = open("series-1");
    // With the slider held down, each value shows its slice at once and no popover appears.
    view->slider()->setSliderDown(true);
    view->slider()->setValue(4);
    EXPECT_FALSE(view->slicePopoverShown());
    EXPECT_EQ(view->sliceLabel()->text(), "Slice 5 of 6");
    EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), referenceRender(slicePath(series, 5))), 1);
    view->slider()->setSliderDown(false);
    // The index is checked only after the slider is let go.
    EXPECT_EQ(view->index(), 4);
}

TEST_F(StackViewTest, FlipAndInvertHoldOnTheNextSlice)
{
    auto series = makeSeries(3, 3);
    auto view = open("series-1");
    view->onFlip();
    view->onNext();
    // The flip holds on the next slice.
    QImage expected = mirror(referenceRender(slicePath(series, 2)));
    EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), expected), 1);
    view->onInvert();
    view->onRotateRight();
    view->onNext();
    // Flip, turn and inversion are all kept on the following slice, applied in the order these
    // lines give.
    expected = turnClockwise(mirror(referenceRender(slicePath(series, 3))));
    expected.invertPixels();
    EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), expected), 1);
    // A new appearance starts without transforms.
    view->viewWillAppear();
    // viewWillAppear clears the transforms and shows the current slice plain.
    EXPECT_FALSE(view->isFlipped());
    EXPECT_FALSE(view->isInverted());
    EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), referenceRender(slicePath(series, 3))), 1);
}

TEST_F(StackViewTest, ZoomAndPanOnOneSliceHoldOnTheNext)
{
    makeSeries(5, 5, 512);
    auto view = open("series-1", 2);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    VantiroScrollView *canvas = view->scrollView();
    QSignalSpy zoomed(canvas, &VantiroScrollView::didEndZooming);
    // A double tap on the canvas zooms in and ends with didEndZooming, waited for up to 2 s.
    canvas->tapDetectingImageViewGotDoubleTapAtPoint(QPointF(200, 300));
    ASSERT_TRUE(zoomed.wait(2000));
    QSignalSpy panned(canvas, &VantiroScrollView::didEndPanning);
    TapDetectingImageView *image = canvas->imageView();
    // Press, two moves and a release, given in canvas coordinates and mapped into the picture.
    QTest::mousePress(image, Qt::LeftButton, {}, image->mapFrom(canvas, QPoint(400, 400)));
    QTest::mouseMove(image, image->mapFrom(canvas, QPoint(380, 390)));
    QTest::mouseMove(image, image->mapFrom(canvas, QPoint(360, 380)));
    QTest::mouseRelease(image, Qt::LeftButton, {}, image->mapFrom(canvas, QPoint(360, 380)));
    // A quick release glides: the pan is saved once it comes to rest.
    ASSERT_TRUE(panned.count() > 0 || panned.wait(2000));
    const double scale = canvas->zoomScale();
    const QPointF offset = canvas->contentOffset();
    EXPECT_DOUBLE_EQ(scale, 2.25);
    // Compared exactly: the saved values are the ones the canvas holds.
    EXPECT_EQ(view->savedScale(), scale);
    EXPECT_EQ(view->savedContentOffset(), offset);

    view->onNext();
    EXPECT_EQ(view->index(), 3);
    // The next slice opens at the same zoom and offset.
    EXPECT_DOUBLE_EQ(canvas->zoomScale(), scale);
    EXPECT_EQ(canvas->contentOffset(), offset);
}

TEST_F(StackViewTest, TheSlideshowStopsOnAnyManualStep)
{
    makeSeries(6, 6);
    using Action = void (StackView::*)();
    // onPlay is one of the manual actions: called while playing, it stops the slideshow.
    for (Action manual : {Action(&StackView::onNext), Action(&StackView::onPrevious), Action(&StackView::stopPlay),
                          Action(&StackView::onPlay)}) {
        auto view = open("series-1");
        view->onPlay();
        EXPECT_TRUE(view->isPlaying());
        EXPECT_EQ(Pictures::pictureName(view->playButton()), "Button-Pause.png");
        EXPECT_EQ(view->playButton()->accessibleName(), "Pause");
        // At least two advances show the slideshow is running before the manual action.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->index() >= 2; }, 3000));
        ((*view).*manual)();
        EXPECT_FALSE(view->isPlaying());
        EXPECT_EQ(Pictures::pictureName(view->playButton()), "Button-Play.png");
        const int at = view->index();
        // Three intervals: a slideshow still running would have moved the index by then.
        QTest::qWait(3 * StackView::SlideshowMs);
        EXPECT_EQ(view->index(), at);
    }
}

TEST_F(StackViewTest, TheSlideshowWrapsAround)
{
    makeSeries(3, 3);
    auto view = open("series-1", 1);
    view->onPlay();
    // From slice 1 of 3 the slideshow goes to 2 and then round to 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->index() == 0; }, 3000));   // 1 -> 2 -> 0
    view->stopPlay();
}

TEST_F(StackViewTest, DisappearingStopsTheSlideshowAndEmptiesTheCanvas)
{
    makeSeries(3, 3);
    auto view = open("series-1");
    view->onPlay();
    view->viewWillDisappear();
    EXPECT_FALSE(view->isPlaying());
    // The canvas no longer holds a picture view at all.
    EXPECT_FALSE(view->scrollView()->imageView());
}

TEST_F(StackViewTest, KeysStepAndPlay)
{
    makeSeries(3, 3);
    auto view = open("series-1");
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(view->index(), 1);
    QTest::keyClick(view.get(), Qt::Key_Left);
    QTest::keyClick(view.get(), Qt::Key_Left);
    // Right goes to 1; Left twice goes to 0 and then wraps round to 2.
    EXPECT_EQ(view->index(), 2);
    QTest::keyClick(view.get(), Qt::Key_Space);
    EXPECT_TRUE(view->isPlaying());
}

// The canvas takes the room between the bars at any size; the slider runs along 0.84 of it
// at the right edge; the fit follows the canvas.
TEST_F(StackViewTest, TheCanvasAndSliderFollowTheViewersSize)
{
    makeSeries(3, 3, 512);
    auto view = open("series-1");
    // Each row turns the view to an orientation and resizes it, then checks canvas, slider and
    // fit.
    const struct {
        Orientation orientation;
        QSize size;
    } rows[] = {
        {Orientation::Landscape, {1024, 754}},
        {Orientation::Landscape, {1920, 1080}},
        {Orientation::Portrait, {800, 1280}},
        {Orientation::Portrait, {768, 1004}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.size.width());
        // Rotation is announced, the size changed, then the rotation finished, in that order.
        view->willRotateToInterfaceOrientation(row.orientation);
        view->resize(row.size);
        view->didRotateFromInterfaceOrientation(row.orientation);
        // The canvas is the whole width and the height left between the navigation bar and the
        // tool bar.
        const QSize canvas(row.size.width(), row.size.height() - view->navBar()->height() - view->toolBar()->height());
        EXPECT_EQ(view->scrollView()->geometry(), QRect(QPoint(0, view->navBar()->height()), canvas));
        // The canvas is told 1 for portrait and 3 for landscape.
        EXPECT_EQ(view->scrollView()->orientation(), row.orientation == Orientation::Portrait ? 1 : 3);
        // Integer division: the slider height is 84 % of the canvas height, rounded down.
        EXPECT_EQ(view->slider()->height(), canvas.height() * 84 / 100);
        EXPECT_LE(view->slider()->geometry().right(), row.size.width() - 1);
        // The fit is the shorter side of the canvas over 512, the size of the slice pictures.
        EXPECT_DOUBLE_EQ(view->scrollView()->minimumZoomScale(), std::min(canvas.width(), canvas.height()) / 512.0);
    }
}

TEST_F(StackViewTest, ButtonsReportToTheMainController)
{
    makeSeries(3, 3);
    auto view = open("series-1");
    // The spies watch the signals the main controller listens to.
    QSignalSpy back(view.get(), &StackView::onStackViewBack);
    QSignalSpy grid(view.get(), &StackView::onStackViewSeeAll);
    QSignalSpy report(view.get(), &StackView::onRadiologyReport);
    QSignalSpy header(view.get(), &StackView::onDicomHeaderView);
    view->findChild<QPushButton *>("backButton")->click();
    view->gridButton()->click();
    view->reportButton()->click();
    view->dicomButton()->click();
    EXPECT_EQ(back.count(), 1);
    ASSERT_EQ(grid.count(), 1);
    // The grid signal carries the series id, the report signal the study id.
    EXPECT_EQ(grid[0][0].toString(), "series-1");
    ASSERT_EQ(report.count(), 1);
    EXPECT_EQ(report[0][0].toString(), "study-1");
    EXPECT_EQ(header.count(), 1);
}

}
