#pragma once
#include "store/Records.h"

#include <QDateTime>
#include <QString>
#include <vector>

namespace lumora {

class RecordStore;

// The searches the user ran, as shown under the record list's search bar.
class RecentSearches {
public:
    static constexpr int kShown = 10;

    // Stores a search and saves ("Failed saving RecentSearch obj: %@" on failure).
    static RecentSearchPtr add(RecordStore &store, const QString &keywords, const QDateTime &when);
    // Newest first. Searches beyond the tenth are removed from the store (written by its
    // next save) and left out.
    static std::vector<RecentSearchPtr> load(RecordStore &store);
    // Removes every search and saves ("Failed deleting RecentSearch objs: %@" on failure).
    static void clear(RecordStore &store);
    static bool any(const RecordStore &store);
};

}
