// The Clash-compatible control API of the double on the configured loopback
// address: a small HTTP/1.1 server (keep-alive, chunked traffic stream) that
// answers exactly what the client's control-API code reads.
#pragma once

#include "core_log.h"
#include "core_state.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

class ControlApi : public QObject {
    Q_OBJECT
public:
    ControlApi(const DoubleConfig& config, Outbounds& outbounds, TrafficBook& book, const Behaviour& behaviour,
               CoreLog& log, QObject* parent = nullptr);
    ~ControlApi() override;

    bool listen(QString* error);
    // One line of the traffic stream to every open /traffic request.
    void sendTraffic(qint64 up, qint64 down);

private:
    struct Request {
        QByteArray method;
        QString path;    // still percent-encoded
        QString query;
        QHash<QByteArray, QByteArray> headers;   // lower-case names
        QByteArray body;
    };
    struct Client {
        QByteArray buffer;
        bool busy = false;        // an answer is still being prepared (delay test, slow totals)
        bool streaming = false;   // the connection carries the traffic stream
        int linesSent = 0;
        qint64 endlessBytes = 0;  // bytes of the endless line handed to the socket
        bool closeAfter = false;  // the request said "Connection: close"
    };

    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const Request& request);
    void handleDelay(QTcpSocket* socket, const QString& tag, const QString& query);
    void handleSelect(QTcpSocket* socket, const QString& group, const QByteArray& body);
    void handleConnections(QTcpSocket* socket);
    void startTraffic(QTcpSocket* socket);
    // Keeps the socket's send buffer full of one line without its end.
    void feedEndlessLine(QTcpSocket* socket);
    void respond(QTcpSocket* socket, int status, const QByteArray& body, bool close = false);
    void respondJson(QTcpSocket* socket, int status, const Json& body);
    void respondMessage(QTcpSocket* socket, int status, const char* message);
    bool authorized(const Request& request) const;

    const DoubleConfig& config_;
    Outbounds& outbounds_;
    TrafficBook& book_;
    const Behaviour& behaviour_;
    CoreLog& log_;
    QTcpServer server_;
    QHash<QTcpSocket*, Client> clients_;
};
