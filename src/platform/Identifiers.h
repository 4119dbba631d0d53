#pragma once
#include <QString>

namespace lumora {

// Identifiers with a fixed meaning across modules: the record sources every install has,
// the marker of an account still to be created, and the codes of the main controller's
// views. Each has this one name; code compares against it, never against a copy.
namespace ids {

// The account id (and name) of the records kept on this device.
inline const QString LocalStorage = QStringLiteral("Local Storage");
// The source row and stored choice that searches every source.
inline const QString AllRecordSources = QStringLiteral("All Record Sources");
// The account id of the single demo account.
inline const QString DemoAccount = QStringLiteral("Demo Account");
// The name the demo account is saved with.
inline const QString DemoAccountName = QStringLiteral("VDX Vantiro Demo Account");
// The account id the account panel is opened with to add a new account.
inline const QString NewAccount = QStringLiteral("NEW-new-NEW");

}

// Codes of the main controller's `current_view`; a panel is registered under one.
namespace view {
enum Code {
    Home = 0, Stack = 1, Grid = 2, RadiologyReport = 3, DicomHeader = 4, About = 5, DownloadManager = 6,
    AccountManagement = 7, StorageManagement = 8, Splash = 9, RequestDemo = 10, FirstTime = 11, Support = 12,
    GettingStarted = 13, DemoPatients = 14, Filters = 15,
    // Reformats (MPR) of the stack viewer's series, over the stack viewer.
    Mpr = 16,
    // Two series side by side, over the stack viewer.
    Compare = 17
};
}

}
