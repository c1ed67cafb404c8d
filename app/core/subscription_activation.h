// Pacing of subscription retries and reports: the short activation window
// after a payment, the spaced-out refreshes after a panel refusal ("stub"),
// and the report gate for failure codes. Plain state holders without timers:
// every operation takes the current time from its caller.
#pragma once

#include "core/subscription.h"
#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <optional>

class SubscriptionActivationWindow {
public:
    void open(QDateTime now, QString reason);
    void close() { openedAt_.reset(); }
    Millis left(const QDateTime& now) const;
    bool isOpen(const QDateTime& now) const { return left(now) > Millis(0); }

    const std::optional<QDateTime>& openedAt() const { return openedAt_; }
    const QString& reason() const { return reason_; }

private:
    static constexpr Millis kLength{360'000};
    std::optional<QDateTime> openedAt_;
    QString reason_;
};

struct SubscriptionActivationSchedule {
    static Millis pauseFor(int attempt, std::optional<Millis> retryAfter);

private:
    static constexpr Millis kSteps[] = {Millis(2'000), Millis(4'000), Millis(8'000), Millis(15'000)};
    static constexpr Millis kMinRetryAfter{2'000};
    static constexpr Millis kMaxRetryAfter{30'000};
};

// Whether a failure is worth a retry inside the activation window.
bool subscriptionFailureWaitsActivation(const QString& code, const QString& message);

class SubscriptionStubBackoff {
public:
    void noteStub(Millis interval, bool grow, SubscriptionBlockKind kind, QDateTime now);
    bool plannedFetchDue(const QDateTime& now) const;
    bool shouldReportStub(SubscriptionBlockKind kind, QDateTime now);
    void reset();

    int streak() const { return streak_; }
    const std::optional<QDateTime>& plannedFetchAt() const { return plannedFetchAt_; }
    const std::optional<SubscriptionBlockKind>& streakKind() const { return streakKind_; }

private:
    static constexpr Millis kReportEvery{21'600'000};
    static constexpr Millis kMaxPause{86'400'000};
    static Millis pauseFor(int n, Millis interval);
    static Millis slackFor(Millis interval) { return interval / 10; }
    int streak_ = 0;
    std::optional<QDateTime> plannedFetchAt_;
    std::optional<QDateTime> lastStubAt_;
    std::optional<SubscriptionBlockKind> streakKind_;
    std::optional<SubscriptionBlockKind> reportedKind_;
    std::optional<QDateTime> reportedAt_;
};

class SubscriptionFailureReportGate {
public:
    bool shouldReport(const QString& code, QDateTime now);
    void reset();

private:
    static constexpr Millis kInterval{600'000};
    std::optional<QString> lastCode_;
    std::optional<QDateTime> lastAt_;
};
