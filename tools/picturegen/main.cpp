// lumora-picturegen: draws every picture of the application from the picture table into
// PNG files and writes the resource collection file that compiles them in.
//   lumora-picturegen <pictures.table> <output folder>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTextStream>
#include <cstdio>

namespace {

// One palette and one font for the whole product.
const QColor Navy(0x1f, 0x3b, 0x57);
const QColor NavyLight(0x2e, 0x55, 0x7a);
const QColor Teal(0x23, 0x93, 0x87);
const QColor TealDark(0x1a, 0x74, 0x6b);
const QColor Paper(0xf6, 0xf8, 0xfb);
const QColor Ink(0x1d, 0x27, 0x33);
const QColor Muted(0x5b, 0x6b, 0x7c);
const QColor Line(0xd5, 0xdc, 0xe5);
const QColor Amber(0xe3, 0x9b, 0x2f);
const QColor Red(0xd0, 0x45, 0x45);
const QColor Green(0x3a, 0x9a, 0x4c);
const QColor Blue(0x3a, 0x7b, 0xd5);

// Sizes are in pixels, not points, so text scales with the painter like the shapes do; px is
// rounded, so 16.6 becomes 17.
QFont font(qreal px, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qRound(px));
    f.setBold(bold);
    return f;
}

// One row of the picture table: name is the output file name, size comes from "WxH", style is the
// third column split on ':' and text is the fourth. style[0] selects the drawing in draw(),
// style[1] is the kind, and any later words are flags.
struct Entry {
    QString name;
    QSize size;
    QStringList style;  // "dialog", "wifi" ...
    QString text;
    // Looks at every style word, the first two included; for "media:play:on", has("on") is true.
    bool has(const char *flag) const { return style.contains(QLatin1String(flag)); }
    // Empty when the style has fewer than two words, which drawSymbol treats as an unknown kind
    // and draws nothing for.
    QString kind() const { return style.value(1); }
};

QPainterPath rounded(const QRectF &r, qreal radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// Small line-art symbols shared by dialogs, icons and buttons, drawn in a 24 x 24 box.
void drawSymbol(QPainter &p, const QString &kind, const QRectF &box, const QColor &color)
{
    // save/restore keeps the caller's pen, brush and transform. The scale maps the 24-unit box
    // onto `box`, and the pen width scales too: a 32 x 32 box gives a factor of 1.33, so the
    // 2-unit pen is about 2.7 pixels wide.
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (kind == QLatin1String("wifi")) {
        for (int i = 0; i < 3; ++i) {
            const qreal r = 4 + i * 4;
            // Qt angles are in sixteenths of a degree, so each arc runs from 45 to 135 degrees
            // around (12, 17), with radii 4, 8 and 12 for the three waves.
            p.drawArc(QRectF(12 - r, 17 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        }
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 17.5), 1.5, 1.5);
        // The crossing stroke is always Red, whatever `color` the caller passed.
        p.setPen(QPen(Red, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
    } else if (kind == QLatin1String("server") || kind == QLatin1String("local")) {
        for (int i = 0; i < 3; ++i)
            p.drawRoundedRect(QRectF(4, 3 + i * 6.3, 16, 5), 1.5, 1.5);
        p.setBrush(color);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(7, 5.5 + i * 6.3), 0.8, 0.8);
    } else if (kind == QLatin1String("search")) {
        p.drawEllipse(QRectF(4, 4, 11, 11));
        p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
    } else if (kind == QLatin1String("download")) {
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
        p.drawLine(QPointF(5, 20), QPointF(19, 20));
    } else if (kind == QLatin1String("storage") || kind == QLatin1String("storage-full")) {
        p.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
        // The fill bar is 14 wide and Red for "storage-full", against 8 wide in the caller's
        // colour for "storage".
        p.setBrush(kind == QLatin1String("storage-full") ? Red : color);
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(5, 8, kind == QLatin1String("storage-full") ? 14 : 8, 8));
    } else if (kind == QLatin1String("delete")) {
        p.drawLine(QPointF(4, 6), QPointF(20, 6));
        p.drawLine(QPointF(9, 6), QPointF(10, 3.5));
        p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        p.drawLine(QPointF(14, 3.5), QPointF(15, 6));
        p.drawPolyline(QPolygonF({QPointF(6, 6), QPointF(7.5, 21), QPointF(16.5, 21), QPointF(18, 6)}));
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
    } else if (kind == QLatin1String("lock")) {
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        // The upper half of an 8 x 12 ellipse forms the shackle; the short lines at x 8 and 16
        // join its ends to the body top at y 11.
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(8, 11));
        p.drawLine(QPointF(16, 10), QPointF(16, 11));
        p.drawLine(QPointF(12, 15), QPointF(12, 17));
    } else if (kind == QLatin1String("error")) {
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 16.5), 0.6, 0.6);
    } else if (kind == QLatin1String("mail")) {
        p.drawRoundedRect(QRectF(3, 6, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(12, 13.5), QPointF(20.5, 7)}));
    } else if (kind == QLatin1String("question")) {
        p.drawEllipse(QRectF(3, 3, 18, 18));
        QPainterPath q;
        q.moveTo(9, 9.5);
        q.cubicTo(9, 5.5, 15.5, 5.5, 15.5, 9.5);
        q.cubicTo(15.5, 12, 12, 12, 12, 14.5);
        p.drawPath(q);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 17.5), 0.6, 0.6);
    } else if (kind == QLatin1String("samples")) {
        p.drawRoundedRect(QRectF(3, 7, 12, 12), 2, 2);
        p.drawRoundedRect(QRectF(7, 4, 12, 12), 2, 2);
        p.drawEllipse(QPointF(13, 10), 2.5, 2.5);
    } else if (kind == QLatin1String("all")) {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                p.drawRoundedRect(QRectF(4 + i * 9, 4 + j * 9, 7, 7), 1.5, 1.5);
    } else if (kind == QLatin1String("add")) {
        p.drawLine(QPointF(12, 6), QPointF(12, 18));
        p.drawLine(QPointF(6, 12), QPointF(18, 12));
    } else if (kind == QLatin1String("check")) {
        p.drawPolyline(QPolygonF({QPointF(6, 12.5), QPointF(10.5, 17), QPointF(18, 7.5)}));
    } else if (kind == QLatin1String("play")) {
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(19, 12), QPointF(8, 19)}));
    } else if (kind == QLatin1String("pause")) {
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6.5, 5, 3.5, 14), 1, 1);
        p.drawRoundedRect(QRectF(14, 5, 3.5, 14), 1, 1);
    } else if (kind == QLatin1String("window")) {
        // Contrast: a disc half dark, half light, over a level line.
        p.drawEllipse(QRectF(4, 4, 16, 16));
        p.setBrush(color);
        // A pie from 90 degrees spanning 180 fills the left half of the disc; "invert" below fills
        // the right half instead.
        p.drawPie(QRectF(4, 4, 16, 16), 90 * 16, 180 * 16);
        p.drawLine(QPointF(3, 22), QPointF(21, 22));
    } else if (kind == QLatin1String("presets")) {
        // A short list with one entry marked.
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(9, 6 + i * 6), QPointF(20, 6 + i * 6));
        p.setBrush(color);
        p.drawEllipse(QPointF(5, 12), 1.6, 1.6);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(5, 6), 1.4, 1.4);
        p.drawEllipse(QPointF(5, 18), 1.4, 1.4);
    } else if (kind == QLatin1String("keyboard")) {
        p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 5; ++i)
            p.drawRect(QRectF(5 + i * 3.1, 8.5, 1.8, 1.8));
        for (int i = 0; i < 4; ++i)
            p.drawRect(QRectF(6.5 + i * 3.1, 11.5, 1.8, 1.8));
        p.drawRect(QRectF(8, 14.6, 8, 1.6));
    } else if (kind == QLatin1String("funnel")) {
        p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(20, 5), QPointF(14, 12), QPointF(14, 19), QPointF(10, 17), QPointF(10, 12)}));
    } else if (kind == QLatin1String("calendar")) {
        p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
        p.drawLine(QPointF(4, 9.5), QPointF(20, 9.5));
        p.drawLine(QPointF(8.5, 3), QPointF(8.5, 6.5));
        p.drawLine(QPointF(15.5, 3), QPointF(15.5, 6.5));
    } else if (kind == QLatin1String("rotate-left") || kind == QLatin1String("rotate-right")) {
        // A three-quarter turn with its arrow head, mirrored for the other direction.
        if (kind == QLatin1String("rotate-left")) {
            // Mirrors about the box's vertical centre: x becomes 24 - x, so the same arc and head
            // point the other way.
            p.translate(24, 0);
            p.scale(-1, 1);
        }
        // Starts at 12 o'clock and sweeps 270 degrees counter-clockwise; the head at (12, 5) sits
        // on that start.
        p.drawArc(QRectF(5, 5, 14, 14), 90 * 16, 270 * 16);
        p.drawPolyline(QPolygonF({QPointF(8, 2), QPointF(12, 5), QPointF(8, 8.5)}));
    } else if (kind == QLatin1String("flip")) {
        p.drawLine(QPointF(12, 3), QPointF(12, 21));
        p.drawPolygon(QPolygonF({QPointF(9, 6), QPointF(3, 18), QPointF(9, 18)}));
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(15, 6), QPointF(21, 18), QPointF(15, 18)}));
    } else if (kind == QLatin1String("invert")) {
        p.drawEllipse(QRectF(4, 4, 16, 16));
        p.setBrush(color);
        p.drawPie(QRectF(4, 4, 16, 16), -90 * 16, 180 * 16);
    } else if (kind == QLatin1String("measure")) {
        // A ruler laid on the slant.
        p.translate(12, 12);
        // The rotation is about the centre, since the translate moved the origin to (12, 12).
        p.rotate(-45);
        p.drawRect(QRectF(-10, -3.5, 20, 7));
        for (int i = -6; i <= 6; i += 3)
            p.drawLine(QPointF(i, -3.5), QPointF(i, i % 2 ? -0.5 : 0.5));
    } else if (kind == QLatin1String("export")) {
        p.drawPolyline(QPolygonF({QPointF(5, 12), QPointF(5, 20), QPointF(19, 20), QPointF(19, 12)}));
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7.5, 7.5), QPointF(12, 3), QPointF(16.5, 7.5)}));
    } else if (kind == QLatin1String("previous") || kind == QLatin1String("back")) {
        p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
    } else if (kind == QLatin1String("next")) {
        p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
    } else if (kind == QLatin1String("grid")) {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                p.drawRoundedRect(QRectF(4 + i * 9, 4 + j * 9, 7, 7), 1, 1);
    } else if (kind == QLatin1String("report")) {
        p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(8.5, 8 + i * 4), QPointF(15.5, 8 + i * 4));
    } else if (kind == QLatin1String("header")) {
        // A listing: tags at the left, values beside them.
        for (int i = 0; i < 4; ++i) {
            p.drawLine(QPointF(4, 5 + i * 4.7), QPointF(8, 5 + i * 4.7));
            p.drawLine(QPointF(11, 5 + i * 4.7), QPointF(20, 5 + i * 4.7));
        }
    } else if (kind == QLatin1String("more")) {
        p.setBrush(color);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(6 + i * 6, 12), 1.5, 1.5);
    } else if (kind == QLatin1String("person")) {
        p.drawEllipse(QRectF(8.5, 3.5, 7, 7));
        p.drawArc(QRectF(4.5, 12.5, 15, 14), 0, 180 * 16);
    }
    // A kind that matches no branch draws nothing and prints no message, unlike an unknown style
    // in draw().
    p.restore();
}

void drawWrapped(QPainter &p, const QRectF &r, const QString &text, const QFont &f, const QColor &c, int flags)
{
    p.setFont(f);
    p.setPen(c);
    // Word wrap is always added to the caller's alignment flags.
    p.drawText(r, flags | Qt::TextWordWrap, text);
}

void dialog(QPainter &p, const Entry &e)
{
    // Inset by one pixel so the 1-pixel border is not cut off at the image edge.
    const QRectF card = QRectF(QPointF(0, 0), e.size).adjusted(1, 1, -1, -1);
    p.setPen(QPen(Line, 1));
    p.setBrush(Paper);
    p.drawPath(rounded(card, 16));
    // Header band in the product colour.
    QPainterPath band;
    band.addRoundedRect(card, 16, 16);
    QPainterPath top;
    top.addRect(QRectF(card.left(), card.top(), card.width(), 86));
    QLinearGradient g(0, 0, 0, 86);
    g.setColorAt(0, NavyLight);
    g.setColorAt(1, Navy);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // The rounded card shape intersected with its top 86 pixels gives a band with rounded top
    // corners and a straight lower edge.
    p.drawPath(band.intersected(top));
    // The text column is "title|body"; a missing part becomes an empty string through value().
    const QStringList parts = e.text.split(QLatin1Char('|'));
    // For example, kind "lock" gives Red, "wifi" gives Amber and any other kind, empty included,
    // gives Teal.
    const QColor accent = (e.kind() == QLatin1String("delete") || e.kind() == QLatin1String("error")
                           || e.kind() == QLatin1String("storage-full") || e.kind() == QLatin1String("lock"))
                              ? Red
                              : (e.kind() == QLatin1String("wifi") || e.kind() == QLatin1String("server")) ? Amber : Teal;
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(50, 43), 26, 26);
    // The 32 x 32 box at (34, 27) has its centre at (50, 43), the centre of the white disc of
    // radius 26.
    drawSymbol(p, e.kind(), QRectF(34, 27, 32, 32), accent);
    drawWrapped(p, QRectF(92, 14, card.width() - 110, 60), parts.value(0), font(22, true), Qt::white,
                Qt::AlignLeft | Qt::AlignVCenter);
    // The body runs from y 102 down to 72 above the card bottom, which keeps it clear of the
    // button strip.
    drawWrapped(p, QRectF(28, 102, card.width() - 56, card.height() - 102 - 72), parts.value(1), font(16), Ink,
                Qt::AlignLeft | Qt::AlignTop);
    // The strip where the alert panel lays its buttons.
    p.setPen(QPen(Line, 1));
    p.drawLine(QPointF(card.left() + 16, card.bottom() - 64), QPointF(card.right() - 16, card.bottom() - 64));
}

void pill(QPainter &p, const Entry &e, const QColor &top, const QColor &bottom, qreal radius, qreal textPx,
          const QString &symbol = {})
{
    // A "pressed" flag darkens both gradient stops from the bottom colour (115 and 125) in place
    // of top-to-bottom.
    const bool pressed = e.has("pressed");
    const QRectF r = QRectF(QPointF(0, 0), e.size).adjusted(1, 1, -1, -1);
    QLinearGradient g(0, 0, 0, r.height());
    g.setColorAt(0, pressed ? bottom.darker(115) : top);
    g.setColorAt(1, pressed ? bottom.darker(125) : bottom);
    p.setPen(QPen(bottom.darker(130), 1));
    p.setBrush(g);
    p.drawPath(rounded(r, radius));
    QRectF textBox = r;
    if (!symbol.isEmpty()) {
        // The symbol is 60% of the pill height, for example 24 for a 40-high pill, placed 8 in
        // from the left. The text box then starts after it, so the text is centred in the
        // remaining width.
        const qreal s = r.height() * 0.6;
        drawSymbol(p, symbol, QRectF(r.left() + 8, r.center().y() - s / 2, s, s), Qt::white);
        textBox.setLeft(r.left() + 8 + s);
    }
    p.setFont(font(textPx, true));
    p.setPen(Qt::white);
    p.drawText(textBox, Qt::AlignCenter, e.text);
}

void orderArrow(QPainter &p, const QRectF &box, bool ascending, const QColor &c)
{
    p.save();
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal x = box.center().x();
    p.drawLine(QPointF(x, box.top() + 2), QPointF(x, box.bottom() - 2));
    // Ascending puts the tip at the top; the two barbs sit 5 units back from the tip toward the
    // middle.
    const qreal tip = ascending ? box.top() + 2 : box.bottom() - 2;
    const qreal back = ascending ? tip + 5 : tip - 5;
    p.drawPolyline(QPolygonF({QPointF(x - 4, back), QPointF(x, tip), QPointF(x + 4, back)}));
    p.restore();
}

// The mark: a lens made of two arcs around a bright core, `d` across, on a disc of `disc`.
void mark(QPainter &p, const QPointF &c, qreal d, const QColor &disc)
{
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(c, d / 2, d / 2);
    p.setPen(QPen(Teal.lighter(130), d / 14, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Two 120-degree arcs, 30 to 150 and 210 to 330, on a circle two thirds of d across. With d =
    // 150 the pen is about 10.7 wide, the arc box is 100 and the white core has a radius of about
    // 16.7.
    p.drawArc(QRectF(c.x() - d / 3, c.y() - d / 3, d / 1.5, d / 1.5), 30 * 16, 120 * 16);
    p.drawArc(QRectF(c.x() - d / 3, c.y() - d / 3, d / 1.5, d / 1.5), 210 * 16, 120 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c, d / 9, d / 9);
}

void draw(QPainter &p, const Entry &e)
{
    // The first style word chooses the drawing; names not listed below reach the final else.
    const QString s = e.style.value(0);
    const QRectF all(QPointF(0, 0), e.size);
    if (s == QLatin1String("dialog")) {
        dialog(p, e);
    } else if (s == QLatin1String("pill")) {
        // The radius is half the height, so the ends are fully round.
        pill(p, e, Teal, TealDark, e.size.height() / 2.0, 17);
    } else if (s == QLatin1String("bar")) {
        pill(p, e, NavyLight.lighter(115), Navy, 6, 13);
    } else if (s == QLatin1String("dm")) {
        // Kind "pause" gives an amber pill with a pause symbol; any other kind gives teal with a
        // play symbol.
        pill(p, e, e.kind() == QLatin1String("pause") ? Amber : Teal,
             e.kind() == QLatin1String("pause") ? Amber.darker(120) : TealDark, 8, 14,
             e.kind() == QLatin1String("pause") ? QStringLiteral("pause") : QStringLiteral("play"));
    } else if (s == QLatin1String("filters")) {
        const QColor base = e.has("set") ? Teal : NavyLight.lighter(115);
        pill(p, e, base, e.has("set") ? TealDark : Navy, 6, 13, QStringLiteral("funnel"));
    } else if (s == QLatin1String("orderby") || s == QLatin1String("modal")) {
        const bool modal = s == QLatin1String("modal");
        const QString k = e.kind();
        if (modal) {
            // The modal variant draws the pill from a copy without text so pill() centres nothing;
            // the text is drawn afterwards, left-aligned at x 48 after the icon and arrow.
            Entry plain = e;
            plain.text.clear();
            pill(p, plain, Paper, QColor(0xe4, 0xe9, 0xf0), 8, 14);
        } else {
            pill(p, e, NavyLight.lighter(115), Navy, 6, 13);
        }
        const QColor c = modal ? Navy : Qt::white;
        const qreal h = e.size.height();
        // A kind starting with "date" gets the calendar and any other kind gets the person; a kind
        // ending with "asc" points the arrow up.
        drawSymbol(p, k.startsWith(QLatin1String("date")) ? QStringLiteral("calendar") : QStringLiteral("person"),
                   QRectF(8, h / 2 - 10, 20, 20), c);
        orderArrow(p, QRectF(30, h / 2 - 9, 8, 18), k.endsWith(QLatin1String("asc")), modal ? Teal : Qt::white);
        if (modal) {
            p.setFont(font(15, true));
            p.setPen(Ink);
            p.drawText(QRectF(48, 0, e.size.width() - 56, h), Qt::AlignLeft | Qt::AlignVCenter, e.text);
        }
    } else if (s == QLatin1String("seriesdl")) {
        const QString k = e.kind();
        // "complete" is a green filled disc with a white check, "paused" is amber and every other
        // kind is teal on white.
        const QColor c = k == QLatin1String("complete") ? Green : k == QLatin1String("paused") ? Amber : Teal;
        p.setPen(QPen(c, 2));
        p.setBrush(k == QLatin1String("complete") ? c : QColor(Qt::white));
        p.drawEllipse(all.adjusted(3, 3, -3, -3));
        const QRectF sym = all.adjusted(10, 10, -10, -10);
        const QColor fg = k == QLatin1String("complete") ? QColor(Qt::white) : c;
        if (k == QLatin1String("complete"))
            drawSymbol(p, QStringLiteral("check"), sym, fg);
        else if (k == QLatin1String("paused"))
            drawSymbol(p, QStringLiteral("pause"), sym, fg);
        else if (k == QLatin1String("inprogress")) {
            p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
            // A negative span sweeps clockwise: 270 degrees from 12 o'clock, leaving the last
            // quarter open. Kinds not named here get the download symbol.
            p.drawArc(all.adjusted(8, 8, -8, -8), 90 * 16, -270 * 16);
        } else
            drawSymbol(p, QStringLiteral("download"), sym, fg);
    } else if (s == QLatin1String("media")) {
        // "on": a tool in use, in the product's accent colour.
        p.setPen(Qt::NoPen);
        // Tests the same flag as has("on"): Teal when set, otherwise translucent black.
        p.setBrush(e.style.contains(QLatin1String("on")) ? Teal : QColor(0, 0, 0, 110));
        p.drawEllipse(all.adjusted(1, 1, -1, -1));
        drawSymbol(p, e.kind(), all.adjusted(10, 10, -10, -10), Qt::white);
    } else if (s == QLatin1String("glyph")) {
        // A bar button's icon: the symbol alone, for a button that draws its own frame.
        drawSymbol(p, e.kind(), all, Qt::white);
    } else if (s == QLatin1String("source")) {
        const QString k = e.kind();
        // "local" is Green, "add" Teal, "all" Navy and any other kind Blue; the symbol has the
        // kind's own name.
        const QColor c = k == QLatin1String("local") ? Green : k == QLatin1String("add") ? Teal : k == QLatin1String("all") ? Navy : Blue;
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(rounded(all.adjusted(1, 1, -1, -1), 7));
        drawSymbol(p, k == QLatin1String("server") ? QStringLiteral("server") : k, all.adjusted(5, 5, -5, -5), Qt::white);
    } else if (s == QLatin1String("cell")) {
        const bool sel = e.has("selected");
        QLinearGradient g(0, 0, 0, e.size.height());
        g.setColorAt(0, sel ? NavyLight : QColor(Qt::white));
        g.setColorAt(1, sel ? Navy : Paper);
        p.fillRect(all, g);
        p.setPen(QPen(sel ? Navy.darker(130) : Line, 1));
        // The line sits at height - 0.5 so the 1-pixel pen fills exactly the last row of pixels.
        p.drawLine(QPointF(0, e.size.height() - 0.5), QPointF(e.size.width(), e.size.height() - 0.5));
        // A selected cell also gets a 4-pixel Teal stripe on its left edge.
        if (sel)
            p.fillRect(QRectF(0, 0, 4, e.size.height()), Teal);
    } else if (s == QLatin1String("indicator")) {
        const QString k = e.kind();
        const QRectF r = all.adjusted(2, 2, -2, -2);
        // "online" has a blue ring, the others a green one; "local" is filled green, and "partial"
        // fills only the left half.
        p.setPen(QPen(k == QLatin1String("online") ? Blue : Green, 1.5));
        p.setBrush(k == QLatin1String("local") ? Green : QColor(Qt::white));
        p.drawEllipse(r);
        if (k == QLatin1String("partial")) {
            p.setPen(Qt::NoPen);
            p.setBrush(Green);
            p.drawPie(r, 90 * 16, 180 * 16);
        }
    } else if (s == QLatin1String("track")) {
        const QColor c = e.kind() == QLatin1String("online") ? Teal : Amber;
        QLinearGradient g(0, 0, 0, e.size.height());
        g.setColorAt(0, c.lighter(120));
        g.setColorAt(1, c.darker(110));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        // After the one-pixel inset at top and bottom, a radius of height / 2 - 1 gives fully
        // round ends.
        p.drawPath(rounded(all.adjusted(0, 1, 0, -1), e.size.height() / 2.0 - 1));
    } else if (s == QLatin1String("splash") || s == QLatin1String("logo")) {
        const bool splash = s == QLatin1String("splash");
        if (splash) {
            QLinearGradient g(0, 0, 0, e.size.height());
            g.setColorAt(0, NavyLight);
            g.setColorAt(1, Navy.darker(140));
            p.fillRect(all, g);
        }
        // The splash uses a fixed 150-pixel mark 120 above the centre; the logo fills the width
        // less 8.
        const qreal d = splash ? 150 : e.size.width() - 8;
        const QPointF c = splash ? QPointF(e.size.width() / 2.0, e.size.height() / 2.0 - 120) : all.center();
        mark(p, c, d, splash ? QColor(255, 255, 255, 30) : Navy);
        if (splash) {
            p.setFont(font(54, true));
            p.setPen(Qt::white);
            // The title band starts 20 below the mark, and the tagline starts 92 below it, clear
            // of the 70-high title.
            p.drawText(QRectF(0, c.y() + d / 2 + 20, e.size.width(), 70), Qt::AlignCenter, QStringLiteral("Lumora"));
            p.setFont(font(18));
            p.setPen(QColor(255, 255, 255, 190));
            p.drawText(QRectF(0, c.y() + d / 2 + 92, e.size.width(), 30), Qt::AlignCenter,
                       QStringLiteral("Patient records and images, anywhere"));
        }
    } else if (s == QLatin1String("appicon")) {
        // The desktop icon: the mark on a rounded tile, a little margin for the launcher.
        const qreal w = e.size.width();
        // Inset w/16 on each side: for w = 256 that is a 16-pixel margin, a 224 tile, a corner
        // radius of 51.2 and a mark about 175 across.
        const QRectF tile = all.adjusted(w / 16, w / 16, -w / 16, -w / 16);
        QLinearGradient g(0, tile.top(), 0, tile.bottom());
        g.setColorAt(0, NavyLight);
        g.setColorAt(1, Navy.darker(140));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(rounded(tile, w / 5));
        mark(p, tile.center(), tile.width() * 0.78, QColor(255, 255, 255, 30));
    } else if (s == QLatin1String("empty")) {
        const QStringList parts = e.text.split(QLatin1Char('|'));
        p.setPen(QPen(Line, 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(all.adjusted(2, 2, -2, -2), 18));
        drawSymbol(p, QStringLiteral("samples"), QRectF(e.size.width() / 2.0 - 28, 30, 56, 56), Muted);
        // The title and body come from "title|body", as in dialogs, centred under a 56-pixel
        // samples symbol.
        drawWrapped(p, QRectF(20, 100, e.size.width() - 40, 34), parts.value(0), font(22, true), Ink, Qt::AlignHCenter);
        drawWrapped(p, QRectF(30, 140, e.size.width() - 60, 80), parts.value(1), font(15), Muted, Qt::AlignHCenter);
    } else {
        // The image is still saved transparent and listed in the qrc; an unknown style does not
        // count as a failure.
        std::fprintf(stderr, "unknown style %s for %s\n", qPrintable(s), qPrintable(e.name));
    }
}

// "a.png" -> "a@2x.png", the name Qt looks for on a screen of device pixel ratio 2.
QString doubleSizeName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return name.left(dot) + QStringLiteral("@2x") + name.mid(dot);
}

}

int main(int argc, char **argv)
{
    // A QGuiApplication must exist before fonts and text can be used with QPainter.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumora-picturegen <pictures.table> <output folder>\n");
        return 2;
    }
    QFile table(QString::fromLocal8Bit(argv[1]));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    // With this prefix, each picture is reached in the application as :/pictures/<name>.
    QString qrc = QStringLiteral("<RCC>\n  <qresource prefix=\"/pictures\">\n");
    int failures = 0;
    while (!table.atEnd()) {
        // trimmed() drops the line ending; blank lines and lines starting with '#' are skipped.
        const QString line = QString::fromUtf8(table.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The columns are tab-separated: name, WxH, style, text. A missing column becomes an empty
        // string.
        const QStringList cols = line.split(QLatin1Char('\t'));
        const QStringList wh = cols.value(1).split(QLatin1Char('x'));
        // For example, "ok.png<TAB>120x40<TAB>pill<TAB>OK" gives size 120 x 40, style ["pill"] and
        // text "OK"; a size of "80x" gives height 0.
        Entry e{cols.value(0), QSize(wh.value(0).toInt(), wh.value(1).toInt()), cols.value(2).split(QLatin1Char(':')),
                cols.value(3)};
        // QSize::isEmpty is true when the width or height is zero or less, so a size that will not
        // parse is reported and counted, and nothing is drawn.
        if (e.name.isEmpty() || e.size.isEmpty()) {
            std::fprintf(stderr, "bad line: %s\n", qPrintable(line));
            ++failures;
            continue;
        }
        // Once at the table's size and once at twice it, for screens of device pixel ratio 2:
        // drawn again rather than scaled, so lines and text stay sharp.
        for (const int scale : {1, 2}) {
            QImage img(e.size * scale, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            {
                QPainter p(&img);
                p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
                // Scaling the painter lets draw() work in table units at both scales; at 2 every
                // coordinate and pen width doubles.
                p.scale(scale, scale);
                draw(p, e);
            }
            const QString file = scale == 1 ? e.name : doubleSizeName(e.name);
            if (!img.save(out + QLatin1Char('/') + file, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            }
            // The file is listed in the qrc even when its save failed above.
            qrc += QStringLiteral("    <file>%1</file>\n").arg(file);
        }
    }
    qrc += QStringLiteral("  </qresource>\n</RCC>\n");
    // QSaveFile writes to a temporary file and replaces pictures.qrc only on commit, so a failed
    // write leaves any earlier file as it was.
    QSaveFile f(out + QStringLiteral("/pictures.qrc"));
    if (!f.open(QIODevice::WriteOnly) || f.write(qrc.toUtf8()) < 0 || !f.commit()) {
        std::fprintf(stderr, "cannot write pictures.qrc\n");
        return 1;
    }
    // Exits with 1 when any line was bad or any image failed to save, even though the qrc has been
    // written.
    return failures ? 1 : 0;
}
