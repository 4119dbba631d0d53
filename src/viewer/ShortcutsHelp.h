#pragma once
#include <QWidget>

namespace lumora {

// The shortcuts help of the stack viewer: the keys, the wheel and the window drag, one line
// each, from the viewer's own key table.
class ShortcutsHelp : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsHelp(QWidget *parent = nullptr);

    // The size of a panel around this help that shows every line whole.
    QSize panelSize() const;
};

}
