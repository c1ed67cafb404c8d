// Whether the account and its subscription let a connect through: the facts
// the connect road, the failover circle, the health checks, the split tunnel
// and the offers read of both topics, in one place. The gate holds no state of
// its own; it reads the two topics and tells when one of its facts changes.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

class AccountTopic;
class SubscriptionTopic;
enum class SubscriptionBlockKind;

class AccessGate : public QObject {
    Q_OBJECT
public:
    AccessGate(const AccountTopic& account, const SubscriptionTopic& subscription, QObject* parent = nullptr);

    // Access is closed for a connect: renewal is due or the server denies it.
    bool connectNeedsRenewal() const;
    bool connectAccessDenied() const;
    bool accessClosed() const { return connectNeedsRenewal() || connectAccessDenied(); }
    // A paid account owes its e-mail before it connects.
    bool connectNeedsEmail() const;
    bool accountDisabled() const;
    bool wasTrialAccount() const;
    // The kind of the block the last refresh left, if any.
    std::optional<SubscriptionBlockKind> blockKind() const;
    // The account's status word, or "-" without an account.
    QString accountStatus() const;

signals:
    void connectNeedsRenewalChanged(bool needed);
    void connectAccessDeniedChanged(bool denied);
    void accessClosedChanged(bool closed);

private:
    // The block or the account changed: each fact that moved is told.
    void recheck();

    const AccountTopic& account_;
    const SubscriptionTopic& subscription_;
    bool renewal_ = false;
    bool denied_ = false;
};
