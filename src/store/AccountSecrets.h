#pragma once
#include "store/Keychain.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace lumora {

// Where account passwords rest. With a desktop secret store running, the password goes to
// the keychain and the store keeps only a reference to its entry ("keychain:<key>");
// otherwise (CI, Xvfb, no keyring, or LUMORA_KEYCHAIN=off) the store keeps it sealed in
// PasswordBox under its owner-only key file. The choice is made once per process and
// logged once, without secrets. Sealed forms of either kind open with either choice, so
// a store moved between machines keeps its boxed passwords.
//
// Keychain reads are synchronous (bounded by the keychain's timeout) and cached for the
// life of the process, so a fetch asking for credentials does not wait on the keyring twice.
class AccountSecrets {
public:
    // The sealed form of `plain` for the store. `previous` is the form it replaces: its
    // keychain entry, if any, is removed. Empty when nothing could keep the password.
    static QByteArray seal(const QString &plain, const QByteArray &previous = {});
    // Nothing when the form does not open (damaged box, other key, keychain entry gone).
    static std::optional<QString> open(const QByteArray &sealed);
    // Removes the keychain entry a sealed form refers to (nothing for a box).
    static void forget(const QByteArray &sealed);
    static bool isKeychainReference(const QByteArray &sealed);

    // The keychain to use instead of the desktop's (tests); null restores the desktop's.
    // Either way the choice is made again at the next use.
    static void setKeychain(std::shared_ptr<Keychain> keychain);
};

}
