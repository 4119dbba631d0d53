#pragma once
#include "platform/Orientation.h"

#include <QPixmap>
#include <QWidget>

namespace lumora {

class ActivityIndicator;

// The splash panel: the product's start picture of the orientation, filling the panel at any
// size, and a spinning activity indicator under the product name. The picture's name is in
// the "pictureName" property.
class SplashScreenView : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    explicit SplashScreenView(Orientation o, QWidget *parent = nullptr);
    ActivityIndicator *activityIndicator() const { return m_indicator; }

    void setOrientation(Orientation o) override;
    void didRotateFromInterfaceOrientation(Orientation o) override { setOrientation(o); }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    // Where the picture lands: scaled to cover the panel, centred, its edges cut as needed.
    QRectF pictureRect() const;
    void placeIndicator();

    QPixmap m_picture;
    ActivityIndicator *m_indicator;
};

}
