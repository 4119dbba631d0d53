#pragma once
#include <QToolButton>

class QAction;

namespace lumora {

// The slideshow's rate control on the viewer's tool bar: a menu of "Auto" (the file's own
// cine timing, else 0.2 s a slice) and the rates of FrameRate::choices(). The button names
// the rate in use.
class FrameRateButton : public QToolButton {
    Q_OBJECT
public:
    explicit FrameRateButton(QWidget *parent = nullptr);

    // 0 for "Auto"; does not emit ratePicked.
    void setRate(int framesPerSecond);
    int rate() const { return m_rate; }
    // What "Auto" plays at for the shown image, in frames per second (the button's text).
    void setAutoRate(int framesPerSecond);
    QAction *actionFor(int framesPerSecond) const;

signals:
    void ratePicked(int framesPerSecond);

private:
    void writeText();

    int m_rate = 0;
    int m_autoRate = 5;
};

}
