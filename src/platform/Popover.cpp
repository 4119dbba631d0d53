#include "platform/Popover.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace lumora {

Popover::Popover(QWidget *content, QSize size, QWidget *parent) : QFrame(parent), m_content(content), m_size(size)
{
    setObjectName(QStringLiteral("popover"));
    setStyleSheet(QStringLiteral("#popover { background: #f4f6f9; border: 1px solid #9aa7b8; border-radius: 10px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    content->setParent(this);
    layout->addWidget(content);
    resize(size);
    hide();
}

void Popover::presentFrom(QWidget *anchor)
{
    m_anchor = anchor;
    QWidget *top = anchor->window();
    setParent(top);
    resize(m_size);
    const QPoint below = anchor->mapTo(top, QPoint(anchor->width() / 2 - m_size.width() / 2, anchor->height() + 4));
    QPoint at = below;
    if (at.y() + m_size.height() > top->height())
        at.setY(anchor->mapTo(top, QPoint(0, 0)).y() - m_size.height() - 4);
    at.setX(qBound(4, at.x(), qMax(4, top->width() - m_size.width() - 4)));
    at.setY(qMax(4, at.y()));
    move(at);
    show();
    raise();
    qApp->installEventFilter(this);
}

void Popover::dismiss()
{
    if (!isVisible())
        return;
    qApp->removeEventFilter(this);
    hide();
    emit dismissed();
}

bool Popover::eventFilter(QObject *watched, QEvent *event)
{
    // A press the popover's children ignore travels on to their parents, so the position
    // decides, not the receiver.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        if (!QRect(mapToGlobal(QPoint(0, 0)), size()).contains(at))
            dismiss();
    }
    return QFrame::eventFilter(watched, event);
}

}
