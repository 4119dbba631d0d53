/*
 * Maps the stack viewer's key presses to commands and builds the shortcuts help, both from one
 * static table of bindings. commandForKey scans the table for the pressed key, and helpLines
 * copies its printed keys and meanings, then appends mouse lines that no key produces. WheelSteps
 * carries the leftover of wheel turns from call to call, so one instance must see every wheel
 * event it is to count.
 */
#include "viewer/ViewerShortcuts.h"

#include <QList>

namespace lumora::shortcuts {

namespace {

// One row of the table. The printed key text is written by hand; it is not derived from the key
// codes.
struct Binding {
    Action action;
    QList<int> keys;
    QString keysText;
    QString meaning;
};

const std::vector<Binding> &bindings()
{
    // No key code appears in two rows, so the row order changes only the order of the help, not
    // which action a key finds.
    static const std::vector<Binding> table = {
        {Action::PreviousSlice, {Qt::Key_Left, Qt::Key_Up, Qt::Key_PageUp}, QStringLiteral("Left, Up, Page Up"),
         QStringLiteral("Previous slice")},
        {Action::NextSlice, {Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown}, QStringLiteral("Right, Down, Page Down"),
         QStringLiteral("Next slice")},
        {Action::FirstSlice, {Qt::Key_Home}, QStringLiteral("Home"), QStringLiteral("First slice")},
        {Action::LastSlice, {Qt::Key_End}, QStringLiteral("End"), QStringLiteral("Last slice")},
        {Action::PlayStop, {Qt::Key_Space}, QStringLiteral("Space"), QStringLiteral("Play or stop")},
        {Action::ZoomIn, {Qt::Key_Plus, Qt::Key_Equal}, QStringLiteral("+"), QStringLiteral("Zoom in")},
        {Action::ZoomOut, {Qt::Key_Minus}, QStringLiteral("-"), QStringLiteral("Zoom out")},
        {Action::Fit, {Qt::Key_0}, QStringLiteral("0"), QStringLiteral("Fit the slice to the screen")},
        {Action::TurnRight, {Qt::Key_R}, QStringLiteral("R"), QStringLiteral("Turn right")},
        {Action::TurnLeft, {Qt::Key_L}, QStringLiteral("L"), QStringLiteral("Turn left")},
        {Action::Mirror, {Qt::Key_H}, QStringLiteral("H"), QStringLiteral("Mirror")},
        {Action::Invert, {Qt::Key_I}, QStringLiteral("I"), QStringLiteral("Invert")},
        {Action::WindowMode, {Qt::Key_W}, QStringLiteral("W"), QStringLiteral("Window mode on or off")},
        {Action::Preset,
         {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9},
         QStringLiteral("1 - 9"), QStringLiteral("Window presets, in menu order")},
        {Action::DeleteSelected, {Qt::Key_Delete, Qt::Key_Backspace}, QStringLiteral("Delete, Backspace"),
         QStringLiteral("Delete the selected measurement")},
        {Action::Reformat, {Qt::Key_M}, QStringLiteral("M"), QStringLiteral("Reformat the series (MPR)")},
        {Action::Compare, {Qt::Key_C}, QStringLiteral("C"), QStringLiteral("Compare with another series")},
        {Action::Leave, {Qt::Key_Escape}, QStringLiteral("Esc"), QStringLiteral("Leave the tool or close the panel")},
    };
    return table;
}

}

std::optional<Command> commandForKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Only Ctrl, Alt and Meta are tested, so a key held with Shift still goes through the table.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    for (const Binding &b : bindings())
        if (b.keys.contains(key))
            return Command{b.action, b.action == Action::Preset ? key - Qt::Key_0 : 0};
    return std::nullopt;
}

const std::vector<Line> &helpLines()
{
    // Built once by an immediately called lambda, so every call returns the same vector.
    static const std::vector<Line> lines = [] {
        std::vector<Line> out;
        for (const Binding &b : bindings())
            out.push_back({b.keysText, b.meaning});
        // These lines are not in the key table, so no key press ever maps to them.
        out.push_back({QStringLiteral("Wheel"), QStringLiteral("Previous or next slice")});
        out.push_back({QStringLiteral("Ctrl + wheel"), QStringLiteral("Zoom around the pointer")});
        out.push_back({QStringLiteral("Drag in window mode"), QStringLiteral("Left-right: width; up-down: level")});
        return out;
    }();
    return lines;
}

int WheelSteps::add(int angleDelta)
{
    m_rest += angleDelta;
    // Division truncates toward zero, so the rest keeps the sign of the turn. Touchpad deltas of
    // 40, 40, 40 give 0, 0, then one notch with rest 0. A delta of -200 gives -1 notch and keeps
    // -80.
    const int notches = m_rest / 120;
    m_rest -= notches * 120;
    // The wheel turned towards the user (negative delta) goes on through the series.
    return -notches;
}

}
