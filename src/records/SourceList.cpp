/*
 * Converts the store's accounts into the rows of the record sources panel, and a chosen row back
 * into a SourceChoice. refreshAccounts fixes the order: "Local Storage" at index 0, then the rest.
 * Every row helper indexes into that vector. Section 0 puts "All Record Sources" at row 0, so
 * account i sits at row i + 1. Section 1 puts account i at row i, followed by two action rows.
 */
#include "records/SourceList.h"

#include "platform/Identifiers.h"
#include "store/RecordStore.h"

namespace lumora {

SourceChoice SourceChoice::forSelectedAccount(const QString &selectedAccount)
{
    SourceChoice c;
    c.selectedAccount = selectedAccount;
    // Any value other than the two fixed ids is treated as one server account, so it searches
    // online only.
    if (selectedAccount == ids::AllRecordSources) {
        c.bLocal = c.bOnline = true;
    } else if (selectedAccount == ids::LocalStorage) {
        c.bLocal = true;
    } else {
        c.bOnline = true;
    }
    return c;
}

std::vector<AccountPtr> SourceList::refreshAccounts(RecordStore &store)
{
    const std::vector<AccountPtr> all = store.accounts();
    AccountPtr local;
    // The loop does not stop at a match, so with several local accounts the last one is kept.
    for (const auto &account : all)
        if (account->accountId() == ids::LocalStorage)
            local = account;
    if (!local) {
        // The account is created with an empty server and marked inactive. It is saved at once, so
        // the next call finds it instead of creating another.
        local = store.insertNew<Account>();
        local->setAccountId(ids::LocalStorage);
        local->setName(ids::LocalStorage);
        local->setServer(QStringLiteral(""));
        local->setActive(false);
        store.saveOrLog(QStringLiteral("Local Storage Account"));
    }
    std::vector<AccountPtr> accounts{local};
    for (const auto &account : all)
        if (account->accountId() != ids::LocalStorage)
            accounts.push_back(account);
    return accounts;
}

int SourceList::rowCount(const std::vector<AccountPtr> &accounts, int section)
{
    // Section 0 adds the "all" row, and section 1 adds the two action rows. With 3 accounts that
    // gives 4 and 5 rows.
    return int(accounts.size()) + (section == 0 ? 1 : 2);
}

QString SourceList::label(const std::vector<AccountPtr> &accounts, int section, int row)
{
    const int n = int(accounts.size());
    // A section 0 row past the last account gives an empty label.
    if (section == 0)
        return row == 0 ? ids::AllRecordSources : (row <= n ? accounts[size_t(row - 1)]->name() : QString());
    if (row < n)
        return accounts[size_t(row)]->name();
    if (row == n)
        return QStringLiteral("Add Account...");
    // Any section 1 row past n, not only n + 1, gets this label.
    return QStringLiteral("Request Demo Account...");
}

QString SourceList::icon(const std::vector<AccountPtr> &accounts, int section, int row)
{
    const int n = int(accounts.size());
    // Converts the row to an account index: section 0 rows are shifted by one to skip the "all"
    // row.
    const int index = section == 0 ? row - 1 : row;
    if (section == 0 && row == 0)
        return QStringLiteral("Icon-SourceType-All.png");
    // Both action rows of section 1, and any row out of range, get the add icon.
    if (index < 0 || index >= n)
        return QStringLiteral("Icon-SourceType-Add.png");
    // The local account gets the local icon; every other account gets the server icon.
    return accounts[size_t(index)]->accountId() == ids::LocalStorage ? QStringLiteral("Icon-SourceType-Local.png")
                                                                  : QStringLiteral("Icon-SourceType-Vantiro.png");
}

SourceChoice SourceList::sourceForRow(const std::vector<AccountPtr> &accounts, int row)
{
    // Row 0 and any row out of range both select all sources, with both flags set.
    if (row <= 0 || row > int(accounts.size())) {
        SourceChoice c = SourceChoice::forSelectedAccount(ids::AllRecordSources);
        c.selectedSource = ids::AllRecordSources;
        return c;
    }
    const AccountPtr &account = accounts[size_t(row - 1)];
    SourceChoice c;
    c.selectedSource = account->name();
    c.selectedAccount = account->accountId();
    // Exactly one flag is set. Only the local account searches locally; every other account
    // searches online.
    c.bLocal = account->accountId() == ids::LocalStorage;
    c.bOnline = !c.bLocal;
    return c;
}

int SourceList::rowForAccount(const std::vector<AccountPtr> &accounts, const QString &accountId)
{
    for (size_t i = 0; i < accounts.size(); ++i)
        if (accounts[i]->accountId() == accountId)
            return int(i) + 1;
    // 0 is the "all" row, so an unknown id, for example a deleted account, falls back to all
    // sources. With [Local, A], A maps to 2.
    return 0;
}

}
