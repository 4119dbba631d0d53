#pragma once
#include "platform/Identifiers.h"
#include "store/Records.h"

#include <QString>
#include <vector>

namespace lumora {

class RecordStore;


// Where a record list searches: both flags for all sources, local alone for "Local
// Storage", online alone for one server account.
struct SourceChoice {
    bool bLocal = false;
    bool bOnline = false;
    QString selectedSource;  // display name
    QString selectedAccount; // account id, or "All Record Sources"

    // The flags for a stored "SelectedAccount" value.
    static SourceChoice forSelectedAccount(const QString &selectedAccount);
};

// The record sources panel's table: section 0 "Record Sources" (all sources, then each
// account), section 1 "Accounts" (each account, "Add Account...", "Request Demo Account...").
class SourceList {
public:
    // "Local Storage" first (created and saved when the store has none; the last one when
    // there are several), then every other account in fetch order.
    static std::vector<AccountPtr> refreshAccounts(RecordStore &store);

    static int rowCount(const std::vector<AccountPtr> &accounts, int section);
    static QString label(const std::vector<AccountPtr> &accounts, int section, int row);
    static QString icon(const std::vector<AccountPtr> &accounts, int section, int row);

    // Choosing row `row` of section 0.
    static SourceChoice sourceForRow(const std::vector<AccountPtr> &accounts, int row);
    // Section 0 row of the account with this id (index + 1), or 0 for "All Record Sources".
    static int rowForAccount(const std::vector<AccountPtr> &accounts, const QString &accountId);
};

}
