/*
 * Implements the shell's timed effects on Qt. singleShot hands its callback to QTimer, and fade
 * animates an opacity effect installed on the widget. flip paints grabbed snapshots of both
 * widgets on a temporary overlay that turns through 180 degrees about the vertical axis, then
 * removes the overlay. Each runs its callback when its timer or animation ends.
 */
#include "app/ShellAnimator.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QTransform>
#include <QVariantAnimation>
#include <QWidget>

namespace lumora {

void ShellAnimator::singleShot(int ms, QObject *context, std::function<void()> done)
{
    // A Qt single shot with a context object drops the call if that object is destroyed before the
    // delay ends.
    QTimer::singleShot(ms, context, std::move(done));
}

void ShellAnimator::fade(QWidget *widget, qreal from, qreal to, int ms, std::function<void()> done)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(from);
    // Installing the effect replaces any graphics effect the widget already had, so a fade started
    // during another fade takes over the widget's opacity.
    widget->setGraphicsEffect(effect);
    auto *anim = new QPropertyAnimation(effect, "opacity", effect);
    anim->setDuration(ms);
    anim->setStartValue(from);
    anim->setEndValue(to);
    QPointer<QWidget> guard(widget);
    // The widget is the connection's context, so if it is destroyed before the end, neither the
    // cleanup nor `done` runs.
    QObject::connect(anim, &QPropertyAnimation::finished, widget, [guard, to, done = std::move(done)] {
        // A fully opaque widget draws faster and sharper without the effect.
        if (guard && to >= 1.0)
            guard->setGraphicsEffect(nullptr);
        if (done)
            done();
    });
    anim->start();
}

namespace {

// Paints the two faces of the flip while it turns; lies over both widgets.
class FlipOverlay : public QWidget {
public:
    FlipOverlay(QWidget *host, QPixmap front, QPixmap back, bool fromRight)
        : QWidget(host), m_front(std::move(front)), m_back(std::move(back)), m_sign(fromRight ? -1 : 1)
    {
        // The overlay keeps mouse input, so clicks during the flip do not reach the widgets
        // beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        setGeometry(host->rect());
    }
    void setAngle(qreal a)
    {
        m_angle = a;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Up to 90 degrees the front turns away; after that the back turns in from the other side.
        // At 135, for example, the back is drawn at 135 - 180 = -45 degrees, reaching 0 (flat) at
        // 180.
        const bool firstHalf = m_angle < 90.0;
        const QPixmap &face = firstHalf ? m_front : m_back;
        const qreal shown = firstHalf ? m_angle : m_angle - 180.0;
        QTransform t;
        t.translate(width() / 2.0, height() / 2.0);
        // The sign flips the turning direction, so a flip from the right turns the opposite way to
        // one from the left.
        t.rotate(m_sign * shown, Qt::YAxis);
        t.translate(-width() / 2.0, -height() / 2.0);
        p.setTransform(t);
        p.drawPixmap(0, 0, face);
    }

private:
    QPixmap m_front, m_back;
    int m_sign;
    qreal m_angle = 0;
};

}

void ShellAnimator::flip(QWidget *host, QWidget *from, QWidget *to, bool fromRight, int ms, std::function<void()> done)
{
    // A missing widget gives an empty pixmap, and that half of the turn shows only the black
    // background.
    const QPixmap front = from ? from->grab() : QPixmap();
    if (to) {
        // `to` is shown and raised before its snapshot is grabbed, so it is visible and on top of
        // `from` once the overlay goes away.
        to->show();
        to->raise();
    }
    const QPixmap back = to ? to->grab() : QPixmap();
    auto *overlay = new FlipOverlay(host, front, back, fromRight);
    overlay->show();
    overlay->raise();
    auto *anim = new QVariantAnimation(overlay);
    anim->setDuration(ms);
    anim->setStartValue(0.0);
    anim->setEndValue(180.0);
    // A flip from the right starts slowly and speeds up; from the left it turns at a constant
    // rate.
    anim->setEasingCurve(fromRight ? QEasingCurve::InQuad : QEasingCurve::Linear);
    QObject::connect(anim, &QVariantAnimation::valueChanged, overlay,
                     [overlay](const QVariant &v) { overlay->setAngle(v.toReal()); });
    // The animation is a child of the overlay, so deleting the overlay also removes the animation.
    QObject::connect(anim, &QVariantAnimation::finished, overlay, [overlay, done = std::move(done)] {
        overlay->hide();
        overlay->deleteLater();
        if (done)
            done();
    });
    anim->start();
}

}
