/*
 * Paints the label's text itself, elided to the contents width, and keeps the tooltip equal to the
 * full text only while it is cut; the tooltip is refreshed on paint, resize, font change and
 * tooltip request.
 */
#include "platform/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace lumora {

ElidedLabel::ElidedLabel(QWidget *parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // The layout checks of the tests know such a label shortens its text on purpose.
    setProperty("lumoraElides", true);
    setTextFormat(Qt::PlainText);
    // Ignored lets layouts give the label less width than its text needs.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize hint = QLabel::minimumSizeHint();
    // Example: with the plain hint at 200 px and an ellipsis of 6 px, the minimum is 18 px, room
    // for three ellipsis widths.
    return {std::min(hint.width(), fontMetrics().horizontalAdvance(QChar(0x2026)) * 3), hint.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    // setText() tells the label nothing it could act on: the paint after it does.
    updateToolTip();
    style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

bool ElidedLabel::event(QEvent *event)
{
    // Refreshed before the base class shows the tooltip, so it is current.
    if (event->type() == QEvent::ToolTip)
        updateToolTip();
    const bool handled = QLabel::event(event);
    // After the base class has applied the font, so the new metrics are measured.
    if (event->type() == QEvent::FontChange)
        updateToolTip();
    return handled;
}

void ElidedLabel::updateToolTip()
{
    const QString wanted = isElided() ? text() : QString();
    // Compared first since this runs on every paint.
    if (toolTip() != wanted)
        setToolTip(wanted);
}

}
