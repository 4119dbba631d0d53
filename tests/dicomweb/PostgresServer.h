#pragma once
#include <QProcess>
#include <QString>
#include <memory>

namespace lumora::test {

// A PostgreSQL server of its own, for the archive benchmark: a new cluster in a temporary
// folder, 127.0.0.1 and a free port, password authentication with a random password.
// initdb and postgres refuse to run as root: run by root they run as the "postgres" user
// the Debian package makes. Stopped and its folder removed when it goes.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Makes the cluster and waits until the server accepts connections. False with `error` set.
    bool start(QString *error);
    void stop();

    int port() const { return m_port; }
    QString user() const { return QStringLiteral("postgres"); }
    QString password() const { return m_password; }
    QString database() const { return QStringLiteral("postgres"); }

    // The folder of initdb and postgres the packages installed; empty when missing.
    static QString binaries();

private:
    bool run(const QString &program, const QStringList &arguments, QProcess *process);

    QString m_folder;
    QString m_password;
    int m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

}
