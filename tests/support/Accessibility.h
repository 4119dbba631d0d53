#pragma once
#include <QStringList>

class QWidget;

namespace lumora::test {

// What assistive technology (a screen reader, automation through AT-SPI) would meet without
// a name below `root`: every visible button, text field, combo box, slider and spin box,
// every item of a list, table or tree (its text for assistive technology, else its display
// text), and every widget standing in a row or cell of one (its accessibleName). One line
// per finding: the class and the object names down from `root`.
QStringList unnamedForAssistiveTechnology(QWidget *root);

// Fails the running test with one line per finding of unnamedForAssistiveTechnology().
void expectAllAccessible(QWidget *root);

}
