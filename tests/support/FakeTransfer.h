#pragma once
#include "platform/Transfer.h"

#include <QList>
#include <functional>
#include <optional>

namespace lumora {

// While installed, every Transfer of the process answers from the handler instead of the
// network, with the same events in the same order, from the event loop. Prefer a loopback
// server for wire tests; this serves tests of the objects that fetch.
class FakeTransfer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        std::optional<TransferError> error;  // a transport failure instead of an answer
        // When set, the server asks for credentials: the provider's credential must equal it,
        // else the request for credentials is cancelled (-1012); no credential fails as
        // unauthenticated.
        std::optional<Credential> requiredCredential;
    };
    using Handler = std::function<Answer(const Transfer::Request &request)>;

    static void install(Handler handler);
    static void uninstall();
    static bool isInstalled();
    // Every request served while installed, in order (one dropped before the event loop
    // turned never reaches the server).
    static QList<Transfer::Request> requests();
};

}
