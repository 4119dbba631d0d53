// Screenshots of the stack viewer for docs/screenshots. Not part of the normal run:
//   LUMORA_SCREENSHOT_DIR=docs/screenshots test_viewer --gtest_also_run_disabled_tests \
//     --gtest_filter='ViewerScreenshots.*'
#include "ViewerFixture.h"
#include "accounts/SampleDataInstaller.h"
#include "viewer/DCMHeaderView.h"
#include "viewer/MeasurementLayer.h"
#include "viewer/VantiroScrollView.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

using ViewerScreenshots = ViewerFixture;

TEST_F(ViewerScreenshots, DISABLED_StackViewerOnTheSampleCt)
{
    // Without an output directory the test skips instead of failing, so enabling disabled tests
    // without the variable does no harm.
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    const SeriesPtr ct = installSampleCt();
    ASSERT_TRUE(ct);
    // Index 19 opens the twentieth slice of the sample CT, a mid-series slice.
    auto view = open(ct->seriesId(), 19);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The 150 ms wait lets queued paints finish before the grab. Because the ASSERT sits inside a
    // lambda, a failed save returns only from the lambda.
    auto save = [&](const QString &name) {
        QTest::qWait(150);
        ASSERT_TRUE(view->grab().save(dir + "/" + name));
    };
    save("stack-viewer-portrait.png");

    // The will/resize/did sequence mirrors a real rotation, and drawImage then redraws the slice
    // for the new size before the capture.
    view->willRotateToInterfaceOrientation(Orientation::Landscape);
    view->resize(fullScreenSize(Orientation::Landscape));
    view->didRotateFromInterfaceOrientation(Orientation::Landscape);
    view->drawImage();
    save("stack-viewer-landscape.png");
    // A desktop monitor and a tall tablet.
    view->resize(1920, 1080);
    view->drawImage();
    save("stack-viewer-1920x1080.png");
    view->willRotateToInterfaceOrientation(Orientation::Portrait);
    view->resize(800, 1280);
    view->didRotateFromInterfaceOrientation(Orientation::Portrait);
    view->drawImage();
    save("stack-viewer-800x1280.png");
    view->resize(fullScreenSize(Orientation::Portrait));

    // The spy is attached before the double tap so that the zoom-end signal cannot be missed. wait
    // returns false if it does not arrive within 2 s.
    QSignalSpy zoomed(view->scrollView(), &VantiroScrollView::didEndZooming);
    view->scrollView()->tapDetectingImageViewGotDoubleTapAtPoint(QPointF(256, 200));
    ASSERT_TRUE(zoomed.wait(2000));
    save("stack-viewer-zoomed.png");

    // viewWillAppear is called before the rotate and invert, so they act on the view as it is set
    // up on appearing.
    view->viewWillAppear();
    view->onRotateRight();
    view->onInvert();
    save("stack-viewer-rotated-inverted.png");

    // The bubble while the slider is dragged over a series that is not complete.
    ct->setDownloadComplete(false);
    view->viewWillAppear();
    // The slider is held down so that setValue(27) behaves like a drag, and it is released again
    // afterwards.
    view->slider()->setSliderDown(true);
    view->slider()->setValue(27);
    save("stack-viewer-slice-bubble.png");
    view->slider()->setSliderDown(false);

    DCMHeaderView header(view.get());
    // The header panel shows the cleaned form of the dictionary of the slice currently open.
    header.setDicomHeaderDict(DCMHeaderView::cleanDicomDict(view->dicomDictionary()));
    header.resize(view->size());
    header.show();
    save("dicom-header.png");
}

// The cine loop of the sample ultrasound study playing at its own frame time.
TEST_F(ViewerScreenshots, DISABLED_UltrasoundCinePlaying)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    // Every series from the sample data is scanned, and the last one whose modality is US is kept.
    SampleDataInstaller(*store).unzipSampleData();
    SeriesPtr us;
    for (const SeriesPtr &s : store->series())
        if (s->modality() == QLatin1String("US"))
            us = s;
    ASSERT_TRUE(us);
    auto view = open(us->seriesId(), 4);   // the fifth image: the cine after the stills
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Play starts only once all 34 positions, stills and cine frames alike, have been listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->positions().count() == 34; }, 5000));
    // Grabbed while it plays: the pause picture on the button, the frame label, the rate.
    view->onPlay();
    // Waits until the loop has advanced to frame 12 of the cine, so the grab shows it mid-play.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->positions().at(view->index()).frame == 12; }, 5000));
    ASSERT_TRUE(view->grab().save(dir + "/stack-viewer-cine-playing.png"));
    // Stops the playback timer before the view is destroyed.
    view->stopPlay();
}

TEST_F(ViewerScreenshots, DISABLED_MeasurementsAndHeaderSearchOnTheSampleCt)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    const SeriesPtr ct = installSampleCt();
    ASSERT_TRUE(ct);
    auto view = open(ct->seriesId(), 19);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    MeasurementLayer *layer = view->measurementLayer();
    // The size of the untransformed slice, used to turn fractions into image pixels.
    const QSize image = view->scrollView()->image().size();
    // Image points as fractions of the slice, placed where the canvas shows them.
    auto at = [&](double fx, double fy) { return layer->imageToCanvas().map(QPointF(fx * image.width(), fy * image.height())); };
    auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        // A move event reports NoButton as its changing button but carries the held buttons; press
        // and release report the left button.
        QMouseEvent e(type, p, layer->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(layer, &e);
    };
    auto drag = [&](QPointF from, QPointF to) {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    };
    auto save = [&](QWidget *w, const QString &name) {
        QTest::qWait(150);
        ASSERT_TRUE(w->grab().save(dir + "/" + name));
    };

    // A horizontal length across the middle, an angle made from a drag plus a separate press and
    // release at a third point, and an ellipse from a corner-to-corner drag.
    layer->setTool(MeasurementLayer::Tool::Length);
    drag(at(0.18, 0.5), at(0.82, 0.5));
    layer->setTool(MeasurementLayer::Tool::Angle);
    drag(at(0.3, 0.22), at(0.5, 0.12));
    send(QEvent::MouseButtonPress, at(0.7, 0.22), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at(0.7, 0.22), Qt::NoButton);
    layer->setTool(MeasurementLayer::Tool::Ellipse);
    drag(at(0.42, 0.6), at(0.58, 0.72));
    save(view.get(), "measurements.png");

    DCMHeaderView header(view.get());
    header.setDicomHeaderDict(DCMHeaderView::cleanDicomDict(view->dicomDictionary()));
    header.resize(view->size());
    header.show();
    // Typing "patient" into the search field filters the header before the shot.
    QTest::keyClicks(header.searchField(), "patient");
    save(&header, "dicom-header-search.png");
}

}
