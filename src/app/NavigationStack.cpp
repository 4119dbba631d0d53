/*
 * Keeps a list of panels mirrored in a QStackedWidget under a title bar. push appends a panel, and
 * pop removes the top one and deletes it later. Every change ends in update(), which shows the top
 * panel (or the empty view when there are none), copies its windowTitle to the bar, shows Back
 * only above the root and emits visibleChanged. The back button only emits backRequested, so
 * popping is up to the owner.
 */
#include "app/NavigationStack.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace lumora {

NavigationStack::NavigationStack(QWidget *parent) : QWidget(parent)
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(44);
    bar->setStyleSheet(QStringLiteral(
        "#navigationBar { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #2e557a, stop:1 #1f3b57);"
        " border-bottom: 1px solid #142739; }"
        "QLabel { color: white; font-family: 'DejaVu Sans'; font-size: 17px; font-weight: bold; }"
        "QPushButton { color: white; background: rgba(255,255,255,0.12); border: 1px solid rgba(255,255,255,0.35);"
        " border-radius: 6px; padding: 4px 10px; font-family: 'DejaVu Sans'; font-size: 13px; }"
        "QPushButton:pressed { background: rgba(255,255,255,0.3); }"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 0, 8, 0);
    m_back = new QPushButton(tr("Back"), bar);
    m_back->setObjectName(QStringLiteral("backButton"));
    connect(m_back, &QPushButton::clicked, this, &NavigationStack::backRequested);
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_title->setAlignment(Qt::AlignCenter);
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_title, 1);
    // A trailing space as wide as the back button balances the button on the left, so the title
    // stays centred in the bar.
    barLayout->addSpacing(m_back->sizeHint().width());

    m_stack = new QStackedWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_stack, 1);
    update();
}

void NavigationStack::push(QWidget *panel)
{
    // A null panel is ignored and changes nothing.
    if (!panel)
        return;
    m_panels.append(panel);
    m_stack->addWidget(panel);
    update();
}

void NavigationStack::pop()
{
    // The root is never popped: with one panel or none, pop does nothing, and this is what ends
    // popToRoot's loop.
    if (m_panels.size() <= 1)
        return;
    QWidget *top = m_panels.takeLast();
    m_stack->removeWidget(top);
    top->hide();
    // The widget is deleted later, so a panel that asks to be popped from one of its own slots is
    // not destroyed while that slot is still running.
    top->deleteLater();
    update();
}

void NavigationStack::popToRoot()
{
    while (m_panels.size() > 1)
        pop();
}

QWidget *NavigationStack::visibleViewController() const { return m_panels.isEmpty() ? nullptr : m_panels.last(); }
QWidget *NavigationStack::rootViewController() const { return m_panels.isEmpty() ? nullptr : m_panels.first(); }

void NavigationStack::setEmptyView(QWidget *view)
{
    m_empty = view;
    // The empty view is added to the QStackedWidget but not to m_panels, so it does not count as a
    // panel and is never popped.
    m_stack->addWidget(view);
    update();
}

void NavigationStack::update()
{
    QWidget *top = visibleViewController();
    if (top)
        m_stack->setCurrentWidget(top);
    else if (m_empty)
        m_stack->setCurrentWidget(m_empty);
    // The title is read only here, so a panel that changes its windowTitle while on top shows the
    // new title only at the next push or pop.
    m_title->setText(top ? top->windowTitle() : QString());
    m_back->setVisible(m_panels.size() > 1);
    emit visibleChanged(top);
}

}
