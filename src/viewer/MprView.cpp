/*
 * Provides the MPR panel, which has two pages. The status page fetches missing slices through
 * MissingSlices, then builds a volume on the thread pool. The views page shows three MprCanvas
 * widgets over an MprFrame. Canvases turn pointer input into panel calls (moveCrosshair,
 * turnCrosshair, scroll, dragWindow, setDragging). Those calls update the frame, reslice the
 * affected views and hand windowed pictures back through setPicture. The panel holds the window,
 * inversion, tool and per-view slab; each canvas holds its own zoom, pan and length lines. While a
 * crosshair point or turn drag is on, planes are resliced at half resolution.
 */
#include "viewer/MprView.h"

#include "platform/ElidedLabel.h"
#include "platform/Log.h"
#include "viewer/AdaptiveBar.h"
#include "viewer/Measurement.h"
#include "viewer/MissingSlices.h"
#include "viewer/SliceExport.h"
#include "viewer/WindowTool.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace lumora {

namespace {

// The colour of each plane: its crosshair line in the other views and its title.
const QColor PlaneColour[MprFrame::Views] = {QColor(255, 90, 90), QColor(90, 220, 120), QColor(90, 160, 255)};


}

// ---------------------------------------------------------------- canvas

MprCanvas::MprCanvas(MprView &panel, int view, QWidget *parent) : QWidget(parent), m_panel(panel), m_view(view)
{
    setObjectName(QStringLiteral("mprCanvas%1").arg(view));
    setAccessibleName(MprFrame::name(view) + QStringLiteral(" view"));
    // Without tracking, move events arrive only while a button is held, which is all
    // mouseMoveEvent handles.
    setMouseTracking(false);
    // paintEvent fills the whole rect black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(120, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void MprCanvas::setPicture(const QImage &picture, const ReslicePlane &plane)
{
    // The old plane's size in millimetres, compared below with the new one.
    const QSizeF before(m_plane.width * m_plane.du, m_plane.height * m_plane.dv);
    // A new resolution of the same plane keeps the lengths; another plane drops them.
    const bool moved = std::abs((plane.origin - m_plane.origin).dot(plane.normal())) > 1e-6
                       || (plane.normal() - m_plane.normal()).length() > 1e-9;
    // Only a shift of the origin along the normal, or a change of normal, clears the lengths. A
    // new origin within the same plane does not.
    if (moved)
        m_lengths.clear();
    m_picture = picture;
    m_plane = plane;
    const QSizeF after(plane.width * plane.du, plane.height * plane.dv);
    // Refits only when either extent changes by more than 2%, so small changes keep the current
    // zoom and pan. keepZoom is false for the first picture, which has no content size yet.
    if (std::abs(after.width() - before.width()) > 0.02 * after.width()
        || std::abs(after.height() - before.height()) > 0.02 * after.height())
        fitContent(m_zoom.contentSize().isValid() && !m_zoom.contentSize().isEmpty());
    update();
}

// Saves the scale and offset, resets bounds and content at the fitting scale, then restores them
// only if the view was zoomed in. Otherwise the picture stays fitted.
void MprCanvas::fitContent(bool keepZoom)
{
    const double scale = m_zoom.zoomScale();
    // The 0.1% margin keeps a view at its fitted scale from counting as zoomed in.
    const bool zoomed = keepZoom && scale > m_zoom.minimumZoomScale() * 1.001;
    const QPointF offset = m_zoom.contentOffset();
    const QSizeF content(m_plane.width * m_plane.du, m_plane.height * m_plane.dv);
    m_zoom.setBounds(size());
    m_zoom.setContent(content, ZoomGeometry::fitScale(size(), content));
    if (zoomed) {
        m_zoom.setZoomScale(scale);
        m_zoom.setContentOffset(offset);
    }
}

void MprCanvas::resizeEvent(QResizeEvent *)
{
    fitContent(true);
}

QPointF MprCanvas::toWidget(QPointF p) const
{
    const QPointF topLeft = m_zoom.pictureFrame().topLeft();
    // Picture pixels become millimetres through du and dv, then screen pixels through the zoom
    // scale, offset by the picture frame's top-left corner. toPicture inverts this through
    // ZoomGeometry::toContent.
    return topLeft + QPointF(p.x() * m_plane.du, p.y() * m_plane.dv) * m_zoom.zoomScale();
}

QPointF MprCanvas::toPicture(QPointF w) const
{
    const QPointF mm = m_zoom.toContent(w);
    return {mm.x() / m_plane.du, mm.y() / m_plane.dv};
}

QString MprCanvas::lengthText(const Length &l) const
{
    // Uses the spacing of the plane now shown, so the same picture pixels read as millimetres of
    // that plane.
    const PixelSpacing spacing = MprFrame::spacingOf(m_plane);
    return measure::lengthText(measure::length(l.a, l.b, spacing), spacing);
}

void MprCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const MprFrame *frame = m_panel.frame();
    if (m_picture.isNull() || !frame)
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(m_zoom.pictureFrame(), m_picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The crosshair: the other planes' cuts through this one, each in its plane's colour.
    const double span = 4.0 * std::max(m_plane.width, m_plane.height);
    for (int other = 0; other < MprFrame::Views; ++other) {
        if (other == m_view)
            continue;
        // Passing m_plane puts the line in the pixels of the picture actually shown, which may be
        // half resolution.
        const QLineF line = frame->crosshairLine(m_view, other, span, &m_plane);
        if (line.isNull())
            continue;
        p.setPen(QPen(PlaneColour[other], 1.2));
        p.drawLine(QLineF(toWidget(line.p1()), toWidget(line.p2())));
    }
    p.setPen(QPen(Qt::yellow, 1.5));
    for (const Length &l : m_lengths) {
        const QPointF a = toWidget(l.a), b = toWidget(l.b);
        p.drawLine(a, b);
        p.drawText(b + QPointF(6, -6), lengthText(l));
    }
    // The line being drawn is kept in widget coordinates; its label converts both ends to picture
    // pixels to measure them.
    if (m_drag == Drag::Measure && m_measureTo) {
        p.drawLine(m_measureFrom, *m_measureTo);
        p.drawText(*m_measureTo + QPointF(6, -6), lengthText({toPicture(m_measureFrom), toPicture(*m_measureTo)}));
    }
    // Patient letters at the middle of each edge; the focused view's frame in its colour.
    p.setPen(Qt::white);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    const QRect r = rect().adjusted(6, 4, -6, -4);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, frame->label(m_view, MprFrame::Left));
    p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, frame->label(m_view, MprFrame::Right));
    p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, frame->label(m_view, MprFrame::Top));
    p.drawText(r, Qt::AlignHCenter | Qt::AlignBottom, frame->label(m_view, MprFrame::Bottom));
    // Only the focused view gets a frame, in that view's plane colour.
    if (m_panel.focusedView() == m_view) {
        p.setPen(QPen(PlaneColour[m_view], 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void MprCanvas::mousePressEvent(QMouseEvent *event)
{
    // Focuses this view first, so keys and Export act on it.
    m_panel.focusView(m_view);
    m_last = event->position();
    // Ctrl is checked before Shift, so Ctrl+Shift+left pans.
    if (event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && event->modifiers() & Qt::ControlModifier)) {
        m_drag = Drag::Pan;
    } else if (event->button() == Qt::LeftButton && event->modifiers() & Qt::ShiftModifier) {
        m_drag = Drag::Turn;
        // Switches reslicing to half resolution until the release.
        m_panel.setDragging(true);
    } else if (event->button() == Qt::LeftButton) {
        switch (m_panel.tool()) {
        case MprView::Tool::Crosshair:
            m_drag = Drag::Point;
            m_panel.setDragging(true);
            // The crosshair jumps to the press point at once, not only on the first move.
            m_panel.moveCrosshair(m_view, toPicture(event->position()));
            break;
        case MprView::Tool::Window:
            m_drag = Drag::Window;
            break;
        case MprView::Tool::Measure:
            m_drag = Drag::Measure;
            m_measureFrom = event->position();
            m_measureTo.reset();
            break;
        }
    }
    event->accept();
}

void MprCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    switch (m_drag) {
    case Drag::None:
        break;
    case Drag::Point:
        m_panel.moveCrosshair(m_view, toPicture(pos));
        break;
    case Drag::Turn: {
        // The change of the pointer's angle around the crosshair point is the turn. With y
        // pointing down, moving from right of the point (0) to below it (π/2) gives +π/2, which is
        // clockwise on screen.
        const QPointF c = toWidget(m_plane.toPicture(m_panel.frame()->point()));
        const double before = std::atan2(m_last.y() - c.y(), m_last.x() - c.x());
        const double after = std::atan2(pos.y() - c.y(), pos.x() - c.x());
        m_panel.turnCrosshair(m_view, after - before);
        break;
    }
    case Drag::Pan:
        // last minus pos, so the content follows the pointer.
        m_zoom.scrollBy(m_last - pos);
        update();
        break;
    case Drag::Window:
        m_panel.dragWindow(pos - m_last);
        break;
    case Drag::Measure:
        m_measureTo = pos;
        update();
        break;
    }
    m_last = pos;
}

void MprCanvas::mouseReleaseEvent(QMouseEvent *)
{
    // A release within 3 screen pixels of the press is treated as a click and adds no length.
    if (m_drag == Drag::Measure && m_measureTo && QLineF(m_measureFrom, *m_measureTo).length() > 3)
        addLength(toPicture(m_measureFrom), toPicture(*m_measureTo));
    // Only point and turn drags switched to half resolution, so only they call setDragging(false),
    // which reslices every view at full resolution.
    const bool moving = m_drag == Drag::Point || m_drag == Drag::Turn;
    m_drag = Drag::None;
    m_measureTo.reset();
    if (moving)
        m_panel.setDragging(false);
    update();
}

void MprCanvas::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // 1.25 per 120-unit notch. Example: +240 zooms by 1.5625 and -120 by 0.8, around the
        // pointer.
        const double factor = std::pow(1.25, event->angleDelta().y() / 120.0);
        m_zoom.zoomAt(m_zoom.zoomScale() * factor, event->position());
        update();
    } else {
        // Partial deltas from fine wheels accumulate. Example: 50 then 80 make 130, giving one
        // notch and a remainder of 10. Integer division truncates toward zero, so negative rests
        // are kept the same way. Forward notches scroll toward lower positions.
        m_wheelRest += event->angleDelta().y();
        const int notches = m_wheelRest / 120;
        m_wheelRest -= notches * 120;
        if (notches)
            m_panel.scroll(m_view, -notches);
    }
    event->accept();
}

// ---------------------------------------------------------------- panel

MprView::MprView(const QStringList &files, Orientation orientation, QWidget *parent, MissingSlices *missing)
    : QWidget(parent), m_files(files), m_orientation(orientation), m_missing(missing)
{
    setObjectName(QStringLiteral("MprView"));
    setFocusPolicy(Qt::StrongFocus);
    m_windowTool = new WindowTool(this);
    buildInterface();
    // A window change only repaints the three views from their stored reslices; nothing is
    // resliced.
    connect(m_windowTool, &WindowTool::windowChanged, this, [this] {
        for (int v = 0; v < MprFrame::Views; ++v)
            showPicture(v);
    });
    // Keeps the panel's tool in step when WindowTool turns itself on or off.
    connect(m_windowTool, &WindowTool::activeChanged, this, [this](bool on) {
        if (on)
            setTool(Tool::Window);
        else if (m_tool == Tool::Window)
            setTool(Tool::Crosshair);
    });
    connect(&m_watcher, &QFutureWatcher<VolumeBuild>::finished, this, &MprView::built);
    // Without a MissingSlices object, the build starts at once.
    if (!m_missing) {
        startBuild();
        return;
    }
    // The panel takes ownership of the fetcher.
    m_missing->setParent(this);
    connect(m_missing, &MissingSlices::progress, this, [this](int done, int total) {
        m_progress->setMaximum(total);
        m_progress->setValue(done);
    });
    connect(m_missing, &MissingSlices::finished, this, [this] {
        m_fetching = false;
        m_message->setText(QStringLiteral("Building the volume…"));
        m_progress->setValue(0);
        startBuild();
    });
    // The alert code that failed() also carries is not used here.
    connect(m_missing, &MissingSlices::failed, this, [this](const QString &reason) {
        m_fetching = false;
        refuse(reason);
    });
    // m_fetching is set before start() because start() can emit finished or failed synchronously,
    // and their handlers clear it. The check afterwards then skips the fetching message that would
    // hide "Building the volume…".
    m_fetching = true;
    m_missing->start(m_files);
    if (m_fetching) {
        m_message->setText(QStringLiteral("Fetching %1 slices that are not downloaded yet…").arg(m_missing->total()));
        m_progress->setMaximum(std::max(1, m_missing->total()));
        m_progress->setValue(0);
    }
}

void MprView::startBuild()
{
    // The build reads the files on the pool; progress comes back through queued calls, which
    // Qt drops if the panel has gone (its destructor cancels and waits first).
    const std::shared_ptr<BuildState> state = m_state;
    QPointer<QProgressBar> bar = m_progress;
    const QStringList files = m_files;
    // The worker captures copies and a guarded pointer rather than this, so it does not reach the
    // panel's members directly.
    m_watcher.setFuture(QtConcurrent::run([files, state, bar] {
        return volume::build(files, [state, bar](int done, int total) {
            QMetaObject::invokeMethod(bar, [bar, done, total] {
                if (bar) {
                    bar->setMaximum(total);
                    bar->setValue(done);
                }
            }, Qt::QueuedConnection);
            // The callback returns false once the cancelled flag is set, whether by Cancel or by
            // the destructor.
            return !state->cancelled.load();
        });
    }));
}

MprView::~MprView()
{
    // The flag is raised before the wait, so the progress callback reports cancellation on its
    // next call.
    m_state->cancelled = true;
    m_watcher.waitForFinished();
}

void MprView::buildInterface()
{
    using Side = AdaptiveBar::Side;
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#MprView { background: black; }"
                                 "QWidget#mprBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2e557a, stop:1 #1f3b57); }"
                                 "QWidget#mprPane QLabel { color: white; }"));
    m_navBar = new AdaptiveBar(this);
    m_navBar->setObjectName(QStringLiteral("mprBar"));
    m_navBar->setAttribute(Qt::WA_StyledBackground);
    m_backButton = AdaptiveBar::button(QStringLiteral("Back"), QStringLiteral("Back to the stack viewer"), QStringLiteral("backButton"), m_navBar);
    m_windowButton = AdaptiveBar::button(QStringLiteral("Window"), QStringLiteral("Window mode"), QStringLiteral("windowButton"), m_navBar);
    m_windowButton->setCheckable(true);
    m_presetButton = AdaptiveBar::button(QStringLiteral("Presets"), QStringLiteral("Window presets"), QStringLiteral("presetButton"), m_navBar);
    auto *presetMenu = new QMenu(m_presetButton);
    m_presetButton->setMenu(presetMenu);
    connect(presetMenu, &QMenu::aboutToShow, this, [this, presetMenu] { m_windowTool->fillMenu(presetMenu, windowChoices()); });
    m_invertButton = AdaptiveBar::button(QStringLiteral("Invert"), QStringLiteral("Invert"), QStringLiteral("invertButton"), m_navBar);
    m_invertButton->setCheckable(true);
    m_measureButton = AdaptiveBar::button(QStringLiteral("Measure"), QStringLiteral("Measure lengths"), QStringLiteral("measureButton"), m_navBar);
    m_measureButton->setCheckable(true);
    m_resetButton = AdaptiveBar::button(QStringLiteral("Straighten"), QStringLiteral("Straighten the planes"), QStringLiteral("resetButton"), m_navBar);
    m_exportButton = AdaptiveBar::button(QStringLiteral("Export"), QStringLiteral("Export the focused view as PNG"), QStringLiteral("exportButton"), m_navBar);
    auto *title = new ElidedLabel(QStringLiteral("Reformat"), m_navBar);
    title->setObjectName(QStringLiteral("navTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    m_navBar->addButton(m_backButton, Side::Leading, 100, QStringLiteral("glyph-back.png"));
    m_navBar->setCentre(title);
    m_navBar->addButton(m_windowButton, Side::Trailing, 90);
    m_navBar->addButton(m_presetButton, Side::Trailing, 80);
    m_navBar->addButton(m_invertButton, Side::Trailing, 60, QStringLiteral("glyph-invert.png"));
    m_navBar->addButton(m_measureButton, Side::Trailing, 70, QStringLiteral("glyph-measure.png"));
    m_navBar->addButton(m_resetButton, Side::Trailing, 40);
    m_navBar->addButton(m_exportButton, Side::Trailing, 30, QStringLiteral("glyph-export.png"));
    root->addWidget(m_navBar);
    connect(m_backButton, &QPushButton::clicked, this, &MprView::onCloseMpr);
    // The Window and Measure buttons toggle their tool on and off; off always means the Crosshair
    // tool.
    connect(m_windowButton, &QPushButton::clicked, this, [this] { setTool(m_tool == Tool::Window ? Tool::Crosshair : Tool::Window); });
    connect(m_invertButton, &QPushButton::clicked, this, [this] { setInverted(!m_invert); });
    connect(m_measureButton, &QPushButton::clicked, this, [this] { setTool(m_tool == Tool::Measure ? Tool::Crosshair : Tool::Measure); });
    connect(m_resetButton, &QPushButton::clicked, this, &MprView::resetObliques);
    connect(m_exportButton, &QPushButton::clicked, this, [this] { exportPng(m_focus); });

    m_pages = new QStackedLayout;
    root->addLayout(m_pages, 1);
    auto *status = new QWidget(this);
    status->setObjectName(QStringLiteral("mprPane"));
    auto *statusLayout = new QVBoxLayout(status);
    statusLayout->addStretch(1);
    m_message = new QLabel(QStringLiteral("Building the volume…"), status);
    m_message->setObjectName(QStringLiteral("mprMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    statusLayout->addWidget(m_message);
    m_progress = new QProgressBar(status);
    m_progress->setObjectName(QStringLiteral("mprProgress"));
    m_progress->setAccessibleName(QStringLiteral("Volume build progress"));
    m_progress->setMaximum(std::max<int>(1, int(m_files.size())));
    m_progress->setValue(0);
    statusLayout->addWidget(m_progress);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), status);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(QStringLiteral("Cancel the volume build"));
    // Cancel always raises the build's flag. While fetching, it also stops the fetcher and shows
    // the refusal straight away.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        m_state->cancelled = true;
        if (m_fetching) {
            m_fetching = false;
            m_missing->cancel();
            refuse(QStringLiteral("Cancelled"));
        }
    });
    statusLayout->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
    statusLayout->addStretch(1);
    // Page 0 is this status pane; built() switches to page 1, the views.
    m_pages->addWidget(status);

    auto *views = new QWidget(this);
    m_grid = new QGridLayout(views);
    m_grid->setContentsMargins(2, 2, 2, 2);
    m_grid->setSpacing(2);
    for (int v = 0; v < MprFrame::Views; ++v) {
        const QString name = MprFrame::name(v);
        auto *pane = new QWidget(views);
        pane->setObjectName(QStringLiteral("mprPane"));
        auto *layout = new QVBoxLayout(pane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        auto *head = new QHBoxLayout;
        m_info[v] = new ElidedLabel(name, pane);
        m_info[v]->setObjectName(QStringLiteral("mprInfo%1").arg(v));
        m_info[v]->setStyleSheet(QStringLiteral("color: %1;").arg(PlaneColour[v].name()));
        head->addWidget(m_info[v], 1);
        m_slabBox[v] = new QComboBox(pane);
        m_slabBox[v]->setObjectName(QStringLiteral("slabBox%1").arg(v));
        m_slabBox[v]->setAccessibleName(name + QStringLiteral(" slab"));
        // Click focus only, so the slab controls do not take the keyboard focus the panel needs
        // for its keys.
        m_slabBox[v]->setFocusPolicy(Qt::ClickFocus);
        for (SlabMode mode : {SlabMode::Off, SlabMode::Mip, SlabMode::MinIp, SlabMode::Average})
            m_slabBox[v]->addItem(slabModeName(mode), int(mode));
        head->addWidget(m_slabBox[v]);
        m_thickness[v] = new QDoubleSpinBox(pane);
        m_thickness[v]->setObjectName(QStringLiteral("thicknessBox%1").arg(v));
        m_thickness[v]->setAccessibleName(name + QStringLiteral(" slab thickness in millimetres"));
        m_thickness[v]->setFocusPolicy(Qt::ClickFocus);
        m_thickness[v]->setRange(1, 200);
        m_thickness[v]->setDecimals(1);
        m_thickness[v]->setValue(10);
        m_thickness[v]->setSuffix(QStringLiteral(" mm"));
        m_thickness[v]->setEnabled(false);
        head->addWidget(m_thickness[v]);
        layout->addLayout(head);
        auto *body = new QHBoxLayout;
        body->setSpacing(2);
        m_canvas[v] = new MprCanvas(*this, v, pane);
        body->addWidget(m_canvas[v], 1);
        m_slider[v] = new QSlider(Qt::Vertical, pane);
        m_slider[v]->setObjectName(QStringLiteral("mprSlider%1").arg(v));
        m_slider[v]->setAccessibleName(name + QStringLiteral(" plane position"));
        m_slider[v]->setFocusPolicy(Qt::NoFocus);
        // Inverted so position 0 sits at the top.
        m_slider[v]->setInvertedAppearance(true);
        body->addWidget(m_slider[v]);
        layout->addLayout(body, 1);
        m_pane[v] = pane;
        // One handler serves both mode and thickness. The thickness box is enabled only with a
        // slab mode, but its value is passed either way.
        auto slabChanged = [this, v] {
            const auto mode = SlabMode(m_slabBox[v]->currentData().toInt());
            m_thickness[v]->setEnabled(mode != SlabMode::Off);
            setSlab(v, {mode, m_thickness[v]->value()});
        };
        connect(m_slabBox[v], &QComboBox::currentIndexChanged, this, slabChanged);
        connect(m_thickness[v], &QDoubleSpinBox::valueChanged, this, slabChanged);
        // Values equal to the frame's position are ignored, so nothing is resliced without a move.
        // A move reslices this view, and then the others, whose crosshair lines and sliders depend
        // on the point.
        connect(m_slider[v], &QSlider::valueChanged, this, [this, v](int position) {
            if (!m_frame || position == m_frame->position(v))
                return;
            m_frame->setPosition(v, position);
            refresh(v);
            refreshOthers(v);
        });
    }
    m_pages->addWidget(views);
    arrangeViews();
}

void MprView::arrangeViews()
{
    // One large view and two beside it (landscape) or under it (portrait).
    const bool portrait = height() > width();
    // Panes are removed first so they can be re-added at new cells. All three rows' and columns'
    // stretches are reset before the new ones are set.
    for (int v = 0; v < MprFrame::Views; ++v)
        m_grid->removeWidget(m_pane[v]);
    for (int i = 0; i < 3; ++i)
        m_grid->setRowStretch(i, 0), m_grid->setColumnStretch(i, 0);
    if (portrait) {
        // Portrait: view 0 spans the top row over two columns, with rows in a 3:2 ratio.
        // Landscape: view 0 spans two rows on the left, with columns in a 3:2 ratio.
        m_grid->addWidget(m_pane[0], 0, 0, 1, 2);
        m_grid->addWidget(m_pane[1], 1, 0);
        m_grid->addWidget(m_pane[2], 1, 1);
        m_grid->setRowStretch(0, 3), m_grid->setRowStretch(1, 2);
        m_grid->setColumnStretch(0, 1), m_grid->setColumnStretch(1, 1);
    } else {
        m_grid->addWidget(m_pane[0], 0, 0, 2, 1);
        m_grid->addWidget(m_pane[1], 0, 1);
        m_grid->addWidget(m_pane[2], 1, 1);
        m_grid->setColumnStretch(0, 3), m_grid->setColumnStretch(1, 2);
        m_grid->setRowStretch(0, 1), m_grid->setRowStretch(1, 1);
    }
}

void MprView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeViews();
}

void MprView::setOrientation(Orientation o)
{
    // arrangeViews chooses the layout from the widget's height and width, not from m_orientation.
    m_orientation = o;
    arrangeViews();
}

void MprView::built()
{
    VolumeBuild result = m_watcher.result();
    // A null volume comes with a refusal text, which is shown in place of the views.
    if (!result.volume) {
        refuse(result.refusal);
        return;
    }
    // The frame must exist before sliders and reslices, since both read it.
    m_frame = std::make_unique<MprFrame>(result.volume);
    m_pages->setCurrentIndex(1);
    syncSliders();
    refreshAll();
    // volumeReady is emitted on success here, and on refusal by refuse().
    emit volumeReady();
}

void MprView::refuse(const QString &reason)
{
    m_refusal = reason;
    // The reason only: no patient data.
    LOG(QStringLiteral("MprView: no reformat: %1"), m_refusal);
    m_message->setText(QStringLiteral("This series cannot be reformatted. ") + m_refusal);
    m_progress->hide();
    m_cancelButton->hide();
    // Every toolbar button but Back is disabled, so only leaving the panel remains.
    for (QPushButton *b : {m_windowButton, m_presetButton, m_invertButton, m_measureButton, m_resetButton, m_exportButton})
        b->setEnabled(false);
    emit volumeReady();
}

std::vector<windowlevel::Choice> MprView::windowChoices() const
{
    return windowlevel::choices(m_frame ? m_frame->volume().header : QVariantMap());
}

Window MprView::shownWindow() const
{
    if (m_windowTool->window())
        return *m_windowTool->window();
    // Without a chosen window, the window spans the volume's full value range.
    return m_frame ? windowlevel::spanning(m_frame->volume().minValue(), m_frame->volume().maxValue()) : Window{};
}

void MprView::showPicture(int view)
{
    const Reslice &r = m_shown[view];
    if (!m_frame || r.pixels.empty())
        return;
    const Window window = shownWindow();
    // The 65536-entry table is rebuilt only when the window changes. Example: value -1000 reads
    // entry 31768.
    if (!m_lut || m_lutWindow != window) {
        // Indexed by the value + 32768: the table's samples are the modality values themselves.
        if (!m_lut)
            m_lut = std::make_unique<windowlevel::Lut>();
        windowlevel::fillLut(*m_lut, window, {-32768, 32767, false});
        m_lutWindow = window;
    }
    QImage picture(r.plane.width, r.plane.height, QImage::Format_Grayscale8);
    for (int y = 0; y < r.plane.height; ++y) {
        const int16_t *src = r.pixels.data() + size_t(y) * r.plane.width;
        uchar *dst = picture.scanLine(y);
        for (int x = 0; x < r.plane.width; ++x)
            dst[x] = (*m_lut)[uint16_t(int(src[x]) + 32768)];
    }
    // Inversion is applied to the 8-bit windowed picture, so it does not change the window itself.
    if (m_invert)
        picture = canvas::convertImageToNegative(picture);
    m_canvas[view]->setPicture(picture, r.plane);
}

void MprView::refresh(int view)
{
    if (!m_frame)
        return;
    // m_dragging selects half resolution; each view keeps its own slab.
    m_shown[view] = reslice::reslice(m_frame->volume(), m_frame->plane(view, m_dragging), m_slab[view]);
    showPicture(view);
    writeInfo(view);
}

void MprView::refreshOthers(int view)
{
    for (int v = 0; v < MprFrame::Views; ++v)
        if (v != view)
            refresh(v);
    // The source view is not resliced but is repainted for its crosshair lines.
    m_canvas[view]->update();
    syncSliders();
}

void MprView::refreshAll()
{
    for (int v = 0; v < MprFrame::Views; ++v)
        refresh(v);
    syncSliders();
}

void MprView::syncSliders()
{
    if (!m_frame)
        return;
    for (int v = 0; v < MprFrame::Views; ++v) {
        // Blocking the slider's signals keeps syncSliders from re-entering the valueChanged
        // reslice handler.
        const QSignalBlocker block(m_slider[v]);
        m_slider[v]->setRange(0, m_frame->count(v) - 1);
        m_slider[v]->setValue(m_frame->position(v));
        writeInfo(v);
    }
}

void MprView::writeInfo(int view)
{
    if (!m_frame)
        return;
    // Positions are shown from 1. Example: "Axial 12/240".
    QString text = QStringLiteral("%1 %2/%3").arg(MprFrame::name(view)).arg(m_frame->position(view) + 1).arg(m_frame->count(view));
    if (m_slab[view].mode != SlabMode::Off)
        text += QStringLiteral(" · %1 %2 mm").arg(slabModeName(m_slab[view].mode)).arg(m_slab[view].thickness, 0, 'g', 3);
    // Only view 0's label carries the window text.
    if (view == 0)
        text += QStringLiteral(" · ") + windowlevel::text(shownWindow());
    m_info[view]->setText(text);
    m_info[view]->setToolTip(text);
}

void MprView::setTool(Tool tool)
{
    m_tool = tool;
    m_windowButton->setChecked(tool == Tool::Window);
    m_measureButton->setChecked(tool == Tool::Measure);
    // Entering and leaving happen only on a mismatch. When activeChanged(true) calls
    // setTool(Window), the tool is already active, so the signal does not loop.
    if (tool == Tool::Window && !m_windowTool->isActive())
        m_windowTool->enter();
    else if (tool != Tool::Window && m_windowTool->isActive())
        m_windowTool->leave();
}

void MprView::moveCrosshair(int view, QPointF picture)
{
    if (!m_frame)
        return;
    // The picture point becomes a patient point through the plane this canvas shows; setPoint may
    // then snap it.
    m_frame->setPoint(m_canvas[view]->plane().toPatient(picture));
    refreshOthers(view);
}

void MprView::turnCrosshair(int view, double radians)
{
    // A zero turn is skipped to save three reslices.
    if (!m_frame || radians == 0)
        return;
    m_frame->rotate(view, radians);
    refreshOthers(view);
}

void MprView::scroll(int view, int steps)
{
    if (!m_frame)
        return;
    m_frame->scroll(view, steps);
    // This view is resliced for its new layer; refreshOthers then redraws the others' crosshairs
    // and syncs every slider.
    refresh(view);
    refreshOthers(view);
}

void MprView::setSlab(int view, const Slab &slab)
{
    m_slab[view] = slab;
    // A slab changes only this view's picture; the crosshair point is unchanged.
    refresh(view);
}

void MprView::setInverted(bool on)
{
    m_invert = on;
    m_invertButton->setChecked(on);
    for (int v = 0; v < MprFrame::Views; ++v)
        showPicture(v);
}

void MprView::resetObliques()
{
    if (!m_frame)
        return;
    m_frame->resetRotation();
    refreshAll();
}

void MprView::focusView(int view)
{
    m_focus = view;
    setFocus();
    // Every canvas repaints so the focus frame moves.
    for (MprCanvas *c : m_canvas)
        c->update();
}

void MprView::dragWindow(QPointF delta)
{
    if (!m_frame)
        return;
    // The drag is passed the volume's value range; view 0's label is rewritten for the new window.
    m_windowTool->drag(delta, {double(m_frame->volume().minValue()), double(m_frame->volume().maxValue()), false});
    writeInfo(0);
}

void MprView::setDragging(bool dragging)
{
    // The guard stops repeated calls from reslicing all views again.
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    // Full resolution again on release.
    if (!dragging)
        refreshAll();
}

void MprView::zoomBy(int view, double factor)
{
    ZoomGeometry &zoom = m_canvas[view]->zoom();
    // A factor of 0 or less (key 0) returns to the fitted minimum scale.
    zoom.setZoomScale(factor > 0 ? zoom.zoomScale() * factor : zoom.minimumZoomScale());
    m_canvas[view]->update();
}

QString MprView::exportPng(int view)
{
    if (!m_frame)
        return {};
    // A folder-choosing hook, when set, replaces the dialog. An empty answer exports nothing and
    // returns an empty path.
    const QString folder = m_chooseFolder ? m_chooseFolder() : QFileDialog::getExistingDirectory(this, QStringLiteral("Export to"));
    if (folder.isEmpty())
        return {};
    QString error;
    // grab() captures the canvas as shown, with crosshair lines, lengths and edge letters.
    const QString path = sliceexport::savePng(m_canvas[view]->grab().toImage(), folder,
                                              QStringLiteral("Reformat %1").arg(MprFrame::name(view)), &error);
    if (path.isEmpty())
        LOG(QStringLiteral("MprView: export failed: %1"), error);
    return path;
}

void MprView::keyPressEvent(QKeyEvent *event)
{
    // Keys with Ctrl, Alt or Meta are left to the base class.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        // The first Escape returns to the Crosshair tool; the next one closes the panel.
        if (m_tool != Tool::Crosshair)
            setTool(Tool::Crosshair);
        else
            emit onCloseMpr();
        return;
    }
    if (!m_frame) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_PageUp: scroll(m_focus, -1); break;
    case Qt::Key_Down:
    case Qt::Key_Right:
    case Qt::Key_PageDown: scroll(m_focus, 1); break;
    // Home and End scroll by a whole count, which setPosition clamps to the first or last layer.
    case Qt::Key_Home: scroll(m_focus, -m_frame->count(m_focus)); break;
    case Qt::Key_End: scroll(m_focus, m_frame->count(m_focus)); break;
    case Qt::Key_Tab:
    case Qt::Key_V: focusView((m_focus + 1) % MprFrame::Views); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomBy(m_focus, 1.5); break;
    case Qt::Key_Minus: zoomBy(m_focus, 1 / 1.5); break;
    case Qt::Key_0: zoomBy(m_focus, 0); break;
    case Qt::Key_I: setInverted(!m_invert); break;
    case Qt::Key_W: setTool(m_tool == Tool::Window ? Tool::Crosshair : Tool::Window); break;
    case Qt::Key_M: setTool(m_tool == Tool::Measure ? Tool::Crosshair : Tool::Measure); break;
    case Qt::Key_O: resetObliques(); break;
    // Setting the index emits currentIndexChanged, which applies the next slab mode through the
    // combo box's handler.
    case Qt::Key_S: m_slabBox[m_focus]->setCurrentIndex((m_slabBox[m_focus]->currentIndex() + 1) % m_slabBox[m_focus]->count()); break;
    default:
        // Keys 1 to 9 choose a window preset by number.
        if (key >= Qt::Key_1 && key <= Qt::Key_9) {
            m_windowTool->chooseNumber(key - Qt::Key_0, windowChoices());
            writeInfo(0);
        } else {
            QWidget::keyPressEvent(event);
        }
    }
}

// Returning false leaves Tab to keyPressEvent, where it cycles the focused view.
bool MprView::focusNextPrevChild(bool)
{
    // Tab moves between the views, not through the panel's controls.
    return false;
}

}
