// Node ranking in the running core and the in-place switch. `nodeRankBoard`
// is defined here together with the engine's node-rank board.
#include "ui/state/app_controller/node_picker.h"

#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/client_caps.h"
#include "core/node_rank.h"
#include "core/time_limit.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

inline namespace app_controller_node_rank {

constexpr Millis kSilentWait{3'500};
constexpr Millis kRankLimit{7'000};
constexpr Millis kSelectLimit{3'000};

const QString kSelector = QStringLiteral("proxy");

// Wakes on the board's next change or the kick, waiting at most `cap` (at
// least 1 ms); true when woken, false at the time-out.
QCoro::Task<bool> waitForRankChange(QPointer<NodeRankBoard> board, std::shared_ptr<OneShotSignal> kick, Millis cap,
                                    TimerFactory timers)
{
    auto woken = std::make_shared<OneShotSignal>();
    OneShotSignal* const wake = woken.get();
    if (board)
        QObject::connect(board.data(), &NodeRankBoard::changed, wake, [wake] { wake->fire(); });
    QObject::connect(kick.get(), &OneShotSignal::fired, wake, [wake] { wake->fire(); });
    if (!board || kick->isDone())
        wake->fire();
    bool woke = true;
    try {
        QCoro::Task<> waiting = woken->wait();
        co_await withTimeLimit(std::move(waiting), std::max(cap, Millis(1)), std::move(timers));
    } catch (const TimeLimitExceeded&) {
        woke = false;
    }
    // Lets the abandoned wait end before its signal object goes.
    wake->fire();
    co_return woke;
}

// The core's answer, or unavailable when the run it was asked for is gone.
QCoro::Task<NodeDelay> delayForRun(QCoro::Task<NodeDelay> asking, std::function<bool()> runStillCurrent)
{
    NodeDelay delay;
    try {
        delay = co_await std::move(asking);
    } catch (...) {
        co_return NodeDelay{};
    }
    if (!runStillCurrent())
        co_return NodeDelay{};
    co_return delay;
}

QCoro::Task<NodeDelay> noDelay()
{
    co_return NodeDelay{};
}

}  // namespace app_controller_node_rank

void NodeRankState::Release::operator()(NodeRankBoard* board) const
{
    if (board)
        board->deleteLater();
}

NodeRankBoard& NodePicker::nodeRankBoard()
{
    NodePicker& picker = session_.nodePicker();
    if (NodeRankBoard* board = picker.liveRankBoardFor(session_.connectSeq()))
        return *board;
    QPointer<ConnectionSession> self(&session_);
    LogSink localLog = [this, self](const QString& line) {
        if (self)
            hooks_.localLog(line);
    };
    picker.adoptRankBoard(new NodeRankBoard(session_.connectSeq(), std::move(localLog), ports().timerFactoryPort,
                                            ports().monotonicNowPort));
    return *picker.rankBoard();
}

QCoro::Task<> NodePicker::decideNodeByRank(int generation, CoreRunId run)
{
    const QList<VlessLink> coreLinks = session_.coreRun().start().coreLinks;
    const std::optional<VlessLink> active = session_.topics().subscription.activeProfile();
    if (coreLinks.size() < 2 || !active)
        co_return;
    const QString activeKey = FailoverPolicy::nodeKey(*active);
    QStringList keys;
    QList<NodeRankTarget> targets;
    QHash<QString, VlessLink> linkOf;
    for (int i = 0; i < coreLinks.size(); ++i) {
        const VlessLink& link = coreLinks[i];
        const QString key = FailoverPolicy::nodeKey(link);
        if (linkOf.contains(key))
            continue;
        keys << key;
        linkOf.insert(key, link);
        targets << NodeRankTarget{key, NodeRank::outboundTag(i), link.host, link.port, linkVariant(link)};
    }
    if (!keys.contains(activeKey))
        co_return;
    session_.topics().machine.enterVerification();
    session_.setPhase(ConnectPhase::verify);

    QPointer<ConnectionSession> self(&session_);
    const std::function runStillCurrent = [this, self, run] {
        if (!self || !session_.coreRun().isCurrentRun(run))
            return false;
        const std::optional<CoreRunId> managers = hooks_.managedRun();
        return managers && *managers == run;
    };
    NodeRankBoard& made = nodeRankBoard();
    QPointer<NodeRankBoard> board(&made);
    made.ensure(run.run(), targets, activeKey, [this, self, runStillCurrent](QString tag, QString url, int timeoutMs) {
        if (!self)
            return noDelay();
        return delayForRun(hooks_.proxyDelay(std::move(tag), std::move(url), timeoutMs), runStillCurrent);
    });

    if (session_.takeNodeRankHold()) {
        // The delay tests keep running: the failover may want them later.
        hooks_.log(QStringLiteral("node_rank ") + made.countsFor(keys).wire() + QStringLiteral(" cur=") + active->host +
                   QStringLiteral(" pick=") + active->host + QStringLiteral(" switch=0 wait_ms=0 why=hold"));
        co_return;
    }

    const std::function eligible = [this, &linkOf](const QString& key) {
        const auto it = linkOf.constFind(key);
        return it != linkOf.constEnd() && nodeRankEligible(*it);
    };
    const std::function stale = [this, generation, &board, &run] {
        return generation != session_.connectGeneration() ||
               session_.topics().machine.state() != VpnConnectionState::connecting || !session_.coreRun().isCurrentRun(run) ||
               !board || board->cancelled();
    };
    const Millis began = ports().monotonicNowPort();
    for (;;) {
        const qint64 elapsed = (ports().monotonicNowPort() - began).count();
        const bool settled = std::all_of(keys.cbegin(), keys.cend(), [&board](const QString& key) {
            return board->isSettled(key);
        });
        const bool forced = settled || elapsed >= kRankLimit.count();
        NodeRankBoard* const b = board.data();
        const NodeRankChoice choice = ::decideNodeByRank(
            activeKey, [b](const QString& key) { return b->delayOf(key); }, eligible, keys,
            [b](const QString& key) { return b->markOf(key); }, forced, static_cast<int>(elapsed));
        if (choice.wait) {
            const Millis cap = elapsed < kSilentWait.count() ? kSilentWait - Millis(elapsed)
                                                              : kRankLimit - Millis(elapsed);
            QCoro::Task<bool> waiting =
                waitForRankChange(board, session_.nodeRankKick(), cap, ports().timerFactoryPort);
            co_await std::move(waiting);
            if (!self || stale())
                co_return;
            continue;
        }

        QStringList candidates;
        for (const QString& key : keys)
            if (key == activeKey || eligible(key))
                candidates << key;
        const std::optional<QString> best = b->bestOf(candidates);
        const std::optional<int> bestMs = best ? b->delayOf(*best) : std::nullopt;
        const QString bestHost = best ? linkOf.value(*best).host : QStringLiteral("-");
        bool switched = false;
        QString pick = active->host;
        if (choice.switchTo) {
            const VlessLink target = linkOf.value(*choice.switchTo);
            QCoro::Task<bool> switching = switchNodeInPlace(target, generation, run, QStringLiteral("rank"));
            switched = co_await std::move(switching);
            if (!self || stale())
                co_return;
            if (switched)
                pick = target.host;
        }
        hooks_.log(QStringLiteral("node_rank ") + board->countsFor(keys).wire() + QStringLiteral(" best=") + bestHost +
                   QStringLiteral(" ms=") + QString::number(bestMs.value_or(-1)) + QStringLiteral(" cur=") +
                   active->host + QStringLiteral(" cur_result=") + board->resultOf(activeKey) +
                   QStringLiteral(" pick=") + pick + QStringLiteral(" switch=") +
                   (switched ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral(" wait_ms=") +
                   QString::number(elapsed) + QStringLiteral(" why=") + choice.reason);
        co_return;
    }
}

QCoro::Task<> NodePicker::awaitNodeRankForFailover(int generation)
{
    NodeRankBoard* owned = liveRankBoardFor(session_.connectSeq());
    if (!owned)
        co_return;
    QPointer<NodeRankBoard> board(owned);
    QPointer<ConnectionSession> self(&session_);
    QStringList keys;
    for (const VlessLink& link : session_.topics().subscription.profiles())
        if (nodeRankEligible(link))
            keys << FailoverPolicy::nodeKey(link);
    qint64 waited = 0;
    while (!board->bestOf(keys)) {
        if (std::all_of(keys.cbegin(), keys.cend(), [&board](const QString& key) { return board->isSettled(key); }))
            break;
        const qint64 left = std::min<qint64>(board->pendingLeftMs(keys), kRankLimit.count() - waited);
        if (left < 1)
            break;
        const Millis began = ports().monotonicNowPort();
        QCoro::Task<bool> waiting =
            waitForRankChange(board, session_.nodeRankKick(), Millis(left), ports().timerFactoryPort);
        const bool woke = co_await std::move(waiting);
        if (!self)
            co_return;
        waited += (ports().monotonicNowPort() - began).count();
        if (generation != session_.connectGeneration() || session_.topics().machine.state() != VpnConnectionState::connecting ||
            !board || board->cancelled())
            co_return;
        if (!woke)
            break;
    }
    if (waited > 0)
        hooks_.localLog(QStringLiteral("node_rank_wait stage=failover wait_ms=") + QString::number(waited) +
                        QLatin1Char(' ') + board->countsFor(keys).wire());
}

std::optional<VlessLink> NodePicker::bestRankedUntried()
{
    const NodeRankBoard* board = liveRankBoardFor(session_.connectSeq());
    if (!board)
        return std::nullopt;
    QStringList keys;
    QHash<QString, VlessLink> linkOf;
    for (const VlessLink& link : session_.topics().subscription.profiles()) {
        if (!nodeRankEligible(link))
            continue;
        const QString key = FailoverPolicy::nodeKey(link);
        if (linkOf.contains(key))
            continue;
        keys << key;
        linkOf.insert(key, link);
    }
    const std::optional<QString> best = board->bestOf(keys);
    if (!best)
        return std::nullopt;
    return linkOf.value(*best);
}

bool NodePicker::nodeRankEligible(const VlessLink& link) const
{
    const QString key = FailoverPolicy::nodeKey(link);
    const AttemptState& a = session_.attempt();
    if (a.failover.isTried(key) || a.presetTriedKeys.contains(key) || isBadVariantLink(link))
        return false;
    const EntryBackoff* backoff = builtEntryBackoff();
    if (!backoff)
        return true;
    const auto [entry, node] = entryKeysOf(link);
    return backoff->pauseMs(entry.value_or(QString()), node) < Millis(1);
}

bool NodePicker::canSwitchInPlace(const VlessLink& link) const
{
    const std::optional<CoreRunId> managers = hooks_.managedRun();
    const CoreStartState& start = session_.coreRun().start();
    if (!start.coreRunId || !managers || !(*managers == *start.coreRunId))
        return false;
    const NodeRankBoard* board = rankBoard();
    if (!board || board->attempt() != session_.connectSeq())
        return false;
    const QString key = FailoverPolicy::nodeKey(link);
    // The running core must run the TUN pass this attempt wants now.
    if (board->markOf(key) != RankMark::ok || start.coreMtu != session_.attempt().tunMtuActive)
        return false;
    return std::any_of(start.coreLinks.cbegin(), start.coreLinks.cend(),
                       [&key](const VlessLink& l) { return FailoverPolicy::nodeKey(l) == key; });
}

QCoro::Task<bool> NodePicker::switchNodeInPlace(VlessLink link, int generation, CoreRunId run, QString why)
{
    const std::function runIsCurrent = [this, &run] {
        const std::optional<CoreRunId> managers = hooks_.managedRun();
        return session_.coreRun().isCurrentRun(run) && managers && *managers == run;
    };
    if (!runIsCurrent())
        co_return false;
    const QString key = FailoverPolicy::nodeKey(link);
    int inCore = -1;
    const QList<VlessLink>& coreLinks = session_.coreRun().start().coreLinks;
    for (int i = 0; i < coreLinks.size() && inCore < 0; ++i)
        if (FailoverPolicy::nodeKey(coreLinks[i]) == key)
            inCore = i;
    const QList<VlessLink> supported = session_.topics().subscription.profiles();
    int inProfiles = -1;
    for (int i = 0; i < supported.size() && inProfiles < 0; ++i)
        if (FailoverPolicy::nodeKey(supported[i]) == key)
            inProfiles = i;
    if (inCore < 0 || inProfiles < 0)
        co_return false;

    QPointer<ConnectionSession> self(&session_);
    const std::optional<VlessLink> previous = session_.topics().subscription.activeProfile();
    const QString tag = NodeRank::outboundTag(inCore);
    bool confirmed = false;
    try {
        QCoro::Task<bool> asking = hooks_.selectProxy(kSelector, tag, kSelectLimit);
        confirmed = co_await std::move(asking);
    } catch (...) {
        confirmed = false;
    }
    if (!self)
        co_return false;
    if (generation != session_.connectGeneration() || session_.topics().machine.state() != VpnConnectionState::connecting ||
        !runIsCurrent())
        co_return false;
    if (!confirmed) {
        hooks_.log(QStringLiteral("node_switch_fail to=") + link.host + QStringLiteral(" why=") + why +
                   QStringLiteral(" tag=") + tag +
                   QStringLiteral(" — ядро не подтвердило переключение, идём перезапуском"));
        co_return false;
    }
    session_.topics().subscription.setActiveProfileIndex(inProfiles);
    session_.coreRun().noteNodeSince(hooks_.nowUtc().toLocalTime());
    const NodeRankBoard* board = rankBoard();
    const std::optional<int> ms =
        board && board->attempt() == session_.connectSeq() ? board->delayOf(key) : std::optional<int>();
    hooks_.log(QStringLiteral("node_switch from=") + (previous ? previous->host : QStringLiteral("-")) +
               QStringLiteral(" to=") + link.host + QStringLiteral(" why=") + why + QStringLiteral(" ms=") +
               QString::number(ms.value_or(-1)));
    hooks_.changed();
    co_return true;
}

void NodePicker::dropNodeRank()
{
    dropRankBoard();
    // Waiters wake on a later turn and find no board.
    session_.kickNodeRank();
}
