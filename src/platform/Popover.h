#pragma once
#include <QFrame>
#include <QPointer>

namespace lumora {

// A floating panel anchored to a widget: at least the given size and as large as its content
// needs, centred under the anchor (or above it when there is no room) inside the anchor's
// window, following the anchor when the window is resized; it closes on a tap outside.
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
    static constexpr int Inset = 4;
    QSize fittedSize() const;
    void place();

    QWidget *m_content;
    QPointer<QWidget> m_anchor;
    QSize m_size;
};

}
