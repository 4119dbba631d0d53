#pragma once
#include <QTimer>
#include <QWidget>

namespace lumora {

// The spinning busy indicator: twelve spokes that turn while the widget is visible.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(QWidget *parent = nullptr, QColor color = Qt::white);
    bool isAnimating() const { return m_timer.isActive(); }
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }
    QSize sizeHint() const override { return {37, 37}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    QTimer m_timer;
    QColor m_color;
    int m_step = 0;
};

}
