#pragma once
#include "platform/Orientation.h"
#include "viewer/CanvasCore.h"
#include "viewer/MprFrame.h"
#include "viewer/WindowLevel.h"

#include <QFutureWatcher>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedLayout;

namespace lumora {

class MissingSlices;

class AdaptiveBar;
class MprView;
class WindowTool;

// One view of the MPR panel: the reformat at the voxels' physical aspect (zoom and pan of
// ZoomGeometry over the plane in millimetres), the crosshair, the patient letters at its
// edges, its lengths in mm. A press moves the crosshair (or drags the window in window mode,
// or draws a length with the measure tool); Shift + drag turns the crosshair; a middle or
// Ctrl drag pans; the wheel scrolls the plane, Ctrl + wheel zooms.
class MprCanvas : public QWidget {
    Q_OBJECT
public:
    MprCanvas(MprView &panel, int view, QWidget *parent = nullptr);

    void setPicture(const QImage &picture, const ReslicePlane &plane);
    const ReslicePlane &plane() const { return m_plane; }
    const QImage &picture() const { return m_picture; }
    ZoomGeometry &zoom() { return m_zoom; }
    // Picture pixel -> widget point, and back.
    QPointF toWidget(QPointF picture) const;
    QPointF toPicture(QPointF widget) const;
    // The lengths drawn on this plane, in picture pixels; dropped when the plane moves.
    struct Length {
        QPointF a, b;
    };
    const std::vector<Length> &lengths() const { return m_lengths; }
    void addLength(QPointF a, QPointF b) { m_lengths.push_back({a, b}); update(); }
    void clearLengths() { m_lengths.clear(); }
    QString lengthText(const Length &l) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    enum class Drag { None, Point, Turn, Pan, Window, Measure };
    void fitContent(bool keepZoom);

    MprView &m_panel;
    int m_view;
    QImage m_picture;
    ReslicePlane m_plane;
    ZoomGeometry m_zoom;
    Drag m_drag = Drag::None;
    QPointF m_last;
    QPointF m_measureFrom;
    std::optional<QPointF> m_measureTo;
    std::vector<Length> m_lengths;
    int m_wheelRest = 0;
};

// The reformat panel of one series: axial, coronal and sagittal at once, linked by one
// crosshair, each with its slab (thin, MIP, MinIP, average) and slider; window/level with
// the viewer's presets, invert, zoom, pan, lengths in mm and PNG export of a view. Slices not
// downloaded yet are fetched first; the volume is built from the stored files on a worker,
// both with their progress shown and Cancel; a series that cannot be reformatted shows why.
class MprView : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    // With `missing`, slices not on disk are fetched through it before the build; without
    // it (local files), the build says how many are missing.
    MprView(const QStringList &files, Orientation orientation = Orientation::Landscape, QWidget *parent = nullptr,
            MissingSlices *missing = nullptr);
    ~MprView() override;

    // ---- PanelEvents
    void setOrientation(Orientation o) override;
    void willRotateToInterfaceOrientation(Orientation) override {}
    void didRotateFromInterfaceOrientation(Orientation o) override { setOrientation(o); }
    void viewWillAppear() override {}
    void viewWillDisappear() override {}

    // Until the build's outcome is shown (volume or refusal); fetching included.
    bool isFetching() const { return m_fetching; }
    bool isBuilding() const { return !m_frame && m_refusal.isEmpty(); }
    QString refusal() const { return m_refusal; }
    const MprFrame *frame() const { return m_frame.get(); }
    MprFrame *frame() { return m_frame.get(); }
    MprCanvas *canvas(int view) const { return m_canvas[view]; }
    QSlider *slider(int view) const { return m_slider[view]; }
    QComboBox *slabBox(int view) const { return m_slabBox[view]; }
    QDoubleSpinBox *thicknessBox(int view) const { return m_thickness[view]; }
    WindowTool *windowTool() const { return m_windowTool; }
    AdaptiveBar *navBar() const { return m_navBar; }
    int focusedView() const { return m_focus; }
    bool isInverted() const { return m_invert; }
    enum class Tool { Crosshair, Window, Measure };
    Tool tool() const { return m_tool; }
    void setTool(Tool tool);

    // ---- what the views and keys do
    void moveCrosshair(int view, QPointF picture);
    void turnCrosshair(int view, double radians);
    void scroll(int view, int steps);
    void setSlab(int view, const Slab &slab);
    Slab slab(int view) const { return m_slab[view]; }
    void setInverted(bool on);
    void resetObliques();
    void focusView(int view);
    void dragWindow(QPointF delta);
    // A drag is going on: the moving planes come at half resolution until it ends.
    void setDragging(bool dragging);
    void zoomBy(int view, double factor);
    // The view as shown (picture, crosshair, letters) as a PNG in the chosen folder; the
    // written path, empty when cancelled or failed.
    using FolderChooser = std::function<QString()>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    QString exportPng(int view);
    std::vector<windowlevel::Choice> windowChoices() const;
    // The window the views are seen through: the chosen one or the volume's min-max.
    Window shownWindow() const;

signals:
    void onCloseMpr();
    void volumeReady();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildInterface();
    void arrangeViews();
    void startBuild();
    void built();
    void refuse(const QString &reason);
    void refresh(int view);
    void refreshOthers(int view);
    void refreshAll();
    // The reformat of a view through the window, negative when inverted.
    void showPicture(int view);
    void writeInfo(int view);
    void syncSliders();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:

    QStringList m_files;
    Orientation m_orientation;
    struct BuildState {
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<BuildState> m_state = std::make_shared<BuildState>();
    QFutureWatcher<VolumeBuild> m_watcher;
    std::unique_ptr<MprFrame> m_frame;
    QString m_refusal;
    MissingSlices *m_missing = nullptr;
    bool m_fetching = false;

    AdaptiveBar *m_navBar = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_windowButton = nullptr;
    QPushButton *m_presetButton = nullptr;
    QPushButton *m_invertButton = nullptr;
    QPushButton *m_measureButton = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QStackedLayout *m_pages = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QGridLayout *m_grid = nullptr;
    QWidget *m_pane[MprFrame::Views] = {};
    MprCanvas *m_canvas[MprFrame::Views] = {};
    QSlider *m_slider[MprFrame::Views] = {};
    QComboBox *m_slabBox[MprFrame::Views] = {};
    QDoubleSpinBox *m_thickness[MprFrame::Views] = {};
    QLabel *m_info[MprFrame::Views] = {};
    Slab m_slab[MprFrame::Views];
    Reslice m_shown[MprFrame::Views];
    WindowTool *m_windowTool = nullptr;
    std::unique_ptr<windowlevel::Lut> m_lut;
    std::optional<Window> m_lutWindow;
    bool m_invert = false;
    bool m_dragging = false;
    int m_focus = 0;
    Tool m_tool = Tool::Crosshair;
    FolderChooser m_chooseFolder;
};

}
