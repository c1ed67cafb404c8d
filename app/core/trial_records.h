// The answers of the account endpoints as the client reads them. Required
// fields missing or of the wrong type make an answer malformed: the reader
// throws and no partial record is returned.
#pragma once

#include "core/json_read.h"
#include "core/session_end.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// The server's e-mail demands; each flag is absent unless the answer holds a boolean.
struct AccountEmailPolicy {
    std::optional<bool> hasEmail;
    std::optional<bool> emailRequired;
    std::optional<bool> payEmailAfter;

    static AccountEmailPolicy fromJson(const Json& object);
    bool operator==(const AccountEmailPolicy&) const = default;
};

enum class TrialGrantState { granted, refusedByLever, refusedNoReason, absent };

TrialGrantState trialGrantStateOf(const Json* trial);

// The answer of the trial, sign-in and password reset.
struct TrialResponse {
    QString clientToken;
    QString accountId;
    std::optional<QString> subUrl;
    QString status;
    std::optional<QDateTime> expireAt;
    int daysLeft = 0;
    std::optional<int> deviceLimit;
    std::optional<bool> autoRenew;
    std::optional<QString> planTitle;
    std::optional<QString> planCode;
    TrialGrantState trial = TrialGrantState::absent;
    std::optional<int> devicesUsed;
    std::optional<QString> supportCode;
    std::optional<int64_t> trafficUsedBytes;
    std::optional<int64_t> trafficLimitGb;
    std::optional<QDateTime> trafficResetAt;
    std::optional<EndedSessions> endedSessions;   // the sessions this sign-in pushed out
    AccountEmailPolicy emailPolicy;

    static TrialResponse fromJson(const Json& object);

    // No subscription was ever issued: expired, no expiry and no plan code.
    bool subscriptionNeverIssued() const;
    // The account must buy its way in: the trial is switched off, or nothing was ever issued.
    bool paidEntry() const;
};

// The answer of /me and of e-mail verification. Optional fields, when
// present, must have their declared type.
struct MeResponse {
    QString accountId;
    QString status;
    std::optional<QDateTime> expireAt;
    int daysLeft = 0;
    std::optional<QString> subUrl;
    std::optional<int> deviceLimit;
    std::optional<int> devicesUsed;
    std::optional<bool> autoRenew;
    std::optional<QString> planTitle;
    std::optional<QString> planCode;
    std::optional<QString> supportCode;
    std::optional<int64_t> trafficUsedBytes;
    std::optional<int64_t> trafficLimitGb;
    std::optional<QDateTime> trafficResetAt;
    AccountEmailPolicy emailPolicy;

    static MeResponse fromJson(const Json& object);
};

struct EmailCheckResult {
    bool exists = false;        // the address belongs to some account
    bool mine = false;          // it belongs to this account
    bool deliverable = true;    // mail to it can be delivered
    std::optional<QString> reason;
    std::optional<QString> suggestion;   // a corrected address the server proposes

    static EmailCheckResult fromJson(const Json& object);
};

// One offered release.
struct UpdateManifest {
    QString version;
    QString url;
    QString sha256;
    bool mandatory = false;
    QString notes;

    static UpdateManifest fromJson(const Json& object);
};
