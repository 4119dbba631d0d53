#pragma once
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace lumora {

// A navigation stack: a bar with the visible panel's title (its windowTitle) and a back
// button, above the panel on top of the stack. The stack owns its panels; a popped panel
// is dropped.
class NavigationStack : public QWidget {
    Q_OBJECT
public:
    explicit NavigationStack(QWidget *parent = nullptr);

    void push(QWidget *panel);
    // Drops the top panel; the root stays.
    void pop();
    void popToRoot();

    QWidget *visibleViewController() const;
    QWidget *rootViewController() const;
    QList<QWidget *> viewControllers() const { return m_panels; }
    int count() const { return int(m_panels.size()); }

    // Shown while the stack is empty.
    void setEmptyView(QWidget *view);

signals:
    // The bar's back button; the owner decides what going back means.
    void backRequested();
    void visibleChanged(QWidget *visible);

private:
    void update();

    QLabel *m_title;
    QPushButton *m_back;
    QStackedWidget *m_stack;
    QWidget *m_empty = nullptr;
    QList<QWidget *> m_panels;
};

}
