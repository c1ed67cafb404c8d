// The telemetry and heartbeat transport of the controller: under which owner
// telemetry is collected and sent, the context the queue is handed, the
// batch sender over the telemetry transport, the heartbeat's senders and
// snapshot, its long-poll wish and the push address it brings.
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/settings_state.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/traffic_counters.h"

#include "core/backend_endpoints.h"
#include "core/device_headers.h"
#include "core/heartbeat.h"
#include "core/platform_ports.h"
#include "core/push_link.h"
#include "core/secure_storage.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "core/telemetry.h"
#include "platform/diagnostic_http_io.h"

#include "tarnwick/build_settings.h"
#include "core/diag_service.h"

#include <QPointer>

#include <utility>

inline namespace app_controller_telemetry_transport {

constexpr Millis kContextRetry{30'000};
// A payment started this recently still wants fast news.
constexpr qint64 kPaymentWaitS = 900;
// The account's expiry this close (either way) wants fast news.
constexpr qint64 kExpiryWaitS = 3'600;

const QString kSignedOutKey = QStringLiteral("signed-out");
const QString kAnonymous = QStringLiteral("anonymous");
const QString kOwnerPrefix = QStringLiteral("account:");

QString appTag()
{
    return QString::fromLatin1(build_settings::kPlatformTag) + QLatin1Char('/') +
           QString::fromLatin1(build_settings::kAppVersion);
}

}  // namespace app_controller_telemetry_transport

TelemetryTopic::TelemetryTopic(Host host, const AppControllerPorts& ports, TelemetryReads reads, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports), reads_(reads)
{
    // The owner and the push link belong to one session token.
    connect(&reads_.account, &AccountTopic::sessionTokenReplaced, this, [this] {
        forgetTelemetryOwner();
        syncPushLink();
    });
    connect(&reads_.account, &AccountTopic::accountApplied, this, [this] {
        if (const std::optional<AccountInfo>& account = reads_.account.account())
            acceptTelemetryOwner(account->accountId);
        syncHeartbeatWait();
    });
    // What the heartbeat waits for may have ended with the session.
    connect(&reads_.account, &AccountTopic::credentialScopeEnded, this, &TelemetryTopic::syncHeartbeatWait);
    connect(&reads_.account, &AccountTopic::endedSessionMarksDropped, this, &TelemetryTopic::syncHeartbeatWait);
}

TelemetryTopic::Barrier TelemetryTopic::barrier() const
{
    const AccountSessionState& session = reads_.account.session();
    return Barrier{session.signedOutBarrier, session.barrierReason, session.authRequired};
}

const std::optional<QString>& TelemetryTopic::clientToken() const
{
    return reads_.account.session().clientToken;
}

int TelemetryTopic::sessionEpoch() const
{
    return reads_.account.session().sessionEpoch;
}

std::optional<QDateTime> TelemetryTopic::accountExpiry() const
{
    if (const std::optional<AccountInfo>& account = reads_.account.account())
        return account->expiry;
    return std::nullopt;
}

TelemetryTopic::~TelemetryTopic() = default;

void TelemetryTopic::setContextReady(bool ready)
{
    if (std::exchange(state_.telemetryContextReady, ready) != ready)
        emit contextReadyChanged(ready);
}

void TelemetryTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), [log = host_.log](const QString& line) { log(line, std::nullopt, false); }, what);
}

MicroTime TelemetryTopic::now() const
{
    return ports_.now();
}

// ---- the scope and the owner ------------------------------------------------------

std::optional<QString> TelemetryTopic::telemetryScope() const
{
    if (!state_.diagnosticsActive || !reads_.settings.diagConsentProven())
        return std::nullopt;
    const Barrier held = barrier();
    const std::optional<QString> token = clientToken();
    if (!held.set)
        return token ? state_.telemetryOwner : std::optional<QString>(kAnonymous);
    // Behind the barrier only a server revocation that asked for no sign-in
    // leaves this machine sending as nobody in particular.
    if (held.reason == QLatin1String("revoked") && !held.authRequired && !token)
        return kAnonymous;
    return std::nullopt;
}

void TelemetryTopic::acceptTelemetryOwner(const QString& accountId)
{
    const std::optional<QString> token = clientToken();
    if (!token || accountId.isEmpty())
        return;
    const QString owner = kOwnerPrefix + accountId;
    if (state_.telemetryOwner == owner)
        return;
    const bool hadOwner = state_.telemetryOwner.has_value();
    state_.telemetryOwner = owner;
    // Another account on this session: nothing of the first may leave under the second.
    if (hadOwner)
        invalidateDiagnosticPackages(true);
    refreshTelemetryContext();
    startDetachedTask(persistTelemetryOwner(owner, sessionEpoch(), *token),
                      QStringLiteral("telemetry owner"));
}

void TelemetryTopic::forgetTelemetryOwner()
{
    // Before diagnostics are active nothing was handed over under an owner.
    if (!state_.diagnosticsActive)
        return;
    state_.telemetryOwner.reset();
    state_.telemetryContextKey.reset();
    setContextReady(false);
    invalidateDiagnosticPackages(true);
}

QCoro::Task<> TelemetryTopic::persistTelemetryOwner(QString owner, int epoch, QString token)
{
    QPointer<TelemetryTopic> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> queued = reads_.account.enqueueSessionStorage([this, owner, epoch, token]() -> QCoro::Task<bool> {
            return writeTelemetryOwner(owner, epoch, token);
        });
        const bool written = co_await std::move(queued);
        if (self && (!written || !reads_.account.sessionOperationIsCurrent(epoch, token))) {
            QCoro::Task<> repair = reads_.account.repairPersistedSession();
            co_await std::move(repair);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        logLocal(QStringLiteral("telemetry owner persistence unavailable"));
}

QCoro::Task<bool> TelemetryTopic::writeTelemetryOwner(QString owner, int epoch, QString token)
{
    if (!reads_.account.sessionOperationIsCurrent(epoch, token))
        co_return false;
    std::shared_ptr<SecureStorage> store = host_.storage();
    const QString record = reads_.account.encodeTelemetryOwner(owner, token);
    QPointer<TelemetryTopic> self(this);
    co_await store->write(SessionKeys::telemetryOwnerScope, record);
    co_return self && reads_.account.sessionOperationIsCurrent(epoch, token);
}

// ---- the context ------------------------------------------------------------------

void TelemetryTopic::refreshTelemetryContext()
{
    const SettingsStore& stored = reads_.settings;
    if (!state_.diagnosticsActive || !stored.diagConsentProven() || stored.telemetryPurgeRequired() ||
        state_.privacyPurge.isRunning())
        return;
    const std::optional<QString> scope = telemetryScope();
    // A session whose account is not known yet: wait for the owner.
    if (!scope && clientToken() && !barrier().set)
        return;
    std::optional<TelemetryContext> context;
    QString key = kSignedOutKey;
    if (scope) {
        TelemetryContext::Headers headers = ports_.deviceHeaders().items();
        if (const std::optional<QString> deviceId = reads_.account.deviceId())
            headers.append({QStringLiteral("x-hwid"), *deviceId});
        context.emplace(*scope, appTag(), reads_.lifecycle.osHeader(), headers);
        key = context->jsonText();
    }
    if (state_.telemetryContextKey == key)
        return;
    state_.telemetryContextRetry.reset();
    state_.telemetryContextKey = key;
    setContextReady(false);
    startDetachedTask(handOverTelemetryContext(std::move(context), key, scope, sessionEpoch(),
                                               state_.purgeGeneration),
                      QStringLiteral("telemetry context"));
}

QCoro::Task<> TelemetryTopic::handOverTelemetryContext(std::optional<TelemetryContext> context, QString key,
                                                      std::optional<QString> scope, int epoch, int generation)
{
    QPointer<TelemetryTopic> self(this);
    QCoro::Task<bool> configured = configureTelemetryContext(std::move(context), false);
    const bool accepted = co_await std::move(configured);
    if (!self || sessionEpoch() != epoch || state_.purgeGeneration != generation ||
        state_.telemetryContextKey != key)
        co_return;
    startDetachedTask(reportInstallerLog(), QStringLiteral("installer log"));
    if (accepted) {
        setContextReady(true);
        releaseRevokeCarry();
        startDetachedTask(host_.telemetry().start(), QStringLiteral("telemetry start"));
        if (scope)
            startDetachedTask(host_.diag().retryPending(), QStringLiteral("diagnostic retry"));
        co_return;
    }
    state_.telemetryContextKey.reset();
    if (!reads_.prefs.telemetryEnabled() || !scope)
        co_return;
    state_.telemetryContextRetry = ports_.timerFactoryPort(kContextRetry, [this, epoch, generation] {
        state_.telemetryContextRetry.reset();
        if (reads_.prefs.telemetryEnabled() && sessionEpoch() == epoch && state_.purgeGeneration == generation)
            refreshTelemetryContext();
    });
}

QCoro::Task<bool> TelemetryTopic::configureTelemetryContext(std::optional<TelemetryContext> context,
                                                           bool keepLaunchBuffer)
{
    QPointer<TelemetryTopic> self(this);
    bool accepted = false;
    try {
        QCoro::Task<bool> configured = host_.telemetry().configureContext(std::move(context), keepLaunchBuffer);
        accepted = co_await std::move(configured);
    } catch (...) {
        accepted = false;
    }
    if (!accepted && self)
        logLocal(QStringLiteral("telemetry context unavailable"));
    co_return accepted;
}

void TelemetryTopic::releaseRevokeCarry()
{
    const std::optional<RevokeCarry> taken = reads_.account.takeRevokeCarry();
    if (!taken)
        return;
    const RevokeCarry& carry = *taken;
    // The carried events belong to the revoked session: they leave only as
    // nobody's, and only while nothing else has begun since.
    if (telemetryScope() != kAnonymous || clientToken() || sessionEpoch() != carry.sessionEpoch)
        return;
    for (const TelemetryEvent& carried : carry.events)
        host_.telemetry().add(carried);
}

// ---- the batch sender ---------------------------------------------------------------

QCoro::Task<> TelemetryTopic::sendTelemetryBatch(TelemetryBatch batch)
{
    const std::optional<QString> scope = telemetryScope();
    if (!reads_.prefs.telemetryEnabled() || reads_.settings.telemetryPurgeRequired() || !scope || !batch.context ||
        batch.context->owner() != *scope)
        throw StateError(QStringLiteral("telemetry session changed"));
    const std::optional<QString> token = *scope == kAnonymous ? std::nullopt : clientToken();
    const std::optional<QString> known = reads_.account.deviceId();
    const std::optional<QString> deviceId = known && UnusableDeviceIds::isUsable(*known) ? known : std::nullopt;
    BackendEndpoints& endpoints = reads_.endpoints;
    QUrl url(endpoints.apiBase() + kTelemetryPath);
    url = endpoints.rewrite(url);
    QCoro::Task<> sent = ::sendTelemetryBatch(host_.telemetryHttp().callFunction(), url, std::move(batch), deviceId,
                                              token, host_.nowUtc);
    co_await std::move(sent);
}

// ---- the heartbeat's senders ----------------------------------------------------------

QCoro::Task<std::optional<Json>> TelemetryTopic::sendHeartbeat(Json body)
{
    if (!reads_.settings.diagConsentProven() || !clientToken() || !reads_.account.deviceId())
        co_return std::nullopt;
    QPointer<TelemetryTopic> self(this);
    const int epoch = sessionEpoch();
    const std::optional<QString> token = clientToken();
    const QUrl url = heartbeatUrl(reads_.endpoints.apiBase());
    const HttpHeaders headers = pulseHeaders();
    const QString text = QString::fromStdString(body.dump());
    HttpResult reply = co_await ports_.pulseHttpPort(QStringLiteral("POST"), url, headers, text);
    if (!self || sessionEpoch() != epoch || clientToken() != token)
        throw HeartbeatStaleAnswer();
    co_return heartbeatReply(reply, false);
}

QCoro::Task<std::optional<Json>> TelemetryTopic::waitHeartbeat(HeartbeatWaitRequest plan, Json body)
{
    if (!reads_.settings.diagConsentProven())
        co_return std::nullopt;
    if (!clientToken() || !reads_.account.deviceId())
        throw StateError(QStringLiteral("heartbeat wait без сессии"));
    QPointer<TelemetryTopic> self(this);
    const int epoch = sessionEpoch();
    const std::optional<QString> token = clientToken();
    const QUrl url = heartbeatUrl(reads_.endpoints.apiBase(), &plan);
    const HttpHeaders headers = pulseHeaders();
    const QString text = QString::fromStdString(body.dump());
    HttpResult reply = co_await ports_.pulseHttpPort(QStringLiteral("POST"), url, headers, text);
    if (!self || sessionEpoch() != epoch || clientToken() != token)
        throw HeartbeatStaleAnswer();
    co_return heartbeatReply(reply, true);
}

HttpHeaders TelemetryTopic::pulseHeaders() const
{
    return RequestHeaders::pulse(ports_.deviceHeaders(), appTag(), reads_.lifecycle.osHeader(),
                                 reads_.account.deviceId().value_or(QString()), clientToken().value_or(QString()), true);
}

HeartbeatSnapshot TelemetryTopic::pulseSnapshot() const
{
    HeartbeatSnapshot snapshot;
    switch (reads_.machine.state()) {
    case VpnConnectionState::connected: snapshot.state = AppPulseState::connected; break;
    case VpnConnectionState::connecting:
    case VpnConnectionState::disconnecting: snapshot.state = AppPulseState::connecting; break;
    default: snapshot.state = AppPulseState::idle; break;
    }
    const MicroTime at = now();
    const Lifecycle& run = reads_.lifecycle;
    snapshot.sinceS = std::chrono::duration_cast<std::chrono::seconds>(at - run.stateChangedAt()).count();
    snapshot.uptimeS = std::chrono::duration_cast<std::chrono::seconds>(at - run.startedAt()).count();
    snapshot.launchSeq = run.launchCount();
    if (const std::optional<VlessLink> active = reads_.subscription.activeProfile())
        snapshot.node = active->host;
    snapshot.sessionUp = reads_.traffic.sessionBytesUp();
    snapshot.sessionDown = reads_.traffic.sessionBytesDown();
    QString keyText;
    if (const std::optional<QString> subscriptionUrl = reads_.account.session().subscriptionUrl;
        subscriptionUrl && !subscriptionUrl->isEmpty()) {
        snapshot.keySource = AccessKeySource::server;
        keyText = *subscriptionUrl;
    } else if (const QList<VlessLink> supported = reads_.subscription.profiles(); !supported.isEmpty()) {
        snapshot.keySource = AccessKeySource::manual;
        keyText = supported.first().toString();
    }
    snapshot.keyFp = keyText.isEmpty() ? QString() : accessKeyFingerprint(keyText);
    return snapshot;
}

// ---- long polls and the push address ----------------------------------------------------

bool TelemetryTopic::wantsHeartbeatWait() const
{
    if (!clientToken())
        return false;
    if (state_.billingScreenVisible || state_.supportScreenVisible)
        return true;
    const QDateTime current = host_.nowUtc();
    const std::optional<QDateTime> paymentStartedAt = reads_.account.paymentStartedAt();
    if (paymentStartedAt && paymentStartedAt->secsTo(current) < kPaymentWaitS)
        return true;
    if (const std::optional<QDateTime> expiry = accountExpiry())
        return std::abs(current.secsTo(*expiry)) <= kExpiryWaitS;
    return false;
}

void TelemetryTopic::syncHeartbeatWait()
{
    host_.heartbeat().setWaiting(wantsHeartbeatWait());
}

void TelemetryTopic::setBillingScreenVisible(bool visible)
{
    if (state_.billingScreenVisible == visible)
        return;
    state_.billingScreenVisible = visible;
    syncHeartbeatWait();
}

void TelemetryTopic::setSupportScreenVisible(bool visible)
{
    if (state_.supportScreenVisible == visible)
        return;
    state_.supportScreenVisible = visible;
    syncHeartbeatWait();
}

bool TelemetryTopic::supportPulseActive() const
{
    return host_.heartbeat().enabled;
}

void TelemetryTopic::handlePulsePush(const std::optional<HeartbeatPush>& push)
{
    state_.pushUrl = push ? std::optional<QUrl>(push->ws) : std::nullopt;
    syncPushLink();
    reads_.notices.tickTrialNotices();
}

void TelemetryTopic::syncPushLink()
{
    host_.pushLink().setDesired(clientToken(), state_.pushUrl);
}
