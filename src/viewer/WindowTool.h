#pragma once
#include "viewer/WindowLevel.h"

#include <QObject>
#include <QPointF>
#include <optional>
#include <vector>

class QMenu;

namespace lumora {

// The window/level tool of the stack viewer: the window in use (none: each slice's own
// min-max, the default), the window mode in which a drag over the canvas changes it, and
// the preset menu of the slice on the canvas. The window belongs to the viewer, not to a
// slice, so it holds from slice to slice.
class WindowTool : public QObject {
    Q_OBJECT
public:
    explicit WindowTool(QObject *parent = nullptr);

    bool isActive() const { return m_active; }
    void enter();
    // Leaves the window mode; false when it was not on.
    bool leave();
    void toggle() { m_active ? void(leave()) : enter(); }

    const std::optional<Window> &window() const { return m_window; }
    // The name of the entry in use; empty once a drag has moved the window away from it.
    QString choiceName() const { return m_choiceName; }
    void choose(const windowlevel::Choice &choice);
    // Picks entry `number` (1 = the first) of `choices`; false when there is none.
    bool chooseNumber(int number, const std::vector<windowlevel::Choice> &choices);
    // Min-max and the mode off: a new series.
    void reset();

    // A drag step by `delta` points over a slice whose samples span `range`. From min-max
    // the drag starts at the slice's own span.
    void drag(QPointF delta, const windowlevel::SampleRange &range);

    // Fills `menu` with `choices`, numbered 1-9 as the number keys pick them, the entry in
    // use checked.
    void fillMenu(QMenu *menu, const std::vector<windowlevel::Choice> &choices);

signals:
    void activeChanged(bool active);
    void windowChanged();

private:
    bool m_active = false;
    std::optional<Window> m_window;
    QString m_choiceName = windowlevel::MinMaxName;
};

}
