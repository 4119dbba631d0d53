/*
 * Builds and drives the two-pane comparison. The constructor makes the bar, a series chooser and
 * two panes. Each pane has a title, a VantiroScrollView canvas with a ReferenceOverlay child, a
 * slider and a WindowTool. Side 0 shows candidates[0] and side 1 shows the chosen candidate.
 * showSlice is the single path by which a shown slice changes: it loads the file, sets the slider
 * without re-entering itself, rewrites the title and calls follow, which moves the other side
 * through SeriesLink. m_following marks a change being copied across, so that scroll and window
 * changes mirrored to the other side do not echo back.
 */
#include "viewer/CompareView.h"

#include "platform/ElidedLabel.h"
#include "viewer/AdaptiveBar.h"
#include "viewer/VantiroScrollView.h"
#include "viewer/WindowTool.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QWheelEvent>

#include <functional>

namespace lumora {

namespace {


// Draws the other side's reference line over a canvas.
class ReferenceOverlay : public QWidget {
public:
    // The overlay is a child of the canvas and asks its supplier for the line at every paint, so
    // it always draws the current state.
    ReferenceOverlay(QWidget *canvas, std::function<std::optional<QLineF>()> line) : QWidget(canvas), m_line(std::move(line))
    {
        // Clicks and drags pass through to the canvas underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setProperty("lumoraOverlay", true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Nothing is drawn when the supplier gives no line.
        if (const auto line = m_line()) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor(255, 200, 0), 1.5, Qt::DashLine));
            p.drawLine(*line);
        }
    }

private:
    std::function<std::optional<QLineF>()> m_line;
};

}

CompareView::CompareView(QList<CompareSeries> candidates, QWidget *parent) : QWidget(parent), m_candidates(std::move(candidates))
{
    setObjectName(QStringLiteral("CompareView"));
    // The view takes the keys itself, so arrows, Tab, W and Escape reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#CompareView { background: black; }"
                                 "QWidget#compareBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2e557a, stop:1 #1f3b57); }"
                                 "QLabel { color: white; }"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_navBar = new AdaptiveBar(this);
    m_navBar->setObjectName(QStringLiteral("compareBar"));
    m_navBar->setAttribute(Qt::WA_StyledBackground);
    auto *back = AdaptiveBar::button(QStringLiteral("Back"), QStringLiteral("Back to the stack viewer"), QStringLiteral("backButton"), m_navBar);
    m_linkScroll = AdaptiveBar::button(QStringLiteral("Link scroll"), QStringLiteral("Link scrolling"), QStringLiteral("linkScrollButton"), m_navBar, true);
    m_linkZoom = AdaptiveBar::button(QStringLiteral("Link zoom"), QStringLiteral("Link zoom and pan"), QStringLiteral("linkZoomButton"), m_navBar, true);
    m_linkWindow = AdaptiveBar::button(QStringLiteral("Link window"), QStringLiteral("Link the window"), QStringLiteral("linkWindowButton"), m_navBar, true);
    m_windowButton = AdaptiveBar::button(QStringLiteral("Window"), QStringLiteral("Window mode"), QStringLiteral("windowButton"), m_navBar, true);
    // All three links start switched on.
    for (QPushButton *b : {m_linkScroll, m_linkZoom, m_linkWindow})
        b->setChecked(true);
    auto *title = new ElidedLabel(QStringLiteral("Compare"), m_navBar);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    using Side = AdaptiveBar::Side;
    // Priorities decide what leaves the bar first as it narrows: Link window (60), then Link zoom
    // (70), Window (80), Link scroll (90) and Back (100). Only Back has an icon, so the others
    // keep their words in every mode.
    m_navBar->addButton(back, Side::Leading, 100, QStringLiteral("glyph-back.png"));
    m_navBar->setCentre(title);
    m_navBar->addButton(m_linkScroll, Side::Trailing, 90);
    m_navBar->addButton(m_linkZoom, Side::Trailing, 70);
    m_navBar->addButton(m_linkWindow, Side::Trailing, 60);
    m_navBar->addButton(m_windowButton, Side::Trailing, 80);
    root->addWidget(m_navBar);
    connect(back, &QPushButton::clicked, this, &CompareView::onCloseCompare);

    auto *choose = new QHBoxLayout;
    choose->setContentsMargins(6, 4, 6, 4);
    auto *with = new QLabel(QStringLiteral("Compare with"), this);
    choose->addWidget(with);
    m_second = new QComboBox(this);
    m_second->setObjectName(QStringLiteral("secondBox"));
    m_second->setAccessibleName(QStringLiteral("Series to compare with"));
    m_second->setFocusPolicy(Qt::ClickFocus);
    m_second->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_second->setMinimumContentsLength(12);
    // The box starts at candidate 1, so box index i stands for candidate i + 1; candidate 0 always
    // belongs to the left.
    for (int i = 1; i < m_candidates.size(); ++i)
        m_second->addItem(m_candidates[i].title);
    choose->addWidget(m_second, 1);
    root->addLayout(choose);

    m_panes = new QBoxLayout(QBoxLayout::LeftToRight);
    m_panes->setSpacing(2);
    root->addLayout(m_panes, 1);
    for (int side = 0; side < 2; ++side) {
        auto *pane = new QWidget(this);
        auto *layout = new QVBoxLayout(pane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        m_title[side] = new ElidedLabel(pane);
        m_title[side]->setObjectName(QStringLiteral("compareTitle%1").arg(side));
        layout->addWidget(m_title[side]);
        auto *body = new QHBoxLayout;
        m_canvas[side] = new VantiroScrollView(pane);
        m_canvas[side]->setObjectName(QStringLiteral("compareCanvas%1").arg(side));
        m_canvas[side]->setAccessibleName(side == 0 ? QStringLiteral("Left series") : QStringLiteral("Right series"));
        // The view filters each canvas's resize, press and wheel events.
        m_canvas[side]->installEventFilter(this);
        body->addWidget(m_canvas[side], 1);
        m_slider[side] = new QSlider(Qt::Vertical, pane);
        m_slider[side]->setObjectName(QStringLiteral("compareSlider%1").arg(side));
        m_slider[side]->setAccessibleName(side == 0 ? QStringLiteral("Left slice") : QStringLiteral("Right slice"));
        // Without focus the slider cannot take arrow keys that are meant for the view. Inverted
        // appearance puts slice 0 at the top.
        m_slider[side]->setFocusPolicy(Qt::NoFocus);
        m_slider[side]->setInvertedAppearance(true);
        body->addWidget(m_slider[side]);
        layout->addLayout(body, 1);
        m_pane[side] = pane;
        m_panes->addWidget(pane, 1);
        // Each overlay asks for its own side's line, mapped into its canvas.
        m_overlay[side] = new ReferenceOverlay(m_canvas[side], [this, side] { return shownReferenceLine(side); });
        m_windowTool[side] = new WindowTool(this);
        connect(m_slider[side], &QSlider::valueChanged, this, [this, side](int v) {
            // Values equal to the current index are ignored. Slider changes made by showSlice are
            // also blocked, so only user moves arrive here.
            if (v != m_index[side])
                showSlice(side, v);
        });
        connect(m_windowTool[side], &WindowTool::windowChanged, this, [this, side] {
            m_canvas[side]->setWindow(m_windowTool[side]->window());
            // The window is copied only while the link is on, only when this is not already a copy
            // from the other side, and only for a window that is set.
            if (m_linkWindow->isChecked() && !m_following && m_windowTool[side]->window()) {
                m_following = true;
                m_windowTool[1 - side]->choose({m_windowTool[side]->choiceName(), m_windowTool[side]->window(), false});
                m_following = false;
            }
        });
        connect(m_canvas[side], &VantiroScrollView::toolDragged, this, [this, side](QPointF delta) {
            // Drags change the window only while the canvas shows one, using that canvas's sample
            // range.
            if (m_canvas[side]->shownWindow())
                m_windowTool[side]->drag(delta, m_canvas[side]->sampleRange());
        });
        // Zooming and panning end in the same copy. The scale is copied before the offset, because
        // setting the scale moves the offset, which is then overwritten.
        auto zoomed = [this, side] {
            m_overlay[side]->update();
            if (!m_linkZoom->isChecked())
                return;
            VantiroScrollView *other = m_canvas[1 - side];
            other->setZoomScale(m_canvas[side]->zoomScale());
            other->setContentOffset(m_canvas[side]->contentOffset());
            m_overlay[1 - side]->update();
        };
        connect(m_canvas[side], &VantiroScrollView::didEndZooming, this, zoomed);
        connect(m_canvas[side], &VantiroScrollView::didEndPanning, this, zoomed);
        // The canvas makes a new image view with every picture; the line stays above it.
        connect(m_canvas[side], &VantiroScrollView::pictureChanged, m_overlay[side], [this, side] {
            m_overlay[side]->raise();
            m_overlay[side]->update();
        });
    }
    // One button switches the drag tool on both canvases at once.
    connect(m_windowButton, &QPushButton::clicked, this, [this](bool on) {
        for (int side = 0; side < 2; ++side)
            m_canvas[side]->setDragTool(on);
    });
    connect(m_second, &QComboBox::currentIndexChanged, this, [this](int i) { setSecond(i + 1); });
    // value(0) gives an empty series when there are no candidates, so that side counts 0 slices.
    m_files[0] = m_candidates.value(0).files;
    setSecond(1);
    arrange();
}

CompareView::~CompareView() = default;

int CompareView::count(int side) const
{
    return int(m_files[side].size());
}

void CompareView::setSecond(int candidate)
{
    // An out-of-range candidate gives an empty file list, and the right side then shows nothing
    // new.
    m_files[1] = m_candidates.value(candidate).files;
    // A new link is built from both series' geometries on every change of the right series.
    m_link = std::make_unique<SeriesLink>(volume::readGeometry(m_files[0]), volume::readGeometry(m_files[1]));
    m_slider[1]->setRange(0, std::max(0, count(1) - 1));
    m_slider[0]->setRange(0, std::max(0, count(0) - 1));
    // An index of -1 differs from any slice, so the right side reloads. Until it has a slice, no
    // reference line is drawn.
    m_index[1] = -1;
    // The left keeps its slice (0 at first), and its follow places the right. With scrolling
    // unlinked, the right is still at -1 and gets its first slice.
    showSlice(0, std::max(0, m_index[0]));
    if (m_index[1] < 0)
        showSlice(1, 0);
}

void CompareView::showSlice(int side, int index)
{
    // An empty side changes nothing and keeps its index.
    if (count(side) == 0)
        return;
    // Stepping past either end stays on the first or last slice: a step of +3 from 38 of 40 slices
    // lands on 39.
    const int i = std::clamp(index, 0, count(side) - 1);
    if (i != m_index[side]) {
        m_index[side] = i;
        // The order is release, load, fix rotation, re-apply the window, then raise the overlay
        // above the newly made image view.
        m_canvas[side]->releaseObjects();
        m_canvas[side]->loadImage(m_files[side][i]);
        m_canvas[side]->fixRotation();
        m_canvas[side]->setWindow(m_windowTool[side]->window());
        m_overlay[side]->raise();
    }
    {
        // Blocking the slider's signals keeps setValue from calling showSlice again.
        const QSignalBlocker block(m_slider[side]);
        m_slider[side]->setValue(i);
    }
    writeTitle(side);
    // Following comes after the title, so the other side's title is written by its own showSlice.
    follow(side);
    // Both overlays repaint, because each line depends on the indices of both sides.
    for (QWidget *o : m_overlay)
        o->update();
}

void CompareView::follow(int side)
{
    // m_following stops the echo: the other side's showSlice calls follow back, and that call
    // returns here.
    if (m_following || !m_linkScroll->isChecked() || count(1 - side) == 0)
        return;
    m_following = true;
    showSlice(1 - side, m_link->counterpart(side, m_index[side], true));
    m_following = false;
}

std::optional<QLineF> CompareView::shownReferenceLine(int side) const
{
    // No line is drawn while the orientations agree, or before either side has a slice.
    if (!m_link || m_link->orientationsAgree() || m_index[0] < 0 || m_index[1] < 0)
        return std::nullopt;
    const auto line = m_link->referenceLine(side, m_index[side], m_index[1 - side]);
    if (!line)
        return std::nullopt;
    // The link's line is mapped into canvas coordinates through the canvas's imageToCanvas
    // transform.
    const QTransform t = m_canvas[side]->imageToCanvas();
    return t.map(*line);
}

void CompareView::writeTitle(int side)
{
    // The right title takes its series from the box, index + 1.
    const int c = side == 0 ? 0 : m_second->currentIndex() + 1;
    if (count(side) == 0) {
        m_title[side]->setText(side == 0 ? QStringLiteral("No stored slices") : QStringLiteral("No other stored series of this patient"));
        return;
    }
    // For index 2 of 40, this reads "Title · 3 of 40".
    const QString text = QStringLiteral("%1 · %2 of %3").arg(m_candidates.value(c).title).arg(m_index[side] + 1).arg(count(side));
    m_title[side]->setText(text);
    m_title[side]->setToolTip(text);
}

void CompareView::arrange()
{
    // When the view is taller than wide, the panes stack one over the other.
    m_panes->setDirection(height() > width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

void CompareView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
    // The overlay lives in canvas coordinates, so it takes the canvas's own rect.
    for (int side = 0; side < 2; ++side)
        m_overlay[side]->setGeometry(m_canvas[side]->rect());
}

bool CompareView::eventFilter(QObject *watched, QEvent *event)
{
    for (int side = 0; side < 2; ++side) {
        if (watched != m_canvas[side])
            continue;
        // A canvas can resize without the view resizing, for example when the panes change
        // direction.
        if (event->type() == QEvent::Resize)
            m_overlay[side]->setGeometry(m_canvas[side]->rect());
        // A press chooses the side that the keys step and takes the focus to the view.
        if (event->type() == QEvent::MouseButtonPress) {
            m_focus = side;
            setFocus();
        }
        if (event->type() == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            // A plain wheel steps slices; a Ctrl wheel goes on to the canvas.
            if (!(wheel->modifiers() & Qt::ControlModifier)) {
                // 120 is one notch. A delta of +240 gives 2 notches and a step of -2; a delta
                // under 120 gives 0 and is swallowed.
                const int notches = wheel->angleDelta().y() / 120;
                if (notches)
                    step(side, -notches);
                // The event is consumed, so the canvas does not also scroll.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CompareView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
    // Up, Left and PageUp step the focused side back by one slice.
    case Qt::Key_PageUp: step(m_focus, -1); break;
    case Qt::Key_Down:
    case Qt::Key_Right:
    case Qt::Key_PageDown: step(m_focus, 1); break;
    // Tab switches the side that the keys step.
    case Qt::Key_Tab: m_focus = 1 - m_focus; break;
    case Qt::Key_W: m_windowButton->click(); break;
    // Escape leaves the comparison in the same way as Back.
    case Qt::Key_Escape: emit onCloseCompare(); break;
    default: QWidget::keyPressEvent(event);
    }
}

}
