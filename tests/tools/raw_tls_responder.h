// A TLS server with the doubles' test certificate that answers a request
// with scripted raw bytes, written in chunks a few milliseconds apart, and
// then closes or stays silent. For readers of answer heads, which need
// answers no well-behaved server sends.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslServer>

class RawTlsResponder {
public:
    RawTlsResponder(QHostAddress address, QList<QByteArray> chunks, bool closeAfter = false);

    quint16 port() const { return server_.serverPort(); }
    const QList<QByteArray>& requests() const { return requests_; }
    bool sentAll() const { return sentAll_; }

private:
    void onBytes(QTcpSocket* socket);
    void sendFrom(QTcpSocket* socket, int index);

    QSslServer server_;
    QList<QByteArray> chunks_;
    bool closeAfter_;
    QByteArray pending_;
    QList<QByteArray> requests_;
    bool sentAll_ = false;
};
