/*
 * Lays out a toolbar of buttons in two groups, leading from the left and trailing from the right,
 * with an optional centre widget stretched between them. Each layout first shows every wanted
 * button with its words; if the row is too wide, buttons with a picture drop their words, and
 * buttons are then moved, lowest priority first, into a "More" menu until the rest fit. The menu
 * is rebuilt from those overflowed buttons each time it opens. Layout runs on every resize, add,
 * show change or centre change, and on a layout request only when some button's size hint or the
 * bar's size has changed.
 */
#include "viewer/AdaptiveBar.h"

#include "platform/Pictures.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <algorithm>

namespace lumora {

namespace {
constexpr int kMargin = 8;
constexpr int kSpacing = 6;
// Between the leading and the trailing buttons, so the two groups read as two.
constexpr int kGap = 16;
const QSize kIconSize(20, 20);
}

QPushButton *AdaptiveBar::button(const QString &text, const QString &accessibleName, const QString &objectName,
                                 QWidget *parent, bool checkable)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setAccessibleName(accessibleName);
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumHeight(32);
    b->setCheckable(checkable);
    return b;
}

AdaptiveBar::AdaptiveBar(QWidget *parent) : QWidget(parent)
{
    m_more = new QPushButton(QStringLiteral("More"), this);
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setAccessibleName(QStringLiteral("More tools"));
    m_more->setToolTip(QStringLiteral("More tools"));
    m_more->setFocusPolicy(Qt::NoFocus);
    m_more->setMinimumHeight(32);
    m_moreMenu = new QMenu(m_more);
    m_moreMenu->setObjectName(QStringLiteral("moreMenu"));
    m_moreMenu->setAccessibleName(QStringLiteral("More tools"));
    m_more->setMenu(m_moreMenu);
    m_more->hide();
    connect(m_moreMenu, &QMenu::aboutToShow, this, &AdaptiveBar::fillMoreMenu);
}

void AdaptiveBar::addButton(QAbstractButton *button, Side side, int priority, const QString &icon)
{
    button->setParent(this);
    // The words are taken from the button's text now, before apply() can clear it, so icon-only
    // mode can restore them and the menu and tooltip can use them.
    Item item{button, side, priority, icon, button->text()};
    if (!icon.isEmpty()) {
        button->setIcon(QIcon(Pictures::path(icon)));
        button->setIconSize(kIconSize);
    }
    if (!item.words.isEmpty() && button->toolTip().isEmpty())
        button->setToolTip(item.words);
    m_items.push_back(item);
    relayout();
}

void AdaptiveBar::setButtonShown(QAbstractButton *button, bool shown)
{
    for (Item &item : m_items)
        if (item.button == button)
            item.wanted = shown;
    // relayout() hides only overflowed buttons, so an unwanted button must be hidden here or it
    // would stay where it was last placed.
    if (!shown)
        button->hide();
    relayout();
}

void AdaptiveBar::setCentre(QWidget *centre)
{
    centre->setParent(this);
    m_centre = centre;
    relayout();
}

QList<QAbstractButton *> AdaptiveBar::overflow() const
{
    QList<QAbstractButton *> out;
    for (const Item &item : m_items)
        if (item.inMenu && item.button)
            out << item.button;
    return out;
}

QString AdaptiveBar::words(const QAbstractButton *button) const
{
    for (const Item &item : m_items)
        if (item.button == button)
            return item.words;
    return {};
}

void AdaptiveBar::apply(Mode mode)
{
    m_mode = mode;
    for (Item &item : m_items) {
        // A button without a picture keeps its text in both modes, since it would otherwise be
        // blank.
        if (!item.button || item.icon.isEmpty())
            continue;
        const QString text = mode == Mode::Text ? item.words : QString();
        if (item.button->text() != text)
            item.button->setText(text);
    }
}

int AdaptiveBar::widthOf(const Item &item) const
{
    return std::max(item.button->sizeHint().width(), item.button->minimumWidth());
}

// Total width the row needs: margins, each button, More if used, spacing between them, the gap and
// the centre's minimum. For example, buttons of 80 and 60 with no More and no centre need 16 + 140
// + 6 + 16 = 178.
int AdaptiveBar::needed(const std::vector<Item *> &shown, bool withMore) const
{
    int total = 2 * kMargin;
    int count = 0;
    for (const Item *item : shown) {
        total += widthOf(*item);
        ++count;
    }
    if (withMore) {
        total += m_more->sizeHint().width();
        ++count;
    }
    total += std::max(0, count - 1) * kSpacing + kGap;
    if (m_centre)
        total += m_centre->minimumSizeHint().width();
    return total;
}

void AdaptiveBar::relayout()
{
    // Guards against re-entry while the buttons are being changed and placed.
    if (m_laying)
        return;
    m_laying = true;
    std::vector<Item *> shown;
    for (Item &item : m_items) {
        item.inMenu = false;
        if (item.button && item.wanted)
            shown.push_back(&item);
    }
    apply(Mode::Text);
    bool withMore = false;
    // Icons are tried only when the words do not fit; buttons are then removed one at a time, and
    // the first removal also counts the More button's width. If nothing fits, every shown button
    // ends up in the menu.
    if (needed(shown, false) > width()) {
        apply(Mode::Icons);
        // Lowest priority out first; the later of two equal ones goes first.
        std::vector<Item *> order = shown;
        std::stable_sort(order.begin(), order.end(), [](const Item *a, const Item *b) { return a->priority < b->priority; });
        for (Item *victim : order) {
            if (needed(shown, withMore) <= width())
                break;
            withMore = true;
            victim->inMenu = true;
            shown.erase(std::find(shown.begin(), shown.end(), victim));
        }
    }

    // Place: leading from the left, then More; trailing from the right; the centre between.
    const int h = height();
    auto place = [h](QWidget *w, int x) {
        const int bh = std::min(h, std::max(w->sizeHint().height(), w->minimumHeight()));
        const int bw = std::max(w->sizeHint().width(), w->minimumWidth());
        w->setGeometry(x, (h - bh) / 2, bw, bh);
        w->show();
        return bw;
    };
    int left = kMargin;
    for (const Item *item : shown)
        if (item->side == Side::Leading)
            left += place(item->button, left) + kSpacing;
    if (withMore)
        left += place(m_more, left) + kSpacing;
    else
        m_more->hide();
    int right = width() - kMargin;
    // Walking backwards puts the last added trailing button at the right edge.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if ((*it)->side != Side::Trailing)
            continue;
        right -= widthOf(**it);
        place((*it)->button, right);
        right -= kSpacing;
    }
    for (const Item &item : m_items)
        if (item.inMenu && item.button)
            item.button->hide();
    if (m_centre) {
        // left and right each include one spacing past the outermost buttons, so it is taken back
        // before adding half the gap on each side. With width 600, one leading button of 80 and
        // one trailing button of 60, left is 94 and right is 526, so the centre spans 96 to 524,
        // leaving 8 px next to each button.
        const int x = left + kGap / 2 - kSpacing;
        m_centre->setGeometry(x, 0, std::max(0, right + kSpacing - kGap / 2 - x), h);
        m_centre->show();
    }
    // Remembered so event() can tell a real change from the layout requests this pass itself
    // causes.
    m_laidWishes = wishes();
    m_laying = false;
}

QList<QSize> AdaptiveBar::wishes() const
{
    QList<QSize> out;
    for (const Item &item : m_items)
        out << (item.button ? item.button->sizeHint() : QSize());
    out << QSize(width(), height());
    return out;
}

// Rebuilt on every opening so each entry shows the button's current enabled and checked state.
void AdaptiveBar::fillMoreMenu()
{
    m_moreMenu->clear();
    for (const Item &item : m_items) {
        if (!item.inMenu || !item.button)
            continue;
        QAbstractButton *button = item.button;
        const QString text = item.words.isEmpty() ? button->accessibleName() : item.words;
        // A button with its own menu becomes a submenu holding that menu's actions.
        if (auto *push = qobject_cast<QPushButton *>(button); push && push->menu()) {
            QMenu *sub = m_moreMenu->addMenu(button->icon(), text);
            sub->addActions(push->menu()->actions());
            sub->setEnabled(button->isEnabled());
            continue;
        }
        QAction *action = m_moreMenu->addAction(button->icon(), text);
        action->setEnabled(button->isEnabled());
        action->setCheckable(button->isCheckable());
        action->setChecked(button->isChecked());
        // Clicking the button, rather than copying its handlers, runs whatever its own signals are
        // connected to.
        connect(action, &QAction::triggered, button, [button] { button->click(); });
    }
}

QSize AdaptiveBar::sizeHint() const { return {600, 44}; }
// A zero minimum width lets the bar shrink without limit; buttons then move into More.
QSize AdaptiveBar::minimumSizeHint() const { return {0, 44}; }

void AdaptiveBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool AdaptiveBar::event(QEvent *event)
{
    // A button whose words or picture changed asks for room again.
    if (event->type() == QEvent::LayoutRequest && wishes() != m_laidWishes)
        relayout();
    return QWidget::event(event);
}

}
