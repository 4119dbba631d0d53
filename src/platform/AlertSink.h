#pragma once
#include <QString>
#include <functional>

namespace lumora {

// Where low layers send a plain one-button alert ("Error: Unable to load DICOM file: ...").
// The application installs a message box; tests install a recorder. Without a sink the
// alert is only logged. An alert raised on another thread reaches the handler on the
// application's thread, from its event loop.
class AlertSink {
public:
    using Handler = std::function<void(const QString &title, const QString &message, const QString &button)>;
    static void install(Handler handler);
    static void show(const QString &title, const QString &message, const QString &button);
};

}
