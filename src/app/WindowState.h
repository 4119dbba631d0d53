#pragma once

class QWidget;

namespace lumora {

// The main window's size, position and maximised or full-screen state, kept in the user
// defaults across runs.
namespace windowstate {

// Puts `window` where it was at the end of the last run; on a first run, centred over most
// of the screen.
void restore(QWidget &window);
void save(const QWidget &window);
// Shows `window` in the state restore() gave it.
void show(QWidget &window);

}

}
