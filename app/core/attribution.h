// Install attribution's shared records: the id and token checks, the install
// identity, the first-open and funnel events with their wire JSON, the funnel
// state, and the client of the two attribution endpoints. Every record
// checks itself when it is made and when it is read back from JSON; a record
// that fails is a FormatException with a fixed message.
#pragma once

#include "core/http_result.h"
#include "core/iso_time.h"
#include "core/json_read.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QMap>
#include <QRandomGenerator>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// The attribution alias the download carried, as the window program reports
// it (platform/mac/mac_install_token reads it).
struct MacInstallToken {
    QString source;                 // how it was found + summary, or "unavailable"
    std::optional<QString> token;   // [a-z2-9]{12}
};

// ---- checks ------------------------------------------------------------------

// A UUID of version 4 (variant 8, 9, a or b), in any letter case.
bool isAttributionUuidV4(const QString& text);
// 8 to 64 of A-Z, a-z, 0-9, "_" and "-".
bool isAttributionInstallToken(const QString& text);
// 1 to 128 UTF-16 units, none a control character (U+0000-U+001F, U+007F).
bool isAttributionCampaignId(const QString& text);

// A new lower-case UUID v4 from 16 random bytes.
QString newAttributionUuidV4(QRandomGenerator& random = *QRandomGenerator::system());

// "YYYY-MM-DD" of the time's UTC date.
QString attributionUtcDay(MicroTime t);

// ---- identity and events -------------------------------------------------------

class AttributionIdentity {
public:
    AttributionIdentity(const QString& installId, std::optional<QString> installToken);

    static AttributionIdentity fromJson(const Json& json);
    // "install_id", "install_token" (null when there is none).
    Json toJson() const;
    QString toString() const;

    const QString& installId() const { return installId_; }
    const std::optional<QString>& installToken() const { return installToken_; }

    bool operator==(const AttributionIdentity&) const = default;

private:
    QString installId_;
    std::optional<QString> installToken_;
};

// The app facts stamped on every event.
struct AttributionFirstOpenContext {
    QString appBuild;
    QString arch;
    QString appVersion;
    QString osVersion;

    // From the X-Tw-OS value ("14.5.0 arm64"): the architecture is its
    // second word when it has exactly two, else "x64".
    static AttributionFirstOpenContext fromOsHeader(const QString& osHeader,
                                                    const QString& appBuild = QStringLiteral("macos-legacy"),
                                                    const QString& appVersion = QStringLiteral("0.1.10"));
};

class AttributionFirstOpenEvent {
public:
    AttributionFirstOpenEvent(const QString& eventId, MicroTime occurredAtClient, AttributionIdentity identity,
                              QString appBuild, QString arch, QString appVersion, QString osVersion);

    static AttributionFirstOpenEvent fromJson(const Json& json);
    Json toJson() const;
    QString toString() const;

    const QString& eventId() const { return eventId_; }
    const AttributionIdentity& identity() const { return identity_; }

private:
    QString eventId_;
    MicroTime occurredAtClient_;
    AttributionIdentity identity_;
    QString appBuild_;
    QString arch_;
    QString appVersion_;
    QString osVersion_;
};

enum class AttributionBindOutcome { bound, noIdentity, pendingRetry, permanentFailure, storageUnavailable };
enum class AttributionOutboxOutcome {
    staged,
    deduplicated,
    delivered,
    pendingRetry,
    permanentFailure,
    disabled,
    storageUnavailable,
    storageMismatch
};
QString attributionBindOutcomeName(AttributionBindOutcome outcome);
QString attributionOutboxOutcomeName(AttributionOutboxOutcome outcome);

// ---- funnel ----------------------------------------------------------------------

enum class AttributionFunnelKind {
    installCompleted,
    appActive,
    connectionSuccess,
    plansViewed,
    checkoutStarted,
    offerShown,
    offerAccepted,
    offerDismissed
};

QString attributionFunnelWire(AttributionFunnelKind kind);
std::optional<AttributionFunnelKind> attributionFunnelKindFromWire(const QString& wire);
bool attributionFunnelOncePerUtcDay(AttributionFunnelKind kind);
bool attributionFunnelNeedsCampaign(AttributionFunnelKind kind);
// The offer kinds: wire word ":" campaign id; the others: the wire word.
QString attributionFunnelDedupKey(AttributionFunnelKind kind, const std::optional<QString>& campaignId);

class AttributionFunnelEvent {
public:
    AttributionFunnelEvent(AttributionFunnelKind kind, const QString& eventId, MicroTime occurredAtClient,
                           const QString& installId, QString appBuild, QString arch, QString appVersion,
                           QString osVersion, std::optional<QString> campaignId);

    // Takes the campaign id from "campaignId", or from "campaign_id" when
    // that is absent or null (files written by older builds).
    static AttributionFunnelEvent fromJson(const Json& json);
    Json toJson() const;
    QString toString() const;

    AttributionFunnelKind kind() const { return kind_; }
    const QString& eventId() const { return eventId_; }
    MicroTime occurredAtClient() const { return occurredAtClient_; }

private:
    AttributionFunnelKind kind_;
    QString eventId_;
    MicroTime occurredAtClient_;
    QString installId_;
    QString appBuild_;
    QString arch_;
    QString appVersion_;
    QString osVersion_;
    std::optional<QString> campaignId_;
};

struct AttributionFunnelState {
    bool installCompleted = false;
    bool plansViewedEver = false;
    QMap<QString, QString> stagedDays;   // dedup key -> UTC day

    // Lenient: booleans are true only when exactly true, and "staged_days"
    // keeps its text entries (anything but an object reads as empty).
    static AttributionFunnelState fromJson(const Json& json);
    Json toJson() const;

    AttributionFunnelState copyWith(std::optional<bool> installCompleted, std::optional<bool> plansViewedEver,
                                    std::optional<QMap<QString, QString>> stagedDays) const;
    bool operator==(const AttributionFunnelState&) const = default;
};

// ---- delivery -----------------------------------------------------------------------

enum class AttributionDeliveryKind { accepted, retry, permanentFailure };
QString attributionDeliveryKindName(AttributionDeliveryKind kind);

struct AttributionDelivery {
    AttributionDeliveryKind kind = AttributionDeliveryKind::retry;
    QString reason;
    std::optional<int> statusCode;
    std::optional<Millis> retryAfter;
    std::optional<bool> attributed;
    std::optional<bool> duplicate;

    QString toString() const;
};

// Which endpoint an answer came from: a few statuses mean different things.
enum class AttributionEndpoint { bind, events };

// The delivery of one answer (nothing: no answer came).
AttributionDelivery classifyAttributionAnswer(AttributionEndpoint endpoint, const std::optional<HttpResult>& answer);
// The larger of the "Retry-After" seconds and the body's context
// "retry_after_s", at most a day; nothing unless above zero.
std::optional<Millis> attributionServerWait(const HttpResult& answer);

// The client of POST "/app/v1/attribution/bind" and "/app/v1/attribution/events".
// It never retries and never throws for the network: every failure is a
// delivery. Calls may outlive the client.
class AttributionApiClient {
public:
    AttributionApiClient(ApiHttpFunction http, QString baseUrl, TimerFactory timers = defaultTimerFactory(),
                         Millis timeout = kTimeout);

    // Throws FormatException before sending when the install id is no UUID
    // v4 or the bearer is empty.
    QCoro::Task<AttributionDelivery> bind(QString bearer, QString installId);
    QCoro::Task<AttributionDelivery> sendFirstOpen(AttributionFirstOpenEvent event);
    QCoro::Task<AttributionDelivery> sendFunnelEvent(AttributionFunnelEvent event);

    // Sent as "X-Hwid" with events when set and not empty.
    void setDeviceHwid(std::optional<QString> hwid) { shared_->hwid = std::move(hwid); }

private:
    static constexpr Millis kTimeout{20'000};

    struct Shared {
        ApiHttpFunction http;
        QString baseUrl;
        TimerFactory timers;
        Millis timeout;
        std::optional<QString> hwid;
    };
    static QCoro::Task<AttributionDelivery> post(std::shared_ptr<Shared> shared, AttributionEndpoint endpoint,
                                                 HttpHeaders headers, Json body);
    static QCoro::Task<AttributionDelivery> sendEvent(std::shared_ptr<Shared> shared, QString eventId, Json body);

    std::shared_ptr<Shared> shared_;
};
