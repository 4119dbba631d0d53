// The account, demo request, demo patients, first-run and getting-started panels.
#include "accounts/AccountManagementView.h"
#include "accounts/DemoPatientsView.h"
#include "accounts/FirstTimeView.h"
#include "accounts/GettingStarted.h"
#include "accounts/RequestDemoView.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "platform/Log.h"

namespace lumora {

namespace {
// The panels below all read or write records.
RecordStore *storeOf(LumoraViewController &vc)
{
    // Each factory calls this when it builds its panel, so the store is looked up at creation
    // time, not at registration; a null store is logged and the factory returns null instead of a
    // panel.
    RecordStore *store = vc.managedObjectContext();
    if (!store)
        LOG(QStringLiteral("No record store for the account panels"));
    return store;
}
}

// Registers one factory per panel id; each lambda holds vc by reference, so vc must outlive these
// registrations. The QVariant is the panel's argument: an account id for account management, a
// patient list for demo patients, and ignored by the other panels.
void registerAccountPanels(LumoraViewController &vc)
{
    using VC = LumoraViewController;
    vc.registerPanel(VC::AccountManagement, [&vc](const QVariant &accountId) -> QWidget * {
        RecordStore *store = storeOf(vc);
        if (!store)
            return nullptr;
        // The panel's signals go straight to vc's slots; the factory keeps no pointer to the panel
        // after returning it.
        auto *panel = new AccountManagementView(*store, vc, accountId.toString());
        QObject::connect(panel, &AccountManagementView::closeAccountManagement, &vc, &VC::closeAccountManagement);
        QObject::connect(panel, &AccountManagementView::cancelAccountManagement, &vc, &VC::onCancelAccountManagement);
        QObject::connect(panel, &AccountManagementView::showDemoPatients, &vc, &VC::showDemoPatients);
        return panel;
    });
    vc.registerPanel(VC::RequestDemo, [&vc](const QVariant &) -> QWidget * {
        RecordStore *store = storeOf(vc);
        if (!store)
            return nullptr;
        auto *panel = new RequestDemoView(*store, vc);
        QObject::connect(panel, &RequestDemoView::cancelRequest, &vc, &VC::onCancelRequest);
        QObject::connect(panel, &RequestDemoView::closeRequestDemo, &vc, &VC::closeRequestDemo);
        QObject::connect(panel, &RequestDemoView::clearSeriesViewTable, &vc, &VC::clearSeriesViewTable);
        return panel;
    });
    // The one factory that does not need the store, so this panel is still built when the store is
    // missing.
    vc.registerPanel(VC::DemoPatients, [&vc](const QVariant &patients) -> QWidget * {
        auto *panel = new DemoPatientsView(patients.toList());
        QObject::connect(panel, &DemoPatientsView::closeDemoPatients, &vc, &VC::onCloseDemoPatients);
        QObject::connect(panel, &DemoPatientsView::selectedPatient, &vc, &VC::onSelectedPatient);
        return panel;
    });
    // The first-run and getting-started panels emit the same three signals but reach different
    // slots: OK here closes getting-started, while OK on the getting-started panel goes to
    // onOkGettingStarted.
    vc.registerPanel(VC::FirstTime, [&vc](const QVariant &) -> QWidget * {
        RecordStore *store = storeOf(vc);
        if (!store)
            return nullptr;
        auto *panel = new FirstTimeView(*store);
        QObject::connect(panel, &FirstTimeView::okPressed, &vc, &VC::onCloseGettingStarted);
        QObject::connect(panel, &FirstTimeView::demoPressed, &vc, &VC::onForceRequestDemo);
        QObject::connect(panel, &FirstTimeView::accountPressed, &vc, &VC::onAddAccount);
        return panel;
    });
    vc.registerPanel(VC::GettingStarted, [&vc](const QVariant &) -> QWidget * {
        RecordStore *store = storeOf(vc);
        if (!store)
            return nullptr;
        // Unlike the first-run panel, this one is also given the controller.
        auto *panel = new GettingStarted(*store, vc);
        QObject::connect(panel, &GettingStarted::okPressed, &vc, &VC::onOkGettingStarted);
        QObject::connect(panel, &GettingStarted::demoPressed, &vc, &VC::onDemoGettingStarted);
        QObject::connect(panel, &GettingStarted::accountPressed, &vc, &VC::onAddAccountGettingStarted);
        return panel;
    });
}

}
