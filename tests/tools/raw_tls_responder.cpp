#include "raw_tls_responder.h"

#include "backend_double/test_certificate_authority.h"

#include <QSslConfiguration>
#include <QTimer>

using namespace std::chrono_literals;

RawTlsResponder::RawTlsResponder(QHostAddress address, QList<QByteArray> chunks, bool closeAfter)
    : chunks_(std::move(chunks)), closeAfter_(closeAfter)
{
    const auto& ca = backend_double::TestCertificateAuthority::shared();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(ca.serverCertificate());
    config.setPrivateKey(ca.serverKey());
    server_.setSslConfiguration(config);
    server_.listen(address, 0);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onBytes(s); });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

void RawTlsResponder::onBytes(QTcpSocket* socket)
{
    pending_ += socket->readAll();
    if (!pending_.contains("\r\n\r\n"))
        return;
    requests_ << std::exchange(pending_, {});
    sendFrom(socket, 0);
}

void RawTlsResponder::sendFrom(QTcpSocket* socket, int index)
{
    if (index == chunks_.size()) {
        sentAll_ = true;
        if (closeAfter_)
            socket->disconnectFromHost();
        return;
    }
    socket->write(chunks_[index]);
    socket->flush();
    QTimer::singleShot(5ms, socket, [this, socket, index] { sendFrom(socket, index + 1); });
}
