#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Ellipsoid phantoms in patient millimetres. Later ellipsoids overwrite earlier ones, so a
// phantom is listed from the outside in.
struct Ellipsoid {
    double cx, cy, cz;   // centre
    double ax, ay, az;   // semi-axes
    double value;
};

struct Plane {
    // A point p of the image at column c and row r: origin + c * spacing * u + r * spacing * v.
    double origin[3];
    double u[3];
    double v[3];
    double spacing;
    int columns;
    int rows;
};

// Samples the phantom over the plane; `background` where no ellipsoid covers a pixel.
std::vector<double> samplePhantom(const std::vector<Ellipsoid> &phantom, const Plane &plane, double background);

// Deterministic noise in [-1, 1] for a pixel (no global state, same output on every run).
double pixelNoise(uint32_t seed, int index);
