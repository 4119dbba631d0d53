/*
 * Builds page addresses from deployment settings and opens them in the desktop browser, unless a
 * test has replaced the opener. Override swaps a single process-wide function and restores the one
 * it displaced when destroyed, so overrides nest in stack order.
 */
#include "accounts/WebLinks.h"

#include "platform/Deployment.h"
#include "platform/Log.h"

#include <QDesktopServices>

namespace lumora {

namespace {
// A function-local static shared by open and Override; while it is empty, pages go to the desktop
// service.
std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> f;
    return f;
}

QString site(const char *key)
{
    QString s = Deployment::value(key);
    // Trailing slashes are dropped so that an appended path gets exactly one: a setting "site/"
    // gives "site/contact.html".
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}
}

QUrl WebLinks::makerSite() { return QUrl(site("LUMORA_MAKER_SITE")); }
QUrl WebLinks::productSite() { return QUrl(site("LUMORA_PRODUCT_SITE")); }
QUrl WebLinks::contactPage() { return QUrl(site("LUMORA_PRODUCT_SITE") + QStringLiteral("/contact.html")); }
QUrl WebLinks::supportPage() { return QUrl(site("LUMORA_PRODUCT_SITE") + QStringLiteral("/support.html")); }

bool WebLinks::open(const QUrl &url)
{
    // A set opener's result is returned as it is, and nothing is logged.
    if (opener())
        return opener()(url);
    if (!QDesktopServices::openUrl(url)) {
        LOG(QStringLiteral("Unable to open %1"), url.toString());
        return false;
    }
    return true;
}

WebLinks::Override::Override(std::function<bool(const QUrl &)> f) : m_previous(opener()) { opener() = std::move(f); }
WebLinks::Override::~Override() { opener() = std::move(m_previous); }

}
