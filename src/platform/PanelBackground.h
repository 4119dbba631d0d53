#pragma once
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace lumora {

// The product background behind full-screen panels (cards, information, downloads, storage).
inline void paintPanelBackground(QWidget *panel)
{
    QPainter p(panel);
    QLinearGradient g(0, 0, 0, panel->height());
    g.setColorAt(0, QColor(0x2e, 0x55, 0x7a));
    g.setColorAt(1, QColor(0x16, 0x2a, 0x3e));
    p.fillRect(panel->rect(), g);
}

}
