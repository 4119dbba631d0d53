#pragma once
#include <QString>

namespace lumora {

// Rules of the account form that need no widget: blank fields, address normalisation,
// the stored server text and the credentials-check address.
class AccountRules {
public:
    // Empty, or exactly one space; any other white space counts as content.
    static bool isBlank(const QString &text);

    // A leading "http://" removes every "http://" in the text; otherwise a leading
    // "https://" removes every "https://".
    static QString removeScheme(const QString &text);
    // Removes one trailing "/" (a second one before it stays).
    static QString removeTrailingSlash(const QString &text);
    // What the form checks (validation, reachability): the scheme step, then the slash step.
    static QString normaliseAddress(const QString &text);
    // What URL building and saving use: the slash step, then the scheme step. The two orders
    // differ only for odd texts such as "http://a/http://".
    static QString normaliseForSaving(const QString &text);

    // Leading and trailing white space and line breaks removed.
    static QString trimPassword(const QString &password);

    static QString scheme(bool ssl) { return ssl ? QStringLiteral("https://") : QStringLiteral("http://"); }
    // The account's `server`: the switch's scheme and the address normalised for saving.
    static QString serverText(bool ssl, const QString &address);

    // Whether a normalised address points at the demo gateway (begins with the marker).
    static bool isDemoGatewayAddress(const QString &address, const QString &marker);
};

}
