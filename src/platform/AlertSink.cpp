#include "platform/AlertSink.h"

#include "platform/Log.h"

#include <QMutex>

namespace lumora {

namespace {
QMutex mutex;
AlertSink::Handler handler;
}

void AlertSink::install(Handler h)
{
    QMutexLocker lock(&mutex);
    handler = std::move(h);
}

void AlertSink::show(const QString &title, const QString &message, const QString &button)
{
    Handler h;
    {
        QMutexLocker lock(&mutex);
        h = handler;
    }
    if (h)
        h(title, message, button);
    else
        LOG(QStringLiteral("Alert: %1 %2"), title, message);
}

}
