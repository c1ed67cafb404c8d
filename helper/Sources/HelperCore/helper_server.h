// The helper's unix-socket server: admits checked peers, runs their commands
// and decides which connection owns the running core.
#pragma once

#include "HelperCore/core_supervisor.h"
#include "HelperCore/deferred_delete.h"
#include "HelperCore/wire.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class QSocketNotifier;

namespace helper {

class DnsTakeover;
class HelperLog;

class HelperServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString socketPath;
        double orphanGraceSeconds = 20.0;
        std::optional<QString> clientRequirement;
        QString helperVersion;
        // The local resolver's cache flushes; a tool that is missing only counts -1.
        QList<QStringList> flushDnsCommands = defaultFlushDnsCommands();
        std::shared_ptr<DnsTakeover> dnsTakeover;
        std::optional<QString> executablePath;
        QString upgradeDirectory;
        // The one file an upgrade may come from (the installed program's
        // helper copy); none takes any path, as the unprivileged tests do.
        std::optional<QString> upgradeSource;
        std::function<bool(const QString&)> verifyUpgrade;
        std::function<std::optional<QString>(const QString&)> upgradeVersion;
        double upgradeExitDelay = 0.3;
        std::function<void(int)> exitProcess;
        // Where the peer check finds the release key for signed programs.
        QString releaseKeyPath;

        Options(QString socketPath, std::optional<QString> clientRequirement, QString helperVersion);

    private:
        static QList<QStringList> defaultFlushDnsCommands();
    };

    class StartError : public std::runtime_error {
    public:
        explicit StartError(QString reason);
        QString reason;
    };

    HelperServer(Options options, CoreSupervisor& supervisor, QString corePath, HelperLog& log, QObject* parent = nullptr);
    ~HelperServer() override;

    // Opens the socket and begins accepting; throws StartError.
    void start();
    // Stops the core, undoes the DNS takeover, stops listening, then calls the completion.
    void shutdown(std::function<void()> completion);

private:
    struct Connection;

    void acceptPending();
    void acceptAtDescriptorLimit(int error);
    void readable(int id);
    qsizetype bufferedRequestBytes() const;
    // `requestId` is the request's "id" as the client wrote it.
    void handle(int id, const WireJson& request, const std::optional<QByteArray>& requestId);
    // Queues the object for the connection and writes what the socket takes
    // now; the rest goes out when the peer reads.
    void send(int id, const WireJson& object, const std::optional<QByteArray>& requestId = std::nullopt);
    void writePending(int id);
    void drop(int id, const QString& reason);
    WireJson statusBody() const;
    QList<int> flushDnsCache();
    void upgrade(int id, const WireJson& request, const std::optional<QByteArray>& requestId);
    void exitAfterUpgrade();
    void armOrphanTimer();
    void coreLine(const QString& runId, const QString& stream, const QString& line);
    void coreExited(const CoreSupervisor::Exit& exit);
    void releaseDns(const QString& reason);
    void stopListening();
    bool dnsStateExists() const;
    bool mayCommandRun(const Connection& connection) const;

    void cmdStart(int id, const WireJson& request, WireJson& reply);
    void cmdAttach(int id, const WireJson& request, WireJson& reply);

    Options options_;
    CoreSupervisor& supervisor_;
    QString corePath_;
    HelperLog& log_;
    int listenFD_ = -1;
    LaterPtr<QSocketNotifier> acceptSource_;
    // Held in reserve so that clients waiting at the descriptor limit can be
    // accepted and turned away instead of keeping the listener readable.
    int spareFD_ = -1;
    LaterPtr<QTimer> acceptResume_;
    bool descriptorLimitLogged_ = false;
    bool connectionLimitLogged_ = false;
    std::map<int, std::unique_ptr<Connection>> connections_;
    int nextConnectionID_ = 1;
    std::optional<int> ownerID_;
    // The user that started the current run: only that user (or root) may
    // stop it or take it over.
    std::optional<int> runUid_;
    LaterPtr<QTimer> orphanTimer_;
    std::deque<WireJson> tail_;
    bool upgrading_ = false;
};

}  // namespace helper
