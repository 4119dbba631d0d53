/*
 * A transparent widget laid over a VantiroScrollView that draws the measurements of the shown
 * slice and turns pointer input into new measurements, selections and probe read-outs. It follows
 * the canvas through an event filter: it tracks the canvas's size, and the moves and resizes of
 * the current image view, which are its zoom and pan. It maps between canvas and image coordinates
 * with the canvas's imageToCanvas and reads and writes measurements through the MeasurementBook.
 * showSlice must run on each slice change, because it resets the spacing, cached pixel values,
 * cached texts, draft and probe.
 */
#include "viewer/MeasurementLayer.h"

#include "dicom/iiDcmSlice.h"
#include "viewer/MeasurementBook.h"
#include "viewer/VantiroScrollView.h"

#include <QCoreApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {
// A tap this close to a drawn measurement (screen points) selects it.
constexpr double kHitDistance = 12;
// Shorter drags draw nothing: a tap is no measurement.
constexpr double kMinimumDrag = 4;

// kDrawn colours unselected measurements, kSelected the selection and the draft, and kProbe the
// probe's cross and label.
const QColor kDrawn(0x4c, 0xd9, 0x64);
const QColor kSelected(0xff, 0xd2, 0x3f);
const QColor kProbe(0x5a, 0xc8, 0xfa);

// Tools with no shape of their own fall through to Length.
Measurement::Kind kindOf(MeasurementLayer::Tool tool)
{
    switch (tool) {
    case MeasurementLayer::Tool::Angle: return Measurement::Kind::Angle;
    case MeasurementLayer::Tool::Ellipse: return Measurement::Kind::Ellipse;
    default: return Measurement::Kind::Length;
    }
}

// Lines of text on a dark plate, its top left at `at`.
void drawLabel(QPainter &p, QPointF at, const QStringList &lines, double unit, const QColor &colour)
{
    if (lines.isEmpty())
        return;
    QFont font = p.font();
    // The font scales with unit but never drops below 8 px: unit 1 gives 13 px, and unit 0.5 gives
    // 7, which is raised to 8.
    font.setPixelSize(std::max(8, int(std::lround(13 * unit))));
    p.setFont(font);
    const QFontMetricsF metrics(font);
    double width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const double pad = 3 * unit, line = metrics.height();
    // The plate is as wide as the widest line and as tall as the line count times the line height,
    // plus padding on every side.
    const QRectF plate(at, QSizeF(width + 2 * pad, line * double(lines.size()) + 2 * pad));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 160));
    p.drawRoundedRect(plate, 3 * unit, 3 * unit);
    p.setPen(colour);
    for (qsizetype i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(plate.left() + pad, plate.top() + pad + metrics.ascent() + line * double(i)), lines[i]);
}
}

MeasurementLayer::MeasurementLayer(VantiroScrollView *canvas, MeasurementBook &book)
    : QWidget(canvas), m_canvas(canvas), m_book(book)
{
    setObjectName(QStringLiteral("measurementLayer"));
    // Drawn over the picture it measures.
    setProperty("lumoraOverlay", true);
    setAccessibleName(QStringLiteral("Measurements"));
    // The layer starts out letting clicks through, which matches Tool::None until setTool says
    // otherwise.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Tracking delivers moves with no button held, which the probe's hover and the angle's second
    // arm rely on.
    setMouseTracking(true);
    setGeometry(canvas->rect());
    // Filtering the canvas lets the layer follow the canvas's size.
    canvas->installEventFilter(this);
    connect(canvas, &VantiroScrollView::pictureChanged, this, [this] {
        // Every turn makes a new image view; its moves are the zoom and the pan.
        if (TapDetectingImageView *view = m_canvas->imageView())
            view->installEventFilter(this);
        // raise() keeps the layer on top of its siblings after the picture changes.
        raise();
        update();
    });
    show();
}

bool MeasurementLayer::eventFilter(QObject *watched, QEvent *event)
{
    // A canvas resize resizes the layer. A move or resize of an image view changes the
    // image-to-canvas mapping, so it only triggers a repaint. No event is consumed.
    if (watched == m_canvas && event->type() == QEvent::Resize)
        setGeometry(m_canvas->rect());
    else if (watched != m_canvas && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        update();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- state

void MeasurementLayer::setTool(Tool tool)
{
    // Changing tool drops any unfinished draft. The probe point survives only when the new tool is
    // Probe.
    m_draft.reset();
    m_pressed = false;
    if (tool != Tool::Probe)
        m_probe.reset();
    m_tool = tool;
    // With Tool::None every pointer event passes through to the canvas beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, tool == Tool::None);
    update();
    emit toolChanged(tool);
}

void MeasurementLayer::leave()
{
    // The selection is cleared first, so selectionChanged fires before toolChanged.
    select(0);
    m_probe.reset();
    setTool(Tool::None);
}

void MeasurementLayer::showSlice(int instance, int frame)
{
    m_instance = instance;
    m_frame = frame;
    // The spacing is read again from each slice's header, because slices of one series may differ.
    m_spacing = PixelSpacing::fromHeader(m_canvas->dicomHeaderDict());
    // The pixel values are only marked stale here; values() reads them lazily on first need.
    m_values.reset();
    m_valuesRead = false;
    m_texts.clear();
    m_draft.reset();
    m_pressed = false;
    m_probe.reset();
    // The selection survives only when its measurement lies on the new slice; an id the book no
    // longer knows clears it too.
    if (const Measurement *m = m_book.find(m_selected); !m || m->instance != instance || m->frame != frame)
        select(0);
    describeForAccessibility();
    raise();
    update();
}

std::vector<Measurement> MeasurementLayer::shownMeasurements() const { return m_book.onSlice(m_instance, m_frame); }

void MeasurementLayer::select(qint64 id)
{
    // Selecting the current id again emits nothing.
    if (id == m_selected)
        return;
    m_selected = id;
    update();
    emit selectionChanged(id != 0);
}

bool MeasurementLayer::deleteSelected()
{
    // False when nothing is selected or when the book does not know the id.
    if (m_selected == 0 || !m_book.remove(m_selected))
        return false;
    // The deleted measurement's cached text is dropped along with it.
    m_texts.remove(m_selected);
    select(0);
    describeForAccessibility();
    return true;
}

const ModalityValues *MeasurementLayer::values() const
{
    // The flag is set before reading, so a failed read is not retried until showSlice. A
    // monochrome slice gives its modality values for this frame; otherwise the shown image gives
    // luminance; with neither, the result is null.
    if (!m_valuesRead) {
        m_valuesRead = true;
        iiDcmSlice *slice = m_canvas->slice();
        if (slice && slice->isMonochrome())
            m_values = ModalityValues::read(slice->filename(), m_frame);
        else if (!m_canvas->image().isNull())
            m_values = measure::luminance(m_canvas->image());
    }
    return m_values ? &*m_values : nullptr;
}

QStringList MeasurementLayer::textOf(const Measurement &m) const
{
    // An ellipse's statistics cost a pass over its pixels: kept until the slice changes.
    if (m.id != 0 && m_texts.contains(m.id))
        return m_texts.value(m.id);
    const QStringList text = measure::describe(m, m_spacing, m.kind == Measurement::Kind::Ellipse ? values() : nullptr);
    // A draft has id 0 and changes while it is dragged, so only stored or negative-id measurements
    // are cached.
    if (m.id != 0)
        m_texts.insert(m.id, text);
    return text;
}

QString MeasurementLayer::probeText() const
{
    if (!m_probe)
        return {};
    const ModalityValues *v = values();
    // Pixel (i, j) covers [i, i+1), so the index is the floor. toImage can return exactly the
    // image width, and the bounds check rejects that.
    const int x = int(std::floor(m_probe->x())), y = int(std::floor(m_probe->y()));
    if (!v || x < 0 || y < 0 || x >= v->size.width() || y >= v->size.height())
        return {};
    const double value = v->at(x, y);
    // Whole numbers as they are; others to one decimal.
    const QString number = value == std::round(value) ? QString::number(qint64(value)) : QString::number(value, 'f', 1);
    return QStringLiteral("(%1, %2) %3%4").arg(x).arg(y).arg(number, v->unit.isEmpty() ? QString() : QLatin1Char(' ') + v->unit);
}

void MeasurementLayer::describeForAccessibility()
{
    QStringList lines;
    for (const Measurement &m : shownMeasurements())
        lines << Measurement::kindName(m.kind) + QStringLiteral(": ") + textOf(m).join(QStringLiteral(", "));
    setAccessibleDescription(lines.join(QStringLiteral("; ")));
}

// ---------------------------------------------------------------- mapping

QTransform MeasurementLayer::imageToCanvas() const
{
    return m_canvas->imageToCanvas();
}

QPointF MeasurementLayer::toImage(QPointF canvasPoint) const
{
    // Canvas points map back to the image and are clamped to its rectangle, so a drag past the
    // edge stops at the picture's border.
    const QPointF p = imageToCanvas().inverted().map(canvasPoint);
    const QSize size = m_canvas->image().size();
    return QPointF(std::clamp(p.x(), 0.0, double(size.width())), std::clamp(p.y(), 0.0, double(size.height())));
}

// ---------------------------------------------------------------- drawing

void MeasurementLayer::drawShape(QPainter &p, const Measurement &m, const QTransform &t, double unit,
                                 const QColor &colour, const QStringList &text) const
{
    // Draws a measurement with any number of points. s.value(1, s[0]) below lets a shape with a
    // single point draw as a dot.
    if (m.points.isEmpty())
        return;
    QList<QPointF> s;
    for (const QPointF &point : m.points)
        s << t.map(point);
    QPen shadow(QColor(0, 0, 0, 170), 4 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen pen(colour, 2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath path;
    QPointF labelAt;
    switch (m.kind) {
    case Measurement::Kind::Length:
        path.moveTo(s[0]);
        path.lineTo(s.value(1, s[0]));
        labelAt = QRectF(s[0], s.value(1, s[0])).normalized().topRight();
        break;
    case Measurement::Kind::Angle:
        path.moveTo(s[0]);
        for (qsizetype i = 1; i < s.size(); ++i)
            path.lineTo(s[i]);
        labelAt = s.value(1, s[0]);
        break;
    case Measurement::Kind::Ellipse: {
        QPainterPath box;
        // The ellipse is built in image coordinates and then mapped, so a turned or unevenly
        // scaled picture bends the outline to match.
        box.addEllipse(QRectF(m.points[0], m.points.value(1, m.points[0])).normalized());
        path = t.map(box);
        labelAt = path.boundingRect().topRight();
        break;
    }
    }
    p.setBrush(Qt::NoBrush);
    // A wider dark stroke goes under the coloured one so the line stays visible on both light and
    // dark pixels.
    p.setPen(shadow);
    p.drawPath(path);
    p.setPen(pen);
    p.drawPath(path);
    p.setBrush(colour);
    // Each defining point gets a filled handle dot.
    for (const QPointF &point : s)
        p.drawEllipse(point, 3 * unit, 3 * unit);
    // The label sits 8 units right of and 8 units above the anchor chosen for the kind.
    drawLabel(p, labelAt + QPointF(8 * unit, -8 * unit), text, unit, colour);
}

void MeasurementLayer::paintMeasurements(QPainter &p, const QTransform &imageToDevice, double unit, bool showSelection) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (const Measurement &m : shownMeasurements())
        drawShape(p, m, imageToDevice, unit, showSelection && m.id == m_selected ? kSelected : kDrawn, textOf(m));
}

// Both are needed: the image view gives the mapping, and the image gives the size that toImage
// clamps to.
bool MeasurementLayer::hasPicture() const { return m_canvas->imageView() && !m_canvas->image().isNull(); }

void MeasurementLayer::paintEvent(QPaintEvent *)
{
    // Without the image view (a viewer going away) there is nothing to draw over.
    if (!hasPicture())
        return;
    QPainter p(this);
    // One transform serves the measurements, the draft and the probe, so all of them line up in a
    // single paint.
    const QTransform t = imageToCanvas();
    paintMeasurements(p, t);
    if (m_draft)
        drawShape(p, *m_draft, t, 1.0, kSelected, textOf(*m_draft));
    if (m_probe) {
        const QPointF at = t.map(*m_probe);
        p.setPen(QPen(kProbe, 1.5));
        p.drawLine(at - QPointF(10, 0), at + QPointF(10, 0));
        p.drawLine(at - QPointF(0, 10), at + QPointF(0, 10));
        drawLabel(p, at + QPointF(12, 12), {probeText()}, 1.0, kProbe);
    }
    if (const QString n = note(); !n.isEmpty()) {
        const QFontMetrics metrics(font());
        // Under the stack viewer's window/level read-out (12 pt bold) in the same corner.
        QFont windowFont = font();
        windowFont.setPointSizeF(12);
        windowFont.setBold(true);
        // The note starts 8 px below the read-out's line height plus 8 px of top margin.
        const int below = 8 + QFontMetrics(windowFont).height() + 8;
        // The note's right end sits 50 px in from the layer's right edge.
        drawLabel(p, QPointF(width() - metrics.horizontalAdvance(n) - 50, below), {n}, 1.0, Qt::white);
    }
}

// ---------------------------------------------------------------- pointer

void MeasurementLayer::mousePressEvent(QMouseEvent *event)
{
    // Ignored presses go on to the canvas beneath.
    if (event->button() != Qt::LeftButton || !hasPicture()) {
        event->ignore();
        return;
    }
    const QPointF at = toImage(event->position());
    m_pressed = true;
    // With the probe, a press only moves the probe point: nothing is selected and no draft starts.
    if (m_tool == Tool::Probe) {
        m_probe = at;
        update();
        return;
    }
    // The second arm of an angle: the press places its end.
    if (m_draft && m_draft->points.size() == 3) {
        m_draft->points[2] = at;
        update();
        return;
    }
    const QTransform t = imageToCanvas();
    // A press within kHitDistance of a shown measurement selects it instead of drawing. m_pressed
    // is cleared so that the following moves and the release do nothing.
    for (const Measurement &m : shownMeasurements()) {
        if (measure::distanceTo(m, event->position(), t) <= kHitDistance) {
            select(m.id);
            m_pressed = false;
            return;
        }
    }
    select(0);
    // A new draft starts with both points at the press; moves then drag the last one.
    m_draft = Measurement{0, kindOf(m_tool), m_instance, m_frame, {at, at}};
    update();
}

void MeasurementLayer::mouseMoveEvent(QMouseEvent *event)
{
    if (!hasPicture())
        return;
    const QPointF at = toImage(event->position());
    if (m_tool == Tool::Probe) {
        // A mouse probes as it hovers; a finger while it touches.
        if (m_pressed || event->source() == Qt::MouseEventNotSynthesized) {
            m_probe = at;
            update();
        }
        return;
    }
    // With a real mouse, the angle's second arm follows the pointer without a button held; a
    // synthesized touch move does not.
    const bool hoveringSecondArm = m_draft && m_draft->points.size() == 3 && event->source() == Qt::MouseEventNotSynthesized;
    if (m_draft && (m_pressed || hoveringSecondArm)) {
        // The last point is the one that moves: a length's far end, an ellipse's second corner, or
        // the current arm of an angle.
        m_draft->points.last() = at;
        update();
    }
}

void MeasurementLayer::mouseReleaseEvent(QMouseEvent *event)
{
    // A release that follows a selecting press finds m_pressed already cleared and does nothing.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (!m_draft || !hasPicture())
        return;
    const QPointF at = toImage(event->position());
    m_draft->points.last() = at;
    const QTransform t = imageToCanvas();
    // The drag is measured on screen between the last two points, so the 4-point threshold does
    // not depend on zoom. For a new angle, that span is from the first end to the vertex.
    const double drag = QLineF(t.map(m_draft->points[m_draft->points.size() - 2]), t.map(at)).length();
    // The first release of an angle fixes the vertex. A short drag cancels it; otherwise a third
    // point is added at the vertex, to be moved by hover or by the next press.
    if (m_draft->kind == Measurement::Kind::Angle && m_draft->points.size() == 2) {
        if (drag < kMinimumDrag)
            m_draft.reset();
        else
            m_draft->points << at;   // the vertex is placed; the second arm follows
        update();
        return;
    }
    // A three-point angle is committed however short its last drag is, while a short length or
    // ellipse is dropped as a tap.
    if (drag < kMinimumDrag && m_draft->kind != Measurement::Kind::Angle)
        m_draft.reset();
    else
        commitDraft();
    update();
}

void MeasurementLayer::commitDraft()
{
    // The book gives the new measurement its id, which is negative if the store refused it, and
    // selecting that id highlights it at once.
    const Measurement added = m_book.add(*m_draft);
    m_draft.reset();
    select(added.id);
    describeForAccessibility();
}

void MeasurementLayer::wheelEvent(QWheelEvent *event)
{
    // The wheel still zooms the canvas while a tool is chosen.
    TapDetectingImageView *view = m_canvas->imageView();
    if (!view) {
        event->ignore();
        return;
    }
    // The position is mapped into the view's coordinates and the event is delivered synchronously,
    // so the canvas zooms even while the layer is taking the pointer.
    QWheelEvent forwarded(view->mapFrom(this, event->position()), event->globalPosition(), event->pixelDelta(),
                          event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted());
    QCoreApplication::sendEvent(view, &forwarded);
}

}
