// What the account topic reads of the topics built after it and the steps of
// theirs it waits for. Everything else the account tells the rest goes out as
// its signals, the work that must follow at a fixed place in one of its own
// steps among them: the signal is emitted at that place.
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
};
