#pragma once
#include "platform/Transfer.h"

#include <QObject>

namespace lumora {

// A GET of one server resource (report, document) that hands over content only when the
// server answered with a status in 200-299; any other answer is a failure like a broken
// connection, so an error page is never taken for the resource.
class ContentFetch : public QObject {
    Q_OBJECT
public:
    explicit ContentFetch(QObject *parent = nullptr);

    // Starts the fetch, dropping a running one. An address that does not parse fails from
    // the event loop ("loadURL - CONNECTION NIL" is logged).
    void loadURL(const QString &url, Transfer::CredentialProvider credentials);
    bool isRunning() const;
    void cancel();

signals:
    void fetched(const QByteArray &bytes);
    void failed(const lumora::TransferError &error);

private:
    Transfer *m_connection;
};

}
