// Runs the core double as a child process against a temporary configuration
// and talks to it over real loopback sockets: raw HTTP requests to its
// control API, a local echo server as the destination of proxied traffic.
#pragma once

#include "support/temp_folder.h"

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

using OJson = nlohmann::ordered_json;

quint16 freeLoopbackPort();

// A configuration in the shape the client writes: the control API with a
// secret, a tun inbound (skipped by the double), one mixed inbound, a
// selector "proxy" over the given vless tags, and "direct".
OJson clientStyleConfig(quint16 apiPort, quint16 mixedPort, const QStringList& proxyTags,
                        const QString& secret = QStringLiteral("test-secret-0123456789"));

class CoreDoubleRun {
public:
    CoreDoubleRun();
    ~CoreDoubleRun();

    // Writes "config.json" (and "core-double.json" when `behaviour` is not
    // null) to the work folder and starts the double as the helper does.
    void start(const OJson& config, const OJson& behaviour = nullptr, const QProcessEnvironment& env = {});
    // Waits for the start line; false when the double ended or took too long.
    // The limits are watchdogs for what never comes (each wait returns as
    // soon as its line or end is there), wide enough for a loaded machine to
    // start a process.
    bool waitStarted(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool waitForLine(const QString& part, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool waitFinished(std::chrono::milliseconds limit = std::chrono::seconds(20));

    QStringList lines() const { return lines_; }
    QString errorOutput() const { return QString::fromUtf8(stderr_); }
    QProcess& process() { return *process_; }
    const TempFolder& folder() const { return folder_; }

private:
    void drain();

    TempFolder folder_;
    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    QByteArray stderr_;
    QStringList lines_;
};

struct HttpAnswer {
    int status = 0;   // 0: no answer (refused, closed or timed out)
    QHash<QByteArray, QByteArray> headers;   // lower-case names
    QByteArray body;
    OJson json() const;
};

// One request on a fresh connection ("Connection: close"); `secret` empty
// sends no authorization header.
HttpAnswer httpCall(quint16 port, const QByteArray& method, const QByteArray& target, const QString& secret,
                    const QByteArray& body = {}, std::chrono::milliseconds limit = std::chrono::seconds(3));

// Opens a tunnel through the mixed inbound with HTTP CONNECT; answers the
// proxy's status line (empty when it never answered).
QByteArray httpConnect(QTcpSocket& socket, quint16 mixedPort, quint16 targetPort);
// Writes `bytes` and reads until as many came back (or 3 s passed).
QByteArray roundTrip(QTcpSocket& socket, const QByteArray& bytes);

// Echoes every byte back on every connection it accepts.
class EchoServer {
public:
    EchoServer();
    quint16 port() const { return server_.serverPort(); }
    int accepted() const { return accepted_; }

private:
    QTcpServer server_;
    int accepted_ = 0;
};
