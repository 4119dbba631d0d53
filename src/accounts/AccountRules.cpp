/*
 * Implements the static text rules of the account form; each function returns a new string and
 * leaves its argument unchanged.
 */
#include "accounts/AccountRules.h"

namespace lumora {

bool AccountRules::isBlank(const QString &text)
{
    // " " counts as blank, but two spaces or a tab do not.
    return text.isEmpty() || text == QStringLiteral(" ");
}

QString AccountRules::removeScheme(const QString &text)
{
    static const QString http = QStringLiteral("http://");
    static const QString https = QStringLiteral("https://");
    QString out = text;
    if (out.startsWith(http))
        out.remove(http);
    else if (out.startsWith(https))
        out.remove(https);
    return out;
}

QString AccountRules::removeTrailingSlash(const QString &text)
{
    if (text.endsWith(QLatin1Char('/')))
        return text.left(text.size() - 1);
    return text;
}

QString AccountRules::normaliseAddress(const QString &text)
{
    return removeTrailingSlash(removeScheme(text));
}

QString AccountRules::normaliseForSaving(const QString &text)
{
    return removeScheme(removeTrailingSlash(text));
}

QString AccountRules::trimPassword(const QString &password)
{
    return password.trimmed();
}

QString AccountRules::serverText(bool ssl, const QString &address)
{
    return scheme(ssl) + normaliseForSaving(address);
}


bool AccountRules::isDemoGatewayAddress(const QString &address, const QString &marker)
{
    // An empty marker would make every account a demo account.
    return !marker.isEmpty() && address.startsWith(marker);
}

}
