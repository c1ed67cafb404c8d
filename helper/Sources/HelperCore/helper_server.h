// The helper's unix-socket server: admits checked peers, runs their commands
// and decides which connection owns the running core.
#pragma once

#include "HelperCore/core_supervisor.h"
#include "HelperCore/deferred_delete.h"
#include "HelperCore/user_access.h"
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
#include <unistd.h>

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
        // Who is admitted: none admits every user (the debugging switch that
        // skips the peer check; never when the helper runs as root).
        std::shared_ptr<UserAdmission> admission;
        // Whether the user of a run left behind is still logged in; none: nobody is.
        std::shared_ptr<SessionDirectory> sessions;
        // The user the helper runs as.
        int ownUid = static_cast<int>(::getuid());
        // How long a connection waits unadmitted for the authorization service.
        int admissionDeadlineMs = 10'000;
        // The uptime clock of the flush rate limit.
        FlushGate::Clock flushClock;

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
    // Runs the flush commands without holding up the loop; `done` gets their results.
    void flushDnsCache(std::function<void(QList<int>)> done = {});
    void cmdFlushDns(int id, const std::optional<QByteArray>& requestId);
    void admitted(int id, const UserAdmission::Decision& decision);
    void refusePending(int id, const QString& reason, const QString& why);
    std::size_t connectionsOfUid(int uid) const;
    bool uidConnected(int uid) const;
    void stopRun(int id, const WireJson& request, const std::optional<QByteArray>& requestId);
    void stopAsOwnerAway(int id, const WireJson& request, const std::optional<QByteArray>& requestId);
    void carryOutStop(int id, int graceMs, const std::optional<QByteArray>& requestId);
    void upgrade(int id, const WireJson& request, const std::optional<QByteArray>& requestId);
    void exitAfterUpgrade();
    void armOrphanTimer();
    void coreLine(const QString& runId, const QString& stream, const QString& line);
    void coreExited(const CoreSupervisor::Exit& exit);
    void releaseDns(const QString& reason, std::function<void()> then = {});
    void stopListening();
    bool dnsStateExists() const;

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
    // Users whose connection cap was reached, logged once until they are under it again.
    QList<int> uidLimitLogged_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    int nextConnectionID_ = 1;
    std::optional<int> ownerID_;
    // The user that started the current run: only that user (or root) may
    // stop it or take it over.
    std::optional<int> runUid_;
    LaterPtr<QTimer> orphanTimer_;
    std::deque<WireJson> tail_;
    bool upgrading_ = false;
    FlushGate flushGate_;
    bool flushRunning_ = false;
    bool flushRefusalLogged_ = false;
};

}  // namespace helper
