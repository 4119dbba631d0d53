#pragma once
#include <QFrame>
#include <QPointer>

namespace lumora {

// A floating panel of a given size anchored to a widget: it lies inside the anchor's window,
// under the anchor (or above it when there is no room), and closes on a tap outside.
class Popover : public QFrame {
    Q_OBJECT
public:
    explicit Popover(QWidget *content, QSize size, QWidget *parent = nullptr);

    void presentFrom(QWidget *anchor);
    void dismiss();
    QWidget *content() const { return m_content; }
    QWidget *anchor() const { return m_anchor; }

signals:
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_content;
    QPointer<QWidget> m_anchor;
    QSize m_size;
};

}
