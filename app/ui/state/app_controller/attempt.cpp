// Connect attempts, the connect phase, the connect generation and the
// connect trace.
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"

#include "core/trace_line.h"

#include <algorithm>
#include <utility>

QString connectPhaseName(ConnectPhase phase)
{
    switch (phase) {
    case ConnectPhase::idle:
        return QStringLiteral("idle");
    case ConnectPhase::network:
        return QStringLiteral("network");
    case ConnectPhase::account:
        return QStringLiteral("account");
    case ConnectPhase::profiles:
        return QStringLiteral("profiles");
    case ConnectPhase::activating:
        return QStringLiteral("activating");
    case ConnectPhase::core:
        return QStringLiteral("core");
    case ConnectPhase::helperApproval:
        return QStringLiteral("helperApproval");
    case ConnectPhase::tunnel:
        return QStringLiteral("tunnel");
    case ConnectPhase::verify:
        return QStringLiteral("verify");
    case ConnectPhase::failover:
        return QStringLiteral("failover");
    }
    return QStringLiteral("idle");
}

namespace {

constexpr int kSafeMtu = 1420;
constexpr int kFullMtu = 9000;

}  // namespace

void addTraceField(TraceLine& line, const QString& key, const Json& value)
{
    if (value.is_null())
        line.add(key, std::optional<QString>());
    else if (value.is_boolean())
        line.add(key, value.get<bool>());
    else if (value.is_number_integer())
        line.add(key, value.get<qint64>());
    else if (value.is_string())
        line.add(key, QString::fromStdString(value.get<std::string>()));
    else
        line.add(key, QString::fromStdString(value.dump()));
}

void ConnectionSession::startAttempt(bool reconnect, const QString& source, bool byHand)
{
    if (attemptRunning())
        finishAttempt(QStringLiteral("superseded"));
    beginAttempt(byHand, reconnect, source);
    tunnelWatch().noteAttemptStart(reconnect);
    startWatch(ports().now());
    connectTrace(QStringLiteral("start"), Json{{"source", source.toStdString()},
                                               {"reconnect", reconnect},
                                               {"profiles", profiles().size()},
                                               {"session", hasSession()}});
    Json data = Json{{"profiles", profiles().size()}, {"hasSession", hasSession()}};
    const Json location = locationContext();
    for (const auto& [key, value] : location.items())
        data[key] = value;
    event(TelemetryEventType::connectAttempt, data);
}

void ConnectionSession::beginAttempt(bool byHand, bool reconnect, const QString& source)
{
    nextConnectSeq();
    const bool stoppedOnBudget = attempt().stoppedOnBudget;
    const QSet<QString> oldTriedKeys = attempt().budgetStopTriedKeys;
    nodePicker_.dropNodeRank();
    AttemptOpening opening;
    opening.byHand = byHand || source == QStringLiteral("manual");
    opening.source = source;
    opening.reconnect = reconnect;
    opening.fromConnected = reconnect && machine().state() == VpnConnectionState::connected;
    opening.inPersist = tunnelWatch().reconnect().reconnectPersistActive;
    opening.tunMtu = coreRun_.start().tunMtuSafe ? kSafeMtu : kFullMtu;
    opening.moveHint = takeMoveHint();
    if (opening.moveHint)
        opening.moveHint->connectSeq = connectSeq();
    opening.subStale = subscription().stale();
    opening.subStaleReason = wireWord(subscription().staleReason());
    opening.subStaleAge = subscription().staleAgeS();
    beginAttempt(std::move(opening));
    nodePicker_.resetStart();

    tunnelWatch().noteSelfHealAttempt();
    if (!reconnect && source != QStringLiteral("auto")) {
        tunnelWatch().resetStormGuard();
        tunnelWatch().resetChangeBackoff();
    }
    tunnelWatch().dropNoInternetRetry();
    if (source != QStringLiteral("auto"))
        tunnelWatch().clearNoInternetRetries();

    // Resume the circle where the budget stopped it, or break a reconnect loop
    // by starting elsewhere.
    const bool antidote = reconnect && tunnelWatch().health().loopDetector.reported;
    const QList<VlessLink> links = profiles();
    if ((stoppedOnBudget || antidote) && links.size() > 1) {
        const int index = subscription().activeIndexIn(links.size());
        const QString key = FailoverPolicy::nodeKey(links[index]);
        const std::optional<VlessLink> start = stoppedOnBudget
                                                   ? FailoverPolicy::chooseResumeStart(links, key, oldTriedKeys)
                                                   : FailoverPolicy::chooseStart(links, key);
        if (start) {
            presetTried(stoppedOnBudget ? oldTriedKeys : QSet<QString>{key});
            const QString startKey = FailoverPolicy::nodeKey(*start);
            for (int i = 0; i < links.size(); ++i) {
                if (FailoverPolicy::nodeKey(links[i]) != startKey || i == index)
                    continue;
                subscription().setActiveProfileIndex(i);
                if (stoppedOnBudget) {
                    log(QStringLiteral("circle resume after budget stop — starting with ") + start->host);
                } else {
                    log(QStringLiteral("reconnect loop antidote — starting with ") + start->host);
                    tunnelWatch().clearLoopReport();
                }
                break;
            }
        }
    }
    nodePicker_.switchAwayFromBadVariant(QStringLiteral("bad_variant"));
}

void ConnectionSession::finishAttempt(const QString& outcome, const std::optional<QString>& errorCode)
{
    const qint64 totalMs = connectElapsedMs();
    if (!finishAttempt())
        return;
    const AttemptState& a = attempt_;
    Json fields = Json{{"outcome", outcome.toStdString()}};
    if (errorCode)
        fields["error"] = errorCode->toStdString();
    fields["total_ms"] = totalMs;
    fields["tried"] = triedIncludingCurrent();
    if (a.lastExitCode)
        fields["exit_code"] = *a.lastExitCode;
    connectTrace(QStringLiteral("finish"), fields);
    captureAdapterInventory(QStringLiteral("finish_") + outcome);
}

void ConnectionSession::setPhase(ConnectPhase phase)
{
    if (phase == connectPhase())
        return;
    if (const std::optional<PhaseSpan> span = markPhase()) {
        const QString previous = connectPhaseName(connectPhase());
        connectTrace(QStringLiteral("phase"), Json{{"phase", connectPhaseName(phase).toStdString()},
                                                   {"previous", previous.toStdString()},
                                                   {"previous_ms", span->previousMs},
                                                   {"total_ms", span->totalMs}});
    }
    connect_.connectPhase = phase;
    emit connectPhaseChanged(phase);
    notifyListeners();
}

void ConnectionSession::connectTrace(const QString& event, const Json& fields, const std::optional<QString>& id,
                                     bool localOnly)
{
    TraceLine line(QStringLiteral("connect_trace"));
    line.add(QStringLiteral("id"), id.value_or(connectTraceId()));
    line.add(QStringLiteral("event"), event);
    if (fields.is_object())
        for (const auto& [key, value] : fields.items())
            addTraceField(line, QString::fromStdString(key), value);
    log(line.text(), std::nullopt, localOnly || !tunnelWatch_.health().traceThrottle.tracesOffMachine());
}

QString ConnectionSession::connectTraceId() const
{
    return QLatin1Char('l') + QString::number(topics_.lifecycle.launchCount()) + QLatin1Char('c') +
           QString::number(connectSeq());
}

int ConnectionSession::triedIncludingCurrent() const
{
    const FailoverPolicy& failover = attempt_.failover;
    const QList<VlessLink> links = profiles();
    if (links.isEmpty())
        return failover.triedCount();
    const int index = subscription().activeIndexIn(links.size());
    return failover.triedCount() + (failover.isTried(FailoverPolicy::nodeKey(links[index])) ? 0 : 1);
}

Json ConnectionSession::connectContext(int attempt) const
{
    Json context = Json{{"launch_seq", QString::number(topics_.lifecycle.launchCount()).toStdString()},
                        {"connect_seq", QString::number(connectSeq()).toStdString()},
                        {"attempt", QString::number(attempt).toStdString()},
                        {"mode", "full"}};
    const Json location = locationContext();
    for (const auto& [key, value] : location.items())
        context[key] = value;
    return context;
}

Json ConnectionSession::locationContext() const
{
    const LocationsTopic& l = locations();
    if (l.catalog().locations().isEmpty() && !l.serverLocation())
        return Json::object();
    Json context = Json{{"loc", l.serverLocation().value_or(QStringLiteral("auto")).toStdString()}};
    // Where the tunnel really goes: the active node's location, else what the
    // panel said it served (never what was asked for).
    const std::optional<QString> node = locations().locationOfActiveNode();
    if (const std::optional<QString> served = node ? node : l.servedLocation().locServed)
        context["loc_served"] = served->toStdString();
    if (const std::optional<int> ms = locations().pingMs(node))
        context["loc_ms"] = QString::number(*ms).toStdString();
    return context;
}

void ConnectionSession::captureAdapterInventory(const QString&) {}
