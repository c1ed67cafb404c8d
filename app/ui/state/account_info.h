// The account as the client holds it, built by the account side from the
// answers of /me, the trial and sign-in.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

enum class AccountStatus { trial, active, expired, disabled };

// "trial", "active" and "expired" map to themselves; every other status is disabled.
AccountStatus accountStatusOf(const QString& serverStatus);
// The word of a status: "trial", "active", "expired" or "disabled".
QString accountStatusName(AccountStatus status);

struct AccountInfo {
    AccountStatus status = AccountStatus::disabled;
    std::optional<QString> planTitle;
    std::optional<QDateTime> expiry;
    int daysLeft = 0;
    // The days left of the last trial or sign-in answer when positive, kept across /me refreshes.
    std::optional<int> grantedDays;
    QString accountId;
    std::optional<int> deviceLimit;
    std::optional<int> devicesUsed;
    QString deviceName;
    QString osName;
    QString hwid;
    std::optional<bool> autoRenew;
    std::optional<QString> planCode;
    std::optional<int64_t> trafficUsedBytes;
    std::optional<int64_t> trafficLimitGb;
    std::optional<QDateTime> trafficResetAt;
    std::optional<QString> serverSupportCode;

    // The server's code, or "P-<last 4 digits of the account id>-<first 4 of the device id>".
    QString supportCode() const;
};
