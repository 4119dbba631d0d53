// Reformats over a phantom of known geometry: the volume build, the reslicer, the linked
// planes of the MPR panel, and the series the build refuses.
#include "DicomFixtures.h"
#include "MprPhantom.h"
#include "dicom/Volume.h"
#include "viewer/CompareView.h"
#include "viewer/Measurement.h"
#include "viewer/SeriesLink.h"
#include "viewer/VantiroScrollView.h"
#include "viewer/WindowTool.h"
#include "viewer/MprFrame.h"
#include "viewer/MprView.h"
#include "viewer/Reslicer.h"

#include <QComboBox>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <dcmtk/dcmdata/dcitem.h>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace lumora;
namespace ph = mprphantom;

namespace {

const Vec3 SphereCentre{ph::SphereCentre[0], ph::SphereCentre[1], ph::SphereCentre[2]};

class MprPhantom : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        QString output;
        ASSERT_TRUE(dicomtest::run(LUMORA_SAMPLEGEN, {"--mpr-phantom", s_dir->path()}, &output)) << output.toStdString();
        QStringList files;
        for (const QString &name : QDir(s_dir->path()).entryList({"*.dcm"}, QDir::Files))
            files << s_dir->filePath(name);
        const VolumeBuild build = volume::build(files);
        ASSERT_TRUE(build.volume) << build.refusal.toStdString();
        s_volume = new std::shared_ptr<const Volume>(build.volume);
    }
    static void TearDownTestSuite()
    {
        delete s_volume;
        delete s_dir;
    }
    const Volume &vol() const { return **s_volume; }

    // Centroid (patient space) of the pixels of a reformat within [low, high] HU.
    static std::optional<Vec3> centroid(const Reslice &r, int low, int high, int *count = nullptr)
    {
        double sx = 0, sy = 0;
        int n = 0;
        for (int j = 0; j < r.plane.height; ++j)
            for (int i = 0; i < r.plane.width; ++i) {
                const int v = r.pixels[size_t(j) * r.plane.width + i];
                if (v >= low && v <= high)
                    sx += i + 0.5, sy += j + 0.5, ++n;
            }
        if (count)
            *count = n;
        if (n == 0)
            return std::nullopt;
        return r.plane.toPatient({sx / n, sy / n});
    }
    // The in-plane error of a found point against the expected one, in voxels of the plane.
    static void expectWithinHalfVoxel(const ReslicePlane &p, const Vec3 &found, const Vec3 &expected, const char *what)
    {
        const Vec3 d = found - expected;
        EXPECT_LT(std::abs(d.dot(p.u)), p.du / 2) << what << " along u";
        EXPECT_LT(std::abs(d.dot(p.v)), p.dv / 2) << what << " along v";
    }

    static QTemporaryDir *s_dir;
    static std::shared_ptr<const Volume> *s_volume;
};
QTemporaryDir *MprPhantom::s_dir = nullptr;
std::shared_ptr<const Volume> *MprPhantom::s_volume = nullptr;

TEST_F(MprPhantom, VolumeTakesGeometryFromPositionsAndOrientation)
{
    EXPECT_EQ(vol().width(), ph::Columns);
    EXPECT_EQ(vol().height(), ph::Rows);
    EXPECT_EQ(vol().depth(), ph::Slices);
    EXPECT_NEAR(vol().spacing(0), ph::PixelSpacing, 1e-9);
    EXPECT_NEAR(vol().spacing(1), ph::PixelSpacing, 1e-9);
    // From the positions, not the 3 mm Slice Thickness the files carry.
    EXPECT_NEAR(vol().spacing(2), ph::SliceStep, 1e-6);
    // The acquisition is oblique: the normal leans 15 degrees off the head-foot axis.
    EXPECT_NEAR(std::acos(vol().axis(2).z) * 180 / M_PI, ph::TurnXDegrees, 1e-6);
    const Vec3 c = vol().toPatient({(ph::Columns - 1) / 2.0, (ph::Rows - 1) / 2.0, (ph::Slices - 1) / 2.0});
    EXPECT_NEAR((c - Vec3{ph::Centre[0], ph::Centre[1], ph::Centre[2]}).length(), 0, 1e-4);
    // HU through the rescale, held once.
    EXPECT_EQ(vol().minValue(), ph::BackgroundHU);
    EXPECT_EQ(vol().maxValue(), ph::RodHU);
    EXPECT_EQ(vol().bytes(), qint64(ph::Columns) * ph::Rows * ph::Slices * 2);
    EXPECT_EQ(vol().header.value("Modality").toString(), "CT");
}

TEST_F(MprPhantom, EachViewPlacesTheSphereWithinHalfAVoxel)
{
    MprFrame frame(*s_volume);
    frame.setPoint(SphereCentre);
    for (int view = 0; view < MprFrame::Views; ++view) {
        const Reslice r = reslice::reslice(vol(), frame.plane(view));
        EXPECT_TRUE(r.orthogonal) << MprFrame::name(view).toStdString();
        const auto found = centroid(r, 200, 1000);
        ASSERT_TRUE(found) << MprFrame::name(view).toStdString();
        // The cut of a sphere is centred on the centre's projection onto the plane.
        expectWithinHalfVoxel(r.plane, *found, SphereCentre, qPrintable(MprFrame::name(view)));
    }
}

TEST_F(MprPhantom, PatientAxialPlaneThroughTheObliqueVolumeFindsTheRod)
{
    // A true axial plane is oblique to this volume: trilinear.
    const Vec3 through{ph::RodX, ph::RodY, (ph::RodZFrom + ph::RodZTo) / 2};
    const ReslicePlane plane = reslice::planeThrough(vol(), through, {1, 0, 0}, {0, 1, 0});
    const Reslice r = reslice::reslice(vol(), plane);
    EXPECT_FALSE(r.orthogonal);
    int n = 0;
    const auto found = centroid(r, 1000, 4000, &n);
    ASSERT_TRUE(found);
    expectWithinHalfVoxel(plane, *found, through, "rod");
    // A disc of radius 1.5 mm: about 14 pixels of 0.49 mm^2, not a smear.
    EXPECT_GT(n, 5);
    EXPECT_LT(n, 30);
}

TEST_F(MprPhantom, MipOfTheRodIsOneBrightLineOfItsLength)
{
    // A coronal plane 5 mm in front of the rod: thin, it misses the rod; a 20 mm MIP holds it.
    const Vec3 through{ph::RodX, ph::RodY - 5, (ph::RodZFrom + ph::RodZTo) / 2};
    const ReslicePlane plane = reslice::planeThrough(vol(), through, {1, 0, 0}, {0, 0, -1});
    const Reslice thin = reslice::reslice(vol(), plane);
    int n = 0;
    EXPECT_FALSE(centroid(thin, 1000, 4000, &n));
    const Reslice mip = reslice::reslice(vol(), plane, {SlabMode::Mip, 20});
    EXPECT_EQ(mip.layers, int(std::lround(20 / reslice::layerStep(vol(), plane.normal()))));
    // One line: every bright row is one run of a few columns, the rows contiguous.
    int firstRow = -1, lastRow = -1, minCol = 1 << 30, maxCol = -1;
    for (int j = 0; j < plane.height; ++j) {
        int runs = 0;
        bool inRun = false;
        for (int i = 0; i < plane.width; ++i) {
            const bool bright = mip.pixels[size_t(j) * plane.width + i] >= 1000;
            if (bright && !inRun)
                ++runs;
            inRun = bright;
            if (bright) {
                minCol = std::min(minCol, i), maxCol = std::max(maxCol, i);
                if (firstRow < 0)
                    firstRow = j;
                ASSERT_TRUE(lastRow < 0 || lastRow >= j - 1) << "the line is broken at row " << j;
                lastRow = j;
            }
        }
        EXPECT_LE(runs, 1) << "row " << j;
    }
    ASSERT_GE(firstRow, 0);
    EXPECT_LE((maxCol - minCol + 1) * plane.du, 2 * ph::RodRadius + 2 * plane.du);
    const double length = (lastRow - firstRow + 1) * plane.dv;
    // The rod ends fall between slices 2.5 mm apart.
    EXPECT_NEAR(length, ph::RodZTo - ph::RodZFrom, ph::SliceStep);
    // The same line measured on the reformat reads millimetres.
    const PixelSpacing spacing = MprFrame::spacingOf(plane);
    const QPointF top(minCol + 0.5, firstRow), bottom(minCol + 0.5, lastRow + 1);
    EXPECT_NEAR(measure::length(top, bottom, spacing), length, 1e-9);
    EXPECT_EQ(measure::lengthText(measure::length(top, bottom, spacing), spacing).right(2), "mm");
    // MinIP keeps only the background; the average lies between.
    const Reslice minip = reslice::reslice(vol(), plane, {SlabMode::MinIp, 20});
    EXPECT_EQ(*std::max_element(minip.pixels.begin(), minip.pixels.end()), ph::BackgroundHU);
    const Reslice avg = reslice::reslice(vol(), plane, {SlabMode::Average, 20});
    const int peak = *std::max_element(avg.pixels.begin(), avg.pixels.end());
    EXPECT_GT(peak, ph::BackgroundHU);
    EXPECT_LT(peak, 1000);
}

TEST_F(MprPhantom, CrosshairPointIsTheSamePatientPositionInEveryView)
{
    MprFrame frame(*s_volume);
    frame.setPoint(Vec3{ph::RodX, ph::RodY, 30});
    auto check = [&](const char *when) {
        const Vec3 p = frame.point();
        for (int view = 0; view < MprFrame::Views; ++view) {
            const ReslicePlane plane = frame.plane(view);
            EXPECT_NEAR(std::abs((p - plane.origin).dot(plane.normal())), 0, 1e-6) << when << " view " << view;
            const Vec3 back = plane.toPatient(plane.toPicture(p));
            EXPECT_NEAR((back - p).length(), 0, 1e-6) << when << " view " << view;
            // Both crosshair lines of a view pass through the point's pixel.
            for (int other = 0; other < MprFrame::Views; ++other)
                if (other != view) {
                    const QLineF line = frame.crosshairLine(view, other, 100);
                    EXPECT_NEAR((line.center() - plane.toPicture(p)).manhattanLength(), 0, 1e-6) << when;
                }
        }
    };
    check("straight");
    // A click in the coronal view moves the point in its plane; the coronal plane stays.
    const ReslicePlane coronal = frame.plane(1);
    frame.setPoint(coronal.toPatient({40.5, 20.5}));
    EXPECT_NEAR((frame.point() - coronal.toPatient({40.5, 20.5})).length(), 0, 1e-6);
    check("after a click");
    frame.scroll(0, 3);
    check("after scrolling");
    frame.rotate(0, 30 * M_PI / 180);
    EXPECT_TRUE(frame.oblique());
    check("turned");
    // The turned planes stay perpendicular to each other and to the axial one.
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            EXPECT_NEAR(frame.normal(a).dot(frame.normal(b)), 0, 1e-9);
    EXPECT_FALSE(reslice::reslice(vol(), frame.plane(1)).orthogonal);
}

TEST_F(MprPhantom, ViewsAreLabelledWithPatientDirections)
{
    MprFrame frame(*s_volume);
    // Axial: patient's right on the left, anterior on top; the oblique turn adds letters.
    EXPECT_TRUE(frame.label(0, MprFrame::Left).startsWith('R'));
    EXPECT_TRUE(frame.label(0, MprFrame::Top).startsWith('A'));
    EXPECT_TRUE(frame.label(1, MprFrame::Top).startsWith('H'));
    EXPECT_TRUE(frame.label(1, MprFrame::Bottom).startsWith('F'));
    EXPECT_TRUE(frame.label(2, MprFrame::Left).startsWith('A'));
    EXPECT_TRUE(frame.label(2, MprFrame::Right).startsWith('P'));
    EXPECT_EQ(orientationLabel({1, 0, 0}), "L");
    EXPECT_EQ(orientationLabel({0, -1, 0}), "A");
    EXPECT_EQ(orientationLabel({0.8, 0, -0.6}), "LF");
}

TEST_F(MprPhantom, SlidersCoverTheVolumeAndHalfResolutionHalvesThePicture)
{
    MprFrame frame(*s_volume);
    for (int view = 0; view < MprFrame::Views; ++view) {
        EXPECT_GT(frame.count(view), 1);
        frame.setPosition(view, 0);
        EXPECT_EQ(frame.position(view), 0);
        frame.setPosition(view, 1 << 20);
        EXPECT_EQ(frame.position(view), frame.count(view) - 1);
        const ReslicePlane full = frame.plane(view), half = frame.plane(view, true);
        EXPECT_NEAR(half.width, (full.width + 1) / 2, 1);
        EXPECT_NEAR(half.du, 2 * full.du, 1e-9);
    }
    // The axial sliders step the volume's own slices.
    EXPECT_EQ(frame.count(0), ph::Slices);
}

// ---- refusals ------------------------------------------------------------------------

struct RefusalCase {
    const char *name;
    const char *message;   // a part of the refusal
    // Changes slice k of a straight stack of four: position z, orientation text.
    std::function<void(int k, dicomtest::TestFile &, double &z, QString &orientation)> change;
    int slices = 4;
    int missing = 0;   // a file removed before the build (not downloaded yet)
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhy)
{
    const RefusalCase &c = GetParam();
    QTemporaryDir dir;
    QStringList files;
    for (int k = 0; k < c.slices; ++k) {
        dicomtest::TestFile f;
        double z = k * 2.0;
        QString orientation = "1\\0\\0\\0\\1\\0";
        f.str(0x0028, 0x0030, "0.5\\0.5");
        c.change(k, f, z, orientation);
        if (!f.dataset()->tagExists(DcmTagKey(0x0028, 0x0010)))
            f.mono(4, 4, std::vector<uint16_t>(16, uint16_t(k)));
        if (!orientation.isEmpty()) {
            f.str(0x0020, 0x0037, orientation);
            f.str(0x0020, 0x0032, QStringLiteral("0\\0\\%1").arg(z));
        }
        files << f.save(dir.filePath(QStringLiteral("%1.dcm").arg(k)));
    }
    if (c.missing)
        QFile::remove(files[c.missing]);
    const VolumeBuild build = volume::build(files);
    EXPECT_FALSE(build.volume);
    EXPECT_TRUE(build.refusal.contains(QLatin1String(c.message))) << build.refusal.toStdString();
}

using TF = dicomtest::TestFile;
INSTANTIATE_TEST_SUITE_P(
    Volume, Refusal,
    ::testing::Values(
        RefusalCase{"SingleSlice", "single slice", [](int, TF &, double &, QString &) {}, 1},
        RefusalCase{"Colour", "Colour", [](int, TF &f, double &, QString &) { f.rgb(4, 4, std::vector<uint8_t>(48, 9)); }},
        RefusalCase{"MixedSize", "different sizes",
                    [](int k, TF &f, double &, QString &) {
                        if (k == 2)
                            f.mono(8, 8, std::vector<uint16_t>(64, 1));
                    }},
        RefusalCase{"MixedOrientation", "different orientations",
                    [](int k, TF &, double &, QString &o) {
                        if (k == 1)
                            o = "1\\0\\0\\0\\0\\-1";
                    }},
        // 0, 2, 4 then 8: slice 6 is missing.
        RefusalCase{"MissingSlice", "missing or unevenly spaced",
                    [](int k, TF &, double &z, QString &) {
                        if (k == 3)
                            z = 8;
                    }},
        RefusalCase{"SamePosition", "same position",
                    [](int k, TF &, double &z, QString &) {
                        if (k == 3)
                            z = 4;
                    }},
        // Rows tilted 20 degrees about x while the positions step along z: a tilted gantry.
        RefusalCase{"GantryTilt", "gantry tilt",
                    [](int, TF &, double &, QString &o) { o = "1\\0\\0\\0\\0.9396926\\-0.3420201"; }},
        RefusalCase{"NoPosition", "do not say where",
                    [](int, TF &, double &, QString &o) { o.clear(); }},
        RefusalCase{"NotDownloaded", "1 of 4 slices are not downloaded yet", [](int, TF &, double &, QString &) {}, 4, 2}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

}

// ---- the panel ----------------------------------------------------------------------

namespace panel {

QStringList phantomFiles(const QString &dir)
{
    QStringList files;
    for (const QString &name : QDir(dir).entryList({"*.dcm"}, QDir::Files))
        files << QDir(dir).filePath(name);
    return files;
}

std::unique_ptr<MprView> open(const QStringList &files, QSize size = {1024, 754})
{
    auto view = std::make_unique<MprView>(files);
    view->resize(size);
    view->show();
    if (view->isBuilding()) {
        QSignalSpy ready(view.get(), &MprView::volumeReady);
        EXPECT_TRUE(ready.wait(20000));
    }
    QCoreApplication::processEvents();
    return view;
}

}

TEST_F(MprPhantom, PanelShowsThreeLinkedViewsAtThePhysicalAspect)
{
    auto view = panel::open(panel::phantomFiles(s_dir->path()));
    ASSERT_TRUE(view->frame());
    for (int v = 0; v < MprFrame::Views; ++v) {
        MprCanvas *c = view->canvas(v);
        ASSERT_FALSE(c->picture().isNull());
        // Drawn in millimetres: 0.7 mm columns against 2.5 mm layers in coronal.
        const QRectF drawn = c->zoom().pictureFrame();
        const ReslicePlane &p = c->plane();
        EXPECT_NEAR(drawn.width() / drawn.height(), (p.width * p.du) / (p.height * p.dv), 0.01) << v;
        EXPECT_EQ(view->slider(v)->maximum(), view->frame()->count(v) - 1);
    }
    EXPECT_NEAR(view->canvas(1)->plane().dv, ph::SliceStep, 1e-6);
    // A click in the axial view moves the point; the other two planes pass through it.
    MprCanvas *axial = view->canvas(0);
    const QPoint at = axial->toWidget({30.5, 90.5}).toPoint();
    QTest::mouseClick(axial, Qt::LeftButton, {}, at);
    const Vec3 p = view->frame()->point();
    EXPECT_NEAR((p - axial->plane().toPatient(axial->toPicture(at))).length(), vol().spacing(0), 1e-6 + vol().spacing(0));
    for (int v = 1; v < 3; ++v)
        EXPECT_NEAR((p - view->canvas(v)->plane().origin).dot(view->canvas(v)->plane().normal()), 0, 1e-6);
    // The wheel and the keys scroll the focused plane; its slider follows.
    const int before = view->frame()->position(0);
    QWheelEvent wheel(QPointF(at), axial->mapToGlobal(QPointF(at)), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(axial, &wheel);
    EXPECT_EQ(view->frame()->position(0), before + 1);
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(view->frame()->position(0), before + 2);
    EXPECT_EQ(view->slider(0)->value(), before + 2);
    view->slider(1)->setValue(3);
    EXPECT_EQ(view->frame()->position(1), 3);
}

TEST_F(MprPhantom, PanelSlabInvertWindowMeasureAndExport)
{
    auto view = panel::open(panel::phantomFiles(s_dir->path()));
    ASSERT_TRUE(view->frame());
    view->slabBox(1)->setCurrentIndex(view->slabBox(1)->findText("MIP"));
    EXPECT_TRUE(view->thicknessBox(1)->isEnabled());
    view->thicknessBox(1)->setValue(20);
    EXPECT_EQ(view->slab(1).mode, SlabMode::Mip);
    EXPECT_DOUBLE_EQ(view->slab(1).thickness, 20);
    // A preset key: Soft tissue is the CT menu's entry after Min-max and the file's windows.
    const auto choices = view->windowChoices();
    int soft = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].name == "Soft tissue")
            soft = int(i) + 1;
    ASSERT_GT(soft, 0);
    QTest::keyClick(view.get(), Qt::Key(Qt::Key_0 + soft));
    EXPECT_EQ(view->shownWindow(), (Window{40, 400}));
    // Under soft tissue the 300 HU sphere shows white; inverted it shows black.
    MprFrame &frame = *view->frame();
    frame.setPoint(SphereCentre);
    view->scroll(0, 0);
    const ReslicePlane &axial = view->canvas(0)->plane();
    const QPoint centre = axial.toPicture(frame.point()).toPoint();
    EXPECT_EQ(qGray(view->canvas(0)->picture().pixel(centre)), 255);
    QTest::keyClick(view.get(), Qt::Key_I);
    EXPECT_EQ(qGray(view->canvas(0)->picture().pixel(centre)), 0);
    // A length drawn across the sphere on the coronal view reads millimetres.
    QTest::keyClick(view.get(), Qt::Key_M);
    EXPECT_EQ(view->tool(), MprView::Tool::Measure);
    MprCanvas *coronal = view->canvas(1);
    const QPoint a = coronal->toWidget({10, 10}).toPoint(), b = coronal->toWidget({10, 20}).toPoint();
    QTest::mousePress(coronal, Qt::LeftButton, {}, a);
    QTest::mouseMove(coronal, b);
    QTest::mouseRelease(coronal, Qt::LeftButton, {}, b);
    ASSERT_EQ(coronal->lengths().size(), 1u);
    // A drag in another view moves the coronal plane at half resolution, then back: the
    // length belongs to the plane it was drawn on, so it goes.
    QTest::keyClick(view.get(), Qt::Key_M);
    view->setDragging(true);
    view->scroll(0, 0);   // the other planes again, at half resolution
    EXPECT_NEAR(coronal->plane().du, 2 * ph::PixelSpacing, 0.2);
    view->setDragging(false);
    EXPECT_EQ(coronal->lengths().size(), 1u) << "the same plane at another resolution keeps it";
    view->scroll(1, 1);
    EXPECT_TRUE(coronal->lengths().empty());
    view->scroll(1, -1);
    QTest::keyClick(view.get(), Qt::Key_M);
    QTest::mousePress(coronal, Qt::LeftButton, {}, a);
    QTest::mouseMove(coronal, b);
    QTest::mouseRelease(coronal, Qt::LeftButton, {}, b);
    ASSERT_EQ(coronal->lengths().size(), 1u);
    const auto &l = coronal->lengths().front();
    EXPECT_NEAR(measure::length(l.a, l.b, MprFrame::spacingOf(coronal->plane())), std::abs(l.b.y() - l.a.y()) * ph::SliceStep, 0.01);
    EXPECT_TRUE(coronal->lengthText(l).endsWith("mm"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(view->tool(), MprView::Tool::Crosshair);
    // Export writes the view as shown.
    QTemporaryDir out;
    view->setFolderChooser([&] { return out.path(); });
    const QString path = view->exportPng(1);
    ASSERT_FALSE(path.isEmpty());
    const QImage png(path);
    EXPECT_EQ(png.size(), coronal->size() * coronal->devicePixelRatio());
    // Escape with no tool closes the panel.
    QSignalSpy closed(view.get(), &MprView::onCloseMpr);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(MprPhantom, PanelTurnsTheCrosshairIntoObliquePlanes)
{
    auto view = panel::open(panel::phantomFiles(s_dir->path()));
    ASSERT_TRUE(view->frame());
    MprCanvas *axial = view->canvas(0);
    const QPointF c = axial->toWidget(axial->plane().toPicture(view->frame()->point()));
    // Shift + drag from the right of the point to below it: a quarter turn clockwise.
    QTest::mousePress(axial, Qt::LeftButton, Qt::ShiftModifier, (c + QPointF(40, 0)).toPoint());
    QTest::mouseMove(axial, (c + QPointF(0, 40)).toPoint());
    EXPECT_TRUE(view->frame()->oblique());
    EXPECT_FALSE(reslice::reslice(vol(), view->canvas(1)->plane()).orthogonal);
    // Half resolution while the drag goes on, full on release.
    const double dragging = view->canvas(1)->plane().du;
    QTest::mouseRelease(axial, Qt::LeftButton, Qt::ShiftModifier, (c + QPointF(0, 40)).toPoint());
    EXPECT_NEAR(view->canvas(1)->plane().du * 2, dragging, 1e-9);
    const Vec3 coronalNormal = view->frame()->normal(1);
    EXPECT_NEAR(std::abs(coronalNormal.dot(vol().axis(0))), 1, 0.02) << "turned by about a quarter";
    QTest::keyClick(view.get(), Qt::Key_O);
    EXPECT_FALSE(view->frame()->oblique());
}

TEST_F(MprPhantom, PanelShowsWhyASeriesCannotBeReformatted)
{
    QTemporaryDir dir;
    dicomtest::TestFile f;
    f.mono(4, 4, std::vector<uint16_t>(16, 1));
    const QString one = f.save(dir.filePath("one.dcm"));
    auto view = panel::open({one}, {768, 1004});
    EXPECT_FALSE(view->frame());
    EXPECT_TRUE(view->refusal().contains("single slice"));
    auto *message = view->findChild<QLabel *>("mprMessage");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains(view->refusal()));
    EXPECT_FALSE(view->findChild<QProgressBar *>("mprProgress")->isVisible());
}

TEST_F(MprPhantom, SlabsAlongTheRowsMatchTheirThinLayers)
{
    // The sagittal slab of this volume runs along its rows, where the reslicer takes a
    // shortcut; it must equal the extreme of its thin layers taken one by one.
    MprFrame frame(*s_volume);
    frame.setPoint(Vec3{ph::RodX + 4, ph::RodY, 30});
    const ReslicePlane sagittal = frame.plane(2);
    const double step = reslice::layerStep(vol(), sagittal.normal());
    for (SlabMode mode : {SlabMode::Mip, SlabMode::MinIp}) {
        const Reslice slab = reslice::reslice(vol(), sagittal, {mode, 20});
        ASSERT_EQ(slab.layers, int(std::lround(20 / ph::PixelSpacing)));
        std::vector<int16_t> expected;
        const int first = -(slab.layers - 1) / 2;
        for (int l = first; l < first + slab.layers; ++l) {
            ReslicePlane layer = sagittal;
            layer.origin = sagittal.origin + sagittal.normal() * (step * l);
            const Reslice thin = reslice::reslice(vol(), layer);
            if (expected.empty())
                expected = thin.pixels;
            else
                for (size_t i = 0; i < expected.size(); ++i)
                    expected[i] = mode == SlabMode::Mip ? std::max(expected[i], thin.pixels[i]) : std::min(expected[i], thin.pixels[i]);
        }
        EXPECT_EQ(slab.pixels, expected) << slabModeName(mode).toStdString();
    }
    const Reslice mip = reslice::reslice(vol(), sagittal, {SlabMode::Mip, 20});
    EXPECT_EQ(*std::max_element(mip.pixels.begin(), mip.pixels.end()), ph::RodHU);
}

// ---- comparison ---------------------------------------------------------------------

namespace compare {

// A stack of `count` 8 x 8 slices of 1 mm pixels: axial at z = first + k * step, or sagittal
// at x = first + k * step.
QStringList writeStack(const QString &dir, const QString &name, int count, double first, double step, bool sagittal = false)
{
    QStringList files;
    for (int k = 0; k < count; ++k) {
        dicomtest::TestFile f;
        f.str(0x0028, 0x0030, "1\\1");
        f.mono(8, 8, std::vector<uint16_t>(64, uint16_t(100 * k)));
        const double at = first + k * step;
        if (sagittal) {
            f.str(0x0020, 0x0037, "0\\1\\0\\0\\0\\-1");
            f.str(0x0020, 0x0032, QStringLiteral("%1\\-4\\4").arg(at));
        } else {
            f.str(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
            f.str(0x0020, 0x0032, QStringLiteral("-4\\-4\\%1").arg(at));
        }
        files << f.save(QDir(dir).filePath(QStringLiteral("%1-%2.dcm").arg(name).arg(k)));
    }
    return files;
}

}

TEST(SeriesLinkTest, LinkedScrollingLandsOnTheNearestSliceOrTheSameIndex)
{
    QTemporaryDir dir;
    // Left: z = 0, 2, ..., 18. Right: z = 1, 4, 7, ..., 28 (3 mm).
    const QStringList left = compare::writeStack(dir.path(), "a", 10, 0, 2);
    const QStringList right = compare::writeStack(dir.path(), "b", 10, 1, 3);
    const SeriesLink link(volume::readGeometry(left), volume::readGeometry(right));
    EXPECT_TRUE(link.orientationsAgree());
    const struct {
        int side, index, expected;
    } rows[] = {
        {0, 0, 0},   // z 0 -> 1
        {0, 2, 1},   // z 4 -> 4
        {0, 3, 2},   // z 6 -> 7
        {0, 9, 6},   // z 18 -> 19
        {1, 9, 9},   // z 28 -> 18, the last of the left
        {1, 3, 5},   // z 10 -> 10
    };
    for (const auto &r : rows)
        EXPECT_EQ(link.counterpart(r.side, r.index, true), r.expected) << r.side << " " << r.index;
    // Without position linking, or across orientations, the same index (clamped).
    EXPECT_EQ(link.counterpart(0, 7, false), 7);
    const QStringList sagittal = compare::writeStack(dir.path(), "s", 4, -3, 2, true);
    const SeriesLink across(volume::readGeometry(left), volume::readGeometry(sagittal));
    EXPECT_FALSE(across.orientationsAgree());
    EXPECT_EQ(across.counterpart(0, 7, true), 3);
    EXPECT_EQ(across.counterpart(1, 2, true), 2);
    // The sagittal slice at x = 1 cuts the axial picture (x from -4 in 1 mm columns) along
    // column 5: picture x 5.5, from top to bottom.
    const auto line = across.referenceLine(0, 0, 2);
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->x1(), 5.5, 1e-9);
    EXPECT_NEAR(line->x2(), 5.5, 1e-9);
    EXPECT_NEAR(std::abs(line->y2() - line->y1()), 8, 1e-9);
    // And the axial slice at z = 4 cuts the sagittal one (z from 4 down, rows of 1 mm) at row 0.
    const auto back = across.referenceLine(1, 0, 2);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->y1(), 0.5, 1e-9);
    EXPECT_NEAR(back->y2(), 0.5, 1e-9);
    // Parallel slices have none.
    EXPECT_FALSE(link.referenceLine(0, 0, 0));
}

TEST(CompareViewTest, SteppingOneSideMovesTheOtherAndTheLinksToggle)
{
    QTemporaryDir dir;
    const QStringList left = compare::writeStack(dir.path(), "a", 10, 0, 2);
    const QStringList right = compare::writeStack(dir.path(), "b", 10, 1, 3);
    const QStringList sagittal = compare::writeStack(dir.path(), "s", 4, -3, 2, true);
    CompareView view({{"Left", left}, {"Right", right}, {"Sagittal", sagittal}});
    view.resize(1024, 754);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.count(1), 10);
    view.showSlice(0, 2);
    EXPECT_EQ(view.index(1), 1);
    // The wheel over the left canvas steps it; the right follows by position.
    QWheelEvent wheel(QPointF(20, 20), view.canvas(0)->mapToGlobal(QPointF(20, 20)), {}, {0, -120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.canvas(0), &wheel);
    EXPECT_EQ(view.index(0), 3);
    EXPECT_EQ(view.index(1), 2);
    EXPECT_FALSE(view.shownReferenceLine(0)) << "parallel series draw no line";
    view.linkScrollButton()->click();
    view.step(0, 4);
    EXPECT_EQ(view.index(0), 7);
    EXPECT_EQ(view.index(1), 2);
    view.linkScrollButton()->click();
    // Zoom follows while linked.
    view.canvas(0)->setZoomScale(view.canvas(0)->minimumZoomScale() * 2);
    emit view.canvas(0)->didEndZooming(view.canvas(0)->zoomScale());
    EXPECT_NEAR(view.canvas(1)->zoomScale(), view.canvas(0)->zoomScale(), 1e-9);
    // The window too: a preset on the left shows on the right.
    view.windowTool(0)->choose({"Narrow", Window{300, 200}, false});
    ASSERT_TRUE(view.windowTool(1)->window());
    EXPECT_EQ(*view.windowTool(1)->window(), (Window{300, 200}));
    view.linkWindowButton()->click();
    view.windowTool(0)->choose({"Wide", Window{300, 800}, false});
    EXPECT_EQ(*view.windowTool(1)->window(), (Window{300, 200}));
    // Across orientations: by index, and each side draws where the other's slice cuts it.
    view.secondBox()->setCurrentIndex(1);
    EXPECT_EQ(view.count(1), 4);
    view.showSlice(0, 1);
    EXPECT_EQ(view.index(1), 1);
    EXPECT_TRUE(view.shownReferenceLine(0));
    EXPECT_TRUE(view.shownReferenceLine(1));
    // The line lies over the picture: above the image view each new slice brings.
    view.step(0, 1);
    for (int side = 0; side < 2; ++side) {
        QWidget *top = nullptr;
        for (QObject *child : view.canvas(side)->children())
            if (auto *w = qobject_cast<QWidget *>(child); w && w->isVisible())
                top = w;
        ASSERT_TRUE(top);
        EXPECT_TRUE(top->property("lumoraOverlay").toBool()) << side;
    }
}
