#pragma once
#include <QString>
#include <functional>

namespace lumora {

// Where low layers send a plain one-button alert ("Error: Unable to load DICOM file: ...")
// or a question with two answers and a text to look at (a crash report to send). The
// application installs message boxes; tests install recorders. Without a sink an alert is
// only logged and a question stays unanswered. An alert raised on another thread reaches the
// handler on the application's thread, from its event loop.
class AlertSink {
public:
    using Handler = std::function<void(const QString &title, const QString &message, const QString &button)>;

    struct Question {
        QString title;
        QString message;
        QString details;   // shown with the question, in full
        QString yes;
        QString no;
    };
    using Answer = std::function<void(bool yes)>;
    using QuestionHandler = std::function<void(const Question &question, Answer answer)>;

    static void install(Handler handler, QuestionHandler questions = {});
    static void show(const QString &title, const QString &message, const QString &button);
    // The answer comes later, once, on the application's thread; asked from there only.
    static bool ask(const Question &question, Answer answer);
};

}
