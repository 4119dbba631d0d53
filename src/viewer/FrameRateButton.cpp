/*
 * A tool-bar button whose drop-down menu chooses the slideshow rate, with the button's text naming
 * it. Each menu action carries its rate in data(), 0 for Auto, and actionFor searches for it
 * there. A triggered action calls setRate and then emits ratePicked. Calling setRate directly
 * moves only the check mark and the text.
 */
#include "viewer/FrameRateButton.h"

#include "viewer/FrameRate.h"

#include <QActionGroup>
#include <QMenu>

namespace lumora {

FrameRateButton::FrameRateButton(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("rateButton"));
    setFocusPolicy(Qt::NoFocus);
    // InstantPopup opens the menu on any press, so the button has no click action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setMinimumHeight(32);
    // The look of the bar's other buttons.
    setStyleSheet(QStringLiteral(
        "QToolButton { color: white; background: rgba(255,255,255,0.12); border: 1px solid rgba(255,255,255,0.35);"
        " border-radius: 6px; padding: 4px 12px; font-size: 10.5pt; }"
        "QToolButton:pressed { background: rgba(255,255,255,0.3); }"
        "QToolButton:disabled { color: rgba(255,255,255,0.35); border-color: rgba(255,255,255,0.15); }"
        "QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rateMenu"));
    menu->setAccessibleName(QStringLiteral("Frame rate"));
    // The group makes the checks exclusive, so checking one action in setRate unchecks the one
    // before.
    auto *group = new QActionGroup(menu);
    QList<int> rates = {0};
    rates += FrameRate::choices();
    for (int fps : rates) {
        QAction *action = menu->addAction(fps ? QStringLiteral("%1 fps").arg(fps) : QStringLiteral("Auto"));
        action->setCheckable(true);
        // Auto starts checked, matching the initial m_rate of 0.
        action->setChecked(fps == 0);
        action->setData(fps);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, fps] {
            setRate(fps);
            emit ratePicked(fps);
        });
    }
    setMenu(menu);
    writeText();
}

QAction *FrameRateButton::actionFor(int framesPerSecond) const
{
    for (QAction *action : menu()->actions())
        if (action->data().toInt() == framesPerSecond)
            return action;
    return nullptr;
}

void FrameRateButton::setRate(int framesPerSecond)
{
    // A rate outside choices falls back to Auto. actionFor then finds the Auto action by its data
    // value 0.
    m_rate = FrameRate::choices().contains(framesPerSecond) ? framesPerSecond : 0;
    if (QAction *action = actionFor(m_rate))
        action->setChecked(true);
    writeText();
}

void FrameRateButton::setAutoRate(int framesPerSecond)
{
    m_autoRate = framesPerSecond;
    writeText();
}

void FrameRateButton::writeText()
{
    // Auto shows m_autoRate, so it reads "Auto 5 fps" until setAutoRate is called. A fixed rate
    // shows only its own value.
    const QString text = m_rate ? QStringLiteral("%1 fps").arg(m_rate) : QStringLiteral("Auto %1 fps").arg(m_autoRate);
    setText(text);
    setAccessibleName(QStringLiteral("Frame rate: %1").arg(text));
}

}
