#pragma once
#include "platform/RowList.h"
#include "store/Records.h"

#include <QWidget>
#include <vector>

namespace lumora {

class RecordStore;

// The recent searches popover under the record list's search bar (304 x 216): the ten
// newest searches; older ones leave the store with its next save.
class LastSearchView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kPopoverSize{304, 216};
    static constexpr int kRowHeight = 36;

    explicit LastSearchView(RecordStore &store, QWidget *parent = nullptr);

    // One button a search, its keywords in an ElidedLabel "searchLabel".
    RowList *table() const { return m_table; }
    const std::vector<RecentSearchPtr> &searches() const { return m_searches; }
    void didSelectRow(int row);

public slots:
    void onClearSearchResults();

signals:
    void setSearchTerm(const QString &keywords);
    void hideSearchResults();

private:
    RecordStore &m_store;
    std::vector<RecentSearchPtr> m_searches;
    RowList *m_table;
};

}
