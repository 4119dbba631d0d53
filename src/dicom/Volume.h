#pragma once
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumora {

// A point or direction in patient space (DICOM's LPS: x to the patient's left, y to the
// back, z to the head), in millimetres.
struct Vec3 {
    double x = 0, y = 0, z = 0;
    Vec3 operator+(const Vec3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    double dot(const Vec3 &o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 cross(const Vec3 &o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double length() const { return std::sqrt(dot(*this)); }
    Vec3 normalized() const { const double l = length(); return l > 0 ? *this * (1.0 / l) : *this; }
};

// Turns `v` by `radians` around the unit axis `axis` (right-handed).
Vec3 rotated(const Vec3 &v, const Vec3 &axis, double radians);

// The patient letters of a direction: "L", "R", "A", "P", "H", "F", up to three for an
// oblique one, strongest first ("LA" points mostly left, somewhat anterior).
QString orientationLabel(const Vec3 &direction);

// A series' pixels as one grid of modality values (HU for CT), 16 bits per voxel, held once:
// one buffer per slice, in order along the normal. Voxel (i, j, k) lies at
//   origin + i * spacingX * rowDirection + j * spacingY * columnDirection + k * spacingZ * normal
// (i counts columns, j rows, k slices).
class Volume {
public:
    Volume(int width, int height, std::vector<std::vector<int16_t>> slices, Vec3 origin, Vec3 rowDirection,
           Vec3 columnDirection, Vec3 normal, Vec3 spacing);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int depth() const { return int(m_slices.size()); }
    const int16_t *slice(int k) const { return m_slices[size_t(k)].data(); }
    int16_t voxel(int i, int j, int k) const { return m_slices[size_t(k)][size_t(j) * size_t(m_width) + size_t(i)]; }
    // The volume's own axes in patient space (unit vectors) and the step along each in mm.
    Vec3 axis(int a) const { return m_axes[a]; }
    double spacing(int a) const { return a == 0 ? m_spacing.x : a == 1 ? m_spacing.y : m_spacing.z; }
    int extent(int a) const { return a == 0 ? m_width : a == 1 ? m_height : depth(); }
    Vec3 origin() const { return m_origin; }

    Vec3 toPatient(const Vec3 &index) const;
    // Continuous voxel index of a patient point.
    Vec3 toIndex(const Vec3 &patient) const;
    // The centre of the voxel nearest a patient point, kept inside the grid.
    Vec3 snapped(const Vec3 &patient) const;
    Vec3 centre() const;

    int16_t minValue() const { return m_min; }
    int16_t maxValue() const { return m_max; }
    // Bytes of voxels held.
    qint64 bytes() const { return qint64(m_width) * m_height * depth() * qint64(sizeof(int16_t)); }

    // The first slice's header (modality, windows) for the preset menu.
    QVariantMap header;

private:
    int m_width;
    int m_height;
    std::vector<std::vector<int16_t>> m_slices;
    Vec3 m_origin;
    Vec3 m_axes[3];
    Vec3 m_spacing;
    int16_t m_min = 0;
    int16_t m_max = 0;
};

// The outcome of a build: a volume, or the reason the series cannot be reformatted.
struct VolumeBuild {
    std::shared_ptr<const Volume> volume;
    QString refusal;
};

namespace volume {

// How uneven the steps between slices may be before a series counts as having gaps, as a
// share of the series' usual step.
constexpr double StepTolerance = 0.1;
// Largest shear of the slice stack off its normal (gantry tilt) still read as straight.
constexpr double TiltToleranceDegrees = 0.5;

// Reads every file (on the global thread pool) and stacks the slices by position along
// their normal. `progress` (files read, total) is called from the pool's threads; returning
// false from it cancels the build, which then gives the refusal "Cancelled".
VolumeBuild build(const QStringList &files, const std::function<bool(int, int)> &progress = {});

// What the build checks, apart from the files: one slice's geometry as read.
struct SliceGeometry {
    int columns = 0, rows = 0;
    bool monochrome = true;
    int frames = 1;
    bool hasPosition = false, hasOrientation = false;
    Vec3 position;
    double orientation[6] = {1, 0, 0, 0, 1, 0};
    double pixelSpacing[2] = {0, 0};   // row spacing, column spacing
};
// Where each file's slice lies, from its header alone (no pixels): for linking series.
std::vector<SliceGeometry> readGeometry(const QStringList &files);

// The order of the slices along their normal, or an empty list and *refusal.
std::vector<int> stackOrder(const std::vector<SliceGeometry> &slices, double *step, QString *refusal);

}

}
