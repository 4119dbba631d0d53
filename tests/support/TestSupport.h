#pragma once
#include <QString>

namespace lumora::test {

// The LUMORA_HOME of this test process: a fresh temporary folder, removed at exit.
// (CTest runs every test case in a process of its own.)
QString home();
// The full path of `relativePath` under home().
QString inHome(const QString &relativePath);

// Writes `bytes` to `path` relative to home(), creating folders; returns the full path.
QString writeFile(const QString &relativePath, const QByteArray &bytes);

// Runs the event loop until every event posted before the call has been handled (a marker
// posted behind them comes through), so a test can see that nothing more was on its way.
bool settle(int timeoutMs = 5000);

}
