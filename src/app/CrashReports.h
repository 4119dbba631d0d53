#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lumora {

// One report file written by CrashCapture, read back at the next start.
struct CrashReport {
    struct Frame {
        quint64 address = 0;
        bool exact = false;     // the faulting instruction itself, not a return address
    };
    struct Module {
        quint64 start = 0, end = 0, offset = 0;
        QString path;           // "[hidden]/name" for a module under a hidden folder
    };
    QString file;               // where it lies
    QString version, buildId, program, reason, code, address;
    QList<Frame> frames;
    QList<Module> modules;
    QStringList actions;

    // Nothing when the text is not a whole report (no first or last line, a section missing).
    static std::optional<CrashReport> parse(const QByteArray &text);

    // One line per frame: "#n 0xADDRESS function (file:line) in module", as far as the
    // module's symbols and debug information tell.
    QStringList symbolised() const;
    // What is offered and sent: the report's lines with the frames symbolised.
    QString text() const;
};

// The reports of earlier runs in a folder. Damaged or cut-short files are removed; of the
// whole ones the newest `keep` stay (oldest removed), oldest first.
QList<CrashReport> collectCrashReports(const QString &folder, int keep = 10);

}
