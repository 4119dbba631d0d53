/*
 * Polls a server process's log file for an expected line, and stops a process by escalating from
 * terminate to kill before freeing the QProcess.
 */
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QFile>

namespace lumora::test {

bool waitForLogLine(QProcess &process, const QString &logFile, const QByteArray &line, QByteArray *output)
{
    QElapsedTimer timer;
    timer.start();
    QFile log(logFile);
    while (timer.elapsed() < 60000) {
        // The file is opened once and kept open, so each readAll appends only what was written
        // since the previous read; waitForFinished(100) below also paces the loop at about 100 ms.
        if (log.isOpen() || log.open(QIODevice::ReadOnly))
            *output += log.readAll();
        if (output->contains(line))
            return true;
        // Ends early when the server gives up (its port taken).
        if (process.state() == QProcess::NotRunning || process.waitForFinished(100))
            break;
    }
    if (log.isOpen() || log.open(QIODevice::ReadOnly))
        *output += log.readAll();
    return false;
}

void endProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(30000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    process.reset();
}

}
