/*
 * Holds the installed alert and question handlers behind one mutex. Each call copies its handler
 * under the lock and calls the copy after releasing it, so a handler may itself call install() or
 * show() without blocking on the mutex.
 */
#include "platform/AlertSink.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace lumora {

namespace {
QMutex handlerMutex;
AlertSink::Handler handler;
AlertSink::QuestionHandler questionHandler;
}

void AlertSink::install(Handler h, QuestionHandler questions)
{
    QMutexLocker lock(&handlerMutex);
    handler = std::move(h);
    questionHandler = std::move(questions);
}

bool AlertSink::ask(const Question &question, Answer answer)
{
    QuestionHandler h;
    {
        QMutexLocker lock(&handlerMutex);
        h = questionHandler;
    }
    if (!h) {
        LOG(QStringLiteral("Question not asked (no alert sink): %1"), question.title);
        // The answer callback is dropped without being called.
        return false;
    }
    h(question, std::move(answer));
    return true;
}

void AlertSink::show(const QString &title, const QString &message, const QString &button)
{
    Handler h;
    {
        QMutexLocker lock(&handlerMutex);
        h = handler;
    }
    if (!h) {
        LOG(QStringLiteral("Alert: %1 %2"), title, message);
        return;
    }
    // Slices are rendered on worker threads too (thumbnails): the sink shows widgets, so
    // it always runs on the application's thread.
    QCoreApplication *app = QCoreApplication::instance();
    // Posted to the application object, which lives on its thread; the lambda carries copies of
    // the strings. With no application object the handler runs on the calling thread.
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, [h, title, message, button] { h(title, message, button); }, Qt::QueuedConnection);
    else
        h(title, message, button);
}

}
