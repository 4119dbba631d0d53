#pragma once
#include "platform/Orientation.h"

#include <QWidget>

class QLabel;

namespace lumora {

class ActivityIndicator;

// The splash panel: the product's start picture and a spinning activity indicator.
class SplashScreenView : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    explicit SplashScreenView(Orientation o, QWidget *parent = nullptr);
    ActivityIndicator *activityIndicator() const { return m_indicator; }
    QLabel *backgroundImage() const { return m_background; }

    void setOrientation(Orientation o) override;
    void didRotateFromInterfaceOrientation(Orientation o) override { setOrientation(o); }

private:
    QLabel *m_background;
    ActivityIndicator *m_indicator;
};

}
