/*
 * Runs a throw-away PostgreSQL server for tests. start() finds the newest installed binaries,
 * makes a private temporary folder holding a password file, runs initdb there, then runs postgres
 * on a free localhost port and waits for its ready line in the log. When the test runs as root,
 * each child runs as the postgres account, and the folder and password file are handed to that
 * account first. The destructor stops the server and deletes the folder, database included.
 */
#include "PostgresServer.h"
#include "ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace lumora::test {

namespace {

// Whether children drop privileges and to which ids; the default keeps the caller's user.
struct Account {
    bool drop = false;   // run as root: the child becomes the postgres user
    uid_t uid = 0;
    gid_t gid = 0;
};

// Only a root caller with an existing postgres account gets drop set; anyone else runs the
// children as themselves.
Account account()
{
    Account a;
    if (getuid() != 0)
        return a;
    if (const passwd *p = getpwnam("postgres")) {
        a.drop = true;
        a.uid = p->pw_uid;
        a.gid = p->pw_gid;
    }
    return a;
}

}

PostgresServer::PostgresServer()
    : m_password(QString::number(QRandomGenerator::system()->generate64(), 36))
{
}

PostgresServer::~PostgresServer()
{
    stop();
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

QString PostgresServer::binaries()
{
    // The newest version the packages installed.
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The Name sort is textual, so "16" comes before "9"; comparing toInt() values orders them
    // numerically (a non-numeric name counts as 0), and walking from the end tries the highest
    // version first, moving on when one lacks initdb or postgres.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/postgres")))
            return bin;
    }
    return {};
}

bool PostgresServer::run(const QString &program, const QStringList &arguments, QProcess *process)
{
    const Account who = account();
    // The modifier runs in the child after fork and before exec; groups and gid are set before uid
    // because after setuid a non-root process can no longer change them, and any failure exits
    // with 126 before the program is executed.
    process->setChildProcessModifier([who] {
        if (who.drop && (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0))
            _exit(126);
    });
    process->setWorkingDirectory(m_folder);
    process->start(program, arguments);
    // True once the process has started, not finished; callers wait for its end or a log line
    // themselves.
    return process->waitForStarted(10000);
}

bool PostgresServer::start(QString *error)
{
    const QString bin = binaries();
    if (bin.isEmpty()) {
        *error = QStringLiteral("PostgreSQL is not installed (scripts/install-deps installs it)");
        return false;
    }
    // mkdtemp replaces XXXXXX in place and creates the folder with mode 0700, which is why the
    // path is a writable byte array.
    QByteArray folder = QDir::tempPath().toLocal8Bit() + "/lumora-postgres-XXXXXX";
    if (!mkdtemp(folder.data())) {
        *error = QStringLiteral("cannot make a folder for PostgreSQL");
        return false;
    }
    m_folder = QString::fromLocal8Bit(folder);
    const QString passwordFile = m_folder + QStringLiteral("/password");
    QFile pw(passwordFile);
    if (!pw.open(QIODevice::WriteOnly) || pw.write(m_password.toUtf8() + '\n') < 0) {
        *error = QStringLiteral("cannot write %1").arg(passwordFile);
        return false;
    }
    pw.close();
    const Account who = account();
    // As root, postgres must own the folder and the password file so that initdb, running as that
    // account, can read the password and write the cluster.
    if (who.drop && (chown(folder.constData(), who.uid, who.gid) != 0 || chown(passwordFile.toLocal8Bit().constData(), who.uid, who.gid) != 0)) {
        *error = QStringLiteral("cannot give %1 to the postgres user").arg(m_folder);
        return false;
    }

    QProcess initdb;
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    // The cluster gets user() as its superuser with the password from the file and scram-sha-256
    // for every connection; --no-sync skips flushing to disk.
    if (!run(bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_folder + QStringLiteral("/data"), QStringLiteral("-U"), user(), QStringLiteral("--auth=scram-sha-256"),
              QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
             &initdb)
        || !initdb.waitForFinished(120000) || initdb.exitCode() != 0) {
        *error = QStringLiteral("initdb failed: %1").arg(QString::fromLocal8Bit(initdb.readAll().right(2000)));
        return false;
    }

    // The port comes from binding port 0 and closing the probe; postgres receives it through -p.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    m_port = probe.serverPort();
    probe.close();
    const QString logFile = m_folder + QStringLiteral("/postgres.log");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(logFile);
    if (!run(bin + QStringLiteral("/postgres"),
             {QStringLiteral("-D"), m_folder + QStringLiteral("/data"), QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-k"),
              m_folder, QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
              QStringLiteral("max_connections=300")},
             m_process.get())) {
        *error = QStringLiteral("postgres did not start");
        return false;
    }
    QByteArray output;
    if (waitForLogLine(*m_process, logFile, "database system is ready to accept connections", &output))
        return true;
    *error = QStringLiteral("postgres did not start on port %1: %2").arg(m_port).arg(QString::fromLocal8Bit(output.right(2000)));
    // The folder and its files stay until the destructor removes them.
    stop();
    return false;
}

// SIGTERM: postgres waits for its clients (the archives, stopped first) to leave, then stops.
void PostgresServer::stop() { endProcess(m_process); }

}
