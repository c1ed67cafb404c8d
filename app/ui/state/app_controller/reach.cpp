// Node reach probes and the stale-address guard. `probeNodeReach` is defined
// here together with the engine's node reach probe.
#include "ui/state/app_controller/connection_session.h"

#include "core/client_caps.h"
#include "core/node_rank.h"
#include "core/node_reach_probe.h"
#include "core/time_limit.h"
#include "core/host_resolve_io.h"

#include <QHostAddress>
#include <QPointer>

inline namespace app_controller_reach {

constexpr Millis kAddressTrust{1'800'000};
constexpr Millis kReachProbeLimit{12'000};
constexpr Millis kGuardLookupLimit{1'500};
constexpr int kMaxPreProbes = 4;

const QString kAfter = QStringLiteral("after");
const QString kPre = QStringLiteral("pre");

// The node's first DNS label: how the all-nodes-failed report names it.
QString firstLabel(const QString& host)
{
    return host.section(QLatin1Char('.'), 0, 0);
}

// hy2, tuic and QUIC transports run over UDP: a TCP probe says nothing about them.
bool runsOverUdp(const VlessLink& link)
{
    return link.protocol == QLatin1String("hy2") || link.protocol == QLatin1String("tuic") ||
           link.type == QLatin1String("quic");
}

QCoro::Task<NodeReachResult> noReachPort()
{
    throw std::runtime_error("no reach probe");
    co_return NodeReachResult(ReachStep::error, 0, ReachStep::skipped, 0, ReachStep::skipped, 0);
}

}  // namespace app_controller_reach

QCoro::Task<NodeReachResult> ConnectionSession::probeNodeReach(VlessLink link, int tried, QString stage)
{
    QPointer<ConnectionSession> self(this);
    if (stage == kAfter)
        countReachProbeAfter();
    const std::optional<QString> address = nodePicker_.nodeAddresses().trusted(link.host, kAddressTrust);
    QString sni = link.sni;
    if (address && sni.isEmpty())
        sni = link.host;
    const auto& port = stage == kAfter ? ports().nodeReachProbePort : ports().nodeReachProbePrePort;
    const Millis began = ports().monotonicNowPort();
    NodeReachResult result(ReachStep::error, 0, ReachStep::skipped, 0, ReachStep::skipped, 0);
    try {
        QCoro::Task<NodeReachResult> probing = port ? port(address.value_or(link.host),
                                                           static_cast<quint16>(link.port), sni)
                                                    : noReachPort();
        result = co_await withTimeLimit(std::move(probing), kReachProbeLimit, ports().timerFactoryPort);
    } catch (...) {
        // A probe that fails or hangs reads as a name that did not resolve.
        result = NodeReachResult(ReachStep::error, 0, ReachStep::skipped, 0, ReachStep::skipped, 0);
    }
    if (!self)
        co_return result;
    const qint64 probeMs = (ports().monotonicNowPort() - began).count();
    if (address && result.dns() == ReachStep::ok)
        result = result.withDns();
    addReachSummary(firstLabel(link.host) + QLatin1Char('=') + result.shortWire());
    log(QStringLiteral("node_reach node=") + link.host + QStringLiteral(" port=") + QString::number(link.port) +
        QStringLiteral(" variant=") + linkVariant(link) + QStringLiteral(" sni=") +
        (sni.isEmpty() ? QStringLiteral("-") : sni) + QStringLiteral(" stage=") + stage + QStringLiteral(" tried=") +
        QString::number(tried) + QLatin1Char(' ') + result.wire() + QStringLiteral(" total_ms=") +
        QString::number(probeMs));
    Json fields = Json::object();
    fields["stage"] = stage.toStdString();
    fields["tried"] = tried;
    fields["dns"] = reachStepWire(result.dns()).toStdString();
    fields["tcp"] = reachStepWire(result.tcp()).toStdString();
    fields["tcp_ms"] = result.tcpMs();
    fields["tls"] = reachStepWire(result.tls()).toStdString();
    fields["tls_ms"] = result.tlsMs();
    fields["total_ms"] = connectElapsedMs();
    connectTrace(QStringLiteral("node_reach"), fields);
    co_return result;
}

void ConnectionSession::nodeReachSkippedForUdp(const VlessLink& link, int tried, const QString& stage)
{
    addReachSummary(firstLabel(link.host) + QStringLiteral("=udp"));
    log(QStringLiteral("node_reach node=") + link.host + QStringLiteral(" port=") + QString::number(link.port) +
        QStringLiteral(" variant=") + linkVariant(link) + QStringLiteral(" stage=") + stage + QStringLiteral(" tried=") +
        QString::number(tried) + QStringLiteral(" skipped=udp"));
}

QCoro::Task<std::optional<VlessLink>> ConnectionSession::skipUnreachableNodes(VlessLink candidate,
                                                                              QList<VlessLink> supported, int tried,
                                                                              int generation)
{
    QPointer<ConnectionSession> self(this);
    const std::function stale = [this, generation] {
        return generation != connectGeneration() || machine().state() != VpnConnectionState::connecting;
    };
    std::optional<VlessLink> next = candidate;
    while (next && attempt().reachProbesPre < kMaxPreProbes) {
        const VlessLink link = *next;
        const QString key = link.nodeKey();
        if (runsOverUdp(link)) {
            nodeReachSkippedForUdp(link, tried, kPre);
            break;
        }
        const FastCheckRound* round = nodePicker().fastCheckFor(connectSeq());
        if (round && round->okFresh(link))
            break;
        const NodeRankBoard* board = nodePicker().liveRankBoardFor(connectSeq());
        if (board && board->markOf(key) == RankMark::ok)
            break;

        // The node is probed directly: the core must not hold the tunnel meanwhile.
        {
            QCoro::Task<> stopping = machine().stopCoreKeepConnecting();
            co_await std::move(stopping);
        }
        if (!self)
            co_return next;
        if (stale())
            break;
        countReachProbePre();
        const std::optional<QString> remembered = nodePicker_.nodeAddresses().trusted(link.host, kAddressTrust);
        QCoro::Task<NodeReachResult> probing = probeNodeReach(link, tried, kPre);
        const NodeReachResult result = co_await std::move(probing);
        if (!self)
            co_return next;
        if (stale())
            break;
        if (result.dns() != ReachStep::ok && result.dns() != ReachStep::cached)
            break;
        const ReachStep tcp = result.tcp();
        if (tcp != ReachStep::timeout && tcp != ReachStep::refused && tcp != ReachStep::unreachable &&
            tcp != ReachStep::reset)
            break;
        if (tcp == ReachStep::refused || tcp == ReachStep::reset) {
            // A refusal may come from whoever holds the node's old address now.
            QCoro::Task<bool> guarding = staleAddressGuard(link, remembered, generation, kPre);
            const bool moved = co_await std::move(guarding);
            if (!self)
                co_return next;
            if (moved || stale())
                break;
        }

        log(QStringLiteral("failover: node ") + link.host + QStringLiteral(" skipped — no direct tcp (") +
            reachStepWire(tcp) + QLatin1Char(' ') + QString::number(result.tcpMs()) + QStringLiteral("ms)"));
        Json fields = Json::object();
        fields["tried"] = tried;
        fields["tcp"] = reachStepWire(tcp).toStdString();
        fields["tcp_ms"] = result.tcpMs();
        fields["total_ms"] = connectElapsedMs();
        connectTrace(QStringLiteral("node_skipped"), fields);
        nodePicker_.noteEntryFailure(link, QStringLiteral("pre_closed"));
        markTried(key);
        next = nodePicker_.bestRankedUntried();
        if (!next)
            next = attempt().failover.nextUntriedRanked(
                supported, key, attempt().presetTriedKeys,
                [this](const VlessLink& l) { return nodePicker_.isBadVariantLink(l); },
                [this](const VlessLink& l) { return nodePicker_.orderMarkOf(l); },
                [this](const VlessLink& l) { return Millis(nodePicker_.pauseMsOfLink(l)); });
    }
    co_return next;
}

QCoro::Task<bool> ConnectionSession::staleAddressGuard(VlessLink link, std::optional<QString> remembered,
                                                       int generation, QString stage)
{
    const QString host = link.host;
    if (!remembered || attempt().staleGuardedHosts.contains(host) || isIpLiteral(host))
        co_return false;
    QPointer<ConnectionSession> self(this);
    const std::function current = [this, generation] {
        return generation == connectGeneration() && machine().state() == VpnConnectionState::connecting;
    };
    if (stage == QLatin1String("verify")) {
        QCoro::Task<> stopping = machine().stopCoreKeepConnecting();
        co_await std::move(stopping);
        if (!self || !current())
            co_return false;
    }
    const int seq = connectSeq();
    const Millis began = ports().monotonicNowPort();
    QStringList fresh;
    try {
        QCoro::Task<QStringList> lookup = resolveAddressSet(host);
        fresh = co_await withTimeLimit(std::move(lookup), kGuardLookupLimit, ports().timerFactoryPort);
    } catch (...) {
        fresh.clear();
    }
    if (!self || !current())
        co_return false;
    if (!fresh.isEmpty()) {
        if (seq == connectSeq()) {
            nodePicker_.nodeAddresses().put(host, fresh.first());
            auto entry = std::make_shared<HostResolve>();
            entry->result = fresh;
            entry->done->fire();
            addHostResolve(host, entry);
        }
    } else {
        const std::shared_ptr<HostResolve> lookup = attempt().hostResolves.value(host);
        const Millis left = kGuardLookupLimit - (ports().monotonicNowPort() - began);
        if (lookup && !lookup->result && left > Millis(0)) {
            try {
                QCoro::Task<> waiting = lookup->done->wait();
                co_await withTimeLimit(std::move(waiting), left, ports().timerFactoryPort);
            } catch (...) {
                // Go on with whatever the lookup has.
            }
            if (!self || !current())
                co_return false;
        }
        if (lookup)
            fresh = lookup->result.value_or(QStringList());
    }
    // The guard's time is not the node's fault: it stays out of the circle's clock.
    addPausedMs((ports().monotonicNowPort() - began).count());
    if (fresh.isEmpty() || fresh.contains(*remembered))
        co_return false;
    guardStaleHost(host);
    if (seq == connectSeq())
        nodePicker_.nodeAddresses().put(host, fresh.first());
    log(QStringLiteral("node_addr_stale node=") + host + QStringLiteral(" stage=") + stage +
        QStringLiteral(" action=retry_same"));
    co_return true;
}

QCoro::Task<QStringList> ConnectionSession::resolveAddressSet(QString host)
{
    QStringList found;
    try {
        QCoro::Task<QStringList> lookup = ports().resolveNodeAddressSetPort(host);
        found = co_await std::move(lookup);
    } catch (...) {
        found.clear();
    }
    co_return found;
}
