/*
 * Turns a volume into flat reformats. planeThrough lays a plane through a point, sized to cover
 * all eight corner voxels, with pixels one voxel step apart along u and v. reslice then fills that
 * plane on a thread pool, sixteen rows per task. Each row is sampled by sampleRow: a direct copy
 * when the row follows one voxel axis from whole voxel indices, trilinear interpolation otherwise.
 * Slabs stack whole-step layers along the normal and merge them by max, min or mean. MIP and MinIP
 * layers that run along the volume's rows take the run-based slabAlongRows path.
 */
#include "viewer/Reslicer.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace lumora {

Vec3 ReslicePlane::toPatient(QPointF p) const
{
    // The centre of the first pixel, picture point (0.5, 0.5), lands on origin, and each whole
    // pixel adds du or dv millimetres. For example, with du 0.8 and p.x 3.5 the point is origin +
    // u * 2.4.
    return origin + u * (du * (p.x() - 0.5)) + v * (dv * (p.y() - 0.5));
}

QPointF ReslicePlane::toPicture(const Vec3 &patient) const
{
    const Vec3 d = patient - origin;
    // Reverses toPatient through dot products, so any part of the point off the plane is dropped.
    return {d.dot(u) / du + 0.5, d.dot(v) / dv + 0.5};
}

QString slabModeName(SlabMode mode)
{
    switch (mode) {
    case SlabMode::Off: return QStringLiteral("Thin");
    case SlabMode::Mip: return QStringLiteral("MIP");
    case SlabMode::MinIp: return QStringLiteral("MinIP");
    case SlabMode::Average: return QStringLiteral("Average");
    }
    // Only reached for a value outside the four listed modes.
    return {};
}

namespace reslice {

namespace {

double finest(const Volume &volume)
{
    return std::min({volume.spacing(0), volume.spacing(1), volume.spacing(2)});
}

// The volume axis a direction runs along, or -1 for an oblique one.
int alignedAxis(const Volume &volume, const Vec3 &direction)
{
    // Either sign counts as aligned, so a reversed axis still gets that axis's spacing.
    for (int a = 0; a < 3; ++a)
        if (std::abs(std::abs(direction.dot(volume.axis(a))) - 1.0) < 1e-9)
            return a;
    return -1;
}

double stepAlong(const Volume &volume, const Vec3 &direction)
{
    const int a = alignedAxis(volume, direction);
    // With spacing 0.7, 0.7 and 3 mm, a direction along the third axis steps 3 mm, while an
    // oblique one steps 0.7 mm.
    return a >= 0 ? volume.spacing(a) : finest(volume);
}

bool nearInteger(double v)
{
    return std::abs(v - std::round(v)) < 1e-4;
}

// One row of one layer: `start` and `step` in voxel index space.
void sampleRow(const Volume &vol, Vec3 start, Vec3 step, int count, int16_t pad, int16_t *out, bool *orthogonal)
{
    const int n[3] = {vol.width(), vol.height(), vol.depth()};
    const double s[3] = {step.x, step.y, step.z};
    const double o[3] = {start.x, start.y, start.z};
    // axis ends at 0 to 2 when exactly one component is ±1 and the rest are near zero. It becomes
    // 3 when any other component is non-zero, and stays -1 for a zero step.
    int axis = -1;
    for (int a = 0; a < 3; ++a) {
        if (std::abs(std::abs(s[a]) - 1.0) < 1e-9 && axis < 0)
            axis = a;
        else if (std::abs(s[a]) > 1e-9)
            axis = 3;
    }
    if (axis >= 0 && axis < 3 && nearInteger(o[0]) && nearInteger(o[1]) && nearInteger(o[2])) {
        // Strided copy along one voxel axis.
        int idx[3] = {int(std::lround(o[0])), int(std::lround(o[1])), int(std::lround(o[2]))};
        const int dir = s[axis] > 0 ? 1 : -1;
        bool inside = true;
        for (int a = 0; a < 3; ++a)
            if (a != axis && (idx[a] < 0 || idx[a] >= n[a]))
                inside = false;
        // A fixed coordinate lies outside the volume, so the whole row is padding.
        if (!inside) {
            std::fill(out, out + count, pad);
            return;
        }
        const int w = vol.width();
        for (int x = 0; x < count; ++x) {
            const int p = idx[axis] + dir * x;
            if (p < 0 || p >= n[axis]) {
                out[x] = pad;
                continue;
            }
            // With a forward step along x the voxels sit next to each other in memory. The copy
            // covers up to the end of the volume row or of count, and the loop's own increment
            // then moves past the run.
            if (axis == 0 && dir == 1) {
                // Contiguous along the row: copy the inside run at once.
                const int run = std::min(count - x, n[0] - p);
                std::memcpy(out + x, vol.slice(idx[2]) + size_t(idx[1]) * w + p, size_t(run) * sizeof(int16_t));
                x += run - 1;
                continue;
            }
            idx[axis] = p;
            out[x] = vol.slice(idx[2])[size_t(idx[1]) * w + idx[0]];
            // Restored so that the next pixel's p is again counted from the row start.
            idx[axis] = int(std::lround(o[axis]));
        }
        return;
    }
    *orthogonal = false;
    const int w = vol.width();
    for (int x = 0; x < count; ++x) {
        const double p[3] = {o[0] + s[0] * x, o[1] + s[1] * x, o[2] + s[2] * x};
        bool inside = true;
        int i0[3];
        double f[3];
        for (int a = 0; a < 3; ++a) {
            // Points more than 1e-6 voxels beyond the first or last voxel centre become padding
            // instead of being extrapolated.
            if (p[a] < -1e-6 || p[a] > n[a] - 1 + 1e-6) {
                inside = false;
                break;
            }
            // i0 is capped at n-2 so that i0+1 stays a valid neighbour. For n 10 and p 9, i0 is 8
            // and f is 1, which gives exactly the last voxel.
            i0[a] = std::clamp(int(std::floor(p[a])), 0, std::max(0, n[a] - 2));
            f[a] = std::clamp(p[a] - i0[a], 0.0, 1.0);
        }
        if (!inside) {
            out[x] = pad;
            continue;
        }
        const int i1 = std::min(i0[0] + 1, n[0] - 1), j1 = std::min(i0[1] + 1, n[1] - 1), k1 = std::min(i0[2] + 1, n[2] - 1);
        const int16_t *a = vol.slice(i0[2]);
        const int16_t *b = vol.slice(k1);
        const size_t r0 = size_t(i0[1]) * w, r1 = size_t(j1) * w;
        // Interpolates along x on the four surrounding rows, then along y, then along z, and
        // rounds to the nearest integer.
        const double c00 = a[r0 + i0[0]] + (a[r0 + i1] - a[r0 + i0[0]]) * f[0];
        const double c10 = a[r1 + i0[0]] + (a[r1 + i1] - a[r1 + i0[0]]) * f[0];
        const double c01 = b[r0 + i0[0]] + (b[r0 + i1] - b[r0 + i0[0]]) * f[0];
        const double c11 = b[r1 + i0[0]] + (b[r1 + i1] - b[r1 + i0[0]]) * f[0];
        const double c0 = c00 + (c10 - c00) * f[1];
        const double c1 = c01 + (c11 - c01) * f[1];
        out[x] = int16_t(std::lround(c0 + (c1 - c0) * f[2]));
    }
}

// A slab whose layers run along the volume's rows (a sagittal MIP of an axial series): each
// output pixel takes the extreme of one contiguous run of voxels, instead of a strided
// gather per layer. False when the row is not on the voxel grid that way.
bool slabAlongRows(const Volume &vol, Vec3 start, Vec3 step, Vec3 layerStep, int layers, int count, int16_t pad, bool max,
                   int16_t *out)
{
    // The layers must step one whole voxel along x, the row must not move in x, and the start must
    // sit on whole voxel indices.
    if (std::abs(std::abs(layerStep.x) - 1) > 1e-9 || std::abs(layerStep.y) > 1e-9 || std::abs(layerStep.z) > 1e-9
        || std::abs(step.x) > 1e-9 || !nearInteger(start.x) || !nearInteger(start.y) || !nearInteger(start.z))
        return false;
    const bool alongY = std::abs(std::abs(step.y) - 1) < 1e-9 && std::abs(step.z) < 1e-9;
    const bool alongZ = std::abs(std::abs(step.z) - 1) < 1e-9 && std::abs(step.y) < 1e-9;
    if (!alongY && !alongZ)
        return false;
    // The layers' columns, lowest first, whichever way the normal points.
    const int i0 = int(std::lround(start.x)) - (layerStep.x > 0 ? 0 : layers - 1);
    // The range is clipped to the volume width. When from >= to, no layer is inside and the pixel
    // is padding.
    const int from = std::max(0, i0), to = std::min(vol.width(), i0 + layers);
    const int j = int(std::lround(start.y)), k = int(std::lround(start.z));
    const int dj = alongY ? (step.y > 0 ? 1 : -1) : 0, dk = alongZ ? (step.z > 0 ? 1 : -1) : 0;
    for (int x = 0; x < count; ++x) {
        const int jj = j + dj * x, kk = k + dk * x;
        if (from >= to || jj < 0 || jj >= vol.height() || kk < 0 || kk >= vol.depth()) {
            out[x] = pad;
            continue;
        }
        const int16_t *run = vol.slice(kk) + size_t(jj) * vol.width();
        int16_t v = run[from];
        for (int i = from + 1; i < to; ++i)
            v = max ? std::max(v, run[i]) : std::min(v, run[i]);
        // Layers outside the volume count as padding, as in the general path.
        if (from > i0 || to < i0 + layers)
            v = max ? std::max(v, pad) : std::min(v, pad);
        out[x] = v;
    }
    return true;
}

Vec3 indexDirection(const Volume &vol, const Vec3 &d)
{
    // Converts a millimetre vector into voxel-index steps. For example, u along axis 0 with du
    // equal to spacing(0) gives (1, 0, 0), which is what lets the copy and run paths apply.
    return {d.dot(vol.axis(0)) / vol.spacing(0), d.dot(vol.axis(1)) / vol.spacing(1), d.dot(vol.axis(2)) / vol.spacing(2)};
}

}

double layerStep(const Volume &volume, const Vec3 &normal)
{
    return stepAlong(volume, normal);
}

ReslicePlane planeThrough(const Volume &volume, const Vec3 &point, const Vec3 &u, const Vec3 &v, bool half)
{
    ReslicePlane plane;
    plane.u = u.normalized();
    plane.v = v.normalized();
    // Half resolution doubles both pixel sizes, so each side has about half the pixels.
    plane.du = stepAlong(volume, plane.u) * (half ? 2 : 1);
    plane.dv = stepAlong(volume, plane.v) * (half ? 2 : 1);
    // The eight corner voxel centres are measured in whole steps from point along u and v, to
    // bound the picture.
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (int c = 0; c < 8; ++c) {
        const Vec3 corner = volume.toPatient({c & 1 ? volume.width() - 1.0 : 0.0, c & 2 ? volume.height() - 1.0 : 0.0,
                                              c & 4 ? volume.depth() - 1.0 : 0.0});
        const Vec3 d = corner - point;
        const double a = d.dot(plane.u) / plane.du, b = d.dot(plane.v) / plane.dv;
        lo[0] = std::min(lo[0], a), hi[0] = std::max(hi[0], a);
        lo[1] = std::min(lo[1], b), hi[1] = std::max(hi[1], b);
    }
    // Whole steps from the point, so the point falls on a pixel centre.
    const double nLo[2] = {std::floor(lo[0] + 1e-6), std::floor(lo[1] + 1e-6)};
    const double nHi[2] = {std::ceil(hi[0] - 1e-6), std::ceil(hi[1] - 1e-6)};
    plane.width = int(nHi[0] - nLo[0]) + 1;
    plane.height = int(nHi[1] - nLo[1]) + 1;
    // The origin is a whole number of steps from point, so toPicture puts point at a half-integer
    // pixel centre.
    plane.origin = point + plane.u * (nLo[0] * plane.du) + plane.v * (nLo[1] * plane.dv);
    return plane;
}

Reslice reslice(const Volume &volume, const ReslicePlane &plane, const Slab &slab, QThreadPool *pool)
{
    Reslice out;
    out.plane = plane;
    out.pixels.resize(size_t(plane.width) * size_t(plane.height));
    const Vec3 normal = plane.normal();
    const double step = layerStep(volume, normal);
    // For example, a 10 mm slab with a 3 mm step gives lround(3.33), which is 3 layers. A thin
    // slab is always 1 layer.
    const int layers = slab.mode == SlabMode::Off ? 1 : std::max(1, int(std::lround(slab.thickness / step)));
    out.layers = layers;
    // Whole steps either side, so layers stay on the voxels of an aligned plane.
    const int first = -(layers - 1) / 2;
    const Vec3 stepU = indexDirection(volume, plane.u * plane.du);
    const Vec3 stepV = indexDirection(volume, plane.v * plane.dv);
    const Vec3 stepN = indexDirection(volume, normal * step);
    const Vec3 origin = volume.toIndex(plane.origin);
    // Outside pixels take the volume's minimum, so they never raise a MIP.
    const int16_t pad = volume.minValue();
    // Each task owns its own rows of out.pixels, so the tasks write without locking.
    constexpr int RowsPerTask = 16;
    std::vector<int> tasks;
    for (int r = 0; r < plane.height; r += RowsPerTask)
        tasks.push_back(r);
    std::atomic<bool> orthogonal{true};
    auto run = [&](int row0) {
        const int w = plane.width;
        // Scratch space belongs to each task. The 32-bit sum holds totals beyond the 16-bit range
        // until the division.
        std::vector<int16_t> layer(layers > 1 ? size_t(w) : 0);
        std::vector<int32_t> sum(slab.mode == SlabMode::Average ? size_t(w) : 0);
        bool ortho = true;
        for (int r = row0; r < std::min(plane.height, row0 + RowsPerTask); ++r) {
            int16_t *dst = out.pixels.data() + size_t(r) * w;
            const Vec3 rowStart = origin + stepV * r;
            if (layers == 1) {
                sampleRow(volume, rowStart, stepU, w, pad, dst, &ortho);
                continue;
            }
            // The run path is tried only for MIP and MinIP. When it declines, the general
            // per-layer sampling below is used.
            if (slab.mode != SlabMode::Average && slabAlongRows(volume, rowStart + stepN * first, stepU, stepN, layers, w, pad,
                                                                 slab.mode == SlabMode::Mip, dst))
                continue;
            for (int l = 0; l < layers; ++l) {
                // The first layer goes straight into the output row, and later layers are sampled
                // into scratch and then folded in.
                int16_t *target = l == 0 ? dst : layer.data();
                sampleRow(volume, rowStart + stepN * (first + l), stepU, w, pad, target, &ortho);
                if (slab.mode == SlabMode::Average) {
                    for (int x = 0; x < w; ++x)
                        sum[size_t(x)] = (l == 0 ? 0 : sum[size_t(x)]) + target[x];
                } else if (l > 0 && slab.mode == SlabMode::Mip) {
                    for (int x = 0; x < w; ++x)
                        dst[x] = std::max(dst[x], target[x]);
                } else if (l > 0) {
                    for (int x = 0; x < w; ++x)
                        dst[x] = std::min(dst[x], target[x]);
                }
            }
            if (slab.mode == SlabMode::Average)
                for (int x = 0; x < w; ++x)
                    dst[x] = int16_t(std::lround(double(sum[size_t(x)]) / layers));
        }
        // Each task merges its flag into the shared atomic once. Rows served by slabAlongRows
        // never clear it.
        if (!ortho)
            orthogonal = false;
    };
    // The call blocks until every task is done, which keeps the by-reference captures valid. A
    // null pool falls back to the global one.
    QtConcurrent::blockingMap(pool ? pool : QThreadPool::globalInstance(), tasks, run);
    out.orthogonal = orthogonal;
    return out;
}

}

}
