// Small policies the controller consults around automatic reconnects and
// self-heals. Each holds a little state and answers one question; all of
// them live as long as the controller and run on the event loop.
#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <optional>

struct VlessLink;
enum class HealthTickVerdict;   // core/connect_verify.h

// ---- reconnect loops, storms and trace volume --------------------------------

struct LoopReport {
    int count = 0;                  // automatic reconnects in the window
    int averageUptimeSeconds = 0;   // of the recorded connections, rounded
};

// Is the client stuck reconnecting? Remembers the automatic reconnects of the
// last 600 s and how long the recent connections lasted. Times are UTC as the
// controller passes them; a report is made at most every 1,800 s.
class ReconnectLoopDetector {
public:
    // A report when more than two reconnects fall in the window and none was
    // made in the last 1,800 s; sets `reported`.
    std::optional<LoopReport> registerAutoReconnect(const QDateTime& now);
    int countInWindow(const QDateTime& now);
    // The connection that began at `connectedAt` ended at `now`: its uptime is
    // recorded, or the detector is reset when it lasted more than 600 s.
    void onConnectionLost(const QDateTime& now);
    void reset();

    std::optional<QDateTime> connectedAt;   // set by the controller at a verified connect
    bool reported = false;                  // cleared by the controller when it applies its loop remedy

private:
    static constexpr qint64 kWindowS = 600;
    static constexpr qint64 kReportSpacingS = 1'800;
    static constexpr int kMaxUptimes = 32;
    static constexpr double kLongConnectionS = 600;

    void prune(const QDateTime& now);
    int averageUptimeSeconds() const;

    std::deque<QDateTime> autoReconnects_;   // oldest first
    QList<double> uptimes_;                  // seconds, ms precision, at most 32, oldest first
    std::optional<QDateTime> lastReport_;
};

// Failed automatic cycles since the last verified connect; the controller
// stops trying once `maxFailedCycles` is reached.
struct ReconnectStormGuard {
    int maxFailedCycles = 8;
    int failedCycles = 0;

    void onAutoCycle() { ++failedCycles; }
    void onVerifiedConnect() { failedCycles = 0; }
};

// Keeps long reconnect streaks from flooding telemetry: the first attempts of a
// streak and every tenth one send their trace lines off the machine.
class ReconnectTraceThrottle {
public:
    void onAttemptStart(bool reconnect) { streak_ = reconnect ? streak_ + 1 : 0; }
    void onVerifiedConnect() { streak_ = 0; }
    // Whether the current attempt's trace lines may go to telemetry.
    bool tracesOffMachine() const { return streak_ <= kFullTraces || streak_ % kEvery == 0; }

private:
    static constexpr int kFullTraces = 3;
    static constexpr int kEvery = 10;

    int streak_ = 0;   // attempts in a row that were reconnects
};

// The next link after `current` (circularly, the current link itself last)
// whose transport variant is not in `bad`; nothing when every variant is bad
// or there are no links. A current index outside the list counts as 0.
std::optional<int> nextIndexAvoidingVariants(const QList<VlessLink>& links, int current, const QSet<QString>& bad);

// ---- health checks, network changes and the self-heal budget -----------------

// When failed health checks call for a reconnect, and how long to wait before
// each one. A dead node shows sooner than a flaky tunnel, so it needs fewer
// failed checks in a row.
class HealthPolicy {
public:
    static constexpr int nodeFailThreshold = 2;
    static constexpr int tunnelFailThreshold = 3;

    // Whether this check makes the failures in a row reach the verdict's
    // threshold; an ok check starts both counts over and answers false.
    bool onTick(HealthTickVerdict verdict);
    // 2, 4, 8, 15, then 30 s by the reconnects so far; counts this one.
    std::chrono::seconds nextReconnectDelay();
    // A verified connect: both counts start over.
    void reset();

    int failures() const { return failures_; }
    static int thresholdFor(HealthTickVerdict verdict);

private:
    int failures_ = 0;     // consecutive failed checks
    int reconnects_ = 0;   // health reconnects since the last good check
};

// Spaces reconnects caused by network changes: a network that keeps flapping
// gets longer and longer pauses, until a connect that held for a while.
class NetworkChangeBackoff {
public:
    static constexpr std::chrono::seconds quietPeriod{60};

    // 2, 5, 15, then 60 s by the calls so far. The count starts over when
    // the last verified connect (UTC) is at least `quietPeriod` before now;
    // that time is used up either way.
    std::chrono::seconds next(const QDateTime& now);
    void reset();

    std::optional<QDateTime> lastVerifiedAt;   // set by the controller at every verified connect

private:
    int streak_ = 0;
};

// At most 12 automatic self-heals in any hour, so a broken setup cannot
// reconnect forever. Times are UTC.
class SelfHealBudget {
public:
    static constexpr int maxPerHour = 12;

    // Admits and records a self-heal at `now`, or refuses without recording.
    bool allow(const QDateTime& now);

private:
    static constexpr qint64 kWindowS = 3'600;

    // A time exactly an hour old no longer counts.
    void prune(const QDateTime& now);

    std::deque<QDateTime> times_;   // admitted self-heals, oldest first
};

// ---- self-heal episodes -------------------------------------------------------

// One self-heal episode, from the trouble the controller saw until it reports
// the episode as the "selfHeal" event.
struct SelfHealTrack {
    QDateTime startedAt;              // UTC
    QString stage;                    // why the episode started, then the last failed check's stage
    QString node;                     // host of the node active at the start, "" without one
    std::optional<QString> variant;   // link variant of that node
    qint64 uptimeS = 0;               // whole seconds from the last verified connect to the start
    int checks = 0;                   // failed checks during the episode
    int attempts = 0;                 // connect attempts begun during the episode
    bool decided = false;             // a reconnect was decided

    void noteFailedCheck(const QString& failedStage);
    // Answers the attempts made before this one, then counts this one.
    int noteAttempt();
    bool decide();
    // "switched_node" when `host` is non-empty and not the episode's node, else "connected".
    QString outcomeFor(const QString& host) const;
};

// "<stage>/<outcome>".
QString selfHealMessage(const QString& stage, const QString& outcome);
// The event's fields in their order: stage, checks, offline_ms, node,
// variant (only when non-empty), uptime_s, outcome, attempts, cycle; all texts.
nlohmann::ordered_json selfHealEventData(int cycle, const SelfHealTrack& track, const QDateTime& now,
                                         const QString& outcome);
