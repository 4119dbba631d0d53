#pragma once
#include <QStringList>

class QWidget;

namespace lumora::test {

// Layout faults of the widgets shown under `root`, one line per finding:
// - a child that reaches outside its parent;
// - two shown siblings that overlap (a widget with the dynamic property "lumoraOverlay"
//   set floats over its siblings on purpose and is exempt);
// - a button or label whose text does not fit its contents rectangle (elided text, which
//   ends in an ellipsis, excepted).
// Scroll area contents and the children of item view viewports scroll by design and are
// exempt from the first rule.
QStringList layoutFaults(QWidget *root);

// Fails the current test with the list of faults.
void expectGoodLayout(QWidget *root, const QString &where = {});

}
