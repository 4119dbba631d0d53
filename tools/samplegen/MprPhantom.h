#pragma once
// The reformat phantom: a sphere and a bright rod at known millimetre positions in a CT
// series of anisotropic voxels, acquired at an oblique orientation. The tests read these
// numbers to know where the reformats must place them.

namespace mprphantom {

constexpr int Columns = 128;
constexpr int Rows = 128;
constexpr int Slices = 48;
constexpr double PixelSpacing = 0.7;    // mm, rows and columns
constexpr double SliceStep = 2.5;       // mm between slice positions
// The acquisition plane is turned 20 degrees around the patient's head-foot axis, then 15
// degrees around its left-right axis.
constexpr double TurnZDegrees = 20;
constexpr double TurnXDegrees = 15;
constexpr double Centre[3] = {10, -20, 30};   // the middle of the scanned block

constexpr double SphereCentre[3] = {15, -15, 38};
constexpr double SphereRadius = 12;
constexpr double SphereHU = 300;

// A rod along the head-foot axis, flat at both ends.
constexpr double RodX = -8, RodY = -32;
constexpr double RodZFrom = 10, RodZTo = 55;
constexpr double RodRadius = 1.5;
constexpr double RodHU = 2000;

constexpr double BackgroundHU = 0;

}
