#include "app/SplashScreenView.h"

#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"
#include "ui_SplashScreenView.h"

#include <QPainter>

namespace lumora {

SplashScreenView::SplashScreenView(Orientation o, QWidget *parent) : QWidget(parent)
{
    Ui::SplashScreenView ui;
    ui.setupUi(this);
    m_indicator = ui.activityIndicator;
    setOrientation(o);
}

void SplashScreenView::setOrientation(Orientation o)
{
    const QString name = o == Orientation::Portrait ? QStringLiteral("splash-portrait.png")
                                                    : QStringLiteral("splash-landscape.png");
    setProperty("pictureName", name);
    // The double-size drawing whatever the screen: a desktop window is larger than the
    // tablet's screen the picture was made for, and scaling the small one up would blur it.
    m_picture = QPixmap(Pictures::path(Pictures::doubleSizeName(name)));
    if (m_picture.isNull())
        m_picture = Pictures::pixmap(name);
    else
        m_picture.setDevicePixelRatio(2.0);
    placeIndicator();
    update();
}

QRectF SplashScreenView::pictureRect() const
{
    const QSizeF picture = m_picture.deviceIndependentSize();
    if (picture.isEmpty())
        return rect();
    const QSizeF cover = picture.scaled(size(), Qt::KeepAspectRatioByExpanding);
    return QRectF(QPointF((width() - cover.width()) / 2, (height() - cover.height()) / 2), cover);
}

void SplashScreenView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(pictureRect(), m_picture, QRectF(QPointF(0, 0), m_picture.size()));
}

void SplashScreenView::resizeEvent(QResizeEvent *) { placeIndicator(); }

void SplashScreenView::placeIndicator()
{
    // Under the product name of the picture, which sits 150 points below its middle.
    const QRectF at = pictureRect();
    const qreal scale = m_picture.isNull() ? 1.0 : at.width() / m_picture.deviceIndependentSize().width();
    const QPointF centre(at.center().x(), at.center().y() + 150 * scale);
    m_indicator->move(qRound(centre.x() - m_indicator->width() / 2.0), qRound(centre.y()));
}

}
