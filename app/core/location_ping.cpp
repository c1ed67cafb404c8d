#include "core/location_ping.h"

#include "core/node_reach_probe.h"
#include "core/time_limit.h"

#include <QElapsedTimer>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

QString wire(PingError error)
{
    switch (error) {
    case PingError::timeout:
        return QStringLiteral("timeout");
    case PingError::refused:
        return QStringLiteral("refused");
    case PingError::unreach:
        return QStringLiteral("unreach");
    case PingError::reset:
        return QStringLiteral("reset");
    case PingError::dns:
        return QStringLiteral("dns");
    case PingError::other:
    case PingError::intercepted:
        break;
    }
    return QStringLiteral("other");
}

Json NodePing::toJson() const
{
    Json out = Json::object();
    out["host"] = jsonText(host);
    out["ms"] = ms ? Json(*ms) : Json(nullptr);
    if (!ms)
        out["error"] = jsonText(wire(error.value_or(PingError::other)));
    return out;
}

std::optional<int> CountryPing::ms() const
{
    std::optional<int> best;
    for (const NodePing& n : nodes) {
        if (n.ms && (!best || *n.ms < *best))
            best = n.ms;
    }
    return best;
}

std::optional<PingError> CountryPing::error() const
{
    if (ms())
        return std::nullopt;
    for (const NodePing& n : nodes) {
        if (n.error && *n.error != PingError::intercepted)
            return n.error;
    }
    return nodes.isEmpty() ? PingError::other : PingError::intercepted;
}

Json CountryPing::toJson() const
{
    Json out = Json::object();
    out["code"] = jsonText(code);
    const std::optional<int> best = ms();
    out["ms"] = best ? Json(*best) : Json(nullptr);
    if (!best)
        out["error"] = jsonText(wire(*error()));
    Json list = Json::array();
    for (const NodePing& n : nodes)
        list.push_back(n.toJson());
    out["nodes"] = list;
    return out;
}

bool CountryPing::unreachable() const
{
    const std::optional<PingError> e = error();
    return e && *e != PingError::intercepted;
}

std::optional<CountryPing> CountryPing::measured() const
{
    CountryPing out{code, {}};
    for (const NodePing& n : nodes)
        if (n.error != PingError::intercepted)
            out.nodes.append(n);
    if (out.nodes.isEmpty())
        return std::nullopt;
    return out;
}

std::optional<CountryPing> PingRound::operator[](const QString& code) const
{
    for (const CountryPing& country : countries)
        if (country.code == code)
            return country;
    return std::nullopt;
}

std::optional<CountryPing> PingRound::at(const QVariant& key) const
{
    if (key.typeId() != QMetaType::QString)
        return std::nullopt;
    return (*this)[key.toString()];
}

QString PingRound::wire() const
{
    QStringList parts;
    for (const CountryPing& country : countries) {
        QString value = QStringLiteral("-");
        if (const std::optional<int> ms = country.ms())
            value = QString::number(*ms);
        else if (country.unreachable())
            value = QStringLiteral("x");
        parts.append(country.code + QLatin1Char('=') + value);
    }
    return parts.join(QLatin1Char(' '));
}

std::optional<QString> PingRound::rednsWire() const
{
    if (redns < 1)
        return std::nullopt;
    return QStringLiteral("redns=%1").arg(redns);
}

std::optional<QString> PingRound::pathWire() const
{
    if (!cardCount || !directCount)
        return std::nullopt;
    return QStringLiteral("path=card:%1,direct:%2").arg(*cardCount).arg(*directCount);
}

Json PingRound::toReportJson() const
{
    Json results = Json::array();
    for (const CountryPing& country : countries)
        if (const std::optional<CountryPing> form = country.measured())
            results.push_back(form->toJson());
    Json out = Json::object();
    out["vpn"] = vpn ? "on" : "off";
    out["results"] = results;
    return out;
}

std::optional<QString> PingRound::fastestOf(const QStringList& codes) const
{
    std::optional<QString> best;
    std::optional<int> bestMs;
    for (const QString& code : codes) {
        const std::optional<CountryPing> country = (*this)[code];
        const std::optional<int> ms = country ? country->ms() : std::nullopt;
        if (ms && (!bestMs || *ms < *bestMs)) {
            best = code;
            bestMs = ms;
        }
    }
    return best;
}

// --- Measuring -------------------------------------------------------------------------

QCoro::Task<int> tcpConnectMs(QHostAddress address, int port, std::optional<QHostAddress> source, Millis timeout,
                              std::shared_ptr<ReachDialer> dialer, TimerFactory timers)
{
    QElapsedTimer watch;
    watch.start();
    ReachSocket socket = co_await systemReachConnect(std::move(dialer), address, static_cast<quint16>(port), source,
                                                     timeout, std::move(timers));
    const qint64 micros = watch.nsecsElapsed() / 1000;
    socket.reset();
    co_return static_cast<int>(std::llround(static_cast<double>(micros) / 1000.0));
}

namespace {

struct Target {
    QString code;
    LocationNode node;
};

enum class PathKind { none, card, direct };

struct PathResult {
    std::optional<int> ms;
    std::optional<PingError> error;
};

struct NodeResult {
    NodePing ping;
    PathKind path = PathKind::none;
};

struct WalkResult {
    NodePing ping;
    bool askDirect = false;
};

// Everything a round needs, shared by its workers; the pinger may go while
// they run.
struct Round {
    LocationPingTools tools;
    LocationPingSettings settings;
    bool vpnOn = false;
    std::shared_ptr<CardPaths> paths;
    QList<Target> targets;
    std::vector<std::optional<NodeResult>> results;
    qsizetype next = 0;
    int redns = 0;
};

PingError pingErrorOf(ReachStep step)
{
    switch (step) {
    case ReachStep::timeout: return PingError::timeout;
    case ReachStep::refused: return PingError::refused;
    case ReachStep::unreachable: return PingError::unreach;
    case ReachStep::reset: return PingError::reset;
    default: return PingError::other;
    }
}

// Which failure of a card walk tells most.
int walkRank(PingError error)
{
    switch (error) {
    case PingError::timeout: return 3;
    case PingError::intercepted: return 2;
    default: return 1;
    }
}

QCoro::Task<PathResult> measurePath(std::shared_ptr<Round> r, QHostAddress address, int port,
                                    std::optional<QHostAddress> source)
{
    std::optional<int> best;
    std::optional<PingError> last;
    for (int i = 0; i < r->settings.triesPerPath; ++i) {
        std::optional<int> ms;
        PingError failure = PingError::other;
        try {
            ms = co_await withTimeLimit(r->tools.connect(address, port, source, r->settings.connectTimeout),
                                        r->settings.tryLimit, r->tools.timers);
        } catch (...) {
            failure = pingErrorOf(classifyReachError(std::current_exception()));
        }
        if (ms) {
            // Something on this machine answered for the node.
            if (*ms < r->settings.interceptedBelowMs)
                co_return PathResult{std::nullopt, PingError::intercepted};
            best = best ? std::min(*best, *ms) : *ms;
            continue;
        }
        last = failure;
        if (failure == PingError::timeout)
            break;
        // A bound source that cannot reach out will not do better on a second try.
        if (source && (failure == PingError::unreach || failure == PingError::other))
            break;
    }
    if (best)
        co_return PathResult{best, std::nullopt};
    co_return PathResult{std::nullopt, last.value_or(PingError::other)};
}

QCoro::Task<WalkResult> cardWalk(std::shared_ptr<Round> r, QString host, QHostAddress address, int port)
{
    QSet<int> tried;
    bool definite = false;
    std::optional<PingError> worst;
    while (const std::optional<int> card = r->paths->nextCard(tried)) {
        tried.insert(*card);
        const PathResult path = co_await measurePath(r, address, port, r->paths->sources.at(*card));
        if (path.ms) {
            if (!r->paths->preferred)
                r->paths->preferred = *card;
            co_return WalkResult{NodePing{host, path.ms, std::nullopt}, false};
        }
        const PingError failure = path.error.value_or(PingError::other);
        // A refusal or reset is the node's own answer; so is any failure on
        // the card known to work.
        if (failure == PingError::refused || failure == PingError::reset
            || (r->paths->preferred == *card && failure != PingError::intercepted))
            co_return WalkResult{NodePing{host, std::nullopt, failure}, false};
        if (failure != PingError::unreach && failure != PingError::other)
            definite = true;
        if (!worst || walkRank(failure) > walkRank(*worst))
            worst = failure;
    }
    // Only when no card saw a definite failure may the direct path help.
    co_return WalkResult{NodePing{host, std::nullopt, worst.value_or(PingError::unreach)}, !definite};
}

QCoro::Task<NodeResult> measureAt(std::shared_ptr<Round> r, QString host, QHostAddress address, int port)
{
    if (r->paths) {
        const WalkResult walk = co_await cardWalk(r, host, address, port);
        if (!walk.askDirect || r->vpnOn)
            co_return NodeResult{walk.ping, PathKind::card};
    }
    const PathResult path = co_await measurePath(r, address, port, std::nullopt);
    co_return NodeResult{NodePing{host, path.ms, path.ms ? std::nullopt : path.error}, PathKind::direct};
}

bool worthSecondOpinion(const NodePing& ping)
{
    return !ping.ms
        && (ping.error == PingError::timeout || ping.error == PingError::unreach || ping.error == PingError::dns);
}

QCoro::Task<NodeResult> measureTarget(std::shared_ptr<Round> r, Target target)
{
    const QString host = target.node.host;
    const int port = target.node.port;
    std::optional<QString> resolved;
    try {
        resolved = co_await withTimeLimit(r->tools.resolve(host), r->settings.resolveLimit, r->tools.timers);
    } catch (...) {
        resolved.reset();
    }
    const QHostAddress address = resolved ? QHostAddress(*resolved) : QHostAddress();
    NodeResult result{NodePing{host, std::nullopt, PingError::dns}, PathKind::none};
    if (!address.isNull())
        result = co_await measureAt(r, host, address, port);
    if (!worthSecondOpinion(result.ping))
        co_return result;

    // The sources go in as a local: a temporary inside a co_await
    // expression is destroyed twice by this compiler.
    const QStringList sources = r->paths ? r->paths->forResolver() : QStringList();
    std::optional<QString> other;
    try {
        other = co_await r->tools.doh(host, sources);
    } catch (...) {
        other.reset();
    }
    const QHostAddress second = other ? QHostAddress(*other) : QHostAddress();
    if (second.protocol() != QAbstractSocket::IPv4Protocol || (!address.isNull() && second.isEqual(address)))
        co_return result;
    ++r->redns;
    co_return co_await measureAt(r, host, second, port);
}

QCoro::Task<> worker(std::shared_ptr<Round> r)
{
    while (r->next < r->targets.size()) {
        const qsizetype i = r->next++;
        try {
            r->results[static_cast<size_t>(i)] = co_await measureTarget(r, r->targets.at(i));
        } catch (...) {
            r->results[static_cast<size_t>(i)] =
                NodeResult{NodePing{r->targets.at(i).node.host, std::nullopt, PingError::other}, PathKind::none};
        }
    }
}

QCoro::Task<QList<QHostAddress>> readCardsOf(LocationPingTools tools)
{
    try {
        co_return co_await withTimeLimit(tools.readCards(), kCardListingLimit, tools.timers);
    } catch (...) {
    }
    co_return QList<QHostAddress>();
}

bool sameHost(const QString& a, const std::optional<QString>& normalizedB)
{
    return normalizedB && normalizeNodeHost(a) == normalizedB;
}

QCoro::Task<std::optional<PingRound>> measureRound(std::shared_ptr<Round> r, QList<ServerLocation> locations,
                                                   QString currentHost)
{
    for (const ServerLocation& location : locations) {
        if (location.status == LocationStatus::down)
            continue;
        for (const LocationNode& node : location.nodes.mid(0, r->settings.nodesPerLocation))
            r->targets.append(Target{location.code, node});
    }
    if (r->targets.isEmpty())
        co_return std::nullopt;

    const QList<QHostAddress> cards = co_await readCardsOf(r->tools);
    if (r->vpnOn && cards.isEmpty())
        co_return std::nullopt;
    if (!cards.isEmpty()) {
        r->paths = std::make_shared<CardPaths>();
        r->paths->sources = cards;
    }

    r->results.assign(static_cast<size_t>(r->targets.size()), std::nullopt);
    const qsizetype workers = std::min<qsizetype>(std::max(1, r->settings.workers), r->targets.size());
    std::vector<QCoro::Task<>> running;
    for (qsizetype i = 0; i < workers; ++i)
        running.push_back(worker(r));
    for (QCoro::Task<>& task : running)
        co_await std::move(task);

    PingRound round;
    round.vpn = r->vpnOn;
    round.redns = r->redns;
    int card = 0;
    int direct = 0;
    bool anyAnswer = false;
    bool currentSilent = false;
    const std::optional<QString> current = normalizeNodeHost(currentHost);
    for (qsizetype i = 0; i < r->targets.size(); ++i) {
        const NodeResult& result = *r->results[static_cast<size_t>(i)];
        card += result.path == PathKind::card;
        direct += result.path == PathKind::direct;
        anyAnswer = anyAnswer || result.ping.ms.has_value();
        currentSilent = currentSilent || (!result.ping.ms && sameHost(result.ping.host, current));
        const QString& code = r->targets.at(i).code;
        auto it = std::find_if(round.countries.begin(), round.countries.end(),
                               [&code](const CountryPing& c) { return c.code == code; });
        if (it == round.countries.end())
            round.countries.append(CountryPing{code, {result.ping}});
        else
            it->nodes.append(result.ping);
    }
    // Through the tunnel, silence from everything or from the node carrying
    // us says more about the tunnel than about the locations.
    if (r->vpnOn && (!anyAnswer || currentSilent))
        co_return std::nullopt;
    if (!r->vpnOn) {
        round.cardCount = card;
        round.directCount = direct;
    }
    co_return round;
}

}  // namespace

LocationPinger::LocationPinger(LocationPingTools tools, LocationPingSettings settings)
    : tools_(std::move(tools)), settings_(settings)
{
    if (!tools_.timers)
        tools_.timers = defaultTimerFactory();
    const TimerFactory timers = tools_.timers;
    if (!tools_.connect)
        tools_.connect = [timers, dialer = tools_.dialer](QHostAddress address, int port,
                                                          std::optional<QHostAddress> source, Millis timeout) {
            return tcpConnectMs(std::move(address), port, std::move(source), timeout, dialer, timers);
        };
    if (!tools_.resolve)
        tools_.resolve = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    if (!tools_.readCards)
        tools_.readCards = []() -> QCoro::Task<QList<QHostAddress>> { co_return QList<QHostAddress>{}; };
    if (!tools_.doh)
        tools_.doh = [](QString, QStringList) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
}

QCoro::Task<std::optional<PingRound>> LocationPinger::measure(QList<ServerLocation> locations, bool vpnOn,
                                                              QString currentHost)
{
    auto round = std::make_shared<Round>();
    round->tools = tools_;
    round->settings = settings_;
    round->vpnOn = vpnOn;
    return measureRound(std::move(round), std::move(locations), std::move(currentHost));
}
