// Sleep, wake, timer stalls and network changes; node address drift while
// connected.
#include "platform/mac/mac_power.h"
#include "ui/state/app_controller/tunnel_watch.h"

#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/updates_topic.h"

#include "core/fast_check.h"
#include "core/node_reach_probe.h"
#include "core/time_limit.h"

#include <QPointer>

#include <algorithm>

inline namespace app_controller_network_events {

constexpr Millis kWakeSettle{2'000};
constexpr Millis kDarkWakeLimit{600'000};
constexpr Millis kDarkWakePoll{3'000};
constexpr Millis kWakeUplinkWait{20'000};
constexpr Millis kWakeUplinkPoll{1'000};
constexpr qint64 kStallLineSpacingS = 3'600;
constexpr Millis kSuspectConfirm{70'000};
constexpr Millis kCardSourcesLimit{1'000};
constexpr qint64 kQuietMoveMs = 60'000;
constexpr qint64 kBusyMoveMs = 1'500'000;

// Reads the wake kind into `seen`; answers true once it is there.
QCoro::Task<bool> readKindInto(std::function<QCoro::Task<std::optional<WakeKind>>()> reader,
                               std::shared_ptr<std::optional<WakeKind>> seen)
{
    *seen = co_await reader();
    co_return true;
}

}  // namespace app_controller_network_events

// ---- network changes, resume and stalls ---------------------------------------------

void TunnelWatch::onNetworkChange()
{
    hooks_.log(QStringLiteral("network interface changed"));
    countNetworkChange();
    session_.nodePicker().dropFastCheck();
    session_.wakeNetworkWait();
    hooks_.startDetached(logUplink(QStringLiteral("network_change")), QStringLiteral("uplink line"));
    session_.topics().updates.nudgeStartupUpdateCheckOnUplink();
    accelerateNetworkRecovery(QStringLiteral("network interface changed"), false);
    if (failedOnForeignVpn())
        scheduleForeignVpnRetry();
    // The locations take the change in and measure their pings again on the new network.
    emit session_.networkChanged();
}

void TunnelWatch::onSystemResume(Millis slept)
{
    hooks_.log(QStringLiteral("system resumed after ") + QString::number(slept.count() / 1000) +
               QStringLiteral("s of sleep"));
    session_.nodePicker().dropFastCheck();
    // No connection from before the sleep is reused.
    emit session_.systemResumed();
    accelerateNetworkRecovery(QStringLiteral("resume after sleep"), true);
}

void TunnelWatch::onTimerStall(Millis stall)
{
    const std::optional<TimerStallLine> line = countTimerStall(stall, hooks_.nowUtc(), kStallLineSpacingS);
    if (!line)
        return;
    hooks_.log(QStringLiteral("timer stall (app nap, not sleep): count=") + QString::number(line->count) +
               QStringLiteral(" max_s=") + QString::number(line->longest.count() / 1000));
}

void TunnelWatch::accelerateNetworkRecovery(const QString& reason, bool afterSleep)
{
    // The contacts reply may differ on the new network; the store throttles itself.
    emit session_.networkRecoveryBegan();
    const VpnConnectionState state = session_.topics().machine.state();
    if (state == VpnConnectionState::connected) {
        if (!afterSleep) {
            hooks_.log(QStringLiteral("network interface changed while connected — probing the tunnel"));
            hooks_.startDetached(runHealthProbe(), QStringLiteral("health probe"));
            hooks_.startDetached(session_.topics().splitTunnel.recheckBypassDnsAfterNetworkChange(), QStringLiteral("bypass DNS recheck"));
            hooks_.startDetached(recheckNodeAddresses(QStringLiteral("network")),
                                 QStringLiteral("node address recheck"));
        } else if (health().healthReconnectPending) {
            scheduleHealthReconnect(reason, false, false, true);
        } else {
            beginWakeCheck();
        }
        return;
    }
    if (state == VpnConnectionState::connecting) {
        // A health restart that waits for a link already follows the network:
        // restarting it would only kill the core it is about to start.
        if (!reconnect().uplinkWaitActive)
            scheduleHealthReconnect(reason + QStringLiteral(" during connect"), false, !afterSleep, afterSleep);
        else if (afterSleep)
            // The slept time is no time without a link.
            restartUplinkBudget(ports().monotonicNowPort());
        return;
    }
    if (reconnectPersistWaiting()) {
        nudgeReconnectPersist(reason);
        return;
    }
    if (!noInternetScreenActive())
        return;
    const ReconnectStormGuard& guard = health().stormGuard;
    const int cycles = guard.failedCycles;
    if (cycles >= guard.maxFailedCycles) {
        hooks_.log(QStringLiteral("network recovery — не ускоряю: ") + QString::number(cycles) +
                   QStringLiteral(" авто-циклов подряд без успеха, жду обычное расписание"));
        return;
    }
    countAutoCycle();
    const Millis delay = std::chrono::duration_cast<Millis>(nextChangeDelay(hooks_.nowUtc().toUTC()));
    const int sequence = dropNoInternetRetry();
    QPointer<ConnectionSession> self(&session_);
    armNoInternetRetryTimer(ports().timerFactoryPort(delay, [this, self, sequence] {
        if (!self || !noInternetScreenActive() || reconnect().noInternetRetrySeq != sequence)
            return;
        hooks_.startDetached(session_.connect(QStringLiteral("auto")), QStringLiteral("no-internet retry"));
    }));
    hooks_.log(QStringLiteral("network recovery — no-internet retry accelerated to ") +
               QString::number(delay.count() / 1000) + QStringLiteral("s (цикл ") +
               QString::number(guard.failedCycles) + QLatin1Char(')'));
}

// ---- the wake check -------------------------------------------------------------------

void TunnelWatch::beginWakeCheck()
{
    dropSelfHeal(QStringLiteral("resume after sleep"));
    const int check = openWakeCheck();
    hooks_.startDetached(runWakeCheck(check, session_.connectGeneration()), QStringLiteral("wake check"));
}

QCoro::Task<> TunnelWatch::runWakeCheck(int check, int generation)
{
    QPointer<ConnectionSession> self(&session_);
    const std::function<bool()> current = [this, self, check, generation] {
        return self && wakeCheck() == check && session_.connectGeneration() == generation &&
               session_.topics().machine.state() == VpnConnectionState::connected && !health().healthReconnectPending;
    };
    try {
        do {
            // 1.
            {
                QCoro::Task<> settling = session_.sleepUntilNetworkChange(static_cast<int>(kWakeSettle.count()));
                co_await std::move(settling);
            }
            if (!current())
                break;
            // 2.-3.
            std::optional<WakeKind> kind;
            {
                QCoro::Task<std::optional<WakeKind>> reading = readWakeKind();
                kind = co_await std::move(reading);
            }
            if (!current())
                break;
            if (kind == WakeKind::dark) {
                hooks_.log(QStringLiteral("wake: dark (no display) — tunnel left as is"));
                setWakeCheckActive(false);
                const Millis darkSince = ports().monotonicNowPort();
                bool ended = false;
                while (kind == WakeKind::dark) {
                    if (ports().monotonicNowPort() - darkSince >= kDarkWakeLimit) {
                        ended = true;
                        break;
                    }
                    QCoro::Task<> pausing = session_.sleepUntilNetworkChange(static_cast<int>(kDarkWakePoll.count()));
                    co_await std::move(pausing);
                    if (!current()) {
                        ended = true;
                        break;
                    }
                    QCoro::Task<std::optional<WakeKind>> reading = readWakeKind();
                    kind = co_await std::move(reading);
                    if (!current()) {
                        ended = true;
                        break;
                    }
                }
                if (ended)
                    break;
                setWakeCheckActive(true);
                hooks_.log(QStringLiteral("wake: display on — checking the tunnel"));
            }
            // 4.
            std::optional<bool> up;
            {
                QCoro::Task<std::optional<bool>> waiting = awaitUplinkAfterWake(current);
                up = co_await std::move(waiting);
            }
            if (!current())
                break;
            if (up == false) {
                hooks_.log(QStringLiteral("wake: no network for 20s — reconnecting"));
                scheduleHealthReconnect(QStringLiteral("resume after sleep: no network"), false, false, true);
                break;
            }
            // 5.
            if (const std::shared_ptr<OneShotSignal> running = health().healthProbeDone) {
                co_await running->wait();
                if (!self)
                    co_return;
            }
            // 6.
            if (current()) {
                hooks_.log(QStringLiteral("wake: probing the tunnel"));
                QCoro::Task<> probing = runHealthProbe(true);
                co_await std::move(probing);
            }
        } while (false);
    } catch (...) {
        // The check ends the same way on an error.
    }
    // 7.
    if (self && wakeCheck() == check)
        setWakeCheckActive(false);
}

QCoro::Task<std::optional<bool>> TunnelWatch::awaitUplinkAfterWake(std::function<bool()> stillCurrent)
{
    QPointer<ConnectionSession> self(&session_);
    const std::function uplink = [this, self]() -> QCoro::Task<std::optional<bool>> {
        if (!self || !ports().hasAnyUplinkPort)
            return AppControllerPorts::answer(std::optional<bool>());
        return withinWakeProbeCap(ports().hasAnyUplinkPort);
    };
    std::optional<bool> up;
    {
        QCoro::Task<std::optional<bool>> asking = uplink();
        up = co_await std::move(asking);
    }
    if (!self || up != false)
        co_return up;
    hooks_.log(QStringLiteral("wake: no network yet — waiting up to 20s"));
    const Millis began = ports().monotonicNowPort();
    while (self && ports().monotonicNowPort() - began < kWakeUplinkWait) {
        const Millis rest = kWakeUplinkWait - (ports().monotonicNowPort() - began);
        QCoro::Task<> pausing =
            session_.sleepUntilNetworkChange(static_cast<int>(std::min(kWakeUplinkPoll, rest).count()));
        co_await std::move(pausing);
        if (!self || !stillCurrent())
            co_return std::nullopt;
        QCoro::Task<std::optional<bool>> asking = uplink();
        up = co_await std::move(asking);
        if (!self)
            co_return std::nullopt;
        if (up != false) {
            hooks_.log(QStringLiteral("wake: network is back after ") +
                       QString::number((ports().monotonicNowPort() - began).count()) + QStringLiteral("ms"));
            co_return up;
        }
    }
    co_return false;
}

QCoro::Task<std::optional<WakeKind>> TunnelWatch::readWakeKind()
{
    if (!hooks_.readWakeKind)
        co_return std::nullopt;
    QPointer<ConnectionSession> self(&session_);
    // The port answers a kind or nothing; both go through the 3 s cap as a flag pair.
    std::shared_ptr<std::optional<WakeKind>> seen = std::make_shared<std::optional<WakeKind>>();
    std::function<QCoro::Task<std::optional<WakeKind>>()> reader = hooks_.readWakeKind;
    std::function<QCoro::Task<bool>()> probe = [reader, seen] { return readKindInto(reader, seen); };
    QCoro::Task<std::optional<bool>> capped = withinWakeProbeCap(std::move(probe));
    const std::optional<bool> answered = co_await std::move(capped);
    if (!self || !answered)
        co_return std::nullopt;
    co_return *seen;
}

void TunnelWatch::onWakeProbeVerdict(HealthTickVerdict verdict, const QDateTime& nowUtc)
{
    if (verdict == HealthTickVerdict::ok) {
        countHealthTick(verdict);
        noteHealthTick(verdict, nowUtc);
        hooks_.log(QStringLiteral("wake: tunnel answered — session kept"));
        return;
    }
    hooks_.log(QStringLiteral("wake: tunnel did not answer (") + healthTickVerdictName(verdict) +
               QStringLiteral(") — reconnecting"));
    scheduleHealthReconnect(QStringLiteral("resume after sleep: ") + healthTickVerdictName(verdict), false, false, true);
}

QCoro::Task<> TunnelWatch::logUplink(QString at)
{
    QPointer<ConnectionSession> self(&session_);
    std::optional<QString> text;
    if (ports().describeUplinkPort) {
        try {
            QCoro::Task<std::optional<QString>> describing = ports().describeUplinkPort();
            text = co_await std::move(describing);
        } catch (...) {
            text.reset();
        }
    }
    if (!self)
        co_return;
    if (!text) {
        hooks_.log(QStringLiteral("uplink at=") + at + QStringLiteral(" n=?"));
        co_return;
    }
    QString line = *text;
    const qsizetype first = line.indexOf(QStringLiteral("uplink "));
    if (first >= 0)
        line.replace(first, 7, QStringLiteral("uplink at=") + at + QLatin1Char(' '));
    hooks_.log(line);
}

// ---- node address drift while connected ----------------------------------------------
//
// The core pins each node's host to one address at its start. While connected
// the active node's host is resolved again every 300 s and after a network
// change; a suspicion is confirmed by a second resolver or 70 s later, the new
// address must answer, and the core then moves onto it at a quiet moment.

bool TunnelWatch::nodeAddrRecheckAllowed() const
{
    return session_.topics().machine.state() == VpnConnectionState::connected && !health().healthReconnectPending &&
           !session_.topics().locations.switchRunning();
}

QCoro::Task<> TunnelWatch::recheckNodeAddresses(QString reason)
{
    TunnelWatch& watch = *this;
    // 1.
    if (watch.nodeAddrCheckRunning() || !nodeAddrRecheckAllowed())
        co_return;
    const std::optional<VlessLink> link = session_.topics().subscription.activeProfile();
    if (!link)
        co_return;
    const QString host = link->host;
    if (!QHostAddress(host).isNull())
        co_return;
    // 2.
    QPointer<ConnectionSession> self(&session_);
    const int generation = session_.connectGeneration();
    const std::function allowed = [this, self, generation] {
        return self && session_.connectGeneration() == generation && nodeAddrRecheckAllowed();
    };
    watch.setNodeAddrCheckRunning(true);
    std::exception_ptr failure;
    try {
        do {
            // 3.-5.
            QStringList addresses;
            {
                QCoro::Task<QStringList> resolving = session_.resolveAddressSet(host);
                addresses = co_await std::move(resolving);
            }
            if (!allowed())
                break;
            if (!addresses.isEmpty())
                session_.nodePicker().nodeAddresses().put(host, addresses.first());
            // 6.
            const QMap<QString, QString>& dial = session_.coreRun().start().dialAddresses;
            if (link->isUdpBased() || !dial.contains(host))
                break;
            const QString pinned = dial.value(host);
            if (watch.driftMover().host() == host)
                break;
            // 7.-8.
            DriftVerdict verdict = NodeAddressDrift::judge(addresses, {pinned});
            if (verdict == DriftVerdict::suspect) {
                QCoro::Task<std::optional<QStringList>> asking = secondOpinionOf(host);
                const std::optional<QStringList> second = co_await std::move(asking);
                if (!allowed())
                    break;
                verdict = NodeAddressDrift::judge(addresses, {pinned}, second);
            }
            // 9.-10.
            verdict = heldByMoveGuard(host, pinned, verdict);
            logNodeAddrCheck(host, verdict, reason);
            // 11.
            if (verdict == DriftVerdict::moved) {
                if (const std::optional<QString> fresh = NodeAddressDrift::newAddress({pinned}, addresses)) {
                    QCoro::Task<> verifying = verifyMovedNodeAddress(*link, *fresh);
                    co_await std::move(verifying);
                }
                break;
            }
            if (verdict != DriftVerdict::suspect)
                break;
            // 12.
            watch.armNodeAddrConfirm(ports().timerFactoryPort(kSuspectConfirm, [this, self, host, pinned, reason] {
                if (self)
                    hooks_.startDetached(confirmSuspectNodeAddress(host, pinned, reason),
                                         QStringLiteral("node address confirmation"));
            }));
        } while (false);
    } catch (...) {
        failure = std::current_exception();
    }
    // 13.
    if (self)
        setNodeAddrCheckRunning(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QStringList>> TunnelWatch::secondOpinionOf(QString host)
{
    if (!ports().dohResolvePort)
        co_return std::nullopt;
    QPointer<ConnectionSession> self(&session_);
    try {
        QStringList paths;
        if (ports().readCardIpv4SourcesPort) {
            QCoro::Task<QList<QHostAddress>> reading = ports().readCardIpv4SourcesPort(kCardSourcesLimit);
            QCoro::Task<QList<QHostAddress>> limited =
                withTimeLimit(std::move(reading), kCardSourcesLimit, ports().timerFactoryPort);
            const QList<QHostAddress> sources = co_await std::move(limited);
            if (!self)
                co_return std::nullopt;
            if (!sources.isEmpty())
                paths = CardPaths{sources, std::nullopt}.forResolver();
        }
        QCoro::Task<std::optional<QString>> asking = ports().dohResolvePort(host, paths);
        const std::optional<QString> ip = co_await std::move(asking);
        if (ip && !ip->isEmpty())
            co_return QStringList{*ip};
    } catch (...) {
        // A resolver that fails leaves the suspicion standing.
    }
    co_return std::nullopt;
}

QCoro::Task<> TunnelWatch::confirmSuspectNodeAddress(QString host, QString pinned, QString reason)
{
    const std::optional<VlessLink> link = session_.topics().subscription.activeProfile();
    if (!nodeAddrRecheckAllowed() || !link || link->host != host ||
        session_.coreRun().start().dialAddresses.value(host) != pinned)
        co_return;
    QPointer<ConnectionSession> self(&session_);
    const int generation = session_.connectGeneration();
    QStringList addresses;
    {
        QCoro::Task<QStringList> resolving = session_.resolveAddressSet(host);
        addresses = co_await std::move(resolving);
    }
    if (!self || session_.connectGeneration() != generation || !nodeAddrRecheckAllowed())
        co_return;
    if (!addresses.isEmpty())
        session_.nodePicker().nodeAddresses().put(host, addresses.first());
    const DriftVerdict verdict =
        heldByMoveGuard(host, pinned, NodeAddressDrift::judgeConfirm(addresses, {pinned}));
    logNodeAddrCheck(host, verdict, reason);
    if (verdict != DriftVerdict::moved)
        co_return;
    if (const std::optional<QString> fresh = NodeAddressDrift::newAddress({pinned}, addresses)) {
        QCoro::Task<> verifying = verifyMovedNodeAddress(*link, *fresh);
        co_await std::move(verifying);
    }
}

QCoro::Task<> TunnelWatch::verifyMovedNodeAddress(VlessLink link, QString address)
{
    QPointer<ConnectionSession> self(&session_);
    const int generation = session_.connectGeneration();
    std::optional<CardWalkResult> result;
    if (ports().fastCheckProbePort && ports().readCardIpv4SourcesPort && !QHostAddress(address).isNull()) {
        try {
            QCoro::Task<QList<QHostAddress>> reading = ports().readCardIpv4SourcesPort(kCardSourcesLimit);
            QCoro::Task<QList<QHostAddress>> limited =
                withTimeLimit(std::move(reading), kCardSourcesLimit, ports().timerFactoryPort);
            const QList<QHostAddress> sources = co_await std::move(limited);
            if (self && !sources.isEmpty()) {
                const std::shared_ptr<FastCheckSlots> probeSlots = session_.nodePicker().fastCheckSlots();
                QCoro::Task<> taking = probeSlots->take(address);
                co_await std::move(taking);
                // The slot may have come after the controller went: give it back untouched.
                if (!self) {
                    probeSlots->release(address);
                    co_return;
                }
                try {
                    auto paths = std::make_shared<CardPaths>(CardPaths{sources, std::nullopt});
                    CardWalkTools tools;
                    tools.probe = ports().fastCheckProbePort;
                    tools.timers = ports().timerFactoryPort;
                    const QString sni = link.sni.isEmpty() ? link.host : link.sni;
                    QCoro::Task<CardWalkResult> walking =
                        probeViaCards(QHostAddress(address), paths, link.port, sni, tools);
                    result = co_await std::move(walking);
                } catch (...) {
                    result.reset();
                }
                probeSlots->release(address);
            }
        } catch (...) {
            result.reset();
        }
    }
    if (!self || session_.connectGeneration() != generation || !nodeAddrRecheckAllowed())
        co_return;
    const bool good = result && (fastCheckApplies(link) ? result->mark == ReachMark::ok
                                                        : result->result.tcp() == ReachStep::ok &&
                                                              result->mark != ReachMark::none);
    if (good) {
        armDriftMove(link.host, ports().monotonicNowPort().count(), address);
        maybeMoveNodeAddress();
        co_return;
    }
    hooks_.log(QStringLiteral("node_addr_new_unreachable node=") + link.host + QStringLiteral(" tcp=") +
               (result ? reachStepWire(result->result.tcp()) : QStringLiteral("-")) + QStringLiteral(" tls=") +
               (result ? reachStepWire(result->result.tls()) : QStringLiteral("-")));
}

void TunnelWatch::maybeMoveNodeAddress()
{
    TunnelWatch& watch = *this;
    const DriftMover& mover = watch.driftMover();
    // 1.-2.
    if (!mover.host() || !nodeAddrRecheckAllowed())
        return;
    const std::optional<VlessLink> link = session_.topics().subscription.activeProfile();
    if (!link || link->host != *mover.host()) {
        watch.clearDriftMove();
        return;
    }
    // 3.
    const qint64 now = ports().monotonicNowPort().count();
    const qint64 armedAt = mover.armedAtMs().value_or(now);
    bool quiet = false;
    if (mover.quietSinceMs() && now - *mover.quietSinceMs() >= kQuietMoveMs)
        quiet = true;
    else if (now - armedAt < kBusyMoveMs)
        return;
    // 4.-5.
    const std::optional<QString> fresh = mover.newAddress();
    const QString host = *mover.host();
    watch.clearDriftMove();
    hooks_.log(QStringLiteral("node_addr_moved node=") + host + QStringLiteral(" reason=dns waited_s=") +
               QString::number((now - armedAt) / 1000) + QStringLiteral(" quiet=") +
               (quiet ? QStringLiteral("true") : QStringLiteral("false")));
    // 6.-8.
    watch.noteAddressMove(host, session_.coreRun().start().dialAddresses.value(host), now);
    if (fresh) {
        session_.nodePicker().nodeAddresses().put(host, *fresh);
        MoveHint hint;
        hint.host = host;
        hint.address = *fresh;
        session_.leaveMoveHint(hint);
    }
    hooks_.startDetached(session_.plannedCoreRestart(QStringLiteral("node address moved")),
                         QStringLiteral("node address move"));
}

DriftVerdict TunnelWatch::heldByMoveGuard(const QString& host, const QString& pinned, DriftVerdict verdict)
{
    if (verdict == DriftVerdict::moved && moveGuardHolds(host, {pinned}, ports().monotonicNowPort().count()))
        return DriftVerdict::disagree;
    return verdict;
}

void TunnelWatch::logNodeAddrCheck(const QString& host, DriftVerdict verdict, const QString& reason)
{
    const QString word = driftVerdictWord(verdict);
    hooks_.logRepeat(RepeatLogLine::nodeAddrCheck,
                     QStringLiteral("node_addr_check node=") + host + QStringLiteral(" result=") + word +
                         QStringLiteral(" reason=") + reason,
                     QStringLiteral("node=") + host + QStringLiteral(" result=") + word);
}
