#pragma once
#include <QString>

namespace lumora {

// The least crash reporting start-up needs: a fatal signal leaves a report file in the
// library folder's "CrashReports"; the next start logs that reports are waiting.
// Nothing is sent anywhere.
class CrashReporter {
public:
    explicit CrashReporter(QString submissionAddress);
    void start();
    static QString reportsDir();
    QString submissionAddress() const { return m_address; }

private:
    QString m_address;
};

}
