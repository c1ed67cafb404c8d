// Telemetry and diagnostics: under which owner telemetry is collected and
// sent, the context the queue is handed and the batch sender over the
// telemetry transport; the heartbeat's senders, snapshot, long-poll wish and
// push address; the consent switch with the purge of stored telemetry and
// pending diagnostic packages; the server's diagnostic levers, diagnostics at
// start-up and shutdown, the environment report, the repair of the
// installation, the installer-log report and the support message text. The
// topic owns this state alone and tells by signals when the consent, the
// queue's context, the environment report or the repair move; it reads the
// topics built before it through TelemetryReads, the last core failure
// from the connection session's signal, and reaches the services and the
// rest of the controller through the Host handed in at construction.
#pragma once

#include "core/connection_state.h"
#include "core/core_failure.h"
#include "core/heartbeat.h"
#include "core/json_read.h"
#include "core/vless_link.h"
#include "core/telemetry.h"
#include "ui/state/app_controller/account_flows_state.h"
#include "ui/state/app_controller/log_stamp.h"
#include "ui/state/app_controller/not_opened.h"
#include "ui/state/app_controller/telemetry_state.h"
#include "ui/strings.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AppLog;
class BackendEndpoints;
class DiagService;
class DiagnosticHttpTransport;
class HeartbeatPulse;
class PushLink;
class Preferences;
class SecureStorage;
class TelemetryQueue;
class TrafficCounters;
class UpdateManager;
struct AppControllerPorts;
class SettingsStore;
class ConnectionStateMachine;
class Lifecycle;
class AccountTopic;
class NoticesTopic;
class SplitTunnelTopic;
class SubscriptionTopic;
class UpdatesTopic;

// The topics telemetry reads for the heartbeat, the owner and the repair,
// each built before it and outliving it; it calls into the account's session
// storage and tunnel capability, the split tunnel's browser check, the trial
// notices' tick and the update's installing mark.
struct TelemetryReads {
    const ConnectionStateMachine& machine;
    AccountTopic& account;
    const SubscriptionTopic& subscription;
    SplitTunnelTopic& splitTunnel;
    NoticesTopic& notices;
    UpdatesTopic& updates;
    const Lifecycle& lifecycle;
    // The stored trust in the consent and the purges owed, which the store
    // restores and writes with the document; a switch moved before the
    // restore ended waits there too.
    SettingsStore& settings;
    // The consent switch and the language of the texts.
    Preferences& prefs;
    // The in-memory app log, oldest first, for the support message.
    const AppLog& appLog;
    // The byte totals of the current tunnel session, for the heartbeat.
    const TrafficCounters& traffic;
    // The backend host list the senders address and the support message redacts.
    BackendEndpoints& endpoints;
};

// The rest of the controller as the telemetry topic sees it.
struct TelemetryHost {
    // The app log (a telemetry copy's own text, or none sent) and telemetry events.
    std::function<void(const QString& text, std::optional<QString> wire, bool localOnly)> log;
    std::function<void(TelemetryEventType, TelemetryLevel, std::optional<Json> data, QString message)> event;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    // The log folder the desktop would not open, for the window to tell.
    std::function<void(const NotOpened&)> tellNotOpened;

    // ---- the services the controller built ----
    std::function<TelemetryQueue&()> telemetry;
    std::function<HeartbeatPulse&()> heartbeat;
    std::function<DiagService&()> diag;
    std::function<PushLink&()> pushLink;
    std::function<DiagnosticHttpTransport&()> telemetryHttp;
    std::function<DiagnosticHttpTransport&()> diagHttp;
    std::function<UpdateManager&()> updateManager;

    // ---- storage and the clock ----
    std::function<std::shared_ptr<SecureStorage>()> storage;
    WallClock nowUtc;
};

class TelemetryTopic : public QObject {
    Q_OBJECT
public:
    using Host = TelemetryHost;

    // `ports` is the controller's own set and outlives the topic.
    TelemetryTopic(Host host, const AppControllerPorts& ports, TelemetryReads reads, QObject* parent = nullptr);
    ~TelemetryTopic() override;

    // ---- the scope, the owner and the context ----
    // The owner under which telemetry is collected now; none while it is not known.
    std::optional<QString> telemetryScope() const;
    const std::optional<QString>& telemetryOwner() const { return state_.telemetryOwner; }
    // The session restore read the stored owner record.
    void restoreTelemetryOwner(std::optional<QString> owner) { state_.telemetryOwner = std::move(owner); }
    // The credentials changed: the owner and the context handed over are forgotten.
    void forgetTelemetryOwner();
    void refreshTelemetryContext();
    bool telemetryContextReady() const { return state_.telemetryContextReady; }
    // The events a revocation held back leave as nobody's, or are dropped.
    void releaseRevokeCarry();

    // ---- the senders ----
    QCoro::Task<> sendTelemetryBatch(TelemetryBatch batch);
    QCoro::Task<std::optional<Json>> sendHeartbeat(Json body);
    QCoro::Task<std::optional<Json>> waitHeartbeat(HeartbeatWaitRequest plan, Json body);
    HeartbeatSnapshot pulseSnapshot() const;

    // ---- long polls and the push address ----
    void syncHeartbeatWait();
    bool billingScreenVisible() const { return state_.billingScreenVisible; }
    void setBillingScreenVisible(bool visible);
    bool supportScreenVisible() const { return state_.supportScreenVisible; }
    void setSupportScreenVisible(bool visible);
    // The heartbeat runs; the support screen picks its polling pace by it.
    bool supportPulseActive() const;
    void handlePulsePush(const std::optional<HeartbeatPush>& push);
    void syncPushLink();

    // ---- consent and the purge ----
    void setTelemetryEnabled(bool on);
    QCoro::Task<> retryPrivacyPurge();

    // ---- levers, owner scope, start-up and shutdown ----
    void onDiagnosticLeversChanged(bool debugLog, bool diagUpload);
    // What the core-exit diagnostics compare: the purge generation and the levers' change count.
    int purgeGeneration() const { return state_.purgeGeneration; }
    int diagLeverEpoch() const { return state_.diagLeverEpoch; }
    std::optional<QString> diagnosticOwnerScope() const;
    bool diagnosticsActive() const { return state_.diagnosticsActive; }
    void activateDiagnosticsAfterRestore();
    QCoro::Task<> shutdownDiagnostics();

    // ---- the environment report ----
    void collectEnv(bool announce);
    QCoro::Task<> refreshEnvReport();
    bool envReportRunning() const { return state_.envReportRunning; }
    const std::optional<EnvReport>& envReport() const { return state_.envReport; }
    bool installFilesMissing() const;

    // ---- repair ----
    QCoro::Task<> repairInstallation(QString source);
    bool repairRunning() const { return repair_.repairRunning; }
    const std::optional<RepairPrepareOutcome>& repairOutcome() const { return repair_.repairOutcome; }
    std::optional<QString> repairProblemText() const;

    // ---- the support message and the logs folder ----
    QString buildSupportDraft() const;
    QCoro::Task<> openLogs();

    // The kind of the last core failure, as the connection session tells it.
    void onLastFailureKind(const std::optional<CoreFailureKind>& kind) { lastFailure_ = kind; }

signals:
    // The user's telemetry consent switch moved.
    void telemetryEnabledChanged(bool on);
    // The queue accepted the context of the current owner, or holds it no longer.
    void contextReadyChanged(bool ready);
    // An environment report began or ended, and a new report is held.
    void envReportRunningChanged(bool running);
    void envReportChanged();
    // A repair began or ended, or its outcome moved.
    void repairChanged();

private:
    void setContextReady(bool ready);
    Strings strings() const;
    // An account arrived on this session.
    void acceptTelemetryOwner(const QString& accountId);

    QCoro::Task<> persistTelemetryOwner(QString owner, int epoch, QString token);
    QCoro::Task<bool> writeTelemetryOwner(QString owner, int epoch, QString token);
    QCoro::Task<> handOverTelemetryContext(std::optional<TelemetryContext> context, QString key,
                                           std::optional<QString> scope, int epoch, int generation);
    QCoro::Task<bool> configureTelemetryContext(std::optional<TelemetryContext> context, bool keepLaunchBuffer);
    HttpHeaders pulseHeaders() const;
    bool wantsHeartbeatWait() const;
    // Demands a purge of pending packages (and stored telemetry) and starts it on the next turn.
    void invalidateDiagnosticPackages(bool includeTelemetry);
    QCoro::Task<> runPrivacyPurge();
    // A stored purge flag is set.
    bool purgeOwed() const;
    QCoro::Task<> runCollectEnv(bool announce);
    // The installer log of the last update, reported by one run at a time.
    QCoro::Task<> reportInstallerLog();
    QCoro::Task<> reportInstallerLogRuns();
    QCoro::Task<> reportInstallerLogOnce();

    void log(const QString& text) const { host_.log(text, std::nullopt, false); }
    void logLocal(const QString& text) const { host_.log(text, std::nullopt, true); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);
    MicroTime now() const;

    // The account's session as telemetry reads it.
    struct Barrier {
        bool set = false;
        std::optional<QString> reason;
        bool authRequired = false;
    };
    Barrier barrier() const;
    const std::optional<QString>& clientToken() const;
    int sessionEpoch() const;
    std::optional<QDateTime> accountExpiry() const;

    Host host_;
    const AppControllerPorts& ports_;
    TelemetryReads reads_;
    TelemetryState state_;
    RepairState repair_;
    std::optional<CoreFailureKind> lastFailure_;
};
