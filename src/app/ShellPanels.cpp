// The about and support panels.
#include "accounts/AboutApp.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"

namespace lumora {

void registerShellPanels(LumoraViewController &vc)
{
    // The About panel ignores its argument; its close request goes back to the main controller.
    vc.registerPanel(LumoraViewController::About, [&vc](const QVariant &) {
        auto *about = new AboutApp;
        QObject::connect(about, &AboutApp::closeRequested, &vc, &LumoraViewController::onCloseAbout);
        return about;
    });
    // The Support panel works the same way: it takes no argument and hands its close request to
    // the main controller.
    vc.registerPanel(LumoraViewController::Support, [&vc](const QVariant &) {
        auto *support = new SupportView;
        QObject::connect(support, &SupportView::closeRequested, &vc, &LumoraViewController::onCloseContactSupport);
        return support;
    });
}

}
