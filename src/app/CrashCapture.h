#pragma once
#include <QString>
#include <QStringList>

namespace lumora::crashcapture {

// The first line and the last line of every report file: a file without its last line was
// cut short and is never sent.
inline constexpr char kFirstLine[] = "Lumora crash report 1";
inline constexpr char kEndLine[] = "end of report";
// Paths under these folders appear in a report by their last component only.
inline constexpr char kHidden[] = "[hidden]/";

// Installs the handlers of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, on an
// alternate stack), of std::terminate and of qFatal. Each writes one report into `folder`
// (which must exist) with async-signal-safe calls only, and then lets the process end as it
// would have (default action re-raised, so core dumps still work). Everything the handlers
// need is prepared here: the report's path, the build id and version, the folders whose paths
// stay out of a report (the user's home, LUMORA_HOME, the documents folder).
void install(const QString &folder);

// The folders whose paths never appear in a report: the user's home, LUMORA_HOME and the
// documents folder (at most three).
QStringList hiddenFolders();

}
