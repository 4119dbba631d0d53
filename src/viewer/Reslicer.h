#pragma once
#include "dicom/Volume.h"

#include <QPointF>
#include <QString>
#include <cstdint>
#include <vector>

class QThreadPool;

namespace lumora {

// A plane of a reformat in patient space: pixel (i, j) is centred on
// origin + i * du * u + j * dv * v (u to the right on screen, v down, both unit vectors).
// In picture coordinates (pixel (i, j) covering [i, i + 1) x [j, j + 1)) the centre is
// (i + 0.5, j + 0.5).
struct ReslicePlane {
    Vec3 origin;
    Vec3 u{1, 0, 0};
    Vec3 v{0, 1, 0};
    double du = 1, dv = 1;
    int width = 0, height = 0;

    Vec3 normal() const { return u.cross(v).normalized(); }
    Vec3 toPatient(QPointF picture) const;
    // The picture point of a patient point projected onto the plane.
    QPointF toPicture(const Vec3 &patient) const;
};

enum class SlabMode { Off, Mip, MinIp, Average };
QString slabModeName(SlabMode mode);

struct Slab {
    SlabMode mode = SlabMode::Off;
    double thickness = 0;   // millimetres along the plane's normal
};

struct Reslice {
    ReslicePlane plane;
    std::vector<int16_t> pixels;   // height rows of width modality values
    bool orthogonal = false;       // every row came from the strided-copy path
    int layers = 1;                // planes combined by the slab
};

namespace reslice {

// The plane through `point` spanned by `u` and `v` that covers the whole volume. Along a
// volume axis its pixels are that axis's voxels (so the picture keeps the voxels' own
// aspect, a strided copy fills it); along an oblique direction they are the volume's
// finest spacing. `half` doubles both steps (the picture while a drag goes on).
ReslicePlane planeThrough(const Volume &volume, const Vec3 &point, const Vec3 &u, const Vec3 &v, bool half = false);

// Samples the volume over the plane, combining the slab's layers (one layer a voxel step
// apart along the normal, centred on the plane). Rows run on `pool` (the global pool when
// none). Outside the volume the picture holds the volume's smallest value.
Reslice reslice(const Volume &volume, const ReslicePlane &plane, const Slab &slab = {}, QThreadPool *pool = nullptr);

// The step between two layers of a slab along `normal`: the voxel step along a volume axis,
// else the volume's finest spacing.
double layerStep(const Volume &volume, const Vec3 &normal);

}

}
