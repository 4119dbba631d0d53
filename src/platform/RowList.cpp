/*
 * Keeps m_rows in the same order as the vertical layout, whose last item is a stretch that holds
 * the rows at the top.
 */
#include "platform/RowList.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace lumora {

RowList::RowList(QWidget *parent) : QScrollArea(parent), m_contents(new QWidget)
{
    m_contents->setObjectName(QStringLiteral("rows"));
    m_layout = new QVBoxLayout(m_contents);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
    setWidget(m_contents);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    verticalScrollBar()->setSingleStep(20);
}

// -1 for a widget that is not one of the rows.
int RowList::indexOf(const QWidget *row) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i] == row)
            return i;
    return -1;
}

void RowList::append(QWidget *row)
{
    m_rows.append(row);
    // count() - 1 is the stretch's index, so the new row goes after the last row and above the
    // stretch.
    m_layout->insertWidget(m_layout->count() - 1, row);
    row->show();
}

void RowList::clear()
{
    // Kept as a hidden child until then, so the list still owns it if it goes first.
    for (QWidget *row : std::as_const(m_rows)) {
        m_layout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
}

void RowList::ensureRowVisible(int index)
{
    if (QWidget *r = row(index))
        ensureWidgetVisible(r, 0, 0);
}

}
