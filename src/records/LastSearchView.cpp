/*
 * Builds the recent searches popover: a title bar with a Clear button above a list holding one row
 * button for each stored search, loaded once in the constructor. A row tap sends that search's
 * keywords out through setSearchTerm. Clear empties the store's searches, the held list and the
 * rows together, then asks for the popover to be hidden.
 */
#include "records/LastSearchView.h"

#include "platform/ElidedLabel.h"
#include "records/RecentSearches.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

LastSearchView::LastSearchView(RecordStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("LastSearchView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *bar = new QHBoxLayout;
    auto *title = new QLabel(tr("Recent Searches"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto *clear = new QPushButton(tr("Clear"), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    bar->addWidget(title, 1);
    bar->addWidget(clear);
    layout->addLayout(bar);
    m_table = new RowList(this);
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setAccessibleName(tr("Recent searches"));
    m_table->setStyleSheet(QStringLiteral(
        "#tableView, #rows { background: white; }"
        "QPushButton { border: none; border-bottom: 1px solid #e1e6ec; background: white; text-align: left; }"
        "QPushButton:pressed { background: #dfe7f1; } QPushButton:focus { background: #eaf1fa; }"));
    layout->addWidget(m_table, 1);
    connect(clear, &QPushButton::clicked, this, &LastSearchView::onClearSearchResults);

    // Rows are built only here, so a search saved after construction is not shown by this view.
    m_searches = RecentSearches::load(m_store);
    for (size_t i = 0; i < m_searches.size(); ++i) {
        const QString keywords = m_searches[i]->keywords();
        auto *row = new QPushButton;
        row->setObjectName(QStringLiteral("LastSearchCell"));
        row->setFixedHeight(kRowHeight);
        row->setAccessibleName(keywords);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 0, 8, 0);
        auto *label = new ElidedLabel(keywords, row);
        label->setObjectName(QStringLiteral("searchLabel"));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(label);
        // The lambda keeps the row's index by value, and didSelectRow maps it back to the search.
        connect(row, &QPushButton::clicked, this, [this, i] { didSelectRow(int(i)); });
        m_table->append(row);
    }
}

void LastSearchView::didSelectRow(int row)
{
    // A row outside the list emits nothing, and after a clear every row is outside it.
    if (row >= 0 && row < int(m_searches.size()))
        emit setSearchTerm(m_searches[size_t(row)]->keywords());
}

void LastSearchView::onClearSearchResults()
{
    // The store, the held list and the rows are all emptied, so no index taken by a row lambda can
    // reach a search again.
    RecentSearches::clear(m_store);
    m_searches.clear();
    m_table->clear();
    emit hideSearchResults();
}

}
