#pragma once
#include <QString>

namespace lumora::test {

// The LUMORA_HOME of this test process: a fresh temporary folder, removed at exit.
// (CTest runs every test case in a process of its own.)
QString home();

// Writes `bytes` to `path` relative to home(), creating folders; returns the full path.
QString writeFile(const QString &relativePath, const QByteArray &bytes);

}
