// lumora-recordserver: serves a folder of DICOM studies, a DICOMweb or a DIMSE archive, as a hospital
// record server.
#include "RecordServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace lumora::recordserver;

namespace {

// Flushes after every line so each status line, such as "Listening on …", reaches a pipe or log
// file at once rather than waiting in the stdio buffer.
void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Prefixes the program name and returns 1, so callers can write `return fail(...)` and hand that
// straight back as main's exit status.
int fail(const QString &message)
{
    std::fprintf(stderr, "lumora-recordserver: %s\n", message.toLocal8Bit().constData());
    return 1;
}

}

int main(int argc, char **argv)
{
    // Signals are taken by sigwait below, not by whichever server thread they hit.
    sigset_t stopSignals;
    // The mask is set before QCoreApplication or the server start any thread, so every later
    // thread inherits SIGINT and SIGTERM as blocked. If a thread were made first, it could take
    // the signal's default action and end the process without server.stop().
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumora-recordserver"));
    // The options below are only declared here; addOptions registers them and process() parses
    // argv, printing help or exiting on errors by itself.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves a folder of DICOM studies, reports and documents, or a DICOMweb or DIMSE archive, to Lumora."));
    parser.addHelpOption();
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Folder to serve."), QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port (port 0 picks a free one)."),
                                    QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8042"));
    const QCommandLineOption users(QStringLiteral("users"), QStringLiteral("Users file, \"user:password\" lines."), QStringLiteral("FILE"));
    const QCommandLineOption mailbox(QStringLiteral("mailbox"), QStringLiteral("Folder for demo account mails (default ./mailbox)."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption endpoints(QStringLiteral("endpoints"),
                                       QStringLiteral("Endpoint table (default: the application's ServerEndpoints.plist)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate: serve https."), QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."), QStringLiteral("FILE"));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Inject a fault, e.g. RetrieveImage:drop=1000 or *:delay=500 (repeatable)."),
                                   QStringLiteral("RULE"));
    const QCommandLineOption dicomweb(QStringLiteral("dicomweb"), QStringLiteral("DICOMweb root of an archive to serve instead of a folder."),
                           QStringLiteral("URL"));
    const QCommandLineOption dicomwebAuth(QStringLiteral("dicomweb-auth"),
                               QStringLiteral("basic:USER:PASSWORD-FILE signs in to the archive as USER; without it the "
                                              "clinician's own credentials are passed on."),
                               QStringLiteral("AUTH"));
    const QCommandLineOption dicomwebCa(QStringLiteral("dicomweb-ca"), QStringLiteral("PEM certificate authority of an https archive."),
                             QStringLiteral("FILE"));
    const QCommandLineOption wadoUri(QStringLiteral("wado-uri"), QStringLiteral("The archive's WADO-URI address (default: \"wado\" beside the DICOMweb root)."),
                          QStringLiteral("URL"));
    const QCommandLineOption dimse(QStringLiteral("dimse"), QStringLiteral("DICOM archive (C-FIND, C-GET) to serve instead of a folder."),
                                   QStringLiteral("AET@HOST:PORT"));
    const QCommandLineOption callingAet(QStringLiteral("calling-aet"), QStringLiteral("The gateway's own AE title towards the archive (default LUMORA)."),
                                        QStringLiteral("AET"), QStringLiteral("LUMORA"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Request threads; more than the connections clients keep open (default 16)."),
                                     QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption crashToken(QStringLiteral("crash-token"),
                                        QStringLiteral("File whose first line is the credential crash reports must carry "
                                                       "(without it, crash reports are refused)."),
                                        QStringLiteral("FILE"));
    parser.addOptions({crashToken, root, listen, users, mailbox, endpoints, cert, key, fault, dicomweb, dicomwebAuth, dicomwebCa, wadoUri, dimse, callingAet, threads});
    parser.process(app);

    // Exactly one of the three sources must be given: the folder, the DICOMweb root or the DIMSE
    // archive. Zero and two or more are rejected with different messages.
    const int sources = int(parser.isSet(root)) + int(parser.isSet(dicomweb)) + int(parser.isSet(dimse));
    if (sources == 0)
        return fail(QStringLiteral("--root DIR is required (or --dicomweb URL, or --dimse AET@HOST:PORT)"));
    if (sources > 1)
        return fail(QStringLiteral("--root, --dicomweb and --dimse exclude each other"));
    // The certificate and the key are both given or both left out; either one alone fails. With
    // both, the server is told to serve https.
    if (parser.isSet(cert) != parser.isSet(key))
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    const QString address = parser.value(listen);
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? address.mid(colon + 1).toInt(&portOk) : 0;
    // Port 0 passes this check on purpose; per the option's help it picks a free port, and baseUrl
    // then reports the one actually used.
    if (colon <= 0 || !portOk || port < 0 || port > 65535)
        return fail(QStringLiteral("--listen expects HOST:PORT, not \"%1\"").arg(address));

    bool threadsOk = false;
    const int threadCount = parser.value(threads).toInt(&threadsOk);
    // Text that is not a number ("abc") makes toInt fail, and 0 or 2000 fall outside 1..1024; both
    // give the same message.
    if (!threadsOk || threadCount < 1 || threadCount > 1024)
        return fail(QStringLiteral("--threads expects a number from 1 to 1024"));

    // Options left unset on the command line come through as empty strings, except listen,
    // calling-aet and threads, which carry their defaults.
    ServerOptions options;
    options.threads = threadCount;
    options.root = parser.value(root);
    options.usersFile = parser.value(users);
    options.crashTokenFile = parser.value(crashToken);
    options.mailbox = parser.value(mailbox);
    options.endpointsFile = parser.value(endpoints);
    options.certFile = parser.value(cert);
    options.keyFile = parser.value(key);
    options.dicomweb = parser.value(dicomweb);
    options.dicomwebAuth = parser.value(dicomwebAuth);
    options.dicomwebCa = parser.value(dicomwebCa);
    options.wadoUri = parser.value(wadoUri);
    options.dimse = parser.value(dimse);
    options.callingAet = parser.value(callingAet);
    RecordServer server(options);
    // Fault rules are installed after the server is built but before load and start, so the first
    // request already meets them. "*" applies the rule to every endpoint; any other key names a
    // single endpoint.
    for (const QString &rule : parser.values(fault)) {
        QString endpoint, error;
        Fault f;
        if (!parseFaultRule(rule, &endpoint, &f, &error))
            return fail(error);
        if (endpoint == QLatin1String("*"))
            server.setFaultForAll(f);
        else
            server.setFault(*endpointFromKey(endpoint), f);
    }

    // The timer covers only load(), so the reported milliseconds are the indexing time of the
    // source, not the time spent parsing options.
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!server.load(&error))
        return fail(error);
    print(QStringLiteral("Serving %1 (indexed in %2 ms)").arg(server.sourceSummary()).arg(timer.elapsed()));
    // address.left(colon) is the host part worked out above; the port is the number already
    // checked.
    if (!server.start(address.left(colon), port, &error))
        return fail(error);
    print(QStringLiteral("Listening on %1").arg(server.baseUrl()));

    int received = 0;
    // The main thread never runs a Qt event loop. It sleeps here until SIGINT or SIGTERM arrives
    // and then stops the server, which is why exit status 0 follows any such signal.
    sigwait(&stopSignals, &received);
    print(QStringLiteral("Stopping"));
    server.stop();
    return 0;
}
