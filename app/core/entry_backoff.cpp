#include "core/entry_backoff.h"

#include <algorithm>
#include <array>

EntryBackoff::EntryBackoff(UptimeClock now) : now_(std::move(now)) {}

QStringList EntryBackoff::keysOf(const QString& entry, const QString& node)
{
    QStringList keys;
    const QString e = entry.trimmed().toLower();
    const QString n = node.trimmed().toLower();
    if (!e.isEmpty())
        keys << QStringLiteral("e|") + e;
    if (!n.isEmpty())
        keys << QStringLiteral("n|") + n;
    return keys;
}

Millis EntryBackoff::pauseOfStreak(int streak)
{
    static constexpr std::array<qint64, 7> kPausesMs = {1'000, 2'000, 4'000, 8'000, 16'000, 32'000, 60'000};
    if (streak < 1)
        return Millis(0);
    return Millis(kPausesMs[std::min<size_t>(static_cast<size_t>(streak), kPausesMs.size()) - 1]);
}

void EntryBackoff::forgetStale(qint64 nowMs)
{
    for (auto it = records_.begin(); it != records_.end();) {
        if (nowMs - it->lastMs >= kForgetAfter.count())
            it = records_.erase(it);
        else
            ++it;
    }
}

int EntryBackoff::noteFailure(const QString& entry, const QString& node)
{
    const qint64 now = nowMs();
    forgetStale(now);
    int highest = 0;
    for (const QString& key : keysOf(entry, node)) {
        Record& record = records_[key];
        record.streak += 1;
        record.lastMs = now;
        highest = std::max(highest, record.streak);
    }
    return highest;
}

void EntryBackoff::noteSuccess(const QString& entry, const QString& node)
{
    for (const QString& key : keysOf(entry, node))
        records_.remove(key);
}

Millis EntryBackoff::pauseMs(const QString& entry, const QString& node) const
{
    const qint64 now = nowMs();
    Millis largest{0};
    for (const QString& key : keysOf(entry, node)) {
        const auto it = records_.constFind(key);
        if (it == records_.cend())
            continue;
        largest = std::max(largest, pauseOfStreak(it->streak) - Millis(now - it->lastMs));
    }
    return largest;
}

int EntryBackoff::streakOf(const QString& entry, const QString& node) const
{
    const qint64 now = nowMs();
    int highest = 0;
    for (const QString& key : keysOf(entry, node)) {
        const auto it = records_.constFind(key);
        if (it != records_.cend() && now - it->lastMs < kForgetAfter.count())
            highest = std::max(highest, it->streak);
    }
    return highest;
}

Millis EntryBackoff::waitMs(const QString& entry, const QString& node, bool byHand, bool inCircle) const
{
    const Millis pause = pauseMs(entry, node);
    if (inCircle)
        return std::min(pause, kCircleWaitCap);
    if (byHand)
        return Millis(0);
    return std::min(pause, kWaitCap);
}
