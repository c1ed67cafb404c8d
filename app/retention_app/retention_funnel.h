// The uninstall funnel of the retention app: who is asking (client token,
// device id), whether reports may be sent, and the one-event reports
// themselves. It reads the keychain directly; the app builds no controller.
#pragma once

#include "core/http_result.h"
#include "core/pay_checks.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "core/secure_storage.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

inline constexpr char kRetentionVersion[] = "0.1.10";

// The stored "settings" document: its text (nothing when absent) and
// whether reading it failed.
struct RetentionSettings {
    std::optional<QString> text;
    bool readFailed = false;
};

QCoro::Task<RetentionSettings> readRetentionSettings(std::shared_ptr<SecureStorage> storage);
bool reportsEnabledInSettings(const RetentionSettings& settings);

class RetentionFunnel {
public:
    struct Ports {
        ApiHttpFunction http;
        // The keychain; a throw means it cannot be opened.
        std::function<std::shared_ptr<SecureStorage>()> storage;
        std::function<QCoro::Task<QString>()> deviceId;
        TimerFactory timers = defaultTimerFactory();
        WallClock clock = defaultWallClock();
        // Applied to every report; the text as it is when unset.
        TelemetryRedaction redact;
    };

    RetentionFunnel(QString baseUrl, Ports ports);

    const QString& baseUrl() const { return baseUrl_; }
    const std::optional<QString>& token() const { return token_; }
    void setCampaignId(const QString& id) { campaignId_ = id; }
    // "user-agent", "x-hwid" once known, and "X-Tw-App" "modern/<version>".
    HttpHeaders apiHeaders() const;
    const ApiHttpFunction& http() const { return ports_.http; }
    const TimerFactory& timers() const { return ports_.timers; }
    const WallClock& clock() const { return ports_.clock; }

    // Never fail.
    QCoro::Task<> send(TelemetryEventType type, Json data = Json::object());
    QCoro::Task<> finish(bool offerShown);
    QCoro::Task<> readReportsChoice();
    QCoro::Task<> resolveDevice();
    QCoro::Task<> readToken();
    QCoro::Task<std::optional<QString>> readAccountEmail();
    // The remembered payment when the settings hold one with a time.
    QCoro::Task<std::shared_ptr<LastPayMemory>> readLastPay();

private:
    QCoro::Task<std::optional<QString>> readItem(QString key);
    QCoro::Task<RetentionSettings> settings();

    QString baseUrl_;
    Ports ports_;
    std::optional<QString> campaignId_;
    std::optional<QString> token_;
    std::optional<QString> deviceId_;
    bool reportsOff_ = false;
    std::optional<RetentionSettings> settings_;
};
