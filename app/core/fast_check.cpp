#include "core/fast_check.h"

#include "core/client_caps.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "core/trace_line.h"

#include <QSet>

#include <algorithm>

QString reachMarkWord(ReachMark mark)
{
    switch (mark) {
    case ReachMark::ok: return QStringLiteral("ok");
    case ReachMark::silent: return QStringLiteral("silent");
    case ReachMark::closed: return QStringLiteral("closed");
    case ReachMark::dns: return QStringLiteral("dns");
    case ReachMark::pend: return QStringLiteral("pend");
    case ReachMark::skip: return QStringLiteral("skip");
    case ReachMark::none: return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

ReachMark reachMarkOf(const NodeReachResult& result)
{
    if (result.dns() != ReachStep::ok && result.dns() != ReachStep::cached)
        return ReachMark::dns;
    switch (result.tcp()) {
    case ReachStep::ok:
        return result.tls() == ReachStep::ok || result.tls() == ReachStep::alert ? ReachMark::ok : ReachMark::silent;
    case ReachStep::timeout:
    case ReachStep::refused:
    case ReachStep::reset:
    case ReachStep::eof:
    case ReachStep::alert:
    case ReachStep::error:
        return ReachMark::closed;
    case ReachStep::unreachable:
    case ReachStep::skipped:
    case ReachStep::stub:
    case ReachStep::cached:
        return ReachMark::none;
    }
    return ReachMark::none;
}

bool fastCheckApplies(const VlessLink& link)
{
    if (link.isUdpBased())
        return false;
    return link.security == QLatin1String("tls") || link.security == QLatin1String("reality");
}

// --- Slots -------------------------------------------------------------------------

bool FastCheckSlots::tryTake(const QString& address)
{
    if (inFlight_ >= kMaxInFlight || perAddress_.value(address) >= kMaxPerAddress)
        return false;
    ++inFlight_;
    ++perAddress_[address];
    return true;
}

QCoro::Task<> FastCheckSlots::take(QString address)
{
    while (!tryTake(address)) {
        // Several slots can come free in one turn of the loop; the wait must
        // still resume once, so it wakes on a flag that only goes up once.
        OneShotSignal wake;
        QObject::connect(this, &FastCheckSlots::freed, &wake, [w = &wake] { w->fire(); });
        co_await wake.wait();
    }
}

void FastCheckSlots::release(const QString& address)
{
    inFlight_ = std::max(0, inFlight_ - 1);
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it.value() <= 0)
        perAddress_.erase(it);
    emit freed();
}

// --- The card walk -------------------------------------------------------------------

QCoro::Task<NodeReachResult> probeFastCheckPair(QHostAddress address, int port, QString sni, QHostAddress source,
                                                std::shared_ptr<ReachDialer> dialer, TimerFactory timers)
{
    NodeReachOptions options;
    options.dialer = std::move(dialer);
    options.sourceAddress = source;
    options.tcpTimeout = kPairTcpTimeout;
    options.tlsTimeout = kPairTlsTimeout;
    options.timers = std::move(timers);
    co_return co_await probeNodeReach(address.toString(), static_cast<quint16>(port), sni, std::move(options));
}

inline namespace core_fast_check {

// What a try that failed or ran out of its 5 s counts as.
const NodeReachResult kFailedTry(ReachStep::ok, 0, ReachStep::timeout, 2000, ReachStep::skipped, 0);
const NodeReachResult kNothingTried(ReachStep::ok, 0, ReachStep::skipped, 0, ReachStep::skipped, 0);

FastCheckPairProbe defaultPairProbe(std::shared_ptr<ReachDialer> dialer, TimerFactory timers)
{
    return [dialer, timers](QHostAddress address, int port, QString sni, QHostAddress source) {
        return probeFastCheckPair(std::move(address), port, std::move(sni), std::move(source), dialer, timers);
    };
}

}  // namespace core_fast_check

std::optional<int> CardPaths::nextCard(const QSet<int>& tried) const
{
    if (preferred && !tried.contains(*preferred) && *preferred < sources.size())
        return *preferred;
    for (int i = 0; i < sources.size(); ++i)
        if (!tried.contains(i))
            return i;
    return std::nullopt;
}

QStringList CardPaths::forResolver() const
{
    QStringList out;
    if (preferred && *preferred >= 0 && *preferred < sources.size())
        out.append(sources.at(*preferred).toString());
    for (int i = 0; i < sources.size() && out.size() < 2; ++i)
        if (i != preferred)
            out.append(sources.at(i).toString());
    return out;
}

QCoro::Task<CardWalkResult> probeViaCards(QHostAddress address, std::shared_ptr<CardPaths> paths, int port, QString sni,
                                          CardWalkTools tools)
{
    if (!paths)
        paths = std::make_shared<CardPaths>();
    const FastCheckPairProbe probe = tools.probe ? tools.probe : defaultPairProbe(tools.dialer, tools.timers);
    QSet<int> tried;
    std::optional<CardWalkResult> firstTimeout;
    std::optional<CardWalkResult> last;
    while (const std::optional<int> candidate = paths->nextCard(tried)) {
        tried.insert(*candidate);
        NodeReachResult result = kFailedTry;
        try {
            result = co_await withTimeLimit(probe(address, port, sni, paths->sources.at(*candidate)), kCardTryLimit,
                                            tools.timers);
        } catch (...) {
        }
        const int card = *candidate + 1;
        const ReachStep tcp = result.tcp();
        if (tcp == ReachStep::ok && result.tcpMs() >= tools.minUsableConnectMs) {
            if (!paths->preferred)
                paths->preferred = *candidate;
            co_return CardWalkResult{card, reachMarkOf(result), result};
        }
        // A refusal is the node's own answer, whatever card carried it; any
        // failure on the card known to work puts the fault on the node too.
        const bool onPreferred = paths->preferred == *candidate;
        if (tcp == ReachStep::refused || tcp == ReachStep::reset || (tcp != ReachStep::ok && onPreferred))
            co_return CardWalkResult{card, reachMarkOf(result), result};
        if (tcp == ReachStep::timeout) {
            if (!firstTimeout)
                firstTimeout = CardWalkResult{card, ReachMark::closed, result};
        } else {
            last = CardWalkResult{card, ReachMark::none, result};
        }
    }
    if (firstTimeout)
        co_return *firstTimeout;
    if (last)
        co_return *last;
    co_return CardWalkResult{0, ReachMark::none, kNothingTried};
}

// --- Node address lookups ----------------------------------------------------------

QCoro::Task<NodeAddressSet> resolveNodeAddressSet(QString host, HostLookup lookup, TimerFactory timers)
{
    if (const std::optional<QHostAddress> literal = ipLiteralAddress(host))
        co_return NodeAddressSet{{literal->toString()}, false};
    QList<QHostAddress> answer;
    try {
        answer = co_await withTimeLimit(lookup(host), kFastCheckDnsLimit, std::move(timers));
    } catch (...) {
        co_return NodeAddressSet{};
    }
    const QStringList picked = pickNodeAddressSet(answer);
    if (picked.isEmpty() && !answer.isEmpty())
        co_return NodeAddressStubAnswer;
    co_return NodeAddressSet{picked, false};
}

QCoro::Task<std::optional<QString>> resolveNodeAddress(QString host, HostLookup lookup, TimerFactory timers)
{
    if (const std::optional<QHostAddress> literal = ipLiteralAddress(host))
        co_return literal->toString();
    try {
        const QList<QHostAddress> answer = co_await withTimeLimit(lookup(host), kFastCheckDnsLimit, std::move(timers));
        co_return pickNodeAddress(answer);
    } catch (...) {
    }
    co_return std::nullopt;
}

FastCheckDnsStub::FastCheckDnsStub() : std::runtime_error("FastCheckDnsStub") {}

std::optional<QString> fastCheckAddressFrom(const NodeAddressSet& answer)
{
    if (answer.stub)
        throw FastCheckDnsStub();
    if (answer.addresses.isEmpty())
        return std::nullopt;
    return answer.addresses.first();
}

inline namespace core_fast_check {

QCoro::Task<std::optional<QString>> nodeFastCheckAddress(QString host, HostLookup lookup, TimerFactory timers)
{
    const NodeAddressSet answer = co_await resolveNodeAddressSet(std::move(host), std::move(lookup), std::move(timers));
    co_return fastCheckAddressFrom(answer);
}

}  // namespace core_fast_check

FastCheckResolver nodeFastCheckResolver(HostLookup lookup, TimerFactory timers)
{
    if (!timers)
        timers = defaultTimerFactory();
    return [lookup = std::move(lookup), timers = std::move(timers)](QString host) {
        return nodeFastCheckAddress(std::move(host), lookup, timers);
    };
}

// --- Counts ------------------------------------------------------------------------

QString FastCheckCounts::wire() const
{
    return QStringLiteral("n=%1 checked=%2 ok=%3 silent=%4 closed=%5 dns=%6 pend=%7 skip=%8 none=%9")
        .arg(QString::number(n), QString::number(ok + silent + closed), QString::number(ok), QString::number(silent),
             QString::number(closed), QString::number(dns), QString::number(pend), QString::number(skip),
             QString::number(none));
}

QString FastCheckCounts::fc() const
{
    return QString::number(ok) + QLatin1Char('/') + QString::number(ok + silent + closed);
}

FastCheckCounts FastCheckCounts::withoutRound(const QList<VlessLink>& links)
{
    QSet<QString> seen;
    for (const VlessLink& link : links)
        seen.insert(link.host.trimmed().toLower() + QLatin1Char(':') + QString::number(link.port));
    FastCheckCounts counts;
    counts.n = static_cast<int>(seen.size());
    counts.none = counts.n;
    return counts;
}

// --- The round -----------------------------------------------------------------------

inline namespace core_fast_check {

struct HostCheck {
    Millis startedMs{0};
    std::shared_ptr<OneShotSignal> done = std::make_shared<OneShotSignal>();
    std::optional<QString> address;
    QString dns = QStringLiteral("ok");
    int dnsMs = 0;
    QList<VlessLink> links;
};

struct PairCheck {
    QString key;
    QHostAddress address;
    int port = 0;
    VlessLink link;
    bool started = false;
    ReachMark mark = ReachMark::pend;
    std::optional<Millis> doneAtMs;
    std::optional<NodeReachResult> result;
    int card = 0;
    QSet<QString> logged;
    std::shared_ptr<OneShotSignal> done = std::make_shared<OneShotSignal>();
};

QString pairKeyOf(const QString& address, int port)
{
    return address + QLatin1Char(':') + QString::number(port);
}

QString hostPortOf(const VlessLink& link)
{
    return link.host + QLatin1Char(':') + QString::number(link.port);
}

}  // namespace core_fast_check

struct FastCheckRound::State {
    int attempt = 0;
    bool adopted = false;
    Millis createdMs{0};
    FastCheckResolver resolver;
    LogSink log;
    // Set when the round's owner lets go: probes that end later must not
    // call into an owner that may be gone.
    bool muted = false;
    std::shared_ptr<FastCheckSlots> slotTable;
    FastCheckRoundTools tools;
    std::shared_ptr<OneShotSignal> sourcesLoaded = std::make_shared<OneShotSignal>();
    std::shared_ptr<CardPaths> paths;
    std::optional<bool> hasSources;
    bool cancelled = false;
    QHash<QString, std::shared_ptr<HostCheck>> hostChecks;
    QStringList hostOrder;
    QHash<QString, std::shared_ptr<PairCheck>> pairChecks;
    QList<std::shared_ptr<PairCheck>> queue;
    int running = 0;
    bool waitingForSlot = false;
    std::optional<VlessLink> firstLink;
    // Receiver of the one-shot slot wait, so the wait ends with the round.
    QObject context;

    Millis now() const { return tools.uptime(); }
    void write(const QString& line) const
    {
        if (!muted)
            emitLog(log, line);
    }
    std::shared_ptr<PairCheck> pairOf(const VlessLink& link) const
    {
        const std::shared_ptr<HostCheck> check = hostChecks.value(link.host);
        if (!check || !check->address)
            return nullptr;
        return pairChecks.value(pairKeyOf(*check->address, link.port));
    }
};

inline namespace core_fast_check {

using State = FastCheckRound::State;

LogSink failureLogOf(const std::shared_ptr<State>& s)
{
    std::weak_ptr<State> weak = s;
    return [weak](const QString& line) {
        if (const auto state = weak.lock())
            state->write(line);
    };
}

void logLine(const State& s, const VlessLink& link, const HostCheck& check, const PairCheck* pair)
{
    const NodeReachResult* result = pair && pair->result ? &*pair->result : nullptr;
    TraceLine line(QStringLiteral("fc_reach"));
    line.add(QStringLiteral("node"), link.host)
        .add(QStringLiteral("port"), link.port)
        .add(QStringLiteral("variant"), linkVariant(link))
        .add(QStringLiteral("sni"), link.sni.isEmpty() ? std::nullopt : std::optional<QString>(link.sni))
        .add(QStringLiteral("dns"), check.dns)
        .add(QStringLiteral("dns_ms"), check.dnsMs)
        .add(QStringLiteral("tcp"), result ? reachStepWire(result->tcp()) : QStringLiteral("-"))
        .add(QStringLiteral("tcp_ms"), result ? result->tcpMs() : 0)
        .add(QStringLiteral("tls"), result ? reachStepWire(result->tls()) : QStringLiteral("-"))
        .add(QStringLiteral("tls_ms"), result ? result->tlsMs() : 0)
        .add(QStringLiteral("card"), QStringLiteral("%1/%2").arg(pair ? pair->card : 0).arg(s.paths ? s.paths->sources.size() : 0))
        .add(QStringLiteral("mark"), reachMarkWord(pair ? pair->mark : ReachMark::dns));
    s.write(line);
}

// One line per host:port that reaches this pair's address and port.
void logPair(State& s, PairCheck& pair)
{
    if (!pair.result)
        return;
    const QString address = pair.address.toString();
    for (const QString& host : s.hostOrder) {
        const std::shared_ptr<HostCheck> check = s.hostChecks.value(host);
        if (!check || check->address != address)
            continue;
        for (const VlessLink& link : check->links) {
            if (link.port != pair.port || pair.logged.contains(hostPortOf(link)))
                continue;
            pair.logged.insert(hostPortOf(link));
            logLine(s, link, *check, &pair);
        }
    }
}

bool isFirstLinkNode(const State& s, const VlessLink& link)
{
    return s.firstLink && s.firstLink->host == link.host && s.firstLink->port == link.port;
}

void pairFor(State& s, const VlessLink& link, const HostCheck& check)
{
    if (!check.address || !s.paths)
        return;
    const QString key = pairKeyOf(*check.address, link.port);
    std::shared_ptr<PairCheck> pair = s.pairChecks.value(key);
    if (!pair) {
        pair = std::make_shared<PairCheck>();
        pair->key = key;
        pair->address = QHostAddress(*check.address);
        pair->port = link.port;
        pair->link = link;
        s.pairChecks.insert(key, pair);
        s.queue.append(pair);
    }
    if (pair->result && !pair->logged.contains(hostPortOf(link))) {
        pair->logged.insert(hostPortOf(link));
        logLine(s, link, check, pair.get());
    }
    if (isFirstLinkNode(s, link) && !pair->started && s.queue.removeOne(pair))
        s.queue.prepend(pair);
}

void pump(const std::shared_ptr<State>& s);

QCoro::Task<> runPair(std::shared_ptr<State> s, std::shared_ptr<PairCheck> pair)
{
    pair->started = true;
    ++s->running;
    const QString sni = pair->link.sni.isEmpty() ? pair->link.host : pair->link.sni;
    const QString slot = pair->address.toString();
    std::optional<CardWalkResult> walk;
    try {
        walk = co_await probeViaCards(pair->address, s->paths, pair->port, sni, s->tools.walk);
    } catch (...) {
        --s->running;
        s->slotTable->release(slot);
        throw;
    }
    --s->running;
    s->slotTable->release(slot);
    pair->mark = walk->mark;
    pair->result = walk->result;
    pair->card = walk->card;
    pair->doneAtMs = s->now();
    pair->done->fire();
    logPair(*s, *pair);
    pump(s);
}

// Waits once for any slot to come free, then pumps again.
void waitForSlot(const std::shared_ptr<State>& s)
{
    if (s->waitingForSlot)
        return;
    s->waitingForSlot = true;
    std::weak_ptr<State> weak = s;
    QObject::connect(
        s->slotTable.get(), &FastCheckSlots::freed, &s->context,
        [weak] {
            if (const auto state = weak.lock()) {
                state->waitingForSlot = false;
                pump(state);
            }
        },
        Qt::SingleShotConnection);
}

void pump(const std::shared_ptr<State>& s)
{
    if (s->cancelled || !s->paths)
        return;
    while (!s->queue.isEmpty()) {
        qsizetype pick = -1;
        for (qsizetype i = 0; i < s->queue.size() && pick < 0; ++i)
            if (s->slotTable->tryTake(s->queue.at(i)->address.toString()))
                pick = i;
        if (pick < 0) {
            waitForSlot(s);
            return;
        }
        startDetached(runPair(s, s->queue.takeAt(pick)), failureLogOf(s), QStringLiteral("fast check probe"));
    }
}

QCoro::Task<> resolveHost(std::shared_ptr<State> s, QString host, std::shared_ptr<HostCheck> check)
{
    std::optional<QString> answer;
    QString word = QStringLiteral("ok");
    try {
        if (!s->resolver)
            throw std::runtime_error("no resolver");
        answer = co_await withTimeLimit(s->resolver(host), kFastCheckDnsLimit, s->tools.walk.timers);
    } catch (const TimeLimitExceeded&) {
        word = QStringLiteral("timeout");
    } catch (const FastCheckDnsStub&) {
        word = QStringLiteral("stub");
    } catch (...) {
        word = QStringLiteral("err");
    }
    if (answer) {
        const QHostAddress parsed(*answer);
        if (parsed.isNull()) {
            word = QStringLiteral("err");
        } else {
            check->address = parsed.toString();
            word = QStringLiteral("ok");
        }
    } else if (word == QLatin1String("ok")) {
        word = QStringLiteral("err");
    }
    check->dns = word;
    check->dnsMs = static_cast<int>(std::max<qint64>(0, (s->now() - check->startedMs).count()));
    co_await s->sourcesLoaded->wait();
    const bool live = !s->cancelled && s->hasSources == true;
    // The pairs exist before anyone waiting for this host wakes up, so a
    // waiter finds the pair to wait for.
    if (live && check->address) {
        const QList<VlessLink> links = check->links;
        for (const VlessLink& link : links)
            pairFor(*s, link, *check);
    }
    check->done->fire();
    if (live && !check->address) {
        QSet<int> ports;
        for (const VlessLink& link : check->links) {
            if (ports.contains(link.port))
                continue;
            ports.insert(link.port);
            logLine(*s, link, *check, nullptr);
        }
    }
    if (live)
        pump(s);
}

std::shared_ptr<HostCheck> startHostCheck(const std::shared_ptr<State>& s, const QString& host, QList<VlessLink> links)
{
    auto check = std::make_shared<HostCheck>();
    check->startedMs = s->now();
    check->links = std::move(links);
    if (!s->hostChecks.contains(host))
        s->hostOrder.append(host);
    s->hostChecks.insert(host, check);
    // Without cards nothing is probed: nobody has to wait for this host.
    if (s->hasSources == false)
        check->done->fire();
    startDetached(resolveHost(s, host, check), failureLogOf(s), QStringLiteral("fast check lookup"));
    return check;
}

QCoro::Task<> loadSources(std::shared_ptr<State> s)
{
    QList<QHostAddress> sources;
    try {
        if (s->tools.readCards)
            sources = co_await withTimeLimit(s->tools.readCards(), kCardListingLimit, s->tools.walk.timers);
    } catch (...) {
        sources.clear();
    }
    s->hasSources = !sources.isEmpty();
    if (*s->hasSources) {
        s->paths = std::make_shared<CardPaths>();
        s->paths->sources = sources;
    } else {
        for (const std::shared_ptr<HostCheck>& check : std::as_const(s->hostChecks))
            check->done->fire();
    }
    s->sourcesLoaded->fire();
}

QCoro::Task<> settledOf(std::shared_ptr<State> s, VlessLink link)
{
    co_await s->sourcesLoaded->wait();
    if (s->cancelled || s->hasSources != true || !fastCheckApplies(link))
        co_return;
    const std::shared_ptr<HostCheck> check = s->hostChecks.value(link.host);
    if (!check)
        co_return;
    co_await check->done->wait();
    if (s->cancelled || !check->address)
        co_return;
    if (const std::shared_ptr<PairCheck> pair = s->pairChecks.value(pairKeyOf(*check->address, link.port)))
        co_await pair->done->wait();
}

}  // namespace core_fast_check

FastCheckRound::FastCheckRound(FastCheckResolver resolver, LogSink log, int attempt,
                               std::shared_ptr<FastCheckSlots> slotTable, FastCheckRoundTools tools)
    : state_(std::make_shared<State>())
{
    state_->attempt = attempt;
    state_->resolver = std::move(resolver);
    state_->log = std::move(log);
    state_->slotTable = slotTable ? std::move(slotTable) : std::make_shared<FastCheckSlots>();
    state_->tools = std::move(tools);
    if (!state_->tools.uptime)
        state_->tools.uptime = defaultUptimeClock();
    if (!state_->tools.walk.timers)
        state_->tools.walk.timers = defaultTimerFactory();
    state_->createdMs = state_->now();
    startDetached(loadSources(state_), failureLogOf(state_), QStringLiteral("fast check cards"));
}

FastCheckRound::~FastCheckRound()
{
    cancel();
    state_->muted = true;
}

void FastCheckRound::ensure(const QList<VlessLink>& links, const std::optional<VlessLink>& first)
{
    const std::shared_ptr<State> s = state_;
    if (s->cancelled)
        return;
    if (first)
        s->firstLink = *first;
    QList<VlessLink> order;
    if (first)
        order.append(*first);
    for (const VlessLink& link : links)
        if (!first || link != *first)
            order.append(link);

    for (const VlessLink& link : order) {
        if (!fastCheckApplies(link))
            continue;
        const QString& host = link.host;
        const std::shared_ptr<HostCheck> check = s->hostChecks.value(host);
        if (check && check->done->isDone() && !check->address && s->hasSources == true) {
            // A failed lookup is tried again; the link that brought us here
            // joins the list too, or its pair would never be made.
            QList<VlessLink> kept = check->links;
            if (!kept.contains(link))
                kept.append(link);
            startHostCheck(s, host, kept);
        } else if (!check) {
            startHostCheck(s, host, {link});
        } else if (check->links.contains(link)) {
            if (check->done->isDone() && s->firstLink && link == *s->firstLink)
                pairFor(*s, link, *check);
        } else {
            check->links.append(link);
            if (check->done->isDone())
                pairFor(*s, link, *check);
        }
    }
    pump(s);
}

void FastCheckRound::cancel()
{
    State& s = *state_;
    if (s.cancelled)
        return;
    s.cancelled = true;
    const QList<std::shared_ptr<PairCheck>> queued = std::exchange(s.queue, {});
    for (const std::shared_ptr<PairCheck>& pair : queued)
        pair->done->fire();
}

bool FastCheckRound::adoptFor(int attempt)
{
    State& s = *state_;
    if (s.cancelled)
        return false;
    if (attempt == s.attempt)
        return true;
    if (age() > kRoundAdoptAge)
        return false;
    s.attempt = attempt;
    s.adopted = true;
    return true;
}

Millis FastCheckRound::age() const
{
    return state_->now() - state_->createdMs;
}

Millis FastCheckRound::hostAge(const QString& host) const
{
    const std::shared_ptr<HostCheck> check = state_->hostChecks.value(host);
    return check ? state_->now() - check->startedMs : Millis(0);
}

QCoro::Task<> FastCheckRound::settled(VlessLink link)
{
    return settledOf(state_, std::move(link));
}

int FastCheckRound::attempt() const
{
    return state_->attempt;
}

bool FastCheckRound::adopted() const
{
    return state_->adopted;
}

bool FastCheckRound::cancelled() const
{
    return state_->cancelled;
}

std::optional<bool> FastCheckRound::hasSources() const
{
    return state_->hasSources;
}

ReachMark FastCheckRound::markOf(const VlessLink& link) const
{
    const State& s = *state_;
    if (s.cancelled || s.hasSources == false)
        return ReachMark::none;
    if (!fastCheckApplies(link))
        return ReachMark::skip;
    const std::shared_ptr<HostCheck> check = s.hostChecks.value(link.host);
    if (!check)
        return ReachMark::none;
    if (!s.hasSources || !check->done->isDone())
        return ReachMark::pend;
    if (!check->address)
        return ReachMark::dns;
    const std::shared_ptr<PairCheck> pair = s.pairOf(link);
    return pair ? pair->mark : ReachMark::pend;
}

bool FastCheckRound::okFresh(const VlessLink& link) const
{
    if (markOf(link) != ReachMark::ok)
        return false;
    const std::shared_ptr<PairCheck> pair = state_->pairOf(link);
    return pair && pair->doneAtMs && state_->now() - *pair->doneAtMs <= kOkFreshAge;
}

FastCheckCounts FastCheckRound::countsFor(const QList<VlessLink>& links) const
{
    FastCheckCounts counts;
    QSet<QString> seen;
    for (const VlessLink& link : links) {
        const ReachMark mark = markOf(link);
        const std::shared_ptr<PairCheck> pair = state_->pairOf(link);
        const QString key = pair ? QStringLiteral("p|") + pair->key
                                 : reachMarkWord(mark) + QLatin1Char('|') + hostPortOf(link);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        ++counts.n;
        switch (mark) {
        case ReachMark::ok: ++counts.ok; break;
        case ReachMark::silent: ++counts.silent; break;
        case ReachMark::closed: ++counts.closed; break;
        case ReachMark::dns: ++counts.dns; break;
        case ReachMark::pend: ++counts.pend; break;
        case ReachMark::skip: ++counts.skip; break;
        case ReachMark::none: ++counts.none; break;
        }
    }
    return counts;
}
