#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>

namespace lumora::test {

// The servers the tests and benchmarks start (Orthanc, PostgreSQL) write their log to a file:
// a pipe nobody reads would stop them once full.

// Waits up to a minute until the log file holds `line`. False when the process ended first or
// the minute passed; `output` gets what the log held.
bool waitForLogLine(QProcess &process, const QString &logFile, const QByteArray &line, QByteArray *output);

// Asks the process to end (SIGTERM) and waits; kills it when it does not end in 30 s.
void endProcess(std::unique_ptr<QProcess> &process);

}
