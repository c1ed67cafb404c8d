// Sleep, wake, timer stalls and network changes; node address drift while
// connected.
#include "platform/mac/mac_power.h"
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/support_contacts_store.h"

#include "core/fast_check.h"
#include "core/node_reach_probe.h"
#include "core/time_limit.h"

#include <QPointer>

#include <algorithm>

inline namespace app_controller_network_events {

constexpr Millis kPingsAfterNetworkChange{5'000};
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

// Location pings are measured again on the new network once it has settled.
QCoro::Task<> pingsAfterNetworkChange(QPointer<AppController> self, TimerFactory timers)
{
    co_await waitFor(timers, kPingsAfterNetworkChange);
    if (self) {
        QCoro::Task<> measuring = self->measureLocationPings(QStringLiteral("сеть"), true);
        co_await std::move(measuring);
    }
}

// Reads the wake kind into `seen`; answers true once it is there.
QCoro::Task<bool> readKindInto(AppController::WakeKindReader reader, std::shared_ptr<std::optional<WakeKind>> seen)
{
    *seen = co_await reader();
    co_return true;
}

}  // namespace app_controller_network_events

// ---- network changes, resume and stalls ---------------------------------------------

void AppController::onNetworkChange()
{
    log(QStringLiteral("network interface changed"));
    session_->tunnelWatch().countNetworkChange();
    dropFastCheck();
    session_->wakeNetworkWaiters();
    startDetachedTask(logUplink(QStringLiteral("network_change")), QStringLiteral("uplink line"));
    updatesTopic_->nudgeStartupUpdateCheckOnUplink();
    accelerateNetworkRecovery(QStringLiteral("network interface changed"), false);
    if (failedOnForeignVpn())
        scheduleForeignVpnRetry();
    locationsTopic_->noteNetworkChange();
    startDetachedTask(pingsAfterNetworkChange(QPointer<AppController>(this), ports_.timerFactoryPort),
                      QStringLiteral("location pings after a network change"));
}

void AppController::onSystemResume(Millis slept)
{
    log(QStringLiteral("system resumed after ") + QString::number(slept.count() / 1000) +
        QStringLiteral("s of sleep"));
    dropFastCheck();
    // No connection from before the sleep is reused.
    services_.resetApiHttpClient();
    accelerateNetworkRecovery(QStringLiteral("resume after sleep"), true);
}

void AppController::onTimerStall(Millis stall)
{
    const std::optional<TimerStallLine> line =
        session_->tunnelWatch().countTimerStall(stall, nowUtc(), kStallLineSpacingS);
    if (!line)
        return;
    log(QStringLiteral("timer stall (app nap, not sleep): count=") + QString::number(line->count) +
        QStringLiteral(" max_s=") + QString::number(line->longest.count() / 1000));
}

void AppController::accelerateNetworkRecovery(const QString& reason, bool afterSleep)
{
    // The contacts reply may differ on the new network; the store throttles itself.
    supportContacts_->onNetworkChanged();
    const VpnConnectionState state = machine_->state();
    if (state == VpnConnectionState::connected) {
        if (!afterSleep) {
            log(QStringLiteral("network interface changed while connected — probing the tunnel"));
            startDetachedTask(runHealthProbe(), QStringLiteral("health probe"));
            startDetachedTask(splitTunnelTopic_->recheckBypassDnsAfterNetworkChange(), QStringLiteral("bypass DNS recheck"));
            startDetachedTask(recheckNodeAddresses(QStringLiteral("network")), QStringLiteral("node address recheck"));
        } else if (session_->tunnelWatch().health().healthReconnectPending) {
            scheduleHealthReconnect(reason, false, false, true);
        } else {
            beginWakeCheck();
        }
        return;
    }
    if (state == VpnConnectionState::connecting) {
        // A health restart that waits for a link already follows the network:
        // restarting it would only kill the core it is about to start.
        if (!session_->tunnelWatch().reconnect().uplinkWaitActive)
            scheduleHealthReconnect(reason + QStringLiteral(" during connect"), false, !afterSleep, afterSleep);
        else if (afterSleep)
            // The slept time is no time without a link.
            session_->tunnelWatch().restartUplinkBudget(ports_.monotonicNowPort());
        return;
    }
    if (reconnectPersistWaiting()) {
        nudgeReconnectPersist(reason);
        return;
    }
    if (!noInternetScreenActive())
        return;
    const ReconnectStormGuard& guard = session_->tunnelWatch().health().stormGuard;
    const int cycles = guard.failedCycles;
    if (cycles >= guard.maxFailedCycles) {
        log(QStringLiteral("network recovery — не ускоряю: ") + QString::number(cycles) +
            QStringLiteral(" авто-циклов подряд без успеха, жду обычное расписание"));
        return;
    }
    session_->tunnelWatch().countAutoCycle();
    const Millis delay =
        std::chrono::duration_cast<Millis>(session_->tunnelWatch().nextChangeDelay(nowUtc().toUTC()));
    const int sequence = session_->tunnelWatch().dropNoInternetRetry();
    QPointer<AppController> self(this);
    session_->tunnelWatch().armNoInternetRetryTimer(ports_.timerFactoryPort(delay, [self, sequence] {
        if (!self || !self->noInternetScreenActive() ||
            self->session_->tunnelWatch().reconnect().noInternetRetrySeq != sequence)
            return;
        self->startDetachedTask(self->connect(QStringLiteral("auto")), QStringLiteral("no-internet retry"));
    }));
    log(QStringLiteral("network recovery — no-internet retry accelerated to ") + QString::number(delay.count() / 1000) +
        QStringLiteral("s (цикл ") + QString::number(guard.failedCycles) + QLatin1Char(')'));
}

// ---- the wake check -------------------------------------------------------------------

void AppController::beginWakeCheck()
{
    dropSelfHeal(QStringLiteral("resume after sleep"));
    const int check = session_->tunnelWatch().beginWakeCheck();
    startDetachedTask(runWakeCheck(check, session_->connectGeneration()), QStringLiteral("wake check"));
}

QCoro::Task<> AppController::runWakeCheck(int check, int generation)
{
    QPointer<AppController> self(this);
    const std::function<bool()> current = [self, check, generation] {
        return self && self->session_->tunnelWatch().wakeCheck() == check &&
               self->session_->connectGeneration() == generation &&
               self->machine_->state() == VpnConnectionState::connected &&
               !self->session_->tunnelWatch().health().healthReconnectPending;
    };
    try {
        do {
            // 1.
            {
                QCoro::Task<> settling = session_->sleepUntilNetworkChange(static_cast<int>(kWakeSettle.count()));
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
                log(QStringLiteral("wake: dark (no display) — tunnel left as is"));
                session_->tunnelWatch().setWakeCheckActive(false);
                const Millis darkSince = ports_.monotonicNowPort();
                bool ended = false;
                while (kind == WakeKind::dark) {
                    if (ports_.monotonicNowPort() - darkSince >= kDarkWakeLimit) {
                        ended = true;
                        break;
                    }
                    QCoro::Task<> pausing = session_->sleepUntilNetworkChange(static_cast<int>(kDarkWakePoll.count()));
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
                session_->tunnelWatch().setWakeCheckActive(true);
                log(QStringLiteral("wake: display on — checking the tunnel"));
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
                log(QStringLiteral("wake: no network for 20s — reconnecting"));
                scheduleHealthReconnect(QStringLiteral("resume after sleep: no network"), false, false, true);
                break;
            }
            // 5.
            if (const std::shared_ptr<OneShotSignal> running = session_->tunnelWatch().health().healthProbeDone) {
                co_await running->wait();
                if (!self)
                    co_return;
            }
            // 6.
            if (current()) {
                log(QStringLiteral("wake: probing the tunnel"));
                QCoro::Task<> probing = runHealthProbe(true);
                co_await std::move(probing);
            }
        } while (false);
    } catch (...) {
        // The check ends the same way on an error.
    }
    // 7.
    if (self && session_->tunnelWatch().wakeCheck() == check)
        session_->tunnelWatch().setWakeCheckActive(false);
}

QCoro::Task<std::optional<bool>> AppController::awaitUplinkAfterWake(std::function<bool()> stillCurrent)
{
    QPointer<AppController> self(this);
    const std::function uplink = [self]() -> QCoro::Task<std::optional<bool>> {
        if (!self || !self->ports_.hasAnyUplinkPort)
            return AppControllerPorts::answer(std::optional<bool>());
        return self->withinWakeProbeCap(self->ports_.hasAnyUplinkPort);
    };
    std::optional<bool> up;
    {
        QCoro::Task<std::optional<bool>> asking = uplink();
        up = co_await std::move(asking);
    }
    if (!self || up != false)
        co_return up;
    log(QStringLiteral("wake: no network yet — waiting up to 20s"));
    const Millis began = ports_.monotonicNowPort();
    while (self && ports_.monotonicNowPort() - began < kWakeUplinkWait) {
        const Millis rest = kWakeUplinkWait - (ports_.monotonicNowPort() - began);
        QCoro::Task<> pausing = session_->sleepUntilNetworkChange(static_cast<int>(std::min(kWakeUplinkPoll, rest).count()));
        co_await std::move(pausing);
        if (!self || !stillCurrent())
            co_return std::nullopt;
        QCoro::Task<std::optional<bool>> asking = uplink();
        up = co_await std::move(asking);
        if (!self)
            co_return std::nullopt;
        if (up != false) {
            log(QStringLiteral("wake: network is back after ") +
                QString::number((ports_.monotonicNowPort() - began).count()) + QStringLiteral("ms"));
            co_return up;
        }
    }
    co_return false;
}

QCoro::Task<std::optional<WakeKind>> AppController::readWakeKind()
{
    if (!readWakeKind_)
        co_return std::nullopt;
    QPointer<AppController> self(this);
    // The port answers a kind or nothing; both go through the 3 s cap as a flag pair.
    std::shared_ptr<std::optional<WakeKind>> seen = std::make_shared<std::optional<WakeKind>>();
    WakeKindReader reader = readWakeKind_;
    std::function<QCoro::Task<bool>()> probe = [reader, seen] { return readKindInto(reader, seen); };
    QCoro::Task<std::optional<bool>> capped = withinWakeProbeCap(std::move(probe));
    const std::optional<bool> answered = co_await std::move(capped);
    if (!self || !answered)
        co_return std::nullopt;
    co_return *seen;
}

void AppController::onWakeProbeVerdict(HealthTickVerdict verdict, const QDateTime& nowUtc)
{
    if (verdict == HealthTickVerdict::ok) {
        session_->tunnelWatch().countHealthTick(verdict);
        noteHealthTick(verdict, nowUtc);
        log(QStringLiteral("wake: tunnel answered — session kept"));
        return;
    }
    log(QStringLiteral("wake: tunnel did not answer (") + healthTickVerdictName(verdict) + QStringLiteral(") — reconnecting"));
    scheduleHealthReconnect(QStringLiteral("resume after sleep: ") + healthTickVerdictName(verdict), false, false, true);
}

QCoro::Task<> AppController::logUplink(QString at)
{
    QPointer<AppController> self(this);
    std::optional<QString> text;
    if (ports_.describeUplinkPort) {
        try {
            QCoro::Task<std::optional<QString>> describing = ports_.describeUplinkPort();
            text = co_await std::move(describing);
        } catch (...) {
            text.reset();
        }
    }
    if (!self)
        co_return;
    if (!text) {
        log(QStringLiteral("uplink at=") + at + QStringLiteral(" n=?"));
        co_return;
    }
    QString line = *text;
    const qsizetype first = line.indexOf(QStringLiteral("uplink "));
    if (first >= 0)
        line.replace(first, 7, QStringLiteral("uplink at=") + at + QLatin1Char(' '));
    log(line);
}

// ---- node address drift while connected ----------------------------------------------
//
// The core pins each node's host to one address at its start. While connected
// the active node's host is resolved again every 300 s and after a network
// change; a suspicion is confirmed by a second resolver or 70 s later, the new
// address must answer, and the core then moves onto it at a quiet moment.

bool AppController::nodeAddrRecheckAllowed() const
{
    return machine_->state() == VpnConnectionState::connected &&
           !session_->tunnelWatch().health().healthReconnectPending &&
           !locationSwitchRunning();
}

QCoro::Task<> AppController::recheckNodeAddresses(QString reason)
{
    TunnelWatch& watch = session_->tunnelWatch();
    // 1.
    if (watch.nodeAddrCheckRunning() || !nodeAddrRecheckAllowed())
        co_return;
    const std::optional<VlessLink> link = activeProfile();
    if (!link)
        co_return;
    const QString host = link->host;
    if (!QHostAddress(host).isNull())
        co_return;
    // 2.
    QPointer<AppController> self(this);
    const int generation = session_->connectGeneration();
    const std::function allowed = [self, generation] {
        return self && self->session_->connectGeneration() == generation && self->nodeAddrRecheckAllowed();
    };
    watch.setNodeAddrCheckRunning(true);
    std::exception_ptr failure;
    try {
        do {
            // 3.-5.
            QStringList addresses;
            {
                QCoro::Task<QStringList> resolving = session_->resolveAddressSet(host);
                addresses = co_await std::move(resolving);
            }
            if (!allowed())
                break;
            if (!addresses.isEmpty())
                nodeAddresses().put(host, addresses.first(), addresses);
            // 6.
            const QMap<QString, QString>& dial = session_->coreRun().start().dialAddresses;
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
            watch.armNodeAddrConfirm(ports_.timerFactoryPort(kSuspectConfirm, [self, host, pinned, reason] {
                if (self)
                    self->startDetachedTask(self->confirmSuspectNodeAddress(host, pinned, reason),
                                            QStringLiteral("node address confirmation"));
            }));
        } while (false);
    } catch (...) {
        failure = std::current_exception();
    }
    // 13.
    if (self)
        session_->tunnelWatch().setNodeAddrCheckRunning(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QStringList>> AppController::secondOpinionOf(QString host)
{
    if (!ports_.dohResolvePort)
        co_return std::nullopt;
    QPointer<AppController> self(this);
    try {
        QStringList paths;
        if (ports_.readCardIpv4SourcesPort) {
            QCoro::Task<QList<QHostAddress>> reading = ports_.readCardIpv4SourcesPort(kCardSourcesLimit);
            QCoro::Task<QList<QHostAddress>> limited =
                withTimeLimit(std::move(reading), kCardSourcesLimit, ports_.timerFactoryPort);
            const QList<QHostAddress> sources = co_await std::move(limited);
            if (!self)
                co_return std::nullopt;
            if (!sources.isEmpty())
                paths = CardPaths{sources, std::nullopt}.forResolver();
        }
        QCoro::Task<std::optional<QString>> asking = ports_.dohResolvePort(host, paths);
        const std::optional<QString> ip = co_await std::move(asking);
        if (ip && !ip->isEmpty())
            co_return QStringList{*ip};
    } catch (...) {
        // A resolver that fails leaves the suspicion standing.
    }
    co_return std::nullopt;
}

QCoro::Task<> AppController::confirmSuspectNodeAddress(QString host, QString pinned, QString reason)
{
    const std::optional<VlessLink> link = activeProfile();
    if (!nodeAddrRecheckAllowed() || !link || link->host != host || session_->coreRun().start().dialAddresses.value(host) != pinned)
        co_return;
    QPointer<AppController> self(this);
    const int generation = session_->connectGeneration();
    QStringList addresses;
    {
        QCoro::Task<QStringList> resolving = session_->resolveAddressSet(host);
        addresses = co_await std::move(resolving);
    }
    if (!self || session_->connectGeneration() != generation || !nodeAddrRecheckAllowed())
        co_return;
    if (!addresses.isEmpty())
        nodeAddresses().put(host, addresses.first(), addresses);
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

QCoro::Task<> AppController::verifyMovedNodeAddress(VlessLink link, QString address)
{
    QPointer<AppController> self(this);
    const int generation = session_->connectGeneration();
    std::optional<CardWalkResult> result;
    if (ports_.fastCheckProbePort && ports_.readCardIpv4SourcesPort && !QHostAddress(address).isNull()) {
        try {
            QCoro::Task<QList<QHostAddress>> reading = ports_.readCardIpv4SourcesPort(kCardSourcesLimit);
            QCoro::Task<QList<QHostAddress>> limited =
                withTimeLimit(std::move(reading), kCardSourcesLimit, ports_.timerFactoryPort);
            const QList<QHostAddress> sources = co_await std::move(limited);
            if (self && !sources.isEmpty()) {
                const std::shared_ptr<FastCheckSlots> probeSlots = session_->nodePicker().fastCheckSlots();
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
                    tools.probe = ports_.fastCheckProbePort;
                    tools.timers = ports_.timerFactoryPort;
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
    if (!self || session_->connectGeneration() != generation || !nodeAddrRecheckAllowed())
        co_return;
    const bool good = result && (fastCheckApplies(link) ? result->mark == ReachMark::ok
                                                        : result->result.tcp() == ReachStep::ok &&
                                                              result->mark != ReachMark::none);
    if (good) {
        session_->tunnelWatch().armDriftMove(link.host, ports_.monotonicNowPort().count(), address);
        maybeMoveNodeAddress();
        co_return;
    }
    log(QStringLiteral("node_addr_new_unreachable node=") + link.host + QStringLiteral(" tcp=") +
        (result ? reachStepWire(result->result.tcp()) : QStringLiteral("-")) + QStringLiteral(" tls=") +
        (result ? reachStepWire(result->result.tls()) : QStringLiteral("-")));
}

void AppController::maybeMoveNodeAddress()
{
    TunnelWatch& watch = session_->tunnelWatch();
    const DriftMover& mover = watch.driftMover();
    // 1.-2.
    if (!mover.host() || !nodeAddrRecheckAllowed())
        return;
    const std::optional<VlessLink> link = activeProfile();
    if (!link || link->host != *mover.host()) {
        watch.clearDriftMove();
        return;
    }
    // 3.
    const qint64 now = ports_.monotonicNowPort().count();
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
    log(QStringLiteral("node_addr_moved node=") + host + QStringLiteral(" reason=dns waited_s=") +
        QString::number((now - armedAt) / 1000) + QStringLiteral(" quiet=") +
        (quiet ? QStringLiteral("true") : QStringLiteral("false")));
    // 6.-8.
    watch.noteAddressMove(host, session_->coreRun().start().dialAddresses.value(host), now);
    if (fresh) {
        nodeAddresses().put(host, *fresh);
        MoveHint hint;
        hint.host = host;
        hint.address = *fresh;
        session_->leaveMoveHint(hint);
    }
    startDetachedTask(session_->plannedCoreRestart(QStringLiteral("node address moved")), QStringLiteral("node address move"));
}

DriftVerdict AppController::heldByMoveGuard(const QString& host, const QString& pinned, DriftVerdict verdict)
{
    if (verdict == DriftVerdict::moved &&
        session_->tunnelWatch().moveGuardHolds(host, {pinned}, ports_.monotonicNowPort().count()))
        return DriftVerdict::disagree;
    return verdict;
}

void AppController::logNodeAddrCheck(const QString& host, DriftVerdict verdict, const QString& reason)
{
    const QString word = driftVerdictWord(verdict);
    logRepeat(RepeatLogLine::nodeAddrCheck,
              QStringLiteral("node_addr_check node=") + host + QStringLiteral(" result=") + word +
                  QStringLiteral(" reason=") + reason,
              QStringLiteral("node=") + host + QStringLiteral(" result=") + word);
}
