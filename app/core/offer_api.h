// Promo offers: the personal and public offer endpoints, the claim of a
// public offer after sign-in, the offer records with their plan-family
// arithmetic, and the display policy that travels with every offer reply.
#pragma once

#include "core/json_read.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <optional>

// --- Offer records ----------------------------------------------------------

struct OfferPeriod {
    QString periodCode;   // "<n>m", n from 1 to 999
    int months = 0;
    qint64 fullRub = 0;
    qint64 offerRub = 0;
    std::optional<QString> planCode;
    std::optional<QString> planTitle;

    bool operator==(const OfferPeriod&) const = default;
};

struct OfferPlanGroup {
    QString family;
    QString title;
    QList<OfferPeriod> periods;

    std::optional<OfferPeriod> periodByCode(const QString& periodCode) const;
};

// Built only from a reply (parseOfferBody, parsePublicOfferBody).
class PromoOffer {
public:
    const QString& campaignId() const { return campaignId_; }
    const std::optional<QString>& offerToken() const { return offerToken_; }
    const std::optional<QString>& claimToken() const { return claimToken_; }
    const QString& title() const { return title_; }
    const QString& text() const { return text_; }
    const std::optional<int>& discountPercent() const { return discountPercent_; }
    const QString& planCode() const { return planCode_; }
    const QString& planTitle() const { return planTitle_; }
    const QList<OfferPeriod>& periods() const { return periods_; }
    const std::optional<QDateTime>& validUntil() const { return validUntil_; }
    const std::optional<int>& usesLeft() const { return usesLeft_; }

    bool expiredAt(const QDateTime& now) const;
    bool discountActiveAt(const QDateTime& now) const;
    QString familyOf(const OfferPeriod& period) const;
    std::optional<OfferPeriod> periodForPayCode(const QString& payCode) const;
    std::optional<OfferPeriod> periodIn(const QString& family, const QString& periodCode) const;
    QList<OfferPlanGroup> planGroups() const;
    QList<OfferPlanGroup> displayPlans() const;

    QString toString() const;

private:
    // The period's own plan code, else the offer's plan code with the period's length.
    QString payCodeOf(const OfferPeriod& period) const;
    friend struct OfferReader;
    PromoOffer() = default;

    QString campaignId_;
    std::optional<QString> offerToken_;
    std::optional<QString> claimToken_;
    QString title_;
    QString text_;
    std::optional<int> discountPercent_;
    QString planCode_;
    QString planTitle_;
    QList<OfferPeriod> periods_;
    std::optional<QDateTime> validUntil_;
    std::optional<int> usesLeft_;
};

// --- Display policy ----------------------------------------------------------

enum class OfferScreenMode { everyLaunch, cooldown, once };
enum class OfferToastMode { oncePerCampaign, cooldown, off };

QString wireWord(OfferScreenMode mode);
QString wireWord(OfferToastMode mode);
// The value whose wire word equals `word` exactly.
template <typename E>
std::optional<E> byWire(const QString& word);
template <>
std::optional<OfferScreenMode> byWire<OfferScreenMode>(const QString& word);
template <>
std::optional<OfferToastMode> byWire<OfferToastMode>(const QString& word);

struct OfferScreenPolicy {
    OfferScreenMode mode = OfferScreenMode::cooldown;
    std::chrono::seconds cooldown{86'400};
    int maxShows = 0;   // 0: no limit
    bool requireExpiredSubscription = true;
    bool requirePlansViewed = true;
    bool stopAfterPaid = true;
    bool operator==(const OfferScreenPolicy&) const = default;
};

struct OfferRefreshPolicy {
    std::chrono::seconds every{0};
    std::chrono::seconds cacheMaxAge{2'592'000};
    bool operator==(const OfferRefreshPolicy&) const = default;
};

struct OfferPricesPolicy {
    bool applyToShowcase = false;
    bool operator==(const OfferPricesPolicy&) const = default;
};

struct OfferToastPolicy {
    OfferToastMode mode = OfferToastMode::oncePerCampaign;
    std::chrono::seconds cooldown{86'400};
    bool operator==(const OfferToastPolicy&) const = default;
};

struct OfferPolicy {
    int policyVersion = 1;
    OfferScreenPolicy screen;
    OfferRefreshPolicy refresh;
    OfferPricesPolicy prices;
    OfferToastPolicy toast;

    bool operator==(const OfferPolicy&) const = default;
    Json toJson() const;
    QString toString() const;
};

// The one policy used wherever a policy is missing or unreadable.
extern const OfferPolicy kDefaultOfferPolicy;

// --- Results and the checkout -----------------------------------------------

struct OfferResponse {
    std::optional<PromoOffer> offer;
    QString body;   // as received; empty for a not-modified reply
    OfferPolicy policy;
    std::optional<QString> etag;
    bool notModified = false;
};

enum class OfferClaimOutcome { ok, claimInvalid, claimExpired, claimNotEligible, networkError };
QString offerClaimOutcomeName(OfferClaimOutcome outcome);

struct OfferCheckout {
    QString campaignId;
    QString offerToken;
    QString plan;   // pay code of the chosen period
    QString planTitle;
    int months = 0;
    qint64 offerRub = 0;
    bool saved = false;
    std::optional<QString> savedCardLast4;
    std::optional<qint64> fullRub;

    bool operator==(const OfferCheckout&) const = default;
    QString toString() const;
};

// --- Readers -------------------------------------------------------------------

std::optional<PromoOffer> parseOfferBody(const QString& body);         // needs "offerToken"
std::optional<PromoOffer> parsePublicOfferBody(const QString& body);   // needs "claimToken"
OfferPolicy parseOfferPolicy(const QString& body);
OfferPolicy offerPolicyFromJson(const Json& value);

std::optional<int> offerPeriodMonths(const QString& periodCode);
// basic_12m → basic; a code without a period suffix is its own family.
QString offerPlanFamily(const QString& planCode);
// pro_3m with 6m → pro_6m; pro with 6m → pro_6m; pro_6m with 6m → pro_6m.
QString offerPayPlanCode(const QString& planCode, const QString& periodCode);

// --- The client -----------------------------------------------------------------

// Stateless: calls may overlap and may outlive the client.
class OfferApiClient {
public:
    static constexpr Millis kTimeLimit{20'000};

    // `baseUrl` is "https://" + the primary API host (the pipeline rewrites it).
    OfferApiClient(ApiHttpFunction http, QString baseUrl, TimerFactory timers = defaultTimerFactory(),
                   Millis limit = kTimeLimit);

    QCoro::Task<OfferResponse> fetch(QString sessionToken);
    QCoro::Task<OfferResponse> fetchPublic(std::optional<QString> previousEtag, QString deviceId,
                                           std::optional<QString> installId);
    // Never throws.
    QCoro::Task<OfferClaimOutcome> claimOffer(QString claimToken, QString sessionToken);

private:
    struct State {
        ApiHttpFunction http;
        QString baseUrl;
        TimerFactory timers;
        Millis limit;
    };
    static QCoro::Task<HttpResult> send(std::shared_ptr<const State> state, QString method, QString path,
                                        HttpHeaders headers, std::optional<QString> body, QString timeoutDetail);

    std::shared_ptr<const State> state_;
};
