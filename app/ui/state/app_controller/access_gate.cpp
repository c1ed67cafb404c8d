#include "ui/state/app_controller/access_gate.h"

#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

AccessGate::AccessGate(const AccountTopic& account, const SubscriptionTopic& subscription, QObject* parent)
    : QObject(parent), account_(account), subscription_(subscription)
{
    // Built before the topics hold an account or a block: access starts open.
    connect(&subscription_, &SubscriptionTopic::blockChanged, this, &AccessGate::recheck);
    connect(&account_, &AccountTopic::accountChanged, this, &AccessGate::recheck);
}

bool AccessGate::connectNeedsRenewal() const
{
    return subscription_.connectNeedsRenewal();
}

bool AccessGate::connectAccessDenied() const
{
    return subscription_.connectAccessDenied();
}

bool AccessGate::connectNeedsEmail() const
{
    return account_.connectNeedsEmail();
}

bool AccessGate::accountDisabled() const
{
    const std::optional<AccountInfo>& account = account_.account();
    return account && account->status == AccountStatus::disabled;
}

bool AccessGate::wasTrialAccount() const
{
    return account_.wasTrialAccount();
}

std::optional<SubscriptionBlockKind> AccessGate::blockKind() const
{
    const std::optional<SubscriptionBlocked>& block = subscription_.block();
    if (!block)
        return std::nullopt;
    return block->kind();
}

QString AccessGate::accountStatus() const
{
    const std::optional<AccountInfo>& account = account_.account();
    return account ? accountStatusName(account->status) : QStringLiteral("-");
}

void AccessGate::recheck()
{
    const bool wasClosed = renewal_ || denied_;
    const bool renewal = connectNeedsRenewal();
    const bool denied = connectAccessDenied();
    const bool renewalMoved = renewal != renewal_;
    const bool deniedMoved = denied != denied_;
    renewal_ = renewal;
    denied_ = denied;
    if (renewalMoved)
        emit connectNeedsRenewalChanged(renewal);
    if (deniedMoved)
        emit connectAccessDeniedChanged(denied);
    if ((renewal || denied) != wasClosed)
        emit accessClosedChanged(renewal || denied);
}
