// The reactions to the connection state machine (its state stream and its
// callbacks) and the reports of a failed connect.
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/engine_ports.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/preferences.h"

#include "core/network_transition.h"
#include "core/shared_task.h"
#include "core/subscription.h"

#include <QPointer>

#include <array>
#include <utility>

inline namespace app_controller_machine {

constexpr Millis kStateTransition{10'000};

const QString kVerifyPrefix = QStringLiteral("verify: ");
const QString kNoInternet = QStringLiteral("verify: no_internet");
const QString kInventoryRetryReason = QStringLiteral("adapter_inventory_unavailable (auto retry before the card)");
const QString kHelperRetryReason = QStringLiteral("core start failed: HelperUnresponsive (auto retry before the card)");

// The machine's error texts to the codes the backend reads. The first row
// that matches wins, so the order is part of the meaning ("timeout" before
// "core start failed").
struct ErrorCodeRow {
    const char* contains;
    const char* code;
};
constexpr std::array<ErrorCodeRow, 19> kErrorCodes{{
    {"own_adapter_active", "adapter_busy"},
    {"adapter_aliases_exhausted", "adapter_busy"},
    {"adapter_rescue_", "adapter_busy"},
    {"adapter_owner_", "adapter_busy"},
    {"adapter_inventory_unavailable", "adapter_busy"},
    {"owned_orphan_busy", "adapter_busy"},
    {"clash_endpoint_unavailable", "clash_endpoint_unavailable"},
    {"dial_bind_rejected", "dial_bind_rejected"},
    {"wfp_unavailable", "wfp_unavailable"},
    {"not elevated", "not_elevated"},
    {"coremissingexception", "core_missing"},
    {"core missing", "core_missing"},
    {"core stop failed", "core_stop"},
    {"core exited", "core_exit"},
    {"core crashed", "core_exit"},
    {"no profiles", "no_profiles"},
    {"no supported transports", "unsupported_transport"},
    {"timeout", "timeout"},
    {"core start failed", "core_start"},
}};

// Failures of the adapter or the control endpoint on this machine: the core
// log says nothing more about them than the text does.
bool namesLocalSetupFailure(const QString& error)
{
    static const std::array<const char*, 6> words{"own_adapter_active",         "adapter_aliases_exhausted",
                                                  "adapter_rescue_",            "adapter_inventory_unavailable",
                                                  "owned_orphan_busy",          "clash_endpoint_unavailable"};
    for (const char* word : words)
        if (error.contains(QLatin1String(word)))
            return true;
    return false;
}

bool codeCarriesCoreTail(const QString& code)
{
    return code == QLatin1String("core_exit") || code == QLatin1String("core_start") ||
           code == QLatin1String("adapter_busy") || code == QLatin1String("dial_bind_rejected") ||
           code == QLatin1String("wfp_unavailable");
}

QDateTime localTimeOf(const MicroTime& at)
{
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<Millis>(at.time_since_epoch()).count());
}

}  // namespace app_controller_machine

// ---- machine-state reactions ------------------------------------------------------

void ConnectionSession::onMachineState(VpnConnectionState state)
{
    const std::optional<VpnConnectionState> previous = lastHandledState();
    if (previous == state)
        return;
    using S = VpnConnectionState;
    const bool isConnected = state == S::connected;
    const bool isDown = state == S::disconnected || state == S::error;

    // 1.
    noteHandledState(state);
    topics_.lifecycle.setStateChangedAt(ports().now());

    // 2. A connection that was up is lost.
    if (previous == S::connected) {
        tunnelWatch().noteConnectionLost(nowUtc());
        if (state == S::connecting || state == S::error)
            tunnelWatch_.beginAutoSeries();
    }

    // 3-4. The split tunnel's Telegram sessions and the watches that run
    // only while connected follow the state.
    emit connectionStateChanged(state, previous);

    // 5. The network under the app changed.
    if (isConnected || isDown) {
        emit networkUnderAppChanged();
    }
    if (isDown && previous) {
        NetworkTransition::instance().markFor(kStateTransition);
        startDetachedTask(hooks_.coreProcess().flushSystemDns(), QStringLiteral("system dns flush"));
    }

    // 6. Health checks.
    if (isConnected) {
        tunnelWatch_.startHealthChecks();
    } else {
        tunnelWatch_.stopHealthChecks();
        if (isDown)
            tunnelWatch().resetHealthPolicy();
    }

    // 7.
    if (state != S::connecting)
        setPhase(ConnectPhase::idle);

    // 8. An error ends the attempt and is reported.
    if (state == S::error) {
        const QString error = machine().lastError().value_or(QStringLiteral("unknown"));
        const QString code = connectErrorCode(error);
        if (!tunnelWatch_.reconnectPersistAfterError(error, code) && error != kNoInternet)
            tunnelWatch_.finishSelfHeal(QStringLiteral("failed"), std::nullopt);
        finishAttempt(QStringLiteral("error"), code);
        if (!error.startsWith(kVerifyPrefix))
            startDetachedTask(sendConnectFail(error), QStringLiteral("connect fail report"));
    }

    // 9. Down by the user's or the machine's choice.
    if (state == S::disconnected) {
        finishAttempt(QStringLiteral("cancelled"));
        endAutoSeries();
        if (tunnelWatch().reconnect().reconnectPersistActive)
            tunnelWatch_.resetReconnectPersist(false);
        if (previous == S::connected || previous == S::disconnecting)
            event(TelemetryEventType::disconnect);
        topics_.updates.resumeDeferredMandatoryUpdate();
    }
}

void ConnectionSession::onConnectRetry(const ConnectRetryNotice& notice)
{
    const QString code = connectErrorCode(notice.reason);
    if (notice.stage == ConnectRetryStage::exhausted) {
        Json fields = Json::object();
        fields["reason"] = code.toStdString();
        fields["retries"] = notice.retry;
        fields["total_ms"] = connectElapsedMs();
        connectTrace(QStringLiteral("retry_exhausted"), fields);
        return;
    }
    // The old start's waits end at their next check.
    setConnectGeneration(connectGeneration() + 1);
    setPhase(ConnectPhase::core);
    const qint64 totalMs = connectElapsedMs();
    Json fields = Json::object();
    fields["reason"] = code.toStdString();
    fields["retry"] = notice.retry;
    fields["max"] = notice.max;
    fields["delay_ms"] = static_cast<qint64>(notice.delay.count());
    fields["total_ms"] = totalMs;
    connectTrace(QStringLiteral("retry_scheduled"), fields);
    const bool inventory = notice.reason == kInventoryRetryReason;
    if (inventory || notice.reason == kHelperRetryReason) {
        Json retry = Json::object();
        retry["attempt"] = notice.retry;
        retry["wait_ms"] = static_cast<qint64>(notice.delay.count());
        retry["total_ms"] = totalMs;
        connectTrace(inventory ? QStringLiteral("inventory_unavailable_retry") : QStringLiteral("helper_unresponsive_retry"),
                     retry);
    }
    captureAdapterInventory((inventory ? QStringLiteral("inventory_retry_") : QStringLiteral("core_exit_")) +
                            QString::number(notice.retry));
}

void ConnectionSession::onStartPauseWaited(Millis waited)
{
    // The circle's budget does not count a pause.
    if (attempt().circleStartMs)
        addPausedMs(waited.count());
}

void ConnectionSession::onMachineStopRetry(int retry, Millis wait)
{
    Json fields = Json::object();
    fields["retry"] = retry;
    fields["wait_ms"] = static_cast<qint64>(wait.count());
    fields["total_ms"] = connectElapsedMs();
    connectTrace(QStringLiteral("stop_retry"), fields);
}

// ---- connect failure reports ----------------------------------------------------------

QString ConnectionSession::connectErrorCode(const QString& error) const
{
    if (error.startsWith(kVerifyPrefix))
        return error.mid(kVerifyPrefix.size()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString lower = error.toLower();
    for (const ErrorCodeRow& row : kErrorCodes)
        if (lower.contains(QLatin1String(row.contains)))
            return QString::fromLatin1(row.code);
    return QStringLiteral("unknown");
}

QCoro::Task<> ConnectionSession::sendConnectFail(QString error)
{
    QPointer<ConnectionSession> self(this);

    // 1. What holds now.
    const int seq = countConnectFail();
    const int generation = connectGeneration();
    const SessionOperationContext sessionContext = topics_.account.captureSessionOperation();
    const std::function<bool()> sessionCurrent = [this, sessionContext] {
        return topics_.account.sessionContextIsCurrent(sessionContext);
    };
    const int purgeGeneration = topics_.telemetry.purgeGeneration();
    const int leverEpoch = topics_.telemetry.diagLeverEpoch();
    const bool consent = topics_.prefs.telemetryEnabled();
    const MicroTime at = ports().now();
    const AttemptState& attempt = attempt_;
    const std::optional<QDateTime> attemptStartedAt =
        attempt.attemptStartedAt ? std::optional<QDateTime>(localTimeOf(*attempt.attemptStartedAt)) : std::nullopt;
    const std::optional<QDateTime> coreStartedAt = coreRun_.start().coreStartedAt;
    const std::optional<CoreRunId> run = coreRun_.start().coreRunId;
    const std::optional<int> exitCode = attempt.lastExitCode;
    const bool coreStarted = attempt.coreStartedThisAttempt;
    const std::optional<VlessLink> active = activeProfile();
    const QString host = active ? active->host : QString();
    const int tried = triedIncludingCurrent();
    const std::optional<QString> startErr = attempt.startErr;
    const QString startStep = coreRun_.start().startStep;
    const QString noProfiles = noProfilesDetail();

    // 2. The exit that led here, when it belongs to this attempt.
    std::optional<CoreExitSnapshot> exit;
    if (!run && exitCode && coreExit_.lastExitSnapshot && coreExit_.lastExitSnapshot->connectGeneration == generation &&
        coreExit_.lastExitSnapshot->traceId == connectTraceId())
        exit = coreExit_.lastExitSnapshot;

    // 3. The core's tail.
    std::optional<QString> tail = run ? hooks_.coreProcess().currentLogTail(*run) : attempt.lastExitTail;
    const bool localSetup = namesLocalSetupFailure(error);
    if (!localSetup && !tail) {
        QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
        tail = co_await std::move(reading);
        if (!self)
            co_return;
    }

    // 4. Whether the report still counts, and whether it may leave the machine.
    const std::function stillCurrent = [&] {
        return sessionCurrent() && (!exit || coreExitLocalAllowed(*exit)) &&
               generation == connectGeneration() && seq == connectFailSeq();
    };
    if (!stillCurrent())
        co_return;
    const bool publish = consent && topics_.prefs.telemetryEnabled() && sessionCurrent() &&
                         purgeGeneration == topics_.telemetry.purgeGeneration() && leverEpoch == topics_.telemetry.diagLeverEpoch() &&
                         (!exit || coreExitDiagnosticsAllowed(*exit));

    // 5. Classify.
    const CoreFailureKind kind = classifyCoreFailure(error, attemptStartedAt, tail);
    const QString kindName = coreFailureKindName(kind);
    const QString code = connectErrorCode(error);
    const bool withStartError = code == QLatin1String("core_start") && startErr.has_value();
    const QString startDetail = withStartError ? QStringLiteral(" start_err=") + *startErr +
                                                     QStringLiteral(" start_step=") + startStep
                                               : QString();

    // 6. A new kind is logged once.
    if (noteFailureKind(kind)) {
        QString wire = QStringLiteral("connect failed: ") + kindName + QStringLiteral(" code=") + code;
        if (exitCode)
            wire += QStringLiteral(" exit_code=") + QString::number(*exitCode);
        wire += startDetail;
        log(QStringLiteral("connect failed: ") + kindName + QStringLiteral(" (") + error + QLatin1Char(')'), wire,
            !publish);
        notifyListeners();
    }

    // 7. The core's own words for failures of the core.
    if (codeCarriesCoreTail(code)) {
        if (!tail && localSetup && exitCode) {
            QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
            tail = co_await std::move(reading);
            if (!self || !stillCurrent())
                co_return;
        }
        emitCoreExitTail(exitCode, !publish, host, coreStarted ? coreStartedAt : std::nullopt, coreStarted,
                                tail, tried);
    }

    // 8. The event.
    if (!publish)
        co_return;
    Json data = Json::object();
    data["kind"] = kindName.toStdString();
    if (exitCode)
        data["exit_code"] = QString::number(*exitCode).toStdString();
    if (kind == CoreFailureKind::noProfiles)
        data["sub_error"] = noProfiles.toStdString();
    if (withStartError) {
        data["start_err"] = startErr->toStdString();
        data["start_step"] = startStep.toStdString();
    }
    hooks_.addTelemetry(TelemetryEvent{TelemetryEventType::connectFail, TelemetryLevel::error, at, code, data});
}

QString ConnectionSession::noProfilesDetail() const
{
    if (const std::optional<SubscriptionBlocked>& block = subscription().block())
        return QStringLiteral("stub_") + blockKindName(block->kind());
    if (const std::optional<QString>& failure = subscription().error())
        return subscriptionFailureCode(*failure);
    if (const std::optional<QString> url = subscriptionUrl(); !url || url->isEmpty())
        return QStringLiteral("no_sub_url");
    return QStringLiteral("empty");
}
