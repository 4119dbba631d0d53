/*
 * Keeps the recent-search list in the record store: add inserts one search and saves, load returns
 * the newest kShown and removes the older ones, clear removes all and saves, and any tells whether
 * at least one is stored.
 */
#include "records/RecentSearches.h"

#include "platform/Log.h"
#include "store/RecordStore.h"

#include <algorithm>

namespace lumora {

RecentSearchPtr RecentSearches::add(RecordStore &store, const QString &keywords, const QDateTime &when)
{
    auto search = store.insertNew<RecentSearch>();
    search->setKeywords(keywords);
    search->setDate(when);
    store.saveOrLog(QStringLiteral("RecentSearch obj"));
    return search;
}

std::vector<RecentSearchPtr> RecentSearches::load(RecordStore &store)
{
    std::vector<RecentSearchPtr> all = store.recentSearches();
    // stable_sort keeps the store's order among searches with equal dates.
    std::stable_sort(all.begin(), all.end(),
                     [](const RecentSearchPtr &a, const RecentSearchPtr &b) { return a->date() > b->date(); });
    while (all.size() > size_t(kShown)) {
        store.remove(all.back());
        all.pop_back();
    }
    return all;
}

void RecentSearches::clear(RecordStore &store)
{
    for (const auto &search : store.recentSearches())
        store.remove(search);
    QString error;
    // A failed save is only logged; the searches stay removed in the store.
    if (!store.save(&error))
        LOG(QStringLiteral("Failed deleting RecentSearch objs: %1"), error);
}

bool RecentSearches::any(const RecordStore &store)
{
    return !store.recentSearches().empty();
}

}
