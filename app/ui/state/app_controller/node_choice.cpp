// Node choice before a start: the fast reach check, dial addresses, the
// start node and the entry back-off.
#include "ui/state/app_controller/node_picker.h"

#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/client_caps.h"
#include "core/connection_health.h"
#include "core/singbox_config.h"
#include "core/time_limit.h"

#include <QHostAddress>
#include <QPointer>

#include <algorithm>

inline namespace app_controller_node_choice {

constexpr Millis kDecideLimit{3'500};
constexpr Millis kDialWaitShort{1'000};
constexpr Millis kDialWaitLong{3'500};
constexpr Millis kTrustReconnect{360'000};
constexpr Millis kTrustFresh{90'000};

int clampedIndex(int index, qsizetype count)
{
    return std::clamp(index, 0, static_cast<int>(count) - 1);
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace app_controller_node_choice

Millis NodePicker::addressTrust() const
{
    return session_.attempt().reconnectFromConnected ? kTrustReconnect : kTrustFresh;
}

void NodePicker::ensureFastCheck(const QList<VlessLink>& links, bool dnsNow, const std::optional<VlessLink>& first)
{
    if (!ports().fastCheckProbePort || !ports().readCardIpv4SourcesPort || links.isEmpty())
        return;
    NodePicker& picker = session_.nodePicker();
    if (!picker.fastCheck() || !picker.fastCheck()->adoptFor(session_.connectSeq())) {
        FastCheckRoundTools tools;
        auto readCards = ports().readCardIpv4SourcesPort;
        tools.readCards = [readCards] { return readCards(kCardListingLimit); };
        tools.walk.probe = ports().fastCheckProbePort;
        tools.walk.timers = ports().timerFactoryPort;
        tools.uptime = ports().monotonicNowPort;
        QPointer<ConnectionSession> self(&session_);
        FastCheckResolver resolver = [this, self](QString host) -> QCoro::Task<std::optional<QString>> {
            if (!self)
                return AppControllerPorts::answer(std::optional<QString>());
            return fastCheckAddressOf(std::move(host));
        };
        LogSink localLog = [this, self](const QString& line) {
            if (self)
                hooks_.localLog(line);
        };
        picker.adoptFastCheck(std::make_unique<FastCheckRound>(std::move(resolver), std::move(localLog),
                                                               session_.connectSeq(), picker.fastCheckSlots(),
                                                               std::move(tools)));
    }
    if (dnsNow) {
        QSet<QString> hosts;
        for (const VlessLink& link : links)
            if (!hosts.contains(link.host)) {
                hosts.insert(link.host);
                ensureHostResolve(link.host);
            }
    }
    picker.fastCheck()->ensure(links, first);
}

QCoro::Task<std::optional<QString>> NodePicker::fastCheckAddressOf(QString host)
{
    QPointer<ConnectionSession> self(&session_);
    while (self) {
        if (const std::optional<QString> hint = moveHintFor(host, true))
            co_return hint;
        if (const std::optional<QString> cached = nodeAddresses().trusted(host, addressTrust()))
            co_return cached;
        if (const std::shared_ptr<HostResolve> entry = session_.attempt().hostResolves.value(host)) {
            if (!entry->result) {
                std::shared_ptr<OneShotSignal> done = entry->done;
                co_await done->wait();
                if (!self)
                    co_return std::nullopt;
            }
            const QStringList found = entry->result.value_or(QStringList());
            if (found.isEmpty())
                co_return std::nullopt;
            co_return found.first();
        }
        std::shared_ptr<OneShotSignal> added = session_.attempt().hostResolveAdded;
        co_await added->wait();
    }
    co_return std::nullopt;
}

std::optional<QString> NodePicker::moveHintFor(const QString& host, bool forDial) const
{
    const std::optional<MoveHint>& hint = session_.attempt().moveHint;
    if (!hint || hint->connectSeq != session_.connectSeq() || hint->host != host)
        return std::nullopt;
    if (forDial && hint->usedForDial)
        return std::nullopt;
    return hint->address;
}

void NodePicker::ensureHostResolve(const QString& host)
{
    if (host.isEmpty())
        return;
    const std::shared_ptr<HostResolve> old = session_.attempt().hostResolves.value(host);
    if (old && (!old->result || !old->result->isEmpty()))
        return;
    auto entry = std::make_shared<HostResolve>();
    entry->repeat = old != nullptr;
    session_.addHostResolve(host, entry);
    hooks_.startDetached(runHostResolve(host, entry, session_.connectSeq()), QStringLiteral("node host lookup"));
}

QCoro::Task<> NodePicker::runHostResolve(QString host, std::shared_ptr<HostResolve> entry, int connectSeq)
{
    QPointer<ConnectionSession> self(&session_);
    QStringList found;
    try {
        QCoro::Task<QStringList> lookup = ports().resolveNodeAddressSetPort(host);
        found = co_await std::move(lookup);
    } catch (...) {
        // A failed lookup is an empty one: the next ensure looks again.
    }
    entry->result = found;
    entry->done->fire();
    if (!self || connectSeq != session_.connectSeq() || found.isEmpty() ||
        session_.attempt().hostResolves.value(host) != entry)
        co_return;
    const std::optional<MoveHint>& hint = session_.attempt().moveHint;
    if (hint && hint->connectSeq == connectSeq && hint->host == host && !found.contains(hint->address))
        co_return;
    nodeAddresses().put(host, found.first());
}

QCoro::Task<QMap<QString, QString>> NodePicker::nodeDialAddresses(QList<VlessLink> links,
                                                                  std::optional<VlessLink> active)
{
    QPointer<ConnectionSession> self(&session_);
    for (const VlessLink& link : links)
        ensureHostResolve(link.host);
    const QString activeHost = active ? active->host : QString();
    const std::optional<QString> hint = active ? moveHintFor(activeHost, true) : std::nullopt;
    const std::optional<QString> cached = hint ? hint : nodeAddresses().trusted(activeHost, addressTrust());
    const std::shared_ptr<HostResolve> lookup = session_.attempt().hostResolves.value(activeHost);
    QString src;
    qint64 waitedMs = 0;
    if (hint) {
        src = QStringLiteral("moved");
    } else if (cached) {
        src = lookup && lookup->result && lookup->result->contains(*cached) ? QStringLiteral("resolved")
                                                                          : QStringLiteral("cached");
    } else {
        if (lookup && !lookup->repeat && !lookup->result) {
            const Millis cap = nodeAddresses().fresh(activeHost) ? kDialWaitShort : kDialWaitLong;
            const Millis began = ports().monotonicNowPort();
            try {
                QCoro::Task<> waiting = lookup->done->wait();
                co_await withTimeLimit(std::move(waiting), cap, ports().timerFactoryPort);
            } catch (...) {
                // Go on with what is known.
            }
            if (!self)
                co_return QMap<QString, QString>();
            waitedMs = (ports().monotonicNowPort() - began).count();
        }
        src = lookup && lookup->result && !lookup->result->isEmpty() ? QStringLiteral("resolved")
                                                                     : QStringLiteral("fallback");
    }
    QMap<QString, QString> map;
    for (const VlessLink& link : links) {
        if (map.contains(link.host))
            continue;
        std::optional<QString> address = moveHintFor(link.host, true);
        if (!address)
            address = nodeAddresses().fresh(link.host);
        if (address)
            map.insert(link.host, *address);
    }
    if (hint) {
        session_.markMoveHintDialed();
        hooks_.log(QStringLiteral("node_dns source=moved node=") + activeHost);
    }
    QHash<QString, QString> dial;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        dial.insert(it.key(), it.value());
    QString mode = QStringLiteral("name");
    if (SingboxConfigGenerator::isIpv4Literal(activeHost) || activeHost.contains(QLatin1Char(':')))
        mode = QStringLiteral("literal");
    else if (active && SingboxConfigGenerator::dialAddressFor(*active, dial))
        mode = QStringLiteral("ip");
    int byIp = 0;
    for (const VlessLink& link : links)
        byIp += map.contains(link.host) ? 1 : 0;
    Json fields = Json::object();
    fields["mode"] = mode.toStdString();
    fields["src"] = (map.contains(activeHost) ? src : QStringLiteral("none")).toStdString();
    fields["by_ip"] = (QString::number(byIp) + QLatin1Char('/') + QString::number(links.size())).toStdString();
    fields["wait_ms"] = waitedMs;
    session_.connectTrace(QStringLiteral("node_dial"), fields);
    co_return map;
}

QCoro::Task<> NodePicker::decideStartByFastCheck(int generation, QList<VlessLink> links)
{
    if (links.isEmpty())
        co_return;
    QPointer<ConnectionSession> self(&session_);
    FastCheckRound* round = fastCheckFor(session_.connectSeq());
    const VlessLink startLink = *attemptStartNode(links);
    const QString startKey = FailoverPolicy::nodeKey(startLink);
    const Millis began = ports().monotonicNowPort();
    const std::function isBad = [this](const VlessLink& link) { return isBadVariantLink(link); };
    const std::function markOf = [this](const VlessLink& link) { return markOfLink(link); };
    const std::function pauseOf = [this](const VlessLink& link) { return Millis(pauseMsOfLink(link)); };
    bool forceNext = false;
    qint64 waitedMs = 0;
    StartDecision decision;
    for (;;) {
        const Millis elapsed = ports().monotonicNowPort() - began;
        const Millis hostAge = round ? round->hostAge(startLink.host) : Millis(0);
        const bool forced = forceNext || !round || elapsed >= kDecideLimit || hostAge >= kDecideLimit;
        decision = FailoverPolicy::decideStart(links, startKey, session_.attempt().presetTriedKeys, isBad, forced,
                                               markOf, pauseOf);
        if (!decision.waitForCheck || !round)
            break;
        const Millis cap = kDecideLimit - std::max(hostAge, elapsed);
        const Millis waitBegan = ports().monotonicNowPort();
        auto woken = std::make_shared<OneShotSignal>();
        std::shared_ptr<OneShotSignal> kick = session_.fastCheckKick();
        QCoro::Task<> settled = round->settled(startLink);
        QCoro::connect(std::move(settled), woken.get(), [woken] { woken->fire(); });
        QObject::connect(kick.get(), &OneShotSignal::fired, woken.get(), [woken] { woken->fire(); });
        if (kick->isDone())
            woken->fire();
        bool timedOut = false;
        try {
            QCoro::Task<> waiting = woken->wait();
            co_await withTimeLimit(std::move(waiting), std::max(cap, Millis(0)), ports().timerFactoryPort);
        } catch (const TimeLimitExceeded&) {
            timedOut = true;
        }
        if (!self)
            co_return;
        waitedMs += (ports().monotonicNowPort() - waitBegan).count();
        if (generation != session_.connectGeneration())
            co_return;
        round = fastCheckFor(session_.connectSeq());
        forceNext = timedOut || (round && round->markOf(startLink) == ReachMark::pend);
    }
    markStartDecided();
    session_.addFastCheckWaitMs(waitedMs);
    const VlessLink chosen = decision.link.value_or(startLink);
    const QString chosenKey = FailoverPolicy::nodeKey(chosen);
    const bool reordered = chosenKey != startKey;
    const int index = clampedIndex(session_.topics().subscription.activeProfileIndex(), links.size());
    if (chosenKey != FailoverPolicy::nodeKey(links[index])) {
        for (int i = 0; i < links.size(); ++i)
            if (FailoverPolicy::nodeKey(links[i]) == chosenKey) {
                session_.topics().subscription.setActiveProfileIndex(i);
                break;
            }
    }
    const std::function fastCheckLine = [&](const FastCheckCounts& counts, ReachMark mark, bool reused) {
        hooks_.log(QStringLiteral("fast_check ") + counts.wire() + QStringLiteral(" wait_ms=") +
                   QString::number(waitedMs) + QStringLiteral(" start_pos=") +
                   QString::number(session_.srvPosOf(chosen)) + QStringLiteral(" start_mark=") + reachMarkWord(mark) +
                   QStringLiteral(" reordered=") + flag(reordered) + QStringLiteral(" reused=") + flag(reused) +
                   QStringLiteral(" in_persist=") + flag(session_.attempt().attemptInPersist));
    };
    if (round && round->hasSources() == false)
        hooks_.log(QStringLiteral("fast_check skipped=no_source"));
    else if (round)
        fastCheckLine(round->countsFor(links), round->markOf(chosen), round->adopted());
    else if (ports().fastCheckProbePort && ports().readCardIpv4SourcesPort)
        fastCheckLine(FastCheckCounts::withoutRound(links), ReachMark::none, false);
}

std::optional<VlessLink> NodePicker::attemptStartNode(const QList<VlessLink>& links) const
{
    if (links.isEmpty())
        return std::nullopt;
    if (const std::optional<QString>& startKey = attemptStartKey())
        for (const VlessLink& link : links)
            if (FailoverPolicy::nodeKey(link) == *startKey)
                return link;
    return links[clampedIndex(session_.topics().subscription.activeProfileIndex(), links.size())];
}

Millis NodePicker::startPauseFor()
{
    const QList<VlessLink> links = session_.topics().subscription.profiles();
    if (links.isEmpty())
        return Millis(0);
    const bool inCircle = session_.attempt().circleStartMs.has_value();
    VlessLink link = links[clampedIndex(session_.topics().subscription.activeProfileIndex(), links.size())];
    if (!startDecided()) {
        pinStartKey(FailoverPolicy::nodeKey(link));
        const StartDecision decision = FailoverPolicy::decideStart(
            links, FailoverPolicy::nodeKey(link), session_.attempt().presetTriedKeys,
            [this](const VlessLink& l) { return isBadVariantLink(l); }, true,
            [](const VlessLink&) { return ReachMark::none; },
            [this](const VlessLink& l) { return Millis(pauseMsOfLink(l)); });
        if (decision.link && FailoverPolicy::nodeKey(*decision.link) != FailoverPolicy::nodeKey(link)) {
            for (int i = 0; i < links.size(); ++i)
                if (FailoverPolicy::nodeKey(links[i]) == FailoverPolicy::nodeKey(*decision.link)) {
                    session_.topics().subscription.setActiveProfileIndex(i);
                    break;
                }
            link = *decision.link;
        }
    }
    const auto [entry, node] = entryKeysOf(link);
    const bool byHand = session_.attempt().byHand;
    const Millis wait = entryBackoff().waitMs(entry.value_or(QString()), node, byHand, inCircle);
    if (wait <= Millis(0))
        return Millis(0);
    const int streak = entryBackoff().streakOf(entry.value_or(QString()), node);
    hooks_.log(QStringLiteral("entry_pause node=") + link.host + QStringLiteral(" port=") + QString::number(link.port) +
               QStringLiteral(" streak=") + QString::number(streak) + QStringLiteral(" wait_ms=") +
               QString::number(wait.count()) + QStringLiteral(" by_hand=") + flag(byHand) +
               QStringLiteral(" in_circle=") + flag(inCircle));
    Json fields = Json::object();
    fields["streak"] = streak;
    fields["wait_ms"] = static_cast<qint64>(wait.count());
    fields["by_hand"] = byHand;
    fields["in_circle"] = inCircle;
    session_.connectTrace(QStringLiteral("entry_pause"), fields);
    return wait;
}

std::pair<std::optional<QString>, QString> NodePicker::entryKeysOf(const VlessLink& link) const
{
    const QString port = QString::number(link.port);
    std::optional<QString> address = session_.coreRun().start().dialAddresses.value(link.host);
    if (address && address->isEmpty())
        address.reset();
    if (const NodeAddressCache* cache = builtNodeAddresses(); !address && cache)
        address = cache->fresh(link.host);
    if (!address && !QHostAddress(link.host).isNull())
        address = link.host;
    std::optional<QString> entry;
    if (address)
        entry = *address + QLatin1Char(':') + port;
    return {entry, link.host + QLatin1Char(':') + port};
}

void NodePicker::noteEntryFailure(const VlessLink& link, const QString& why,
                                  const std::optional<std::pair<std::optional<QString>, QString>>& keys)
{
    const auto [entry, node] = keys.value_or(entryKeysOf(link));
    const int streak = entryBackoff().noteFailure(entry.value_or(QString()), node);
    const Millis pause = entryBackoff().pauseMs(entry.value_or(QString()), node);
    hooks_.log(QStringLiteral("entry_backoff node=") + link.host + QStringLiteral(" port=") +
               QString::number(link.port) + QStringLiteral(" streak=") + QString::number(streak) +
               QStringLiteral(" pause_ms=") + QString::number(pause.count()) + QStringLiteral(" why=") + why);
}

bool NodePicker::isBadVariantLink(const VlessLink& link) const
{
    return badVariants().contains(linkVariant(link));
}

qint64 NodePicker::pauseMsOfLink(const VlessLink& link)
{
    const auto [entry, node] = entryKeysOf(link);
    return entryBackoff().pauseMs(entry.value_or(QString()), node).count();
}

ReachMark NodePicker::orderMarkOf(const VlessLink& link) const
{
    return markOfLink(link);
}

ReachMark NodePicker::markOfLink(const VlessLink& link) const
{
    const FastCheckRound* round = fastCheckFor(session_.connectSeq());
    if (!round)
        return ReachMark::none;
    return round->markOf(link);
}

void NodePicker::switchAwayFromBadVariant(const QString& why)
{
    const QList<VlessLink> links = session_.topics().subscription.profiles();
    if (links.isEmpty() || badVariants().isEmpty())
        return;
    const int index = clampedIndex(session_.topics().subscription.activeProfileIndex(), links.size());
    if (!isBadVariantLink(links[index]))
        return;
    const std::optional<int> next = nextIndexAvoidingVariants(links, index, badVariants());
    if (!next) {
        hooks_.log(why + QStringLiteral(": все варианты помечены плохими — пометки сброшены"));
        clearBadVariants();
        return;
    }
    session_.topics().subscription.setActiveProfileIndex(*next);
    const VlessLink& chosen = links[*next];
    hooks_.log(why + QStringLiteral(": следующий вариант ") + linkVariant(chosen) + QStringLiteral(" на ") +
               chosen.host);
}

void NodePicker::dropFastCheck()
{
    dropFastCheckRound();
    dropNodeRank();
}
