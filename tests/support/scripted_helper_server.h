// A stand-in for the privileged helper's socket, scripted by a test: it
// listens on a unix-domain path, records every request line, answers the
// commands it has a script for and holds the others until the test answers
// them, and sends whatever bytes the test gives it to the newest client.
#pragma once

#include "core/json_read.h"
#include "platform/mac/helper_client.h"

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class ScriptedHelperServer : public QObject {
public:
    explicit ScriptedHelperServer(QString path);
    ~ScriptedHelperServer() override;

    QString path() const { return path_; }
    bool listening() const { return server_.isListening(); }

    // Answers `cmd` with {"ok": true}, `fields` and the request's "id".
    void reply(const QString& cmd, Json fields = Json::object());
    // Answers `cmd` with the object `script` gives (its "id" is added);
    // nothing holds the request for the test.
    void replyWith(const QString& cmd, std::function<std::optional<Json>(const Json& request)> script);
    // Forgets the script of `cmd`: its requests are held again.
    void hold(const QString& cmd);

    // Sends `fields` with the request's "id" to the client that asked.
    void answer(const Json& request, Json fields);
    // Raw bytes, or one JSON line, to the newest client.
    void send(const QByteArray& bytes);
    void sendLine(const Json& line);
    // Closes every client connection (the listener stays).
    void dropClients();

    // Requests in arrival order, on every connection.
    QList<Json> requests;
    QList<Json> requestsOf(const QString& cmd) const;
    int accepted() const { return accepted_; }
    // Spins the event loop until `count` requests of `cmd` have arrived.
    bool waitForRequests(const QString& cmd, int count = 1);
    // Spins the event loop until `count` clients have connected.
    bool waitForClients(int count);

private:
    void onConnection();
    void onReadable(QLocalSocket* socket);

    QString path_;
    QLocalServer server_;
    QList<QPointer<QLocalSocket>> clients_;
    QHash<QString, std::function<std::optional<Json>(const Json&)>> scripts_;
    QHash<QString, QPointer<QLocalSocket>> askedOn_;   // request "id" text → its client
    int accepted_ = 0;
};

// A plain connect to the unix-domain socket at `path`, for a client a test
// builds with its own connect (a smaller line limit, a scripted outage);
// throws HelperSocketError when nothing listens there.
HelperConnect helperSocketConnect(QString path);
