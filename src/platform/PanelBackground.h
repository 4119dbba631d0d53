#pragma once
#include <QLayout>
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

// Places `card` in the middle of `panel` (in its upper third when `upper`), at most `maxWidth`
// wide and as high as its contents need at that width, so wrapped texts get their lines.
inline void placeCard(QWidget *panel, QWidget *card, int maxWidth, bool upper = false)
{
    constexpr int margin = 20;
    const int w = qMax(card->minimumSizeHint().width(), qMin(maxWidth, panel->width() - 2 * margin));
    const QLayout *layout = card->layout();
    const int h = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(w) : card->sizeHint().height();
    const int free = panel->height() - h;
    const int y = qMax(margin, upper ? free / 3 : free / 2);
    card->setGeometry(QRect(QPoint((panel->width() - w) / 2, y), QSize(w, h)));
}

}
