// Stand-in node servers on 127.0.0.1 for probes over real sockets: a TLS
// server with a certificate nobody trusts, a silent one and one that hangs
// up at once; and a port where nothing listens.
#pragma once

#include "doh_test_certs.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// What a listener does with a connection it accepts.
enum class Listener { tls, silent, closing };

// Listens on 127.0.0.1 and records where connections come from.
class NodeListener {
public:
    explicit NodeListener(Listener kind) : kind_(kind)
    {
        if (kind == Listener::tls) {
            // A certificate for another name, from a CA nobody trusts.
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(QSslCertificate(QByteArray(kDohLeafPem)));
            config.setPrivateKey(QSslKey(QByteArray(kDohLeafKeyPem), QSsl::Ec));
            tls_.setSslConfiguration(config);
        }
        QTcpServer& server = kind == Listener::tls ? static_cast<QTcpServer&>(tls_) : plain_;
        server.listen(QHostAddress::LocalHost, 0);
        port_ = server.serverPort();
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this, &server] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                peers << s->peerAddress().toString();
                if (kind_ == Listener::closing)
                    s->close();
            }
        });
    }
    quint16 port() const { return port_; }

    QStringList peers;

private:
    Listener kind_;
    QSslServer tls_;
    QTcpServer plain_;
    quint16 port_ = 0;
};

inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
