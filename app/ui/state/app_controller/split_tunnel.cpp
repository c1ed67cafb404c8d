// Split tunnel: the user's rules, the server's bypass and IP-range lists,
// and applying them to a running core.
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/access_gate.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/connect_state.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/updates_topic.h"
#include "core/subscription.h"
#include "ui/state/app_controller/ports.h"

#include "core/json_read.h"
#include "core/bypass_list.h"
#include "core/builtin_ru_ranges.h"
#include "core/error_text.h"
#include "core/heartbeat.h"
#include "core/shared_task.h"
#include "core/secure_storage.h"
#include "ui/state/bypass_list_store.h"
#include "ui/state/ip_ranges_store.h"

#include <QPointer>

#include <utility>

namespace {

constexpr char kSplitTunnelKey[] = "splitTunnel";
constexpr Millis kBypassApplyDelay{5'000};
constexpr Millis kBypassRetryDelay{30'000};
constexpr Millis kBypassRenewalDelay{600'000};
constexpr qint64 kBypassApplyFloorMs = 600'000;
constexpr Millis kAdapterReadLimit{1'000};

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString orNone(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("none"));
}

QString countsLine(const SplitTunnelRules& rules)
{
    return QString::number(rules.apps.size()) + QStringLiteral(" apps, ") + QString::number(rules.sites.size()) +
           QStringLiteral(" sites, enabled=") + yesNo(rules.enabled) + QStringLiteral(", serverEnabled=") +
           yesNo(rules.serverEnabled);
}

// "connected" of "VpnConnectionState.connected".
QString stateName(VpnConnectionState state)
{
    return toString(state).section(QLatin1Char('.'), -1);
}

}  // namespace

SplitTunnelTopic::SplitTunnelTopic(Host host, const AppControllerPorts& ports, SplitTunnelReads reads,
                                   QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports), reads_(reads)
{
    reads_.settings.addSection(*this);
}

VpnConnectionState SplitTunnelTopic::connectionState() const
{
    return reads_.machine.state();
}

bool SplitTunnelTopic::shuttingDown() const
{
    return reads_.lifecycle.shuttingDown();
}

bool SplitTunnelTopic::updateInstalling() const
{
    return reads_.updates.updateInstalling();
}

bool SplitTunnelTopic::signInNeeded() const
{
    const AccountSessionState& session = reads_.account.session();
    return session.signedOutBarrier && !session.clientToken;
}

bool SplitTunnelTopic::trialDisabledBlock() const
{
    return reads_.access.blockKind() == SubscriptionBlockKind::trialDisabled;
}

void SplitTunnelTopic::onConnectPhase(ConnectPhase phase)
{
    connectIdle_ = phase == ConnectPhase::idle;
}

void SplitTunnelTopic::onConnectGeneration(int generation)
{
    connectGeneration_ = generation;
}

void SplitTunnelTopic::onCoreListsRecorded(const std::optional<QString>& bypassListVersion,
                                           const QString& ruRangesVersion,
                                           const std::optional<QString>& bypassDnsServer)
{
    const bool moved = coreLists_.bypassListVersion != bypassListVersion ||
                       coreLists_.ruRangesVersion != std::optional<QString>(ruRangesVersion);
    coreLists_ = CoreLists{bypassListVersion, ruRangesVersion, bypassDnsServer};
    if (moved)
        emitBypassState(QStringLiteral("core_start"));
}

void SplitTunnelTopic::onHealthReconnectPending(bool pending)
{
    healthReconnectPending_ = pending;
}

void SplitTunnelTopic::setReconnectRequired(bool required)
{
    if (std::exchange(splitTunnel_.splitTunnelReconnectRequired, required) != required)
        emit reconnectRequiredChanged(required);
}

SplitTunnelTopic::~SplitTunnelTopic() = default;

void SplitTunnelTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.log, what);
}

SplitTunnelRules SplitTunnelTopic::effectiveRules() const
{
    SplitTunnelRules rules = splitTunnel_.splitTunnel;
    const std::optional<ServerBypassList>& list = host_.bypass().list();
    rules.serverEntries = list ? list->entries() : QList<ServerBypassEntry>();
    rules.serverApps = list ? list->apps() : QList<ServerBypassApp>();
    rules.serverKeep = list ? list->keep() : QList<ServerBypassEntry>();
    const std::optional<ServerIpRanges>& ranges = host_.ipRanges().ranges();
    rules.serverIpRanges = ranges ? ranges->v4() : builtinRuIpv4Ranges();
    return rules;
}

QCoro::Task<> SplitTunnelTopic::setRules(SplitTunnelRules given)
{
    QPointer<SplitTunnelTopic> self(this);
    // Server parts come from the services on every read; they are never kept or stored.
    SplitTunnelRules::Changes withoutServer;
    withoutServer.serverEntries = QList<ServerBypassEntry>();
    withoutServer.serverApps = QList<ServerBypassApp>();
    withoutServer.serverKeep = QList<ServerBypassEntry>();
    const SplitTunnelRules rules = given.copyWith(withoutServer).sanitized();
    const SplitTunnelRules old = splitTunnel_.splitTunnel;
    splitTunnel_.splitTunnel = rules;
    if (!(rules == old))
        emit rulesChanged();

    std::exception_ptr failure;
    try {
        co_await host_.storage()->write(QString::fromLatin1(kSplitTunnelKey), QString::fromStdString(rules.toJson().dump()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        log(QStringLiteral("split tunnel save failed: ") + errorText(failure));

    QString line = QStringLiteral("split tunnel: ") + countsLine(rules);
    if (!rules.disabledCategories.isEmpty()) {
        QStringList words;
        for (ServerBypassCategory category : rules.disabledCategories)
            words << wire(category);
        line += QStringLiteral(", off=") + words.join(QLatin1Char('+'));
    }
    log(line);

    if (connected()) {
        log(QStringLiteral("split tunnel changed — reconnect required"));
        setReconnectRequired(true);
    }

    bool sameCategories = rules.disabledCategories.size() == old.disabledCategories.size();
    for (ServerBypassCategory category : rules.disabledCategories)
        sameCategories = sameCategories && old.disabledCategories.contains(category);
    if (rules.serverEnabled == old.serverEnabled && rules.enabled == old.enabled && sameCategories) {
        host_.changed();
        co_return;
    }
    emitBypassState(QStringLiteral("toggle"));
    host_.changed();
}

QString SplitTunnelTopic::ruRangesVersion() const
{
    const std::optional<ServerIpRanges>& ranges = host_.ipRanges().ranges();
    return ranges ? ranges->version() : kBuiltinRuRangesVersion;
}

bool SplitTunnelTopic::ruRangesNewerThanCore() const
{
    const std::optional<QString> atStart = coreLists_.ruRangesVersion;
    return atStart && *atStart != ruRangesVersion();
}

QCoro::Task<> SplitTunnelTopic::restoreSplitTunnel()
{
    QPointer<SplitTunnelTopic> self(this);
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        stored = co_await host_.storage()->read(QString::fromLatin1(kSplitTunnelKey));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("split tunnel restore failed: ") + errorText(failure));
        co_return;
    }
    if (!stored || stored->isEmpty()) {
        const SplitTunnelRules& rules = splitTunnel_.splitTunnel;
        log(QStringLiteral("split tunnel: no saved rules — defaults (enabled=") + yesNo(rules.enabled) +
            QStringLiteral(", serverEnabled=") + yesNo(rules.serverEnabled) + QLatin1Char(')'));
        co_return;
    }
    try {
        const std::optional<Json> parsed = json_read::parse(stored->toUtf8());
        if (!parsed)
            throw std::runtime_error("not JSON");
        const Json& decoded = *parsed;
        if (!decoded.is_object())
            co_return;
        const SplitTunnelRules held = std::exchange(splitTunnel_.splitTunnel, SplitTunnelRules::fromJson(decoded));
        if (!(splitTunnel_.splitTunnel == held))
            emit rulesChanged();
        log(QStringLiteral("split tunnel restored: ") + countsLine(splitTunnel_.splitTunnel) +
            (decoded.contains("serverEnabled") ? QString() : QStringLiteral(" (migrated: no key)")));
    } catch (const std::exception& e) {
        log(QStringLiteral("split tunnel restore failed: ") + QString::fromUtf8(e.what()));
    }
}

void SplitTunnelTopic::emitBypassState(const QString& trigger, bool onlyIfChanged)
{
    const SplitTunnelRules rules = effectiveRules().sanitized();
    const std::optional<ServerBypassList>& list = host_.bypass().list();
    const QString version = telemetryListVersion(list ? std::optional<QString>(list->listVersion()) : std::nullopt);
    const QList<std::pair<QString, QString>> values{
        {QStringLiteral("list_version"), version},
        {QStringLiteral("entries"), QString::number(rules.serverActiveCount())},
        {QStringLiteral("user_sites"), QString::number(rules.sites.size())},
        {QStringLiteral("user_apps"), QString::number(rules.apps.size())},
        {QStringLiteral("server_on"), yesNo(rules.serverEnabled)},
        {QStringLiteral("own_on"), yesNo(rules.enabled)},
        {QStringLiteral("server_apps"), QString::number(rules.activeServerApps().size())},
        {QStringLiteral("keep"), QString::number(rules.activeKeep().size())},
        {QStringLiteral("apps_rejected"), QString::number(host_.bypass().appsRejected())},
    };
    QStringList parts;
    for (const auto& [key, value] : values)
        parts << value;
    const QString key = parts.join(QLatin1Char('|'));
    if (onlyIfChanged && splitTunnel_.bypassStateKey == key)
        return;
    splitTunnel_.bypassStateKey = key;

    QString line = QStringLiteral("bypass_state trigger=") + trigger;
    Json data = Json::object();
    for (const auto& [name, value] : values) {
        line += QLatin1Char(' ') + name + QLatin1Char('=') + value;
        if (name == QLatin1String("server_on") || name == QLatin1String("own_on"))
            data[name.toStdString()] = value == QLatin1String("true");
        else if (name == QLatin1String("list_version"))
            data[name.toStdString()] = value.toStdString();
        else
            data[name.toStdString()] = value.toInt();
    }
    log(line);
    event(TelemetryEventType::bypassState, data);
}

void SplitTunnelTopic::onBypassListChanged()
{
    const CoreLists lists = coreLists_;
    const std::optional<ServerBypassList>& list = host_.bypass().list();
    const std::optional<QString> version = list ? std::optional<QString>(list->listVersion()) : std::nullopt;
    if (connected() && splitTunnel_.splitTunnel.serverEnabled &&
        version != lists.bypassListVersion) {
        log(QStringLiteral("bypass list changed while connected (") + orNone(lists.bypassListVersion) +
            QStringLiteral(" → ") + orNone(version) + QStringLiteral(") — applying"));
        setReconnectRequired(true);
        scheduleBypassApply(kBypassApplyDelay);
    }
    emit serverListsChanged();
    host_.changed();
}

void SplitTunnelTopic::onIpRangesChanged()
{
    const CoreLists lists = coreLists_;
    if (connected() && splitTunnel_.splitTunnel.serverEnabled &&
        ruRangesNewerThanCore()) {
        log(QStringLiteral("ru_ranges changed while connected (") + *lists.ruRangesVersion +
            QStringLiteral(" → ") + ruRangesVersion() + QStringLiteral(") — applying"));
        setReconnectRequired(true);
        scheduleBypassApply(kBypassApplyDelay);
    }
    emit serverListsChanged();
    host_.changed();
}

void SplitTunnelTopic::onBypassRevChanged(const HeartbeatBypassRevChange& change)
{
    host_.bypass().noteServerRev(change.newRev, change.source);
}

void SplitTunnelTopic::onIpRangesRevChanged(const HeartbeatIpRangesRevChange& change)
{
    host_.ipRanges().noteServerRev(change.newRev, change.source);
}

void SplitTunnelTopic::maybeApplyBypassOnConnected()
{
    const CoreLists lists = coreLists_;
    if (!splitTunnel_.splitTunnel.serverEnabled)
        return;
    const std::optional<ServerBypassList>& list = host_.bypass().list();
    if (list && std::optional<QString>(list->listVersion()) != lists.bypassListVersion) {
        log(QStringLiteral("bypass list newer than the running core (") +
            orNone(lists.bypassListVersion) + QStringLiteral(" → ") + list->listVersion() +
            QStringLiteral(") — applying"));
    } else if (ruRangesNewerThanCore()) {
        log(QStringLiteral("ru_ranges newer than the running core (") + *lists.ruRangesVersion +
            QStringLiteral(" → ") + ruRangesVersion() + QStringLiteral(") — applying"));
    } else {
        return;
    }
    setReconnectRequired(true);
    scheduleBypassApply(kBypassApplyDelay);
}

void SplitTunnelTopic::scheduleBypassApply(std::optional<Millis> delay)
{
    if (splitTunnel_.bypassApplyTimer)
        splitTunnel_.bypassApplyTimer->cancel();
    QPointer<SplitTunnelTopic> self(this);
    splitTunnel_.bypassApplyTimer = ports_.timerFactoryPort(delay.value_or(kBypassApplyDelay), [self] {
        if (self)
            self->startDetachedTask(self->applyBypassListNow(), QStringLiteral("bypass apply"));
    });
}

QCoro::Task<> SplitTunnelTopic::applyBypassListNow()
{
    const CoreLists lists = coreLists_;
    if (shuttingDown() || updateInstalling())
        co_return;
    const std::optional<ServerBypassList>& list = host_.bypass().list();
    const std::optional<QString> version = list ? std::optional<QString>(list->listVersion()) : std::nullopt;
    const bool listNewer = version != lists.bypassListVersion;
    const bool rangesNewer = ruRangesNewerThanCore();
    if (!splitTunnel_.splitTunnel.serverEnabled || (!listNewer && !rangesNewer)) {
        splitTunnel_.bypassDeferredReason.reset();
        co_return;
    }
    const VpnConnectionState state = connectionState();
    if (state != VpnConnectionState::connected) {
        // The next connected announcement checks again.
        noteBypassApplyDeferred(QStringLiteral("state"), QStringLiteral("state ") + stateName(state));
        co_return;
    }
    std::optional<QString> busy;
    if (splitTunnel_.reconnectToApplyRulesRunning)
        busy = QStringLiteral("reconnect_to_apply");
    else if (healthReconnectPending_)
        busy = QStringLiteral("health_reconnect");
    else if (reads_.locations.switchRunning())
        busy = QStringLiteral("location_switch");
    if (busy) {
        noteBypassApplyDeferred(*busy, *busy + QStringLiteral(", retry in 30s"));
        scheduleBypassApply(kBypassRetryDelay);
        co_return;
    }
    if (reads_.access.connectNeedsRenewal()) {
        noteBypassApplyDeferred(QStringLiteral("renewal"), QStringLiteral("subscription needs renewal"));
        scheduleBypassApply(kBypassRenewalDelay);
        co_return;
    }
    const qint64 nowMs = ports_.monotonicNowPort().count();
    if (splitTunnel_.bypassAppliedAtMs) {
        const qint64 remaining = kBypassApplyFloorMs - (nowMs - *splitTunnel_.bypassAppliedAtMs);
        if (remaining > 0) {
            noteBypassApplyDeferred(QStringLiteral("floor"),
                                    QStringLiteral("floor, next in ") +
                                        QString::number((remaining + 999) / 1000) + QStringLiteral("s"));
            scheduleBypassApply(Millis(remaining));
            co_return;
        }
    }
    splitTunnel_.bypassDeferredReason.reset();
    splitTunnel_.bypassAppliedAtMs = nowMs;
    const QString ranges = rangesNewer ? QStringLiteral(", ru_ranges ") + *lists.ruRangesVersion +
                                             QStringLiteral(" → ") + ruRangesVersion()
                                       : QString();
    log(QStringLiteral("bypass apply: core restart (") + orNone(lists.bypassListVersion) +
        QStringLiteral(" → ") + orNone(version) + ranges + QLatin1Char(')'));
    co_await host_.plannedCoreRestart(QStringLiteral("bypass list changed"));
}

void SplitTunnelTopic::noteBypassApplyDeferred(const QString& reason, const QString& text)
{
    if (splitTunnel_.bypassDeferredReason == reason)
        return;
    splitTunnel_.bypassDeferredReason = reason;
    log(QStringLiteral("bypass apply deferred — ") + text);
}

QCoro::Task<> SplitTunnelTopic::recheckBypassDnsAfterNetworkChange()
{
    const CoreLists lists = coreLists_;
    const std::optional<QString> server = lists.bypassDnsServer;
    if (!server || !connected() || splitTunnel_.bypassDnsRecheckRunning)
        co_return;
    QPointer<SplitTunnelTopic> self(this);
    const int generation = connectGeneration_;
    splitTunnel_.bypassDnsRecheckRunning = true;
    bool unreadable = false;
    try {
        co_await ports_.readSystemDnsAdaptersPort(kAdapterReadLimit);
    } catch (...) {
        unreadable = true;
    }
    if (!self)
        co_return;
    splitTunnel_.bypassDnsRecheckRunning = false;
    BypassDnsChoice held;
    held.mode = BypassDnsMode::system;
    held.server = server;
    QString line = QStringLiteral("bypass_dns after network change: unknown kind=") + held.kind();
    if (unreadable)
        line += QStringLiteral(" (adapters unreadable)");
    if (generation != connectGeneration_ || !connected() || coreLists_.bypassDnsServer != server)
        line += QStringLiteral(" — attempt changed, nothing to do");
    log(line);
}

void SplitTunnelTopic::onTunnelVerified()
{
    setReconnectRequired(false);
    maybeApplyBypassOnConnected();
}

QCoro::Task<> SplitTunnelTopic::reconnectToApplyRules()
{
    if (shuttingDown() || splitTunnel_.reconnectToApplyRulesRunning)
        co_return;
    const VpnConnectionState state = connectionState();
    if (state != VpnConnectionState::connected) {
        log(QStringLiteral("reconnect-to-apply ignored — state is ") + stateName(state));
        co_return;
    }
    splitTunnel_.reconnectToApplyRulesRunning = true;
    log(QStringLiteral("reconnect to apply split tunnel rules"));
    setReconnectRequired(false);
    host_.changed();
    QPointer<SplitTunnelTopic> self(this);
    std::exception_ptr failure;
    try {
        co_await host_.disconnect();
        if (self && !shuttingDown())
            co_await host_.connect(QStringLiteral("manual"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        splitTunnel_.reconnectToApplyRulesRunning = false;
    if (failure)
        std::rethrow_exception(failure);
}
