// Split tunnel: the user's rules, the server's bypass and IP-range lists,
// and applying them to a running core.
#include "ui/state/app_controller.h"

#include "core/json_read.h"
#include "core/bypass_list.h"
#include "core/builtin_ru_ranges.h"
#include "core/error_text.h"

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

SplitTunnelRules AppController::effectiveSplitTunnel() const
{
    SplitTunnelRules rules = splitTunnel_.splitTunnel;
    const std::optional<ServerBypassList>& list = bypass_->list();
    rules.serverEntries = list ? list->entries() : QList<ServerBypassEntry>();
    rules.serverApps = list ? list->apps() : QList<ServerBypassApp>();
    rules.serverKeep = list ? list->keep() : QList<ServerBypassEntry>();
    const std::optional<ServerIpRanges>& ranges = ipRanges_->ranges();
    rules.serverIpRanges = ranges ? ranges->v4() : builtinRuIpv4Ranges();
    return rules;
}

QCoro::Task<> AppController::setSplitTunnel(SplitTunnelRules given)
{
    QPointer<AppController> self(this);
    // Server parts come from the services on every read; they are never kept or stored.
    SplitTunnelRules::Changes withoutServer;
    withoutServer.serverEntries = QList<ServerBypassEntry>();
    withoutServer.serverApps = QList<ServerBypassApp>();
    withoutServer.serverKeep = QList<ServerBypassEntry>();
    const SplitTunnelRules rules = given.copyWith(withoutServer).sanitized();
    const SplitTunnelRules old = splitTunnel_.splitTunnel;
    splitTunnel_.splitTunnel = rules;

    std::exception_ptr failure;
    try {
        co_await storage_->write(QString::fromLatin1(kSplitTunnelKey), QString::fromStdString(rules.toJson().dump()));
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

    if (connectionState() == VpnConnectionState::connected) {
        log(QStringLiteral("split tunnel changed — reconnect required"));
        splitTunnel_.splitTunnelReconnectRequired = true;
    }

    bool sameCategories = rules.disabledCategories.size() == old.disabledCategories.size();
    for (ServerBypassCategory category : rules.disabledCategories)
        sameCategories = sameCategories && old.disabledCategories.contains(category);
    if (rules.serverEnabled == old.serverEnabled && rules.enabled == old.enabled && sameCategories) {
        notifyListeners();
        co_return;
    }
    emitBypassState(QStringLiteral("toggle"));
    notifyListeners();
}

QString AppController::ruRangesVersion() const
{
    const std::optional<ServerIpRanges>& ranges = ipRanges_->ranges();
    return ranges ? ranges->version() : kBuiltinRuRangesVersion;
}

bool AppController::ruRangesNewerThanCore() const
{
    const std::optional<QString>& atStart = coreStart_.ruRangesVersionAtStart;
    return atStart && *atStart != ruRangesVersion();
}

QCoro::Task<> AppController::restoreSplitTunnel()
{
    QPointer<AppController> self(this);
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        stored = co_await storage_->read(QString::fromLatin1(kSplitTunnelKey));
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
        splitTunnel_.splitTunnel = SplitTunnelRules::fromJson(decoded);
        log(QStringLiteral("split tunnel restored: ") + countsLine(splitTunnel_.splitTunnel) +
            (decoded.contains("serverEnabled") ? QString() : QStringLiteral(" (migrated: no key)")));
    } catch (const std::exception& e) {
        log(QStringLiteral("split tunnel restore failed: ") + QString::fromUtf8(e.what()));
    }
}

void AppController::emitBypassState(const QString& trigger, bool onlyIfChanged)
{
    const SplitTunnelRules rules = effectiveSplitTunnel().sanitized();
    const std::optional<ServerBypassList>& list = bypass_->list();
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
        {QStringLiteral("apps_rejected"), QString::number(bypass_->appsRejected())},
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
    event(TelemetryEventType::bypassState, {.data = data});
}

void AppController::onBypassListChanged()
{
    const std::optional<ServerBypassList>& list = bypass_->list();
    const std::optional<QString> version = list ? std::optional<QString>(list->listVersion()) : std::nullopt;
    if (connectionState() == VpnConnectionState::connected && splitTunnel_.splitTunnel.serverEnabled &&
        version != coreStart_.bypassListVersionAtStart) {
        log(QStringLiteral("bypass list changed while connected (") + orNone(coreStart_.bypassListVersionAtStart) +
            QStringLiteral(" → ") + orNone(version) + QStringLiteral(") — applying"));
        splitTunnel_.splitTunnelReconnectRequired = true;
        scheduleBypassApply(kBypassApplyDelay);
    }
    notifyListeners();
}

void AppController::onIpRangesChanged()
{
    if (connectionState() == VpnConnectionState::connected && splitTunnel_.splitTunnel.serverEnabled &&
        ruRangesNewerThanCore()) {
        log(QStringLiteral("ru_ranges changed while connected (") + *coreStart_.ruRangesVersionAtStart +
            QStringLiteral(" → ") + ruRangesVersion() + QStringLiteral(") — applying"));
        splitTunnel_.splitTunnelReconnectRequired = true;
        scheduleBypassApply(kBypassApplyDelay);
    }
    notifyListeners();
}

void AppController::onBypassRevChanged(const HeartbeatBypassRevChange& change)
{
    bypass_->noteServerRev(change.newRev, change.source);
}

void AppController::onIpRangesRevChanged(const HeartbeatIpRangesRevChange& change)
{
    ipRanges_->noteServerRev(change.newRev, change.source);
}

void AppController::maybeApplyBypassOnConnected()
{
    if (!splitTunnel_.splitTunnel.serverEnabled)
        return;
    const std::optional<ServerBypassList>& list = bypass_->list();
    if (list && std::optional<QString>(list->listVersion()) != coreStart_.bypassListVersionAtStart) {
        log(QStringLiteral("bypass list newer than the running core (") +
            orNone(coreStart_.bypassListVersionAtStart) + QStringLiteral(" → ") + list->listVersion() +
            QStringLiteral(") — applying"));
    } else if (ruRangesNewerThanCore()) {
        log(QStringLiteral("ru_ranges newer than the running core (") + *coreStart_.ruRangesVersionAtStart +
            QStringLiteral(" → ") + ruRangesVersion() + QStringLiteral(") — applying"));
    } else {
        return;
    }
    splitTunnel_.splitTunnelReconnectRequired = true;
    scheduleBypassApply(kBypassApplyDelay);
}

void AppController::scheduleBypassApply(std::optional<Millis> delay)
{
    if (splitTunnel_.bypassApplyTimer)
        splitTunnel_.bypassApplyTimer->cancel();
    QPointer<AppController> self(this);
    splitTunnel_.bypassApplyTimer = ports_.timerFactoryPort(delay.value_or(kBypassApplyDelay), [self] {
        if (self)
            self->startDetachedTask(self->applyBypassListNow(), QStringLiteral("bypass apply"));
    });
}

QCoro::Task<> AppController::applyBypassListNow()
{
    if (shuttingDown() || account_.updateInstalling)
        co_return;
    const std::optional<ServerBypassList>& list = bypass_->list();
    const std::optional<QString> version = list ? std::optional<QString>(list->listVersion()) : std::nullopt;
    const bool listNewer = version != coreStart_.bypassListVersionAtStart;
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
    else if (health_.healthReconnectPending)
        busy = QStringLiteral("health_reconnect");
    else if (networkEvents_.locationSwitchRunning)
        busy = QStringLiteral("location_switch");
    if (busy) {
        noteBypassApplyDeferred(*busy, *busy + QStringLiteral(", retry in 30s"));
        scheduleBypassApply(kBypassRetryDelay);
        co_return;
    }
    if (connectNeedsRenewal()) {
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
    const QString ranges = rangesNewer ? QStringLiteral(", ru_ranges ") + *coreStart_.ruRangesVersionAtStart +
                                             QStringLiteral(" → ") + ruRangesVersion()
                                       : QString();
    log(QStringLiteral("bypass apply: core restart (") + orNone(coreStart_.bypassListVersionAtStart) +
        QStringLiteral(" → ") + orNone(version) + ranges + QLatin1Char(')'));
    co_await plannedCoreRestart(QStringLiteral("bypass list changed"));
}

void AppController::noteBypassApplyDeferred(const QString& reason, const QString& text)
{
    if (splitTunnel_.bypassDeferredReason == reason)
        return;
    splitTunnel_.bypassDeferredReason = reason;
    log(QStringLiteral("bypass apply deferred — ") + text);
}

QCoro::Task<> AppController::recheckBypassDnsAfterNetworkChange()
{
    const std::optional<QString> server = coreStart_.bypassDnsServer;
    if (!server || connectionState() != VpnConnectionState::connected || splitTunnel_.bypassDnsRecheckRunning)
        co_return;
    QPointer<AppController> self(this);
    const int generation = connect_.connectGeneration;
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
    if (generation != connect_.connectGeneration || connectionState() != VpnConnectionState::connected ||
        coreStart_.bypassDnsServer != server)
        line += QStringLiteral(" — attempt changed, nothing to do");
    log(line);
}
