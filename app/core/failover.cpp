#include "core/failover.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

bool badVariantOf(const BadVariantTest& test, const VlessLink& link)
{
    if (!test)
        return false;
    try {
        return test(link);
    } catch (...) {
        return false;
    }
}

ReachMark markOfLink(const OrderMarkOf& mark, const VlessLink& link)
{
    if (!mark)
        return ReachMark::none;
    try {
        return mark(link);
    } catch (...) {
        return ReachMark::none;
    }
}

Millis pauseOfLink(const PauseMsOf& pause, const VlessLink& link)
{
    if (!pause)
        return Millis{0};
    try {
        return std::max(Millis{0}, pause(link));
    } catch (...) {
        return Millis{0};
    }
}

qsizetype indexOfKey(const QList<VlessLink>& links, const QString& key)
{
    for (qsizetype i = 0; i < links.size(); ++i)
        if (FailoverPolicy::nodeKey(links.at(i)) == key)
            return i;
    return -1;
}

}  // namespace

// --- FailoverPolicy ------------------------------------------------------------------

QString FailoverPolicy::nodeKeyOf(const QString& host, int port, const QString& identity)
{
    return host + QLatin1Char(':') + QString::number(port) + QLatin1Char('#') + identity;
}

QString FailoverPolicy::nodeKey(const VlessLink& link)
{
    return link.nodeKey();
}

void FailoverPolicy::markTried(const QString& key)
{
    if (key.isEmpty() || tried_.contains(key))
        return;
    tried_.insert(key);
    triedOrder_.append(key);
}

bool FailoverPolicy::isTried(const QString& key) const
{
    return tried_.contains(key);
}

bool FailoverPolicy::hasUntried(const QList<VlessLink>& links) const
{
    return std::any_of(links.cbegin(), links.cend(), [this](const VlessLink& l) { return !isTried(nodeKey(l)); });
}

QList<VlessLink> FailoverPolicy::circ(const QList<VlessLink>& links, const QString& key, bool includeCurrent)
{
    if (links.isEmpty())
        return {};
    const qsizetype k = indexOfKey(links, key);
    const qsizetype start = k < 0 ? 0 : (includeCurrent ? k : k + 1);
    QList<VlessLink> out;
    out.reserve(links.size());
    for (qsizetype i = 0; i < links.size(); ++i)
        out.append(links.at((start + i) % links.size()));
    return out;
}

std::optional<VlessLink> FailoverPolicy::nextUntried(const QList<VlessLink>& links, const QString& currentKey) const
{
    for (const VlessLink& link : circ(links, currentKey, false))
        if (!isTried(nodeKey(link)))
            return link;
    return std::nullopt;
}

std::optional<VlessLink> FailoverPolicy::nextUntriedRanked(const QList<VlessLink>& links, const QString& currentKey,
                                                           const QSet<QString>& demoted,
                                                           const BadVariantTest& isBadVariant,
                                                           const OrderMarkOf& orderMark, const PauseMsOf& pauseMs) const
{
    bool needsRanking = false;
    bool anyCandidate = false;
    for (const VlessLink& link : links) {
        const QString key = nodeKey(link);
        if (isTried(key))
            continue;
        anyCandidate = true;
        // The bad-variant test alone never asks for ranking.
        if (demoted.contains(key) || pauseOfLink(pauseMs, link) > Millis{0}
            || markOfLink(orderMark, link) == ReachMark::ok) {
            needsRanking = true;
            break;
        }
    }
    if (!anyCandidate)
        return std::nullopt;
    if (!needsRanking)
        return nextUntried(links, currentKey);
    QList<VlessLink> untried;
    for (const VlessLink& link : circ(links, currentKey, false))
        if (!isTried(nodeKey(link)))
            untried.append(link);
    const QList<VlessLink> order = ranked(untried, demoted, isBadVariant, orderMark, pauseMs);
    return order.first();
}

QList<VlessLink> FailoverPolicy::ranked(const QList<VlessLink>& candidates, const QSet<QString>& demoted,
                                        const BadVariantTest& isBadVariant, const OrderMarkOf& orderMark,
                                        const PauseMsOf& pauseMs)
{
    struct Read {
        bool demoted = false;
        qint64 pause = 0;
        ReachMark mark = ReachMark::none;
        bool bad = false;
    };
    // Every view is read once, before sorting.
    std::vector<Read> reads;
    reads.reserve(static_cast<size_t>(candidates.size()));
    bool reachFlag = false;
    for (const VlessLink& link : candidates) {
        Read r;
        r.demoted = demoted.contains(nodeKey(link));
        r.pause = pauseOfLink(pauseMs, link).count();
        r.mark = markOfLink(orderMark, link);
        r.bad = badVariantOf(isBadVariant, link);
        reachFlag = reachFlag || (!r.demoted && r.mark == ReachMark::ok);
        reads.push_back(r);
    }
    using SortKey = std::array<qint64, 6>;
    std::vector<std::pair<SortKey, qsizetype>> keyed;
    keyed.reserve(reads.size());
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Read& r = reads[static_cast<size_t>(i)];
        const bool paused = r.pause > 0;
        const bool reachOk = reachFlag && (r.mark == ReachMark::ok || r.mark == ReachMark::skip);
        keyed.push_back({SortKey{r.demoted ? 1 : 0, paused ? 1 : 0, paused ? r.pause : 0, reachOk ? 0 : 1,
                                 r.bad ? 1 : 0, i},
                         i});
    }
    std::sort(keyed.begin(), keyed.end());
    QList<VlessLink> out;
    out.reserve(candidates.size());
    for (const auto& [key, i] : keyed)
        out.append(candidates.at(i));
    return out;
}

bool FailoverPolicy::registerRefresh(const QList<VlessLink>& links)
{
    refreshed_ = true;
    return hasUntried(links);
}

bool FailoverPolicy::shouldRefreshSubscription(const QList<VlessLink>& links) const
{
    return !refreshed_ && !hasUntried(links);
}

bool FailoverPolicy::shouldEmitProbeFail(const QString& key)
{
    if (probeFailKeys_.size() >= kMaxProbeFailKeys || probeFailKeys_.contains(key))
        return false;
    probeFailKeys_.insert(key);
    return true;
}

StartDecision FailoverPolicy::decideStart(const QList<VlessLink>& links, const QString& rememberedKey,
                                          const QSet<QString>& triedKeys, const BadVariantTest& isBadVariant,
                                          bool forced, const OrderMarkOf& markOf, const PauseMsOf& pauseMsOf)
{
    if (links.isEmpty())
        return {};
    const qsizetype firstIndex = std::max<qsizetype>(0, indexOfKey(links, rememberedKey));
    const VlessLink& first = links.at(firstIndex);
    const QString firstKey = nodeKey(first);

    // Bad-variant links count as tried while some good link is still untried.
    QSet<QString> effective = triedKeys;
    QSet<QString> badKeys;
    bool goodUntried = false;
    for (const VlessLink& link : links) {
        const QString key = nodeKey(link);
        if (badVariantOf(isBadVariant, link))
            badKeys.insert(key);
        else if (!triedKeys.contains(key))
            goodUntried = true;
    }
    if (goodUntried)
        effective.unite(badKeys);

    const bool allTried =
        std::all_of(links.cbegin(), links.cend(), [&](const VlessLink& l) { return effective.contains(nodeKey(l)); });
    if (!effective.contains(firstKey) || allTried) {
        bool anyOtherOk = false;
        bool anyPaused = false;
        for (qsizetype i = 0; i < links.size(); ++i) {
            const VlessLink& link = links.at(i);
            const QString key = nodeKey(link);
            if (key != firstKey && !effective.contains(key) && markOfLink(markOf, link) == ReachMark::ok)
                anyOtherOk = true;
            if (pauseOfLink(pauseMsOf, link) > Millis{0})
                anyPaused = true;
        }
        const ReachMark mark = markOfLink(markOf, first);
        const bool free = pauseOfLink(pauseMsOf, first) == Millis{0};
        if (mark == ReachMark::pend && free && anyOtherOk && !forced)
            return {first, true};
        if ((!anyOtherOk && !anyPaused)
            || (free && (mark == ReachMark::ok || mark == ReachMark::skip || !anyOtherOk)))
            return {first, false};
    }
    const QList<VlessLink> order = orderOf(links, firstKey, effective, isBadVariant, markOf, pauseMsOf);
    return {order.first(), false};
}

QList<VlessLink> FailoverPolicy::orderOf(const QList<VlessLink>& links, const QString& startKey,
                                         const QSet<QString>& triedKeys, const BadVariantTest& isBadVariant,
                                         const OrderMarkOf& markOf, const PauseMsOf& pauseMsOf)
{
    return ranked(circ(links, startKey, true), triedKeys, isBadVariant, markOf, pauseMsOf);
}

std::optional<VlessLink> FailoverPolicy::chooseStart(const QList<VlessLink>& links, const QString& key)
{
    if (links.isEmpty())
        return std::nullopt;
    if (links.size() == 1)
        return links.first();
    const qsizetype k = indexOfKey(links, key);
    return k < 0 ? links.first() : links.at((k + 1) % links.size());
}

std::optional<VlessLink> FailoverPolicy::chooseResumeStart(const QList<VlessLink>& links, const QString& key,
                                                           const QSet<QString>& triedKeys)
{
    if (links.isEmpty())
        return std::nullopt;
    for (const VlessLink& link : circ(links, key, false))
        if (!triedKeys.contains(nodeKey(link)))
            return link;
    return chooseStart(links, key);
}

// --- SharedFailureDetector -----------------------------------------------------------

QString SharedFailureDetector::signatureOf(const std::optional<QString>& cause, const std::optional<QString>& error,
                                           const QString& verdict)
{
    const auto part = [](const std::optional<QString>& word) {
        return word && !word->isEmpty() ? *word : QStringLiteral("-");
    };
    return verdict + QLatin1Char('/') + part(cause) + QLatin1Char('/') + part(error);
}

void SharedFailureDetector::add(const std::optional<QString>& cause, const std::optional<QString>& error,
                                const QString& host, const QString& verdict)
{
    const QString signature = signatureOf(cause, error, verdict);
    const bool sameHost = !host.isEmpty() && host == host_;
    if (signature != signature_ || sameHost)
        streak_ = 1;
    else
        ++streak_;
    signature_ = signature;
    host_ = host;
    if (streak_ > 1)
        hurried_ = true;
}

// --- VerdictTally ----------------------------------------------------------------------

void VerdictTally::add(const QString& word)
{
    if (word.isEmpty())
        return;
    if (!counts_.contains(word))
        order_.append(word);
    ++counts_[word];
    last_ = word;
    ++total_;
}

QString VerdictTally::summary() const
{
    QStringList parts;
    for (const QString& word : order_)
        parts.append(word + QLatin1Char('=') + QString::number(counts_.value(word)));
    return parts.join(QLatin1Char(','));
}

// --- AllNodesFailedGate ----------------------------------------------------------------

bool AllNodesFailedGate::mayEmit(bool throttled, const QDateTime& now)
{
    if (throttled && lastAt_ && lastAt_->secsTo(now) / 60 < 10)
        return false;
    lastAt_ = now.toUTC();
    return true;
}

// --- NodeAddressCache ------------------------------------------------------------------

NodeAddressCache::NodeAddressCache(UptimeClock now) : now_(now ? std::move(now) : defaultUptimeClock()) {}

void NodeAddressCache::put(const QString& host, const QString& address)
{
    if (host.isEmpty() || address.isEmpty())
        return;
    entries_.insert(host, Entry{address, now_()});
}

std::optional<QString> NodeAddressCache::trusted(const QString& host, Millis maxAge) const
{
    const auto it = entries_.constFind(host);
    if (it == entries_.cend() || now_() - it->at > maxAge)
        return std::nullopt;
    return it->address;
}

// --- Node address drift ----------------------------------------------------------------

QString driftVerdictWord(DriftVerdict verdict)
{
    switch (verdict) {
    case DriftVerdict::same: return QStringLiteral("same");
    case DriftVerdict::disagree: return QStringLiteral("disagree");
    case DriftVerdict::silent: return QStringLiteral("silent");
    case DriftVerdict::suspect: return QStringLiteral("suspect");
    case DriftVerdict::moved: return QStringLiteral("moved");
    }
    return QStringLiteral("same");
}

namespace {

bool shareAnAddress(const QStringList& a, const QStringList& b)
{
    return std::any_of(a.cbegin(), a.cend(), [&b](const QString& x) { return b.contains(x); });
}

}  // namespace

std::optional<QString> NodeAddressDrift::newAddress(const QStringList& oldAddresses, const QStringList& newAddresses)
{
    for (const QString& address : newAddresses)
        if (!oldAddresses.contains(address))
            return address;
    return std::nullopt;
}

DriftVerdict NodeAddressDrift::judge(const QStringList& fresh, const QStringList& expected,
                                     const std::optional<QStringList>& second)
{
    if (fresh.isEmpty())
        return DriftVerdict::silent;
    if (shareAnAddress(fresh, expected))
        return DriftVerdict::same;
    if (!second || second->isEmpty())
        return DriftVerdict::suspect;
    return shareAnAddress(*second, expected) ? DriftVerdict::disagree : DriftVerdict::moved;
}

DriftVerdict NodeAddressDrift::judgeConfirm(const QStringList& fresh, const QStringList& expected)
{
    if (fresh.isEmpty())
        return DriftVerdict::silent;
    return shareAnAddress(fresh, expected) ? DriftVerdict::same : DriftVerdict::moved;
}

void DriftMover::arm(const QString& host, qint64 nowMs, const QString& newAddress)
{
    host_ = host;
    armedAtMs_ = nowMs;
    newAddress_ = newAddress;
    quietSinceMs_.reset();
}

void DriftMover::clear()
{
    host_.reset();
    newAddress_.reset();
    armedAtMs_.reset();
}

void DriftMover::noteTraffic(qint64 bytesPerSecond, qint64 nowMs)
{
    if (bytesPerSecond > kQuietBytesPerSecond)
        quietSinceMs_.reset();
    else if (!quietSinceMs_)
        quietSinceMs_ = nowMs;
}

void NodeAddressMoveGuard::noteMove(const QString& host, const QString& address, qint64 atMs)
{
    if (host.isEmpty() || address.isEmpty()) {
        clear();
        return;
    }
    host_ = host;
    address_ = address;
    movedAtMs_ = atMs;
    moved_ = true;
    held_ = false;
}

bool NodeAddressMoveGuard::noteConnected(const QString& host, const QString& address, qint64 nowMs)
{
    if (!moved_)
        return false;
    if (host_ == host && address_ == address && nowMs - movedAtMs_ < kWindowMs) {
        held_ = true;
        return true;
    }
    clear();
    return false;
}

bool NodeAddressMoveGuard::holds(const QString& host, const QStringList& addresses, qint64 nowMs)
{
    if (!held_ || host_ != host)
        return false;
    if (nowMs - movedAtMs_ < kWindowMs)
        return address_ && addresses.contains(*address_);
    clear();
    return false;
}

void NodeAddressMoveGuard::clear()
{
    host_.reset();
    address_.reset();
    moved_ = false;
    held_ = false;
}
