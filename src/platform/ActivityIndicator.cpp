/*
 * Draws twelve spokes whose opacity fades behind a moving head; a timer started on show and
 * stopped on hide advances the step every 80 ms, one full turn in 960 ms.
 */
#include "platform/ActivityIndicator.h"

#include <QPainter>

namespace lumora {

ActivityIndicator::ActivityIndicator(QWidget *parent, QColor color) : QWidget(parent), m_color(color)
{
    setObjectName(QStringLiteral("activityIndicator"));
    // Clicks pass through to the widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void ActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(side / 37.0, side / 37.0);
    for (int i = 0; i < 12; ++i) {
        QColor c = m_color;
        // Spoke step+1 is fully opaque, each later one fainter, and spoke step itself the faintest
        // at 0.15.
        c.setAlphaF(0.15 + 0.85 * ((12 - (i - m_step + 12) % 12) % 12) / 11.0);
        p.save();
        p.rotate(i * 30.0);
        p.setPen(QPen(c, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -9), QPointF(0, -16));
        p.restore();
    }
}

void ActivityIndicator::showEvent(QShowEvent *) { m_timer.start(); }
void ActivityIndicator::hideEvent(QHideEvent *) { m_timer.stop(); }

}
