#pragma once
#include "platform/Identifiers.h"
#include "platform/Transfer.h"

#include <QString>

namespace lumora {

class RecordStore;

// Rules shared by every plain fetch of a server resource.
namespace fetch {

// The failure rule for fetches a user waits for: a description containing "-1012" (in lower
// case) is a refused credential -> 115 for the demo account, else 109; anything else, and
// no description at all, -> 101.
int alertForFailure(const QString &description, bool demoAccount);
int alertForFailure(const TransferError &error, bool demoAccount);
inline bool isDemoAccount(const QString &accountId) { return accountId == ids::DemoAccount; }

// An answer is content only with a status in 200-299; anything else is a failed fetch (an
// error page stored as an image, report or thumbnail would stand in for the real one).
inline bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }
// The failure a fetch answered with `status` outside 200-299 reports; alertForFailure()
// turns it into 101.
TransferError statusError(int status);
// Stores fetched bytes: a temporary file beside `path`, owner-only, renamed over it, so a
// file that exists is always whole.
bool storeFetched(const QString &path, const QByteArray &bytes);

// The credential rule: answers a request for credentials with the user name and password of
// the account whose account_id is `accountId`, looked up in `store` when the server asks.
// No credential when the id is empty or no such account exists (the fetch then fails
// unauthenticated). `store` must outlive the transfer.
Transfer::CredentialProvider accountCredentials(const RecordStore &store, const QString &accountId);
// A fixed user name and password (report panel, credentials check).
Transfer::CredentialProvider fixedCredentials(const QString &user, const QString &password);

}

}
