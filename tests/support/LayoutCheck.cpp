/*
 * Walks the shown widgets under a root, depth first, and collects layout findings as text. Each
 * widget's own text is measured against its room, and each shown child is checked to lie inside
 * its parent. Except inside scroll areas, each pair of shown siblings is checked for overlap.
 * describe() names widgets by their path from the root in every message.
 */
#include "LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

namespace lumora::test {

namespace {

// Builds a slash-separated path down to `w`, using each object name or, when that is empty, the
// class name. The loop stops at `root`, so its ancestors are left out; if `root` is not an
// ancestor, the chain runs to the top.
QString describe(const QWidget *w, const QWidget *root)
{
    QStringList names;
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        names.prepend(p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName());
        if (p == root)
            break;
    }
    return names.join(QLatin1Char('/'));
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool isOverlay(const QWidget *w) { return w->property("lumoraOverlay").toBool(); }

// Children a scroll area or an item view places beyond its edges while they scroll.
bool scrolls(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    if (!parent)
        return false;
    // True only when the parent is the viewport of the grandparent scroll area. The viewport
    // itself and the area's other children do not count.
    if (auto *area = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()))
        return area->viewport() == parent;
    return false;
}

bool elided(const QString &text) { return text.contains(QChar(0x2026)); }

QString plain(QString text)
{
    // A mnemonic's ampersand takes no room; a doubled one shows as one.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    // With doubled ampersands parked as \x01, every remaining ampersand is a mnemonic marker. For
    // example, "Save && &Quit" becomes "Save & Quit".
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The width the text of a push button may take: its contents less icon and menu arrow.
int buttonTextRoom(const QPushButton *b)
{
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    option.icon = b->icon();
    option.iconSize = b->iconSize();
    if (b->menu())
        option.features |= QStyleOptionButton::HasMenu;
    QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    int width = room.width();
    // The style's contents rectangle still includes the icon and the menu indicator. Their widths
    // come off here, and the icon also takes 4 more pixels.
    if (!b->icon().isNull())
        width -= b->iconSize().width() + 4;
    if (b->menu())
        width -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, b);
    return width;
}

void checkText(QWidget *w, const QWidget *root, QStringList &found)
{
    QString text;
    int room = 0;
    int height = 0;
    // Push buttons, tool buttons that show text, and plain-text labels share the width and height
    // test at the end. Every other widget is skipped.
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        text = plain(b->text());
        room = buttonTextRoom(b);
        height = b->height();
    } else if (auto *t = qobject_cast<QToolButton *>(w)) {
        if (t->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return;
        text = plain(t->text());
        room = t->width() - 6 - (t->toolButtonStyle() == Qt::ToolButtonTextBesideIcon ? t->iconSize().width() + 4 : 0);
        height = t->height();
    } else if (auto *l = qobject_cast<QLabel *>(w)) {
        if (l->text().isEmpty() || !l->pixmap().isNull())
            return;
        // A label marked lumoraElides may shorten its text, so only its line height is compared
        // with its contents rectangle.
        if (l->property("lumoraElides").toBool()) {
            if (l->fontMetrics().height() > l->contentsRect().height() + 1)
                found << QStringLiteral("text of %1 needs %2 high, has %3").arg(describe(w, root)).arg(l->fontMetrics().height()).arg(l->contentsRect().height());
            return;
        }
        const QRect contents = l->contentsRect().marginsRemoved(QMargins(l->margin(), l->margin(), l->margin(), l->margin()));
        // Wrapped or rich text can run over several lines, so its height comes from heightForWidth
        // rather than from one line's metrics. Width is judged only when it does not wrap.
        if (l->wordWrap() || Qt::mightBeRichText(l->text())) {
            // What the label's own layout asks for at its width.
            const int needed = l->heightForWidth(l->width());
            if (needed > l->height() + 1)
                found << QStringLiteral("text of %1 needs %2 high, has %3").arg(describe(w, root)).arg(needed).arg(l->height());
            if (!l->wordWrap() && l->sizeHint().width() > l->width() + 1 && !elided(l->text()))
                found << QStringLiteral("text of %1 needs %2 wide, has %3").arg(describe(w, root)).arg(l->sizeHint().width()).arg(l->width());
            return;
        }
        text = l->text();
        room = contents.width();
        height = contents.height();
    } else {
        return;
    }
    if (text.isEmpty() || elided(text))
        return;
    const QFontMetrics metrics(w->font());
    int needed = 0;
    // Multi-line text needs the width of its widest line. For example, lines of 40 and 70 pixels
    // need 70.
    for (const QString &line : text.split(QLatin1Char('\n')))
        needed = std::max(needed, metrics.horizontalAdvance(line));
    if (needed > room)
        found << QStringLiteral("text \"%1\" of %2 needs %3 wide, has %4").arg(text, describe(w, root)).arg(needed).arg(room);
    // Height gets one pixel of slack, width none.
    if (metrics.height() > height + 1)
        found << QStringLiteral("text \"%1\" of %2 needs %3 high, has %4").arg(text, describe(w, root)).arg(metrics.height()).arg(height);
}

void walk(QWidget *w, QWidget *root, QStringList &found)
{
    checkText(w, root, found);
    QList<QWidget *> shown;
    for (QObject *child : w->children()) {
        auto *cw = qobject_cast<QWidget *>(child);
        // Only children that would be visible with `root` shown and have a non-empty size take
        // part. Separate windows are skipped.
        if (!cw || cw->isWindow() || !cw->isVisibleTo(root) || cw->size().isEmpty())
            continue;
        shown << cw;
    }
    const QRect inside = w->rect();
    for (QWidget *c : shown) {
        // The child's whole geometry, in parent coordinates, must lie within the parent's own
        // rect.
        if (!scrolls(c) && !inside.contains(c->geometry()))
            found << QStringLiteral("%1 at %2 outside its parent %3").arg(describe(c, root), rectText(c->geometry()), rectText(inside));
    }
    // Item view viewports lay out their rows themselves; scroll bars and viewports of a
    // scroll area are its own business.
    if (!qobject_cast<QAbstractScrollArea *>(w) && !scrolls(w)) {
        // Each unordered pair is compared once, so two overlapping siblings give a single finding.
        for (int i = 0; i < shown.size(); ++i) {
            for (int j = i + 1; j < shown.size(); ++j) {
                QWidget *a = shown[i];
                QWidget *b = shown[j];
                if (isOverlay(a) || isOverlay(b))
                    continue;
                if (a->geometry().intersects(b->geometry()))
                    found << QStringLiteral("%1 at %2 overlaps %3 at %4")
                                 .arg(describe(a, root), rectText(a->geometry()), describe(b, root), rectText(b->geometry()));
            }
        }
    }
    // The recursion descends only into the shown children, so hidden or empty subtrees are never
    // measured.
    for (QWidget *c : shown)
        walk(c, root, found);
}

}

QStringList layoutFaults(QWidget *root)
{
    QStringList found;
    if (root)
        walk(root, root, found);
    return found;
}

void expectGoodLayout(QWidget *root, const QString &where)
{
    const QStringList found = layoutFaults(root);
    // Each finding goes on its own indented line after `where`.
    EXPECT_TRUE(found.isEmpty()) << where.toStdString() << ":\n  " << found.join(QStringLiteral("\n  ")).toStdString();
}

}
