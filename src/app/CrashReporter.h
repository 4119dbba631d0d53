#pragma once
#include "app/CrashReports.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace lumora {

class Transfer;

// Told while a report is on its way (the application object shows the network activity).
class CrashReporterDelegate {
public:
    virtual ~CrashReporterDelegate() = default;
    virtual void connectionOpened() = 0;
    virtual void connectionClosed() = 0;
};

// Crash reports (docs/crash.md): start() installs the handlers that write a report when this
// run crashes, collects the reports of earlier runs and offers the oldest, one at a time, with
// an alert showing exactly the text that would be sent. "Send" posts it to the submission
// address; a report sent or declined is deleted, one that could not be sent stays for the
// next start.
class CrashReporter : public QObject {
    Q_OBJECT
public:
    CrashReporter(QString submissionAddress, CrashReporterDelegate *delegate);
    ~CrashReporter() override;

    void start();
    static QString reportsDir();
    // LUMORA_CRASH_URL when set (tests, scripts/run), else the LUMORA_CRASH_SUBMIT_URL setting.
    static QString submissionAddress();
    QString address() const { return m_address; }
    // https, or http to 127.0.0.1 only.
    static bool acceptable(const QUrl &url);

    // The reports still waiting, oldest first; the first is the one offered.
    const QList<CrashReport> &pending() const { return m_pending; }
    // The answers of the alert for the report on offer.
    void send();
    void dontSend();

signals:
    // A send ended: true when the server took the report.
    void sendFinished(bool delivered);

private:
    void offerNext();
    void finishSend(bool delivered);

    QString m_address;
    CrashReporterDelegate *m_delegate;
    QList<CrashReport> m_pending;
    std::unique_ptr<Transfer> m_transfer;
    bool m_offered = false;
};

}
