#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace lumora {

// Seals account passwords with libsodium's secretbox under a random key kept in
// "store.key" (mode 0600) in the library folder. Sealed form: nonce followed by the box.
class PasswordBox {
public:
    static QByteArray seal(const QString &plain);
    // Nothing when the sealed bytes are damaged or were sealed under another key.
    static std::optional<QString> open(const QByteArray &sealed);
    static QString keyPath();
};

}
