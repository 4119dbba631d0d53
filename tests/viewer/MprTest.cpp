// Reformats over a phantom of known geometry: the volume build, the reslicer, the linked
// planes of the MPR panel, and the series the build refuses.
#include "DicomFixtures.h"
#include "MprPhantom.h"
#include "dicom/Volume.h"
#include "viewer/Measurement.h"
#include "viewer/MprFrame.h"
#include "viewer/Reslicer.h"

#include <QDir>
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
                    [](int, TF &, double &, QString &o) { o.clear(); }}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

}
