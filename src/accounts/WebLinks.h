#pragma once
#include <QUrl>
#include <functional>

namespace lumora {

// The web pages the about, support and alert panels open in the desktop browser. The two
// site addresses are deployment settings (LUMORA_PRODUCT_SITE, LUMORA_MAKER_SITE).
class WebLinks {
public:
    static QUrl makerSite();
    static QUrl productSite();
    static QUrl contactPage();   // product site + "/contact.html"
    static QUrl supportPage();   // product site + "/support.html"

    // Opens the page in the browser; the program fetches nothing itself.
    static bool open(const QUrl &url);

    // Tests: while it lives, pages go to `opener` instead of the browser.
    class Override {
    public:
        explicit Override(std::function<bool(const QUrl &)> opener);
        ~Override();
        Override(const Override &) = delete;
        Override &operator=(const Override &) = delete;

    private:
        std::function<bool(const QUrl &)> m_previous;
    };
};

}
