// The reactions to the connection state machine (its state stream and its
// callbacks) and the reports of a failed connect.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/network_transition.h"
#include "core/subscription.h"
#include "platform/core_location.h"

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

QString failureTextKey(CoreFailureKind kind)
{
    switch (kind) {
    case CoreFailureKind::notElevated:
        return QStringLiteral("error_not_elevated");
    case CoreFailureKind::coreMissing:
        return QStringLiteral("error_core_missing");
    case CoreFailureKind::driverUnsupported:
        return QStringLiteral("error_driver_missing");
    case CoreFailureKind::adapterBusy:
        return QStringLiteral("error_adapter_busy");
    case CoreFailureKind::adapterStateLost:
        return QStringLiteral("error_adapter_state_lost");
    case CoreFailureKind::settingsUnreadable:
        return QStringLiteral("error_settings_unreadable");
    case CoreFailureKind::adapterNotReady:
        return QStringLiteral("error_adapter_not_ready");
    case CoreFailureKind::wfpUnavailable:
        return QStringLiteral("error_wfp_unavailable");
    case CoreFailureKind::dialBindRejected:
        return QStringLiteral("error_net_filter");
    case CoreFailureKind::portBusy:
        return QStringLiteral("error_port_busy");
    case CoreFailureKind::configRejected:
        return QStringLiteral("error_config_rejected");
    case CoreFailureKind::serverUnreachable:
        return QStringLiteral("error_server_unreachable");
    case CoreFailureKind::noProfiles:
        return QStringLiteral("error_no_servers");
    case CoreFailureKind::foreignVpn:
        return QStringLiteral("error_mac_foreign_vpn_unnamed");
    case CoreFailureKind::appNotInApplications:
        return QStringLiteral("error_mac_not_in_applications");
    case CoreFailureKind::helperUnresponsive:
        return QStringLiteral("error_mac_helper_busy");
    case CoreFailureKind::timeout:
        return QStringLiteral("error_connect_slow");
    case CoreFailureKind::crashed:
        return QStringLiteral("error_connect_dropped");
    case CoreFailureKind::unknown:
        break;
    }
    return QStringLiteral("error_connect_generic");
}

}  // namespace app_controller_machine

// ---- machine-state reactions ------------------------------------------------------

void AppController::onMachineState(VpnConnectionState state)
{
    const std::optional<VpnConnectionState> previous = session_->lastHandledState();
    if (previous == state)
        return;
    using S = VpnConnectionState;
    const bool isConnected = state == S::connected;
    const bool isDown = state == S::disconnected || state == S::error;

    // 1.
    session_->noteHandledState(state);
    lifecycle().setStateChangedAt(now());

    // 2. A connection that was up is lost.
    if (previous == S::connected) {
        session_->tunnelWatch().noteConnectionLost(nowUtc());
        if (state == S::connecting || state == S::error)
            beginAutoSeries();
    }

    // 3. Telegram sessions.
    if (isConnected)
        splitTunnelTopic_->resetTelegramSessions(QStringLiteral("connected"));
    else if (isDown && previous && (*previous == S::connecting || *previous == S::connected || *previous == S::disconnecting))
        splitTunnelTopic_->resetTelegramSessions(QStringLiteral("down"));

    // 4. The watches that run only while connected.
    if (isConnected)
        splitTunnelTopic_->startConnectedWatches();
    else
        splitTunnelTopic_->stopConnectedWatches();

    // 5. The network under the app changed.
    if (isConnected || isDown) {
        services_.resetApiHttpClient();
        supportContacts_->onNetworkChanged();
    }
    if (isDown && previous) {
        NetworkTransition::instance().markFor(kStateTransition);
        startDetachedTask(coreProcess_->flushSystemDns(), QStringLiteral("system dns flush"));
    }

    // 6. Health checks.
    if (isConnected) {
        startHealthChecks();
    } else {
        stopHealthChecks();
        if (isDown)
            session_->tunnelWatch().resetHealthPolicy();
    }

    // 7.
    if (state != S::connecting)
        setPhase(ConnectPhase::idle);

    // 8. An error ends the attempt and is reported.
    if (state == S::error) {
        const QString error = machine_->lastError().value_or(QStringLiteral("unknown"));
        const QString code = connectErrorCode(error);
        if (!reconnectPersistAfterError(error, code) && error != kNoInternet)
            finishSelfHeal(QStringLiteral("failed"));
        finishAttempt(QStringLiteral("error"), code);
        if (!error.startsWith(kVerifyPrefix))
            startDetachedTask(sendConnectFail(error), QStringLiteral("connect fail report"));
    }

    // 9. Down by the user's or the machine's choice.
    if (state == S::disconnected) {
        finishAttempt(QStringLiteral("cancelled"));
        session_->endAutoSeries();
        if (session_->tunnelWatch().reconnect().reconnectPersistActive)
            resetReconnectPersist();
        if (previous == S::connected || previous == S::disconnecting)
            event(TelemetryEventType::disconnect);
        updatesTopic_->resumeDeferredMandatoryUpdate();
    }
}

void AppController::onConnectRetry(const ConnectRetryNotice& notice)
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
    setConnectGeneration(session_->connectGeneration() + 1);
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

void AppController::onStartPauseWaited(Millis waited)
{
    // The circle's budget does not count a pause.
    if (session_->attempt().circleStartMs)
        session_->addPausedMs(waited.count());
}

void AppController::onMachineStopRetry(int retry, Millis wait)
{
    Json fields = Json::object();
    fields["retry"] = retry;
    fields["wait_ms"] = static_cast<qint64>(wait.count());
    fields["total_ms"] = connectElapsedMs();
    connectTrace(QStringLiteral("stop_retry"), fields);
}

// ---- connect failure reports ----------------------------------------------------------

QString AppController::connectErrorCode(const QString& error) const
{
    if (error.startsWith(kVerifyPrefix))
        return error.mid(kVerifyPrefix.size()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString lower = error.toLower();
    for (const ErrorCodeRow& row : kErrorCodes)
        if (lower.contains(QLatin1String(row.contains)))
            return QString::fromLatin1(row.code);
    return QStringLiteral("unknown");
}

QCoro::Task<> AppController::sendConnectFail(QString error)
{
    QPointer<AppController> self(this);

    // 1. What holds now.
    const int seq = session_->countConnectFail();
    const int generation = session_->connectGeneration();
    const SessionOperationContext session = captureSessionOperation();
    const int diagEpoch = telemetryTopic_->diagEpoch();
    const int leverEpoch = telemetryTopic_->diagLeverEpoch();
    const bool consent = prefs().telemetryEnabled();
    const MicroTime at = now();
    const AttemptState& attempt = session_->attempt();
    const std::optional<QDateTime> attemptStartedAt =
        attempt.attemptStartedAt ? std::optional<QDateTime>(localTimeOf(*attempt.attemptStartedAt)) : std::nullopt;
    const std::optional<QDateTime> coreStartedAt = session_->coreRun().start().coreStartedAt;
    const std::optional<CoreRunId> run = session_->coreRun().start().coreRunId;
    const std::optional<int> exitCode = attempt.lastExitCode;
    const bool coreStarted = attempt.coreStartedThisAttempt;
    const std::optional<VlessLink> active = activeProfile();
    const QString host = active ? active->host : QString();
    const int tried = triedIncludingCurrent();
    const std::optional<QString> startErr = attempt.startErr;
    const QString startStep = session_->coreRun().start().startStep;
    const QString noProfiles = noProfilesDetail();

    // 2. The exit that led here, when it belongs to this attempt.
    std::optional<CoreExitSnapshot> exit;
    if (!run && exitCode && session_->coreExit().lastExitSnapshot &&
        session_->coreExit().lastExitSnapshot->connectGeneration == generation &&
        session_->coreExit().lastExitSnapshot->traceId == connectTraceId())
        exit = session_->coreExit().lastExitSnapshot;

    // 3. The core's tail.
    std::optional<QString> tail = run ? coreProcess_->currentLogTail(*run) : attempt.lastExitTail;
    const bool localSetup = namesLocalSetupFailure(error);
    if (!localSetup && !tail) {
        QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
        tail = co_await std::move(reading);
        if (!self)
            co_return;
    }

    // 4. Whether the report still counts, and whether it may leave the machine.
    const std::function stillCurrent = [&] {
        return sessionContextIsCurrent(session) && (!exit || coreExitLocalAllowed(*exit)) &&
               generation == session_->connectGeneration() && seq == session_->connectFailSeq();
    };
    if (!stillCurrent())
        co_return;
    const bool publish = consent && prefs().telemetryEnabled() && sessionContextIsCurrent(session) &&
                         diagEpoch == telemetryTopic_->diagEpoch() && leverEpoch == telemetryTopic_->diagLeverEpoch() &&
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
    if (session_->noteFailureKind(kind)) {
        QString wire = QStringLiteral("connect failed: ") + kindName + QStringLiteral(" code=") + code;
        if (exitCode)
            wire += QStringLiteral(" exit_code=") + QString::number(*exitCode);
        wire += startDetail;
        log(QStringLiteral("connect failed: ") + kindName + QStringLiteral(" (") + error + QLatin1Char(')'),
            {.wire = wire, .localOnly = !publish});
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
        emitCoreExitTail(exitCode, !publish, host, coreStarted ? coreStartedAt : std::nullopt, coreStarted, tail,
                         tried);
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
    telemetry_->add(TelemetryEvent{TelemetryEventType::connectFail, TelemetryLevel::error, at, code, data});
}

QString AppController::noProfilesDetail() const
{
    if (const std::optional<SubscriptionBlocked>& block = subscriptionTopic_->block())
        return QStringLiteral("stub_") + blockKindName(block->kind());
    if (const std::optional<QString>& failure = subscriptionTopic_->error())
        return subscriptionFailureCode(*failure);
    if (!subscriptionUrl() || subscriptionUrl()->isEmpty())
        return QStringLiteral("no_sub_url");
    return QStringLiteral("empty");
}

QString AppController::connectFailureText() const
{
    const Strings texts = strings();
    if (const std::optional<QString>& key = session_->attempt().errorKey)
        return texts.get(*key);
    const std::optional<AccountInfo>& account = this->account();
    if (account && (account->status == AccountStatus::expired || account->status == AccountStatus::disabled))
        return texts.get(QStringLiteral("error_sub_expired"));
    const CoreFailureKind kind =
        session_->lastFailureKind().value_or(classifyCoreFailure(machine_->lastError().value_or(QString())));
    if (kind == CoreFailureKind::foreignVpn) {
        if (const std::optional<QString> name = coreProcess_->foreignVpnName())
            return texts.fill(QStringLiteral("error_mac_foreign_vpn"), QStringLiteral("name"), *name);
        return texts.get(QStringLiteral("error_mac_foreign_vpn_unnamed"));
    }
    if (kind == CoreFailureKind::adapterNotReady && session_->adapterNotReadyStreak() >= 5)
        return texts.get(QStringLiteral("error_adapter_not_ready_hard"));
    // The core is installed with the package or put in place by hand, never by
    // the app: the text names the file that is missing.
    if (kind == CoreFailureKind::coreMissing)
        return texts.fill(QStringLiteral("error_core_not_installed"), QStringLiteral("path"), expectedCorePath());
    return texts.get(failureTextKey(kind));
}

QString AppController::accessDeniedActionKey() const
{
    if (blockIs(SubscriptionBlockKind::trialEnded) || blockIs(SubscriptionBlockKind::trialDisabled))
        return QStringLiteral("choose_plan");
    return QStringLiteral("plan_block_support");
}

bool AppController::adapterNotReadyNoticeVisible() const
{
    return machine_->state() == VpnConnectionState::connecting && session_->attempt().attemptAdapterDeaths >= 2 &&
           !session_->attempt().adapterUpAfterNotReady;
}

void AppController::openAccessDeniedAction()
{
    if (blockIs(SubscriptionBlockKind::trialEnded) || blockIs(SubscriptionBlockKind::trialDisabled))
        requestCheckoutSheet();
    else
        requestSupportTab();
}
