#pragma once
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>

namespace lumora {

// Calls slot `method` on `target` when it has one of that name ("if the panel supports
// refreshAccounts"). Returns whether the call was made. Arguments go through Q_ARG.
template <typename... Args>
bool invokeIfSupported(QObject *target, const char *method, Args... args)
{
    if (!target)
        return false;
    const QMetaObject *mo = target->metaObject();
    for (int i = 0; i < mo->methodCount(); ++i) {
        if (mo->method(i).name() == method && mo->method(i).parameterCount() == int(sizeof...(Args)))
            return QMetaObject::invokeMethod(target, method, Qt::DirectConnection, args...);
    }
    return false;
}

}
