#pragma once
#include "platform/AlertPresenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <functional>
#include <ostream>

namespace lumora::test {

// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
inline bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Records the alerts raised; one at a time, as the main controller shows them.
class AlertRecorder : public AlertPresenter {
public:
    void showAlert(int code) override
    {
        requested << code;
        if (!m_shown)
            m_shown = code;
    }
    void closeAlert() override { m_shown = 0; }
    bool alertShown() const override { return m_shown != 0; }
    int shown() const { return m_shown; }
    QList<int> requested;

private:
    int m_shown = 0;
};

}

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
