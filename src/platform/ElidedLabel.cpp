#include "platform/ElidedLabel.h"

#include <QEvent>

namespace lumora {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : ElidedLabel(parent) { setFullText(text); }

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(text);
    elide();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const QSize text = fontMetrics().size(Qt::TextSingleLine, m_full.isEmpty() ? QStringLiteral(" ") : m_full);
    return QSize(text.width() + m.left() + m.right() + 2 * margin(), text.height() + m.top() + m.bottom() + 2 * margin());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    return QSize(qMin(hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("Wi\u2026"))), hint.height());
}

void ElidedLabel::elide()
{
    // Before it is laid out the label has no width of its own to measure against.
    if (!testAttribute(Qt::WA_WState_Visible) && !testAttribute(Qt::WA_Resized)) {
        setText(m_full);
        return;
    }
    const int room = contentsRect().width() - 2 * margin();
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, room)));
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

}
