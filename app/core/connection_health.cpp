#include "core/connection_health.h"

#include "core/client_caps.h"
#include "core/connect_verify.h"
#include "core/vless_link.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// ---- reconnect loops ------------------------------------------------------------

std::optional<LoopReport> ReconnectLoopDetector::registerAutoReconnect(const QDateTime& now)
{
    autoReconnects_.push_back(now);
    prune(now);
    const int count = static_cast<int>(autoReconnects_.size());
    if (count > 2 && (!lastReport_ || lastReport_->secsTo(now) >= kReportSpacingS)) {
        lastReport_ = now;
        reported = true;
        return LoopReport{count, averageUptimeSeconds()};
    }
    return std::nullopt;
}

int ReconnectLoopDetector::countInWindow(const QDateTime& now)
{
    prune(now);
    return static_cast<int>(autoReconnects_.size());
}

void ReconnectLoopDetector::prune(const QDateTime& now)
{
    // A time exactly 600 s old is already outside the window.
    const QDateTime edge = now.addSecs(-kWindowS);
    while (!autoReconnects_.empty() && autoReconnects_.front() <= edge)
        autoReconnects_.pop_front();
}

int ReconnectLoopDetector::averageUptimeSeconds() const
{
    if (uptimes_.isEmpty())
        return 0;
    const double sum = std::accumulate(uptimes_.begin(), uptimes_.end(), 0.0);
    return static_cast<int>(std::llround(sum / uptimes_.size()));
}

void ReconnectLoopDetector::onConnectionLost(const QDateTime& now)
{
    if (!connectedAt)
        return;
    const double uptime = static_cast<double>(connectedAt->msecsTo(now)) / 1000.0;
    connectedAt.reset();
    if (uptime > kLongConnectionS) {
        reset();   // a long connection ends any loop suspicion
        return;
    }
    if (uptime >= 0) {
        uptimes_.append(uptime);
        while (uptimes_.size() > kMaxUptimes)
            uptimes_.removeFirst();
    }
}

void ReconnectLoopDetector::reset()
{
    autoReconnects_.clear();
    uptimes_.clear();
    lastReport_.reset();
    reported = false;
}

std::optional<int> nextIndexAvoidingVariants(const QList<VlessLink>& links, int current, const QSet<QString>& bad)
{
    const int count = static_cast<int>(links.size());
    if (count == 0)
        return std::nullopt;
    if (current < 0 || current >= count)
        current = 0;
    for (int i = 1; i <= count; ++i) {
        const int index = (current + i) % count;
        if (!bad.contains(linkVariant(links.at(index))))
            return index;
    }
    return std::nullopt;
}

// ---- health checks, network changes and the self-heal budget --------------------

int HealthPolicy::thresholdFor(HealthTickVerdict verdict)
{
    return verdict == HealthTickVerdict::nodeFail ? nodeFailThreshold : tunnelFailThreshold;
}

bool HealthPolicy::onTick(HealthTickVerdict verdict)
{
    if (verdict == HealthTickVerdict::ok) {
        failures_ = 0;
        reconnects_ = 0;
        return false;
    }
    ++failures_;
    return failures_ >= thresholdFor(verdict);
}

std::chrono::seconds HealthPolicy::nextReconnectDelay()
{
    static constexpr std::chrono::seconds kDelays[] = {std::chrono::seconds(2), std::chrono::seconds(4),
                                                       std::chrono::seconds(8), std::chrono::seconds(15),
                                                       std::chrono::seconds(30)};
    const std::chrono::seconds delay = kDelays[std::min(reconnects_, 4)];
    ++reconnects_;
    failures_ = 0;
    return delay;
}

void HealthPolicy::reset()
{
    failures_ = 0;
    reconnects_ = 0;
}

std::chrono::seconds NetworkChangeBackoff::next(const QDateTime& now)
{
    static constexpr std::chrono::seconds kDelays[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                       std::chrono::seconds(15), std::chrono::seconds(60)};
    if (lastVerifiedAt && lastVerifiedAt->msecsTo(now) >= std::chrono::milliseconds(quietPeriod).count())
        streak_ = 0;
    lastVerifiedAt.reset();
    const std::chrono::seconds delay = kDelays[std::min(streak_, 3)];
    ++streak_;
    return delay;
}

void NetworkChangeBackoff::reset()
{
    streak_ = 0;
    lastVerifiedAt.reset();
}

bool SelfHealBudget::allow(const QDateTime& now)
{
    prune(now);
    if (static_cast<int>(times_.size()) >= maxPerHour)
        return false;
    times_.push_back(now);
    return true;
}

void SelfHealBudget::prune(const QDateTime& now)
{
    const QDateTime edge = now.addSecs(-kWindowS);
    while (!times_.empty() && times_.front() <= edge)
        times_.pop_front();
}

// ---- self-heal episodes ----------------------------------------------------------

void SelfHealTrack::noteFailedCheck(const QString& failedStage)
{
    ++checks;
    stage = failedStage;
}

int SelfHealTrack::noteAttempt()
{
    return attempts++;
}

bool SelfHealTrack::decide()
{
    decided = true;
    return true;
}

QString SelfHealTrack::outcomeFor(const QString& host) const
{
    return !host.isEmpty() && host != node ? QStringLiteral("switched_node") : QStringLiteral("connected");
}

QString selfHealMessage(const QString& stage, const QString& outcome)
{
    return stage + QLatin1Char('/') + outcome;
}

nlohmann::ordered_json selfHealEventData(int cycle, const SelfHealTrack& track, const QDateTime& now,
                                         const QString& outcome)
{
    const auto text = [](const QString& s) { return s.toStdString(); };
    const auto number = [](qint64 n) { return std::to_string(n); };
    const qint64 offlineMs = std::max<qint64>(track.startedAt.msecsTo(now), 0);

    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["stage"] = text(track.stage);
    data["checks"] = number(track.checks);
    data["offline_ms"] = number(offlineMs);
    data["node"] = text(track.node);
    if (track.variant && !track.variant->isEmpty())
        data["variant"] = text(*track.variant);
    data["uptime_s"] = number(track.uptimeS);
    data["outcome"] = text(outcome);
    data["attempts"] = number(track.attempts);
    data["cycle"] = number(cycle);
    return data;
}
