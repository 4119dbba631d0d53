/*
 * Builds the record list's order-by popover from SortOrder and reports the chosen order. Each
 * SortMenuCell shows one order's menu picture and carries that order's spoken name. The cell's
 * tapped signal is wired straight to the view's updateSortBy, and didSelectRow gives the same
 * result by row index. sortBy stores the current order and rebuilds the rows so that order is left
 * out. Before any sortBy call, m_current is 32, so the rows are 31, 33 and 34.
 */
#include "records/SortMenuView.h"

#include "platform/Pictures.h"
#include "records/SortOrder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace lumora {

SortMenuCell::SortMenuCell(int sortType, QWidget *parent) : QWidget(parent), m_sortType(sortType)
{
    setObjectName(QStringLiteral("SortMenuCell"));
    setFixedHeight(SortMenuView::kRowHeight);
    setAccessibleName(SortOrder::name(sortType));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_sortImage = new QLabel(this);
    m_sortImage->setObjectName(QStringLiteral("sortImage"));
    m_sortImage->setScaledContents(true);
    Pictures::show(m_sortImage, SortOrder::menuPicture(sortType));
    m_sortImage->setFixedSize(143, SortMenuView::kRowHeight);
    layout->addWidget(m_sortImage);
}

void SortMenuCell::mouseReleaseEvent(QMouseEvent *event)
{
    // The signal fires only if the release lands inside the cell, so a press dragged off the cell
    // selects nothing.
    if (rect().contains(event->position().toPoint()))
        emit tapped(m_sortType);
}

SortMenuView::SortMenuView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SortMenuView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

void SortMenuView::sortBy(int code)
{
    m_current = code;
    rebuild();
}

void SortMenuView::rebuild()
{
    // The old cells are deleted before new ones are added, so the layout never holds rows for two
    // different current orders.
    qDeleteAll(m_rows);
    m_rows.clear();
    for (int code : SortOrder::menuRows(m_current)) {
        auto *cell = new SortMenuCell(code, this);
        // Signal to signal: a tap re-emits as updateSortBy with the cell's code.
        connect(cell, &SortMenuCell::tapped, this, &SortMenuView::updateSortBy);
        layout()->addWidget(cell);
        m_rows << cell;
    }
}

void SortMenuView::didSelectRow(int row)
{
    // Rows outside 0 to rows().size() - 1 are ignored and emit nothing.
    if (row >= 0 && row < m_rows.size())
        emit updateSortBy(m_rows[row]->sortType());
}

}
