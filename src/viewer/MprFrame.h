#pragma once
#include "viewer/Measurement.h"
#include "viewer/Reslicer.h"

#include <QLineF>
#include <QPointF>
#include <QString>
#include <memory>

namespace lumora {

// The three linked planes of the MPR panel over one volume, apart from any widget: the
// crosshair point they all pass through, each plane's screen axes, scrolling along a
// plane's normal, and the turn of the crosshair that makes the other planes oblique.
// Views 0, 1, 2 start as axial, coronal and sagittal: the volume axes nearest to the
// patient's, laid out as radiologists read them (patient's right on the screen's left,
// anterior up in axial, head up in coronal and sagittal).
class MprFrame {
public:
    enum Edge { Left, Right, Top, Bottom };
    static constexpr int Views = 3;

    explicit MprFrame(std::shared_ptr<const Volume> volume);

    const Volume &volume() const { return *m_volume; }
    std::shared_ptr<const Volume> volumePointer() const { return m_volume; }
    static QString name(int view);

    Vec3 point() const { return m_point; }
    // Moves the crosshair; on planes along the volume's axes it snaps to the nearest voxel
    // centre, so those planes stay strided copies.
    void setPoint(const Vec3 &patient);
    Vec3 u(int view) const { return m_u[view]; }
    Vec3 v(int view) const { return m_v[view]; }
    Vec3 normal(int view) const { return m_u[view].cross(m_v[view]).normalized(); }

    // The plane the view shows now (at half resolution while a drag goes on).
    ReslicePlane plane(int view, bool half = false) const;

    // Turns the crosshair in `view` by `radians` (clockwise on screen): the other two planes
    // turn around this view's normal and become oblique.
    void rotate(int view, double radians);
    bool oblique() const;
    // Back to the planes along the volume's axes, keeping the point.
    void resetRotation();

    // Slice-like positions along a view's normal, one layer step apart.
    int count(int view) const;
    int position(int view) const;
    void setPosition(int view, int position);
    void scroll(int view, int steps) { setPosition(view, position(view) + steps); }

    // The patient letters at each edge of a view.
    QString label(int view, Edge edge) const;
    // In `view`'s picture coordinates, the line along which `other`'s plane cuts it, through
    // the crosshair point, `length` pixels long; in the pixels of `shown` when given (a half
    // resolution picture).
    QLineF crosshairLine(int view, int other, double length, const ReslicePlane *shown = nullptr) const;
    // Millimetres per picture pixel of a reformat, for measurements.
    static PixelSpacing spacingOf(const ReslicePlane &plane);

private:
    void range(int view, double *lo, double *step) const;

    std::shared_ptr<const Volume> m_volume;
    Vec3 m_point;
    Vec3 m_u[Views];
    Vec3 m_v[Views];
    Vec3 m_u0[Views];
    Vec3 m_v0[Views];
};

}
