#pragma once

namespace lumora::alert {

// The numbered alerts the main controller shows; each has its picture and buttons in
// VantiroAlertView, and the Yes/No buttons carry the code as their tag.
enum Code : int {
    NoInternet = 100,
    FailedToConnect = 101,
    NoRecordsFound = 102,
    SeriesDownloading = 103,
    FreeingUpSpace = 104,
    NoFreeSpace = 105,
    ResumeDownloads = 106,
    DeleteAccount = 107,
    DeleteAllData = 108,
    AuthenticationFailed = 109,
    DemoError = 110,
    DemoRequestComplete = 111,
    SingleDemo = 112,
    InstallSamples = 113,
    InvalidResponse = 114,
    DemoAuthenticationFailed = 115,
};

}
