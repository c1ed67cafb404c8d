#include "core/subscription_activation.h"

#include <QRegularExpression>

#include <algorithm>

void SubscriptionActivationWindow::open(QDateTime now, QString reason)
{
    openedAt_ = now;
    reason_ = std::move(reason);
}

Millis SubscriptionActivationWindow::left(const QDateTime& now) const
{
    if (!openedAt_)
        return Millis(0);
    const Millis left = kLength - Millis(openedAt_->msecsTo(now));
    return std::max(left, Millis(0));
}

Millis SubscriptionActivationSchedule::pauseFor(int attempt, std::optional<Millis> retryAfter)
{
    if (retryAfter)
        return std::clamp(*retryAfter, kMinRetryAfter, kMaxRetryAfter);
    return kSteps[std::clamp(attempt, 0, 3)];
}

bool subscriptionFailureWaitsActivation(const QString& code, const QString& message)
{
    static const QRegularExpression kServerError(QStringLiteral("^HTTP 5\\d\\d\\b"));
    if (code == QStringLiteral("fetch_activating") || code == QStringLiteral("fetch_transport") ||
        code == QStringLiteral("fetch_timeout"))
        return true;
    if (code == QStringLiteral("fetch_http"))
        return kServerError.match(message).hasMatch();
    return false;
}

Millis SubscriptionStubBackoff::pauseFor(int n, Millis interval)
{
    if (n <= 1)
        return std::min(interval, kMaxPause);
    // Doubling past the cap is pointless; stop before the arithmetic overflows.
    Millis pause = interval;
    for (int i = 0; i < std::min(n - 1, 20) && pause < kMaxPause; ++i)
        pause *= 2;
    return std::min(pause, kMaxPause);
}

void SubscriptionStubBackoff::noteStub(Millis interval, bool grow, SubscriptionBlockKind kind, QDateTime now)
{
    if (streakKind_ != kind) {
        streak_ = 0;
        streakKind_ = kind;
    }
    ++streak_;
    const Millis pause = pauseFor(grow ? streak_ : 1, interval);
    const Millis slack = std::min(pause / 2, slackFor(interval));
    lastStubAt_ = now;
    plannedFetchAt_ = now.addMSecs((pause - slack).count());
}

bool SubscriptionStubBackoff::plannedFetchDue(const QDateTime& now) const
{
    if (!plannedFetchAt_)
        return true;
    // The clock went back past the stub: the plan no longer means anything.
    if (now < (lastStubAt_ ? *lastStubAt_ : *plannedFetchAt_))
        return true;
    return now >= *plannedFetchAt_;
}

bool SubscriptionStubBackoff::shouldReportStub(SubscriptionBlockKind kind, QDateTime now)
{
    if (!reportedAt_ || reportedKind_ != kind) {
        reportedKind_ = kind;
    } else if (now >= *reportedAt_ && reportedAt_->msecsTo(now) < kReportEvery.count()) {
        return false;
    }
    reportedAt_ = now;
    return true;
}

void SubscriptionStubBackoff::reset()
{
    *this = SubscriptionStubBackoff();
}

bool SubscriptionFailureReportGate::shouldReport(const QString& code, QDateTime now)
{
    if (!lastAt_) {
        lastCode_ = code;
    } else if (lastCode_ == code) {
        if (now >= *lastAt_ && lastAt_->msecsTo(now) < kInterval.count())
            return false;
    } else {
        lastCode_ = code;
    }
    lastAt_ = now;
    return true;
}

void SubscriptionFailureReportGate::reset()
{
    lastCode_.reset();
    lastAt_.reset();
}
