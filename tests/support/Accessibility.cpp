/*
 * Audits a widget tree in tests for controls that assistive technology cannot name or reach. The
 * public check first gathers every interface reachable from the root's accessibility interface. It
 * then walks the visible child widgets, flagging controls with no name, controls whose interface
 * is missing from that set, and item-view cells with neither accessible nor display text. Each
 * problem becomes one line naming the widget's class and its objectName path. findAccessible
 * reuses the same gathering to look up an interface by name and role.
 */
#include "Accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace lumora::test {

namespace {

// Builds "Class a/b/c" from the objectNames, using "?" for empty ones and stopping at root; e.g. a
// QLineEdit "query" in an unnamed root gives "QLineEdit ?/query".
QString classAndPath(const QWidget *w, const QWidget *root)
{
    QStringList names;
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        names.prepend(p->objectName().isEmpty() ? QStringLiteral("?") : p->objectName());
        if (p == root)
            break;
    }
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()), names.join(QLatin1Char('/')));
}

// The name assistive technology reads: the accessible name, else what the widget's
// accessibility interface derives (a button's text, a field's buddy label).
QString nameOf(QWidget *w)
{
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w))
        return iface->text(QAccessible::Name).trimmed();
    return w->accessibleName().trimmed();
}

// Only these kinds must carry a name; other widgets are just walked through.
bool isControl(QWidget *w)
{
    if (qobject_cast<QScrollBar *>(w))
        return false; // scroll bars are named by their view
    return qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w)
           || qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QSlider *>(w)
           || qobject_cast<QAbstractSpinBox *>(w);
}

// Recursion happens only from column 0, so each row's child rows are visited once rather than once
// per column.
void checkItems(QAbstractItemView *view, const QModelIndex &parent, const QWidget *root, QStringList &found)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            QString text = model->data(index, Qt::AccessibleTextRole).toString().trimmed();
            if (text.isEmpty())
                text = model->data(index, Qt::DisplayRole).toString().trimmed();
            const QString where = QStringLiteral("%1 row %2 column %3").arg(classAndPath(view, root)).arg(row).arg(column);
            if (text.isEmpty())
                found << QStringLiteral("item of ") + where;
            // A cell's index widget counts as named only by accessibleName, not by text derived
            // from its interface.
            if (QWidget *cell = view->indexWidget(index); cell && cell->accessibleName().trimmed().isEmpty())
                found << QStringLiteral("row widget %1 of %2").arg(classAndPath(cell, root), where);
            if (column == 0)
                checkItems(view, index, root, found);
        }
    }
}

// Every interface under `iface` in the accessibility tree. Item views make their items'
// interfaces on demand, so the walk stops at a bound rather than at the end of a long list.
void collectTree(QAccessibleInterface *iface, QSet<QAccessibleInterface *> &seen)
{
    // The seen set stops revisits, and past 20000 entries further branches are dropped, so
    // controls beyond the bound get reported as unreachable.
    if (!iface || seen.contains(iface) || seen.size() > 20000)
        return;
    seen.insert(iface);
    const int n = iface->childCount();
    for (int i = 0; i < n; ++i)
        collectTree(iface->child(i), seen);
}

void walk(QWidget *w, QWidget *root, const QSet<QAccessibleInterface *> &tree, QStringList &found)
{
    // A hidden widget skips its whole subtree, but root itself is always checked.
    if (w != root && !w->isVisibleTo(root))
        return;
    if (isControl(w) && nameOf(w).isEmpty())
        found << classAndPath(w, root);
    // The collected set holds only interfaces reached by navigating down from root.
    if (isControl(w) && !tree.contains(QAccessible::queryAccessibleInterface(w)))
        found << QStringLiteral("unreachable in the accessibility tree: ") + classAndPath(w, root);
    if (auto *view = qobject_cast<QAbstractItemView *>(w))
        checkItems(view, view->rootIndex(), root, found);
    // Child windows such as dialogs are not entered, since they are separate top-level trees.
    for (QObject *child : w->children())
        if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow())
            walk(cw, root, tree, found);
}

}

// A null root yields an empty list; otherwise there is one line per problem, in walk order.
QStringList unnamedForAssistiveTechnology(QWidget *root)
{
    QStringList found;
    if (root) {
        QSet<QAccessibleInterface *> tree;
        collectTree(QAccessible::queryAccessibleInterface(root), tree);
        walk(root, root, tree, found);
    }
    return found;
}

// Returns the first visible, valid match in set order, which is unspecified, so the name should be
// unique under root; NoRole accepts any role, and nullptr means no match.
QAccessibleInterface *findAccessible(QWidget *root, const QString &name, QAccessible::Role role)
{
    QSet<QAccessibleInterface *> tree;
    collectTree(QAccessible::queryAccessibleInterface(root), tree);
    for (QAccessibleInterface *iface : std::as_const(tree))
        if (iface->isValid() && !iface->state().invisible && iface->text(QAccessible::Name) == name
            && (role == QAccessible::NoRole || iface->role() == role))
            return iface;
    return nullptr;
}

void expectAllAccessible(QWidget *root)
{
    const QStringList found = unnamedForAssistiveTechnology(root);
    EXPECT_TRUE(found.isEmpty()) << "without a name for assistive technology:\n  "
                                 << found.join(QStringLiteral("\n  ")).toStdString();
}

}
