/*
 * Holds the viewer's window/level state and turns mode toggles, number keys, drags and menu picks
 * into changes of it, signalling each change. choose, drag and reset write the window and the
 * entry name together. fillMenu checks an entry only when both match, so once a drag has cleared
 * the name, no entry is checked.
 */
#include "viewer/WindowTool.h"

#include <QAction>
#include <QMenu>

namespace lumora {

WindowTool::WindowTool(QObject *parent) : QObject(parent) {}

void WindowTool::enter()
{
    // Signals only on a real change; repeated enter or leave calls are silent.
    if (m_active)
        return;
    m_active = true;
    emit activeChanged(true);
}

bool WindowTool::leave()
{
    if (!m_active)
        return false;
    m_active = false;
    emit activeChanged(false);
    return true;
}

void WindowTool::choose(const windowlevel::Choice &choice)
{
    m_window = choice.window;
    m_choiceName = choice.name;
    emit windowChanged();
}

bool WindowTool::chooseNumber(int number, const std::vector<windowlevel::Choice> &choices)
{
    if (number < 1 || size_t(number) > choices.size())
        return false;
    choose(choices[size_t(number - 1)]);
    return true;
}

void WindowTool::reset()
{
    leave();
    // Skips choose when the tool is already at min-max, so resetting an untouched tool emits no
    // windowChanged.
    if (m_window || m_choiceName != windowlevel::MinMaxName)
        choose({windowlevel::MinMaxName, std::nullopt});
}

void WindowTool::drag(QPointF delta, const windowlevel::SampleRange &range)
{
    const Window from = m_window.value_or(windowlevel::spanning(range.low, range.high));
    m_window = windowlevel::dragged(from, delta, range);
    m_choiceName.clear();
    emit windowChanged();
}

void WindowTool::fillMenu(QMenu *menu, const std::vector<windowlevel::Choice> &choices)
{
    menu->clear();
    int number = 0;
    bool fileSection = false, presetSection = false;
    for (const windowlevel::Choice &choice : choices) {
        ++number;
        // Each heading goes before the first entry of its kind. Min-max has no window and comes
        // first in choices, so it stays above both headings.
        if (choice.fromFile && !fileSection) {
            menu->addSection(QStringLiteral("From the file"));
            fileSection = true;
        } else if (!choice.fromFile && choice.window && !presetSection) {
            menu->addSection(QStringLiteral("CT presets (HU)"));
            presetSection = true;
        }
        const QString label = number <= 9 ? QStringLiteral("%1  %2").arg(number).arg(choice.name) : choice.name;
        // The tab puts the window's text in the menu's shortcut column.
        QAction *action = menu->addAction(choice.window ? label + QLatin1Char('\t') + windowlevel::text(*choice.window) : label);
        action->setCheckable(true);
        action->setChecked(choice.name == m_choiceName && choice.window == m_window);
        // The lambda keeps its own copy of the entry. Passing the tool as context ends the
        // connection when the tool is destroyed.
        connect(action, &QAction::triggered, this, [this, choice] { choose(choice); });
    }
}

}
