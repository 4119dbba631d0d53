#include "app/SplashScreenView.h"

#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"
#include "ui_SplashScreenView.h"

#include <QLabel>

namespace lumora {

SplashScreenView::SplashScreenView(Orientation o, QWidget *parent) : QWidget(parent)
{
    Ui::SplashScreenView ui;
    ui.setupUi(this);
    m_background = ui.backgroundImage;
    m_indicator = ui.activityIndicator;
    setOrientation(o);
}

void SplashScreenView::setOrientation(Orientation o)
{
    const QSize size = fullScreenSize(o);
    resize(size);
    Pictures::show(m_background, o == Orientation::Portrait ? QStringLiteral("splash-portrait.png")
                                                              : QStringLiteral("splash-landscape.png"));
    m_background->move(0, 0);
    // Under the product name of the picture, in either orientation.
    m_indicator->move((size.width() - m_indicator->width()) / 2, size.height() / 2 + 150);
}

}
