#include "records/LastSearchView.h"

#include "records/RecentSearches.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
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
    m_table = new QListWidget(this);
    m_table->setObjectName(QStringLiteral("tableView"));
    layout->addWidget(m_table, 1);
    connect(clear, &QPushButton::clicked, this, &LastSearchView::onClearSearchResults);
    connect(m_table, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { didSelectRow(m_table->row(item)); });

    m_searches = RecentSearches::load(m_store);
    for (const auto &search : m_searches) {
        auto *item = new QListWidgetItem(m_table);
        item->setSizeHint(QSize(0, kRowHeight));
        auto *cell = new QLabel(search->keywords(), m_table);
        cell->setObjectName(QStringLiteral("searchLabel"));
        cell->setAccessibleName(search->keywords());
        item->setData(Qt::AccessibleTextRole, search->keywords());
        cell->setContentsMargins(8, 0, 8, 0);
        m_table->setItemWidget(item, cell);
    }
}

void LastSearchView::didSelectRow(int row)
{
    if (row >= 0 && row < int(m_searches.size()))
        emit setSearchTerm(m_searches[size_t(row)]->keywords());
}

void LastSearchView::onClearSearchResults()
{
    RecentSearches::clear(m_store);
    m_searches.clear();
    m_table->clear();
    emit hideSearchResults();
}

}
