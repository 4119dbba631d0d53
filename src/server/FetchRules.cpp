#include "server/FetchRules.h"

#include "platform/AlertCodes.h"
#include "platform/FileProtection.h"
#include "store/RecordStore.h"

namespace lumora::fetch {

int alertForFailure(const QString &description, bool demoAccount)
{
    if (!description.isEmpty() && description.toLower().contains(QLatin1String("-1012")))
        return demoAccount ? alert::DemoAuthenticationFailed : alert::AuthenticationFailed;
    return alert::FailedToConnect;
}

int alertForFailure(const TransferError &error, bool demoAccount)
{
    return alertForFailure(error.description, demoAccount);
}

TransferError statusError(int status)
{
    return TransferError{QStringLiteral("HTTP"), status, QStringLiteral("The server answered with HTTP status %1").arg(status)};
}

bool storeFetched(const QString &path, const QByteArray &bytes) { return FileProtection::writeAtomically(path, bytes); }

Transfer::CredentialProvider accountCredentials(const RecordStore &store, const QString &accountId)
{
    const RecordStore *s = &store;
    return [s, accountId]() -> std::optional<Credential> {
        if (accountId.isEmpty())
            return std::nullopt;
        const AccountPtr account = s->getAccountForID(accountId);
        if (!account)
            return std::nullopt;
        return Credential{account->username(), account->password()};
    };
}

Transfer::CredentialProvider fixedCredentials(const QString &user, const QString &password)
{
    return [user, password]() -> std::optional<Credential> { return Credential{user, password}; };
}

}
