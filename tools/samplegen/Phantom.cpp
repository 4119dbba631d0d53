/*
 * Renders ellipsoid phantoms onto image planes and makes repeatable per-pixel noise. samplePhantom
 * tests every ellipsoid at each pixel's patient position, and pixelNoise hashes a seed and a pixel
 * index.
 */
#include "Phantom.h"

std::vector<double> samplePhantom(const std::vector<Ellipsoid> &phantom, const Plane &plane, double background)
{
    std::vector<double> out(size_t(plane.columns) * size_t(plane.rows), background);
    for (int r = 0; r < plane.rows; ++r) {
        for (int c = 0; c < plane.columns; ++c) {
            double p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = plane.origin[k] + c * plane.spacing * plane.u[k] + r * plane.spacing * plane.v[k];
            double value = background;
            for (const Ellipsoid &e : phantom) {
                const double dx = (p[0] - e.cx) / e.ax;
                const double dy = (p[1] - e.cy) / e.ay;
                const double dz = (p[2] - e.cz) / e.az;
                // A normalised distance of at most 1 is inside. The loop does not stop at a hit,
                // so the last ellipsoid in the list that covers the point wins.
                if (dx * dx + dy * dy + dz * dz <= 1.0)
                    value = e.value;
            }
            out[size_t(r) * size_t(plane.columns) + size_t(c)] = value;
        }
    }
    return out;
}

double pixelNoise(uint32_t seed, int index)
{
    uint32_t x = seed * 2654435761u ^ uint32_t(index) * 2246822519u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    x *= 3266489917u;
    x ^= x >> 16;
    // The low 16 bits (0 to 65535) divided by 32767.5 give 0 to 2, so the result runs from -1 to
    // exactly 1.
    return (double(x & 0xffff) / 32767.5) - 1.0;
}
