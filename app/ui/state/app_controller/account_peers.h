// What the account topic reads of the topics built after it, the steps of
// theirs it waits for, and the few it takes at a fixed place inside one of its
// own (where a signal would run them in another order). Everything else the
// account tells the rest goes out as its signals.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class SubscriptionBlocked;
class TrialNoticeState;

class AccountPeers {
public:
    virtual ~AccountPeers() = default;

    // ---- reads ----
    // The account the telemetry is kept for, when it names one.
    virtual const std::optional<QString>& telemetryOwner() const = 0;
    virtual const std::optional<SubscriptionBlocked>& subscriptionBlock() const = 0;
    // The subscription came from the server, not typed in by hand.
    virtual bool subscriptionServerOwned() const = 0;
    virtual const TrialNoticeState& trialNotices() const = 0;
    virtual bool firstConnectDone() const = 0;
    // The pulse says a trial may be offered.
    virtual bool trialOffered() const = 0;

    // ---- steps the account waits for ----
    virtual QCoro::Task<> awaitSessionRestore(QString why) = 0;
    virtual QCoro::Task<> refreshProfilesWithRetry() = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual QCoro::Task<> refreshSubscriptionAfterPayment() = 0;

    // ---- steps at a fixed place in the account's own ----
    // A stored session was taken: the telemetry owner it kept, then the diagnostics.
    virtual void resumeTelemetry(std::optional<QString> owner) = 0;
    virtual void refreshTelemetryContext() = 0;
    virtual void syncHeartbeatWait() = 0;
    // A /me answer was taken: an expired block it no longer bears out goes before the paid entry is decided.
    virtual void dropStaleExpiredBlock() = 0;
};
