// The telemetry and heartbeat transport of the controller: under which owner
// telemetry is collected and sent, the context the queue is handed, the
// batch sender over the telemetry transport, the heartbeat's senders and
// snapshot, its long-poll wish and the push address it brings.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"

#include "core/device_headers.h"
#include "core/platform_ports.h"
#include "core/state_error.h"

#include "tarnwick/build_settings.h"

namespace {

constexpr Millis kContextRetry{30'000};
// A payment started this recently still wants fast news.
constexpr qint64 kPaymentWaitS = 900;
// The account's expiry this close (either way) wants fast news.
constexpr qint64 kExpiryWaitS = 3'600;

const QString kSignedOutKey = QStringLiteral("signed-out");
const QString kAnonymous = QStringLiteral("anonymous");
const QString kOwnerPrefix = QStringLiteral("account:");

}  // namespace

// ---- the scope and the owner ------------------------------------------------------

std::optional<QString> AppController::telemetryScope() const
{
    if (!account_.diagnosticsActive || !settings_.diagConsentProven)
        return std::nullopt;
    if (!signedOutBarrier())
        return clientToken() ? account_.telemetryOwner : std::optional<QString>(kAnonymous);
    // Behind the barrier only a server revocation that asked for no sign-in
    // leaves this machine sending as nobody in particular.
    const AccountSessionState& session = accountTopic_->session();
    if (session.barrierReason == QLatin1String("revoked") && !session.authRequired && !session.clientToken)
        return kAnonymous;
    return std::nullopt;
}

void AppController::acceptTelemetryOwner(const QString& accountId)
{
    if (!clientToken() || accountId.isEmpty())
        return;
    const QString owner = kOwnerPrefix + accountId;
    if (account_.telemetryOwner == owner)
        return;
    const bool hadOwner = account_.telemetryOwner.has_value();
    account_.telemetryOwner = owner;
    // Another account on this session: nothing of the first may leave under the second.
    if (hadOwner)
        invalidateDiagnosticPackages(true);
    refreshTelemetryContext();
    startDetachedTask(persistTelemetryOwner(owner, sessionEpoch(), *clientToken()),
                      QStringLiteral("telemetry owner"));
}

QCoro::Task<> AppController::persistTelemetryOwner(QString owner, int epoch, QString token)
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> queued = enqueueSessionStorage([this, owner, epoch, token]() -> QCoro::Task<bool> {
            return writeTelemetryOwner(owner, epoch, token);
        });
        const bool written = co_await std::move(queued);
        if (self && (!written || !sessionOperationIsCurrent(epoch, token))) {
            QCoro::Task<> repair = repairPersistedSession();
            co_await std::move(repair);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("telemetry owner persistence unavailable"), {.localOnly = true});
}

QCoro::Task<bool> AppController::writeTelemetryOwner(QString owner, int epoch, QString token)
{
    if (!sessionOperationIsCurrent(epoch, token))
        co_return false;
    std::shared_ptr<SecureStorage> store = storage_;
    const QString record = encodeTelemetryOwner(owner, token);
    co_await store->write(SessionKeys::telemetryOwnerScope, record);
    co_return sessionOperationIsCurrent(epoch, token);
}

// ---- the context ------------------------------------------------------------------

void AppController::refreshTelemetryContext()
{
    if (!account_.diagnosticsActive || !settings_.diagConsentProven || settings_.telemetryPurgeRequired ||
        account_.privacyPurge.isRunning())
        return;
    const std::optional<QString> scope = telemetryScope();
    // A session whose account is not known yet: wait for the owner.
    if (!scope && clientToken() && !signedOutBarrier())
        return;
    std::optional<TelemetryContext> context;
    QString key = kSignedOutKey;
    if (scope) {
        TelemetryContext::Headers headers = ports_.deviceHeaders().items();
        if (accountTopic_->deviceId())
            headers.append({QStringLiteral("x-hwid"), *accountTopic_->deviceId()});
        context.emplace(*scope, appTag(), lifecycle_.osHeader, headers);
        key = context->jsonText();
    }
    if (account_.telemetryContextKey == key)
        return;
    account_.telemetryContextRetry.reset();
    account_.telemetryContextKey = key;
    account_.telemetryContextReady = false;
    startDetachedTask(handOverTelemetryContext(std::move(context), key, scope, sessionEpoch(),
                                               account_.diagEpoch),
                      QStringLiteral("telemetry context"));
}

QCoro::Task<> AppController::handOverTelemetryContext(std::optional<TelemetryContext> context, QString key,
                                                      std::optional<QString> scope, int epoch, int generation)
{
    QPointer<AppController> self(this);
    QCoro::Task<bool> configured = configureTelemetryContext(std::move(context), false);
    const bool accepted = co_await std::move(configured);
    if (!self || sessionEpoch() != epoch || account_.diagEpoch != generation ||
        account_.telemetryContextKey != key)
        co_return;
    startDetachedTask(reportInstallerLog(), QStringLiteral("installer log"));
    if (accepted) {
        account_.telemetryContextReady = true;
        releaseRevokeCarry();
        startDetachedTask(telemetry_->start(), QStringLiteral("telemetry start"));
        if (scope)
            startDetachedTask(diag_->retryPending(), QStringLiteral("diagnostic retry"));
        co_return;
    }
    account_.telemetryContextKey.reset();
    if (!prefs_.telemetryEnabled || !scope)
        co_return;
    account_.telemetryContextRetry = ports_.timerFactoryPort(kContextRetry, [this, epoch, generation] {
        account_.telemetryContextRetry.reset();
        if (prefs_.telemetryEnabled && sessionEpoch() == epoch && account_.diagEpoch == generation)
            refreshTelemetryContext();
    });
}

QCoro::Task<bool> AppController::configureTelemetryContext(std::optional<TelemetryContext> context,
                                                           bool keepLaunchBuffer)
{
    QPointer<AppController> self(this);
    bool accepted = false;
    try {
        QCoro::Task<bool> configured = telemetry_->configureContext(std::move(context), keepLaunchBuffer);
        accepted = co_await std::move(configured);
    } catch (...) {
        accepted = false;
    }
    if (!accepted && self)
        log(QStringLiteral("telemetry context unavailable"), {.localOnly = true});
    co_return accepted;
}

void AppController::releaseRevokeCarry()
{
    if (!accountTopic_->flows().revokeCarry)
        return;
    const RevokeCarry carry = *accountTopic_->takeRevokeCarry();
    // The carried events belong to the revoked session: they leave only as
    // nobody's, and only while nothing else has begun since.
    if (telemetryScope() != kAnonymous || clientToken() || sessionEpoch() != carry.sessionEpoch)
        return;
    for (const TelemetryEvent& carried : carry.events)
        telemetry_->add(carried);
}

// ---- the batch sender ---------------------------------------------------------------

QCoro::Task<> AppController::sendTelemetryBatch(TelemetryBatch batch)
{
    const std::optional<QString> scope = telemetryScope();
    if (!prefs_.telemetryEnabled || settings_.telemetryPurgeRequired || !scope || !batch.context ||
        batch.context->owner() != *scope)
        throw StateError(QStringLiteral("telemetry session changed"));
    const std::optional<QString> token = *scope == kAnonymous ? std::nullopt : clientToken();
    const std::optional<QString>& known = accountTopic_->deviceId();
    const std::optional<QString> deviceId = known && UnusableDeviceIds::isUsable(*known) ? known : std::nullopt;
    QUrl url(services_.endpoints->apiBase() + kTelemetryPath);
    url = services_.endpoints->rewrite(url);
    QCoro::Task<> sent =
        ::sendTelemetryBatch(telemetryHttp_->callFunction(), url, std::move(batch), deviceId, token, wallClock());
    co_await std::move(sent);
}

// ---- the heartbeat's senders ----------------------------------------------------------

QCoro::Task<std::optional<Json>> AppController::sendHeartbeat(Json body)
{
    if (!settings_.diagConsentProven || !clientToken() || !accountTopic_->deviceId())
        co_return std::nullopt;
    QPointer<AppController> self(this);
    const int epoch = sessionEpoch();
    const std::optional<QString> token = clientToken();
    const QUrl url = heartbeatUrl(services_.endpoints->apiBase());
    const HttpHeaders headers = pulseHeaders();
    const QString text = QString::fromStdString(body.dump());
    HttpResult reply = co_await ports_.pulseHttpPort(QStringLiteral("POST"), url, headers, text);
    if (!self || sessionEpoch() != epoch || clientToken() != token)
        throw HeartbeatStaleAnswer();
    co_return heartbeatReply(reply, false);
}

QCoro::Task<std::optional<Json>> AppController::waitHeartbeat(HeartbeatWaitRequest plan, Json body)
{
    if (!settings_.diagConsentProven)
        co_return std::nullopt;
    if (!clientToken() || !accountTopic_->deviceId())
        throw StateError(QStringLiteral("heartbeat wait без сессии"));
    QPointer<AppController> self(this);
    const int epoch = sessionEpoch();
    const std::optional<QString> token = clientToken();
    const QUrl url = heartbeatUrl(services_.endpoints->apiBase(), &plan);
    const HttpHeaders headers = pulseHeaders();
    const QString text = QString::fromStdString(body.dump());
    HttpResult reply = co_await ports_.pulseHttpPort(QStringLiteral("POST"), url, headers, text);
    if (!self || sessionEpoch() != epoch || clientToken() != token)
        throw HeartbeatStaleAnswer();
    co_return heartbeatReply(reply, true);
}

HttpHeaders AppController::pulseHeaders() const
{
    return RequestHeaders::pulse(ports_.deviceHeaders(), appTag(), lifecycle_.osHeader,
                                 accountTopic_->deviceId().value_or(QString()), clientToken().value_or(QString()),
                                 true);
}

HeartbeatSnapshot AppController::pulseSnapshot() const
{
    HeartbeatSnapshot snapshot;
    switch (connectionState()) {
    case VpnConnectionState::connected: snapshot.state = AppPulseState::connected; break;
    case VpnConnectionState::connecting:
    case VpnConnectionState::disconnecting: snapshot.state = AppPulseState::connecting; break;
    default: snapshot.state = AppPulseState::idle; break;
    }
    const MicroTime at = now();
    snapshot.sinceS = std::chrono::duration_cast<std::chrono::seconds>(at - lifecycle_.stateChangedAt).count();
    snapshot.uptimeS = std::chrono::duration_cast<std::chrono::seconds>(at - lifecycle_.startedAt).count();
    snapshot.launchSeq = lifecycle_.launchCount;
    if (const std::optional<VlessLink> active = activeProfile())
        snapshot.node = active->host;
    snapshot.sessionUp = hub_.sessionBytesUp;
    snapshot.sessionDown = hub_.sessionBytesDown;
    QString keyText;
    if (subscriptionUrl() && !subscriptionUrl()->isEmpty()) {
        snapshot.keySource = AccessKeySource::server;
        keyText = *subscriptionUrl();
    } else if (const QList<VlessLink> supported = profiles(); !supported.isEmpty()) {
        snapshot.keySource = AccessKeySource::manual;
        keyText = supported.first().toString();
    }
    snapshot.keyFp = keyText.isEmpty() ? QString() : accessKeyFingerprint(keyText);
    return snapshot;
}

// ---- long polls and the push address ----------------------------------------------------

bool AppController::wantsHeartbeatWait() const
{
    if (!clientToken())
        return false;
    if (billingScreenVisible() || account_.supportScreenVisible)
        return true;
    const QDateTime current = nowUtc();
    const std::optional<QDateTime>& paymentStartedAt = accountTopic_->paymentStartedAt();
    if (paymentStartedAt && paymentStartedAt->secsTo(current) < kPaymentWaitS)
        return true;
    if (account() && account()->expiry)
        return std::abs(current.secsTo(*account()->expiry)) <= kExpiryWaitS;
    return false;
}

void AppController::syncHeartbeatWait()
{
    heartbeat_->setWaiting(wantsHeartbeatWait());
}

void AppController::setBillingScreenVisible(bool visible)
{
    if (billingScreenVisible() == visible)
        return;
    accountTopic_->setBillingScreenVisible(visible);
    syncHeartbeatWait();
}

void AppController::setSupportScreenVisible(bool visible)
{
    if (account_.supportScreenVisible == visible)
        return;
    account_.supportScreenVisible = visible;
    syncHeartbeatWait();
}

bool AppController::supportPulseActive() const
{
    return heartbeat_->enabled;
}

void AppController::handlePulsePush(const std::optional<HeartbeatPush>& push)
{
    account_.pushUrl = push ? std::optional<QUrl>(push->ws) : std::nullopt;
    syncPushLink();
    tickTrialNotices();
}

void AppController::syncPushLink()
{
    pushLink_->setDesired(clientToken(), account_.pushUrl);
}
