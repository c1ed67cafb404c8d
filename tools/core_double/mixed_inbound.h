// A local proxy inbound of the configuration ("mixed", "socks" or "http"):
// SOCKS5 (optionally with user and password) and HTTP (CONNECT and plain
// absolute-URI requests). Every connection goes out directly, whatever
// outbound the route picks; the bytes are counted in the traffic book and the
// connection lines are logged as the real core writes them.
#pragma once

#include "core_log.h"
#include "core_state.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

class MixedInbound : public QObject {
    Q_OBJECT
public:
    MixedInbound(InboundInfo info, QString routeFinal, Outbounds& outbounds, TrafficBook& book,
                 const Behaviour& behaviour, CoreLog& log, QObject* parent = nullptr);

    bool listen(QString* error);
    const InboundInfo& info() const { return info_; }

private:
    friend class InboundSession;
    void onNewConnection();

    InboundInfo info_;
    QString routeFinal_;
    Outbounds& outbounds_;
    TrafficBook& book_;
    const Behaviour& behaviour_;
    CoreLog& log_;
    QTcpServer server_;
    quint32 nextLogId_;
};

class InboundSession : public QObject {
    Q_OBJECT
public:
    InboundSession(MixedInbound& inbound, QTcpSocket* client);
    ~InboundSession() override;

private:
    enum class Stage { first, socksGreeting, socksAuth, socksRequest, httpHead, connecting, relaying, done };

    void onClientData();
    void onRemoteData();
    void step();
    bool socksGreeting();
    bool socksAuth();
    bool socksRequest();
    bool httpHead();
    void openOutbound(const QString& host, quint16 port);
    void onRemoteConnected();
    void onRemoteError();
    void failConnect(quint8 socksCode, const QByteArray& httpStatus);
    void finishIfClosed();
    void abortAll();
    QString prefix() const;
    QString destination() const;

    MixedInbound& inbound_;
    TrafficBook& book_;   // outlives the inbound: the book must forget this session even at shutdown
    QTcpSocket* client_;
    QTcpSocket* remote_ = nullptr;
    Stage stage_ = Stage::first;
    bool socks_ = false;
    bool httpConnect_ = false;
    QByteArray buffer_;
    QByteArray pendingUpload_;
    QString host_;
    quint16 port_ = 0;
    QString outboundTag_;
    QString bookId_;
    quint32 logId_ = 0;
    QElapsedTimer age_;
};
