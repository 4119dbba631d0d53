#pragma once
#include <QString>
#include <optional>

namespace lumora {

// A store of secrets outside our files (the desktop's keyring), addressed by key. Calls are
// synchronous and bounded in time; a failure is reported, never waited out.
class Keychain {
public:
    virtual ~Keychain() = default;
    // Whether the store answers now. Cheap to call again (implementations probe once).
    virtual bool isAvailable() = 0;
    virtual bool write(const QString &key, const QString &secret) = 0;
    // Nothing when the entry is missing or the store does not answer.
    virtual std::optional<QString> read(const QString &key) = 0;
    virtual bool remove(const QString &key) = 0;
};

// The desktop's Secret Service through QtKeychain, service name "Lumora". Available only
// when a Secret Service is running on the session bus: the probe asks the bus once, with a
// short timeout, and a process without a session bus (CI, Xvfb) gets an answer at once.
class DesktopKeychain : public Keychain {
public:
    static constexpr int ProbeTimeoutMs = 1500;
    static constexpr int JobTimeoutMs = 5000;

    bool isAvailable() override;
    bool write(const QString &key, const QString &secret) override;
    std::optional<QString> read(const QString &key) override;
    bool remove(const QString &key) override;

private:
    std::optional<bool> m_available;
};

}
