#pragma once
#include <QString>
#include <qnamespace.h>
#include <optional>
#include <vector>

namespace lumora {

// The keys and the wheel of the stack viewer: one table that both the viewer's key handling
// and the shortcuts help read, so the help always tells what the keys do.
namespace shortcuts {

enum class Action {
    PreviousSlice,
    NextSlice,
    FirstSlice,
    LastSlice,
    PlayStop,
    ZoomIn,
    ZoomOut,
    Fit,
    TurnRight,
    TurnLeft,
    Mirror,
    Invert,
    WindowMode,
    Preset,   // with the preset's number, 1-9
    DeleteSelected,   // the selected measurement
    Leave,            // leaves a tool or closes a panel
    Reformat,         // opens the MPR panel
    Compare,          // opens the comparison with another series
};

struct Command {
    Action action;
    int preset = 0;
    bool operator==(const Command &) const = default;
};

// One line of the help: the keys as printed, and what they do.
struct Line {
    QString keys;
    QString meaning;
};

// What a key press does; none for keys the viewer leaves alone, and for any key held with
// Ctrl, Alt or Meta (those belong to the window's own shortcuts).
std::optional<Command> commandForKey(int key, Qt::KeyboardModifiers modifiers);

// The help: every key line, then the wheel and the window drag.
const std::vector<Line> &helpLines();

// Wheel turns to whole slice steps. Touchpads report fractions of a notch; they add up
// until a notch (120) is reached. Positive steps go towards the last slice (wheel down).
class WheelSteps {
public:
    int add(int angleDelta);

private:
    int m_rest = 0;
};

}

}
