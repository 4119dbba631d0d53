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

QSize Popover::fittedSize() const
{
    // The asked size, grown to what the content needs, within the window.
    QSize s = m_size.expandedTo(sizeHint());
    if (QWidget *top = parentWidget())
        s = s.boundedTo(top->size() - QSize(2 * Inset, 2 * Inset));
    return s;
}

void Popover::place()
{
    QWidget *top = parentWidget();
    if (!m_anchor || !top)
        return;
    const QSize s = fittedSize();
    resize(s);
    // Centred under the anchor, or above it when there is no room below, always inside the window.
    const QPoint anchorTop = m_anchor->mapTo(top, QPoint(0, 0));
    QPoint at(anchorTop.x() + m_anchor->width() / 2 - s.width() / 2, anchorTop.y() + m_anchor->height() + 4);
    if (at.y() + s.height() > top->height())
        at.setY(anchorTop.y() - s.height() - 4);
    at.setX(qBound(Inset, at.x(), qMax(Inset, top->width() - s.width() - Inset)));
    at.setY(qBound(Inset, at.y(), qMax(Inset, top->height() - s.height() - Inset)));
    move(at);
}

void Popover::presentFrom(QWidget *anchor)
{
    m_anchor = anchor;
    setParent(anchor->window());
    place();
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
    } else if (event->type() == QEvent::Resize && watched == parentWidget()) {
        place();   // the window changed size: follow the anchor
    }
    return QFrame::eventFilter(watched, event);
}

}
