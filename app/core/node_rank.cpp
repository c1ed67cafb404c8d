#include "core/node_rank.h"

#include "tarnwick/build_settings.h"
#include "core/json_read.h"
#include "core/shared_task.h"

#include <QSet>

#include <algorithm>
#include <limits>

NodeDelay parseNodeDelayResponse(int status, const QString& body)
{
    switch (status) {
    case 200: {
        const std::optional<Json> doc = json_read::parse(body.toUtf8());
        if (!doc)
            return {};
        const std::optional<double> delay = json_read::number(*doc, "delay");
        if (!delay || *delay <= 0)
            return {};
        // A delay beyond what an int holds is still a (very slow) answer.
        const auto ms = json_read::integer(*doc, "delay", 0, std::numeric_limits<int>::max());
        return {NodeDelayOutcome::ok, static_cast<int>(ms.value_or(0))};
    }
    case 503:
        return {NodeDelayOutcome::error, 0};
    case 504:
        return {NodeDelayOutcome::timeout, 0};
    default:
        return {};
    }
}

QString rankMarkWord(RankMark mark)
{
    switch (mark) {
    case RankMark::pend: return QStringLiteral("pend");
    case RankMark::ok: return QStringLiteral("ok");
    case RankMark::fail: return QStringLiteral("fail");
    case RankMark::none: return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

QString NodeRankCounts::wire() const
{
    QString text = QStringLiteral("n=%1 ok=%2 timeout=%3 error=%4 pend=%5")
                       .arg(QString::number(n), QString::number(ok), QString::number(timeout), QString::number(error),
                            QString::number(pend));
    if (none > 0)
        text += QStringLiteral(" none=") + QString::number(none);
    return text;
}

NodeRankProbeHosts NodeRankProbeHosts::fromBuild()
{
    return {QString::fromUtf8(build_settings::kProbeHost), QString::fromUtf8(build_settings::kCaptiveHost)};
}

namespace {

const QString kNoVia = QStringLiteral("-");

}  // namespace

struct NodeRankBoard::Check {
    NodeRankTarget target;
    NodeDelayProbe probe;
    RankMark mark = RankMark::pend;
    int generation = 0;
    bool queued = false;
    bool started = false;
    qint64 startedAtMs = 0;
    qint64 settledAtMs = 0;
    std::optional<int> delayMs;
    QString why = QStringLiteral("-");
    std::optional<NodeDelay> primaryResult;
    std::optional<NodeDelay> fallbackResult;
    bool primaryInFlight = false;
    bool fallbackStarted = false;
    bool fallbackInFlight = false;
    bool fallbackQueued = false;
    std::unique_ptr<OneShotTimer> fallbackTimer;
};

NodeRankBoard::NodeRankBoard(int attempt, LogSink log, TimerFactory timers, UptimeClock clock, NodeRankProbeHosts hosts,
                             QObject* parent)
    : QObject(parent),
      attempt_(attempt),
      log_(std::move(log)),
      timers_(timers ? std::move(timers) : defaultTimerFactory()),
      clock_(clock ? std::move(clock) : defaultUptimeClock()),
      primaryUrl_(QStringLiteral("https://") + hosts.probeHost + QStringLiteral("/app/v1/generate_204")),
      fallbackUrl_(QStringLiteral("https://") + hosts.captiveHost + QStringLiteral("/generate_204"))
{
}

NodeRankBoard::~NodeRankBoard()
{
    for (const CheckPtr& check : std::as_const(checks_))
        check->fallbackTimer.reset();
}

// --- Feeding the board ---------------------------------------------------------------

void NodeRankBoard::ensure(int runId, const QList<NodeRankTarget>& targets, const QString& currentKey,
                           NodeDelayProbe probe)
{
    if (cancelled_)
        return;
    if (runId_ != runId) {
        detach();
        runId_ = runId;
    }
    QList<NodeRankTarget> ordered;
    for (const NodeRankTarget& target : targets)
        if (target.key == currentKey)
            ordered.append(target);
    for (const NodeRankTarget& target : targets)
        if (target.key != currentKey)
            ordered.append(target);

    for (const NodeRankTarget& target : ordered) {
        CheckPtr check = checks_.value(target.key);
        if (!check) {
            check = std::make_shared<Check>();
            checks_.insert(target.key, check);
        } else {
            const bool settledForGood = check->mark == RankMark::ok || check->mark == RankMark::fail;
            const bool busy = check->mark == RankMark::pend && (check->queued || check->started);
            check->target = target;
            if (settledForGood || busy)
                continue;
            reset(check);
        }
        check->target = target;
        check->probe = probe;
        check->queued = true;
        if (target.key == currentKey)
            primaryQueue_.prepend(check);
        else
            primaryQueue_.append(check);
    }
    pump();
}

void NodeRankBoard::cancel()
{
    if (cancelled_)
        return;
    cancelled_ = true;
    for (const CheckPtr& check : std::as_const(checks_))
        check->fallbackTimer.reset();
    primaryQueue_.clear();
    fallbackQueue_.clear();
    signal();
}

void NodeRankBoard::detachRun()
{
    detach();
    runId_.reset();
}

void NodeRankBoard::detach()
{
    for (const CheckPtr& check : std::as_const(checks_))
        if (check->mark == RankMark::pend || check->mark == RankMark::none)
            reset(check);
    primaryQueue_.clear();
    fallbackQueue_.clear();
    signal();
}

void NodeRankBoard::reset(const CheckPtr& check)
{
    check->mark = RankMark::pend;
    ++check->generation;
    check->queued = false;
    check->started = false;
    check->fallbackQueued = false;
    check->primaryInFlight = false;
    check->fallbackInFlight = false;
    check->fallbackStarted = false;
    check->primaryResult.reset();
    check->fallbackResult.reset();
    check->delayMs.reset();
    check->why = QStringLiteral("-");
    check->fallbackTimer.reset();
}

void NodeRankBoard::signal()
{
    emit changed();
}

// --- Requests ------------------------------------------------------------------------------

bool NodeRankBoard::hasFreeSlot(const QString& host) const
{
    return inFlight_ < kMaxInFlight && perHost_.value(host) < kMaxPerHost;
}

// A request may answer at once and start others from inside pumpOnce: those
// nested calls only ask for another pass.
void NodeRankBoard::pump()
{
    if (pumping_) {
        pumpAgain_ = true;
        return;
    }
    pumping_ = true;
    do {
        pumpAgain_ = false;
        pumpOnce();
    } while (pumpAgain_);
    pumping_ = false;
}

void NodeRankBoard::pumpOnce()
{
    if (cancelled_)
        return;
    const QList<CheckPtr> fallbacks = fallbackQueue_;
    for (const CheckPtr& check : fallbacks) {
        if (cancelled_)
            return;
        if (!fallbackQueue_.contains(check) || !hasFreeSlot(check->target.host))
            continue;
        fallbackQueue_.removeOne(check);
        startFallback(check);
    }
    for (;;) {
        if (cancelled_)
            return;
        const auto it = std::find_if(primaryQueue_.begin(), primaryQueue_.end(),
                                     [this](const CheckPtr& c) { return hasFreeSlot(c->target.host); });
        if (it == primaryQueue_.end())
            return;
        const CheckPtr check = *it;
        primaryQueue_.erase(it);
        startPrimary(check);
    }
}

void NodeRankBoard::startPrimary(const CheckPtr& check)
{
    check->queued = false;
    check->started = true;
    check->startedAtMs = monotonicMs();
    check->primaryInFlight = true;
    const int generation = check->generation;
    QPointer<NodeRankBoard> self(this);
    std::weak_ptr<Check> weak = check;
    check->fallbackTimer = timers_(Millis(timings_.fallbackAfterMs), [self, weak, generation] {
        const CheckPtr c = weak.lock();
        if (!self || !c || c->generation != generation)
            return;
        c->fallbackTimer.reset();
        self->tryFallback(c);
    });
    send(check, true, timings_.primaryTimeoutMs);
}

void NodeRankBoard::tryFallback(const CheckPtr& check)
{
    if (cancelled_ || check->mark != RankMark::pend || !check->started || check->fallbackStarted ||
        check->fallbackQueued)
        return;
    const qint64 left = check->startedAtMs + timings_.primaryTimeoutMs - monotonicMs();
    if (left < timings_.minFallbackLeftMs) {
        settleIfDone(check);
        return;
    }
    if (hasFreeSlot(check->target.host)) {
        startFallback(check);
    } else {
        check->fallbackQueued = true;
        fallbackQueue_.append(check);
    }
}

void NodeRankBoard::startFallback(const CheckPtr& check)
{
    check->fallbackQueued = false;
    const qint64 left = check->startedAtMs + timings_.primaryTimeoutMs - monotonicMs();
    if (check->mark != RankMark::pend || left < timings_.minFallbackLeftMs) {
        settleIfDone(check);
        return;
    }
    check->fallbackStarted = true;
    check->fallbackInFlight = true;
    send(check, false, static_cast<int>(left));
}

void NodeRankBoard::send(const CheckPtr& check, bool primary, int timeoutMs)
{
    const QString host = check->target.host;
    ++inFlight_;
    ++perHost_[host];
    startDetached(request(QPointer<NodeRankBoard>(this), check, primary, host, check->generation, check->probe,
                          check->target.tag, primary ? primaryUrl_ : fallbackUrl_,
                          std::min(timeoutMs, kMaxDelayTestTimeoutMs)),
                  log_, QStringLiteral("node rank request"));
}

QCoro::Task<> NodeRankBoard::request(QPointer<NodeRankBoard> board, CheckPtr check, bool primary, QString host,
                                     int generation, NodeDelayProbe probe, QString tag, QString url, int timeoutMs)
{
    NodeDelay delay;
    try {
        if (probe)
            delay = co_await probe(tag, url, timeoutMs);
    } catch (...) {
        delay = NodeDelay{};
    }
    if (board)
        board->finishRequest(check, primary, host, generation, delay);
}

void NodeRankBoard::finishRequest(const CheckPtr& check, bool primary, const QString& host, int generation,
                                  NodeDelay delay)
{
    // The slot comes back whatever happens to the answer.
    inFlight_ = std::max(0, inFlight_ - 1);
    const auto it = perHost_.find(host);
    if (it != perHost_.end() && --it.value() <= 0)
        perHost_.erase(it);
    if (!cancelled_ && generation == check->generation)
        handleResult(check, primary, delay);
    pump();
}

void NodeRankBoard::handleResult(const CheckPtr& check, bool primary, NodeDelay delay)
{
    if (primary) {
        check->primaryResult = delay;
        check->primaryInFlight = false;
    } else {
        check->fallbackResult = delay;
        check->fallbackInFlight = false;
    }
    if (check->mark != RankMark::pend)
        return;
    if (delay.outcome == NodeDelayOutcome::ok) {
        settle(check, RankMark::ok, delay.delay, primary ? QStringLiteral("primary") : QStringLiteral("fallback"),
               QStringLiteral("-"));
        return;
    }
    if (primary && !check->fallbackStarted) {
        check->fallbackTimer.reset();
        tryFallback(check);
        return;
    }
    settleIfDone(check);
}

void NodeRankBoard::settleIfDone(const CheckPtr& check)
{
    if (check->mark != RankMark::pend || check->primaryInFlight || check->fallbackInFlight || check->fallbackQueued)
        return;
    QList<NodeDelay> results;
    if (check->primaryResult)
        results.append(*check->primaryResult);
    if (check->fallbackResult)
        results.append(*check->fallbackResult);
    if (results.isEmpty())
        return;
    const auto is = [&results](NodeDelayOutcome outcome) {
        return std::any_of(results.begin(), results.end(), [outcome](const NodeDelay& d) { return d.outcome == outcome; });
    };
    const bool allUnavailable = std::all_of(results.begin(), results.end(), [](const NodeDelay& d) {
        return d.outcome == NodeDelayOutcome::unavailable;
    });
    if (allUnavailable)
        settle(check, RankMark::none, std::nullopt, kNoVia, QStringLiteral("none"));
    else
        settle(check, RankMark::fail, std::nullopt, kNoVia,
               is(NodeDelayOutcome::timeout) ? QStringLiteral("timeout") : QStringLiteral("error"));
}

void NodeRankBoard::settle(const CheckPtr& check, RankMark mark, std::optional<int> delayMs, const QString& via,
                           const QString& why)
{
    check->mark = mark;
    check->delayMs = delayMs;
    check->why = why;
    check->settledAtMs = monotonicMs();
    check->fallbackQueued = false;
    check->fallbackTimer.reset();
    fallbackQueue_.removeOne(check);
    const NodeRankTarget& t = check->target;
    QString line = QStringLiteral("node_rank_item node=%1 port=%2 variant=%3 tag=%4 result=%5")
                       .arg(t.host, QString::number(t.port), t.variant, t.tag, resultOf(t.key));
    if (delayMs)
        line += QStringLiteral(" delay_ms=") + QString::number(*delayMs);
    line += QStringLiteral(" via=%1 at_ms=%2").arg(via, QString::number(check->settledAtMs - check->startedAtMs));
    emitLog(log_, line);
    signal();
}

// --- Reading the board --------------------------------------------------------------------

QString NodeRankBoard::resultOf(const QString& key) const
{
    switch (markOf(key)) {
    case RankMark::pend: return QStringLiteral("pend");
    case RankMark::ok: return QStringLiteral("ok");
    case RankMark::fail: return checks_.value(key)->why;
    case RankMark::none: return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

RankMark NodeRankBoard::markOf(const QString& key) const
{
    if (cancelled_)
        return RankMark::none;
    const CheckPtr check = checks_.value(key);
    return check ? check->mark : RankMark::none;
}

std::optional<int> NodeRankBoard::delayOf(const QString& key) const
{
    if (markOf(key) != RankMark::ok)
        return std::nullopt;
    return checks_.value(key)->delayMs;
}

std::optional<QString> NodeRankBoard::bestOf(const QStringList& keys) const
{
    std::optional<QString> best;
    int bestDelay = 0;
    for (const QString& key : keys) {
        const std::optional<int> delay = delayOf(key);
        if (delay && (!best || *delay < bestDelay)) {
            best = key;
            bestDelay = *delay;
        }
    }
    return best;
}

NodeRankCounts NodeRankBoard::countsFor(const QStringList& keys) const
{
    NodeRankCounts counts;
    QSet<QString> seen;
    for (const QString& key : keys) {
        if (seen.contains(key))
            continue;
        seen.insert(key);
        ++counts.n;
        switch (markOf(key)) {
        case RankMark::pend: ++counts.pend; break;
        case RankMark::ok: ++counts.ok; break;
        case RankMark::fail:
            if (checks_.value(key)->why == QLatin1String("timeout"))
                ++counts.timeout;
            else
                ++counts.error;
            break;
        case RankMark::none: ++counts.none; break;
        }
    }
    return counts;
}

int NodeRankBoard::pendingLeftMs(const QStringList& keys) const
{
    if (cancelled_)
        return 0;
    const qint64 wait = timings_.primaryTimeoutMs + timings_.graceMs;
    qint64 longest = 0;
    for (const QString& key : keys) {
        const CheckPtr check = checks_.value(key);
        if (!check || check->mark != RankMark::pend)
            continue;
        longest = std::max(longest, check->started ? wait - (monotonicMs() - check->startedAtMs) : wait);
    }
    return static_cast<int>(std::max<qint64>(0, longest));
}

bool NodeRankBoard::isSettled(const QString& key) const
{
    return markOf(key) != RankMark::pend;
}

// --- The decision ------------------------------------------------------------------------------

NodeRankChoice decideNodeByRank(const QString& currentKey, const std::function<std::optional<int>(const QString&)>& delayOf,
                                const std::function<bool(const QString&)>& allowed, const QStringList& keys,
                                const std::function<RankMark(const QString&)>& markOf, bool forced, int waitedMs)
{
    std::optional<QString> best;
    int bestDelay = 0;
    for (const QString& key : keys) {
        if (key == currentKey || (allowed && !allowed(key)) || markOf(key) != RankMark::ok)
            continue;
        const std::optional<int> delay = delayOf(key);
        if (delay && (!best || *delay < bestDelay)) {
            best = key;
            bestDelay = *delay;
        }
    }
    const auto noneOkOrWait = [forced]() {
        return forced ? NodeRankChoice{false, std::nullopt, QStringLiteral("none_ok")}
                      : NodeRankChoice{true, std::nullopt, QStringLiteral("wait")};
    };
    switch (markOf(currentKey)) {
    case RankMark::none:
        return {false, std::nullopt, QStringLiteral("no_info")};
    case RankMark::fail:
        if (best)
            return {false, best, QStringLiteral("current_failed")};
        return noneOkOrWait();
    case RankMark::ok: {
        const std::optional<int> current = delayOf(currentKey);
        if (best && current && *current - bestDelay > kNodeRankTimings.slowMarginMs)
            return {false, best, QStringLiteral("current_slow")};
        return {false, std::nullopt, QStringLiteral("current_ok")};
    }
    case RankMark::pend:
        if (best && (forced || waitedMs >= kNodeRankTimings.silentAfterMs))
            return {false, best, QStringLiteral("current_silent")};
        return noneOkOrWait();
    }
    return {false, std::nullopt, QStringLiteral("no_info")};
}

QString NodeRank::outboundTag(int index)
{
    return QStringLiteral("proxy-") + QString::number(index + 1);
}
