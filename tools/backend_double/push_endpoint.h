// The double's push WebSocket on its HTTPS port, GET "/app/v1/push": the
// upgrade needs "Authorization: Bearer <token>" (401 otherwise), can be held
// on the double's timers, and each accepted link is a session the test
// drives: text and binary frames, a close frame with code and reason, or a
// dropped connection. Pings are answered and counted.
#pragma once

#include "backend_double/backend_double.h"

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QString>

#include <optional>

namespace backend_double {

class PushEndpoint : public QObject {
    Q_OBJECT
public:
    static inline const QString kPath = QStringLiteral("/app/v1/push");

    // Registers the endpoint on `server`, which must outlive this object.
    PushEndpoint(BackendDouble& server, QString token);
    ~PushEndpoint() override;

    void setToken(QString token) { token_ = std::move(token); }
    // The next accepted upgrade is answered only after `delay` on the double's timers.
    void holdNextUpgrade(Millis delay) { hold_ = delay; }

    // Upgrades answered 101, and 401.
    int accepted() const { return accepted_; }
    int refused() const { return refused_; }
    // The latest session: still connected, and what the client sent on it.
    bool open() const;
    int pings() const { return pings_; }
    // The close frame the client sent on the latest session, if any.
    std::optional<int> clientCloseCode() const { return clientCloseCode_; }

    bool sendText(const QString& text);
    bool sendBinary(const QByteArray& bytes);
    // A close frame, then the connection is closed after the client's answer.
    bool closeWith(int code, const QString& reason);
    // The connection goes without a close frame.
    bool drop();

signals:
    void sessionOpened();
    void sessionEnded();
    void pinged();

private:
    void start(QSslSocket* socket, const QByteArray& key, QByteArray rest);
    void readFrames();
    void sendFrame(quint8 opcode, const QByteArray& payload);

    BackendDouble& server_;
    QString token_;
    std::optional<Millis> hold_;
    int accepted_ = 0;
    int refused_ = 0;
    int pings_ = 0;
    std::optional<int> clientCloseCode_;
    QPointer<QSslSocket> socket_;
    QByteArray buffer_;
    bool closeSent_ = false;
};

}  // namespace backend_double
