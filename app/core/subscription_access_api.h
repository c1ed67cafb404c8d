// Whether the signed-in account may use the service at all, asked before a
// tunnel comes up so that an expired, suspended or over-limit account gets
// its screen at once.
#pragma once

#include "core/http_result.h"
#include "core/json_read.h"
#include "core/subscription.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

struct SubscriptionAccess {
    bool allowed = false;
    std::optional<QString> reason;
    bool isTrial = false;
    std::optional<int64_t> secondsLeft;
    std::optional<int64_t> deviceLimit;
    std::optional<int64_t> devicesUsed;
    std::optional<bool> deviceKnown;
    std::optional<QString> panelPath;

    // Throws UpstreamError without an "access" text or for a field of the wrong kind.
    static SubscriptionAccess fromJson(const Json& map);
    std::optional<SubscriptionBlockKind> blockKind() const;
    // "#" + the first 8 hex digits of the panel path's SHA-256; nothing without a path.
    // The path is part of the account's subscription credential, and the lines
    // that quote it can leave the machine: they carry this digest instead.
    std::optional<QString> panelDigest() const;
    QString summary() const;

private:
    static SubscriptionBlockKind blockKindForReason(const std::optional<QString>& reason);
};

enum class PreconnectAccessDecision { noToken, manualKey, throttled, check };
QString decisionName(PreconnectAccessDecision decision);

PreconnectAccessDecision preconnectAccessDecision(bool hasToken, std::optional<QDateTime> lastCheckAt, QDateTime now,
                                                  bool serverOwned, QString trigger);

inline constexpr Millis kAccessCheckTimeout{5'000};
inline constexpr Millis kPreconnectAccessTimeout{3'000};

class SubscriptionAccessApi {
public:
    // `appTag` is the platform tag and app version ("macos-legacy/0.1.10").
    SubscriptionAccessApi(QString baseUrl, ApiHttpFunction http, HttpHeaders baseHeaders, QString appTag,
                          TimerFactory timers = defaultTimerFactory());

    QCoro::Task<SubscriptionAccess> check(QString token, std::optional<QString> hwid,
                                          std::optional<Millis> timeout = std::nullopt);

    const QString baseUrl;
    const Millis timeout = kAccessCheckTimeout;
    const HttpHeaders baseHeaders;

private:
    ApiHttpFunction http_;
    QString appTag_;
    TimerFactory timers_;
};
