#pragma once
#include <QAccessible>
#include <QStringList>

class QWidget;

namespace lumora::test {

// What assistive technology (a screen reader, automation through AT-SPI) would meet without
// a name below `root`: every visible button, text field, combo box, slider and spin box,
// every item of a list, table or tree (its text for assistive technology, else its display
// text), and every widget standing in a row or cell of one (its accessibleName). And every
// visible control that it cannot reach at all: one missing from the accessibility tree under
// `root` (a button drawn inside a list view's row is, since such a view offers only its
// items). One line per finding: the class and the object names down from `root`.
QStringList unnamedForAssistiveTechnology(QWidget *root);

// The shown interface named `name` (of `role`, unless NoRole) in the accessibility tree under
// `root`, walked as assistive technology walks it (child by child from the root's
// interface); null when there is none.
QAccessibleInterface *findAccessible(QWidget *root, const QString &name, QAccessible::Role role = QAccessible::NoRole);

// Fails the running test with one line per finding of unnamedForAssistiveTechnology().
void expectAllAccessible(QWidget *root);

}
