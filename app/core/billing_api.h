// The client of the billing endpoints: the plan list and traffic top-ups,
// starting a payment or a top-up and polling its status, the health call
// made right before paying, the plan-change preview, the account's billing
// facts (saved cards, auto-renew, next charge), switching auto-renew and
// deleting a saved card. Every failing answer becomes one member of the API
// error family by the billing rules below; an answer of the wrong shape is a
// FormatException. A client holds only its configuration, so calls may
// overlap and may outlive it.
#pragma once

#include "core/http_result.h"
#include "core/sinks.h"
#include "core/json_read.h"
#include "core/timers.h"
#include "core/trial_api.h"
#include "core/state_error.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// --- Records ----------------------------------------------------------------
//
// Whole numbers accept any JSON number and are truncated toward zero. A
// member that may be text (or bool, or a number) "or absent" accepts that
// type, a missing member or null; any other JSON type fails the whole answer
// with a FormatException, as does a missing required member.

// One plan of the plan list.
struct BillingPlan {
    QString code;
    QString title;      // "" when absent
    QString subtitle;   // "" when absent
    int months = 0;
    qint64 priceRub = 0;   // the full price
    bool autoRenewAvailable = false;
    std::optional<int> deviceLimit;   // at least 1, else absent
    std::optional<int> trafficGb;     // at least 1, else absent

    static BillingPlan fromJson(const Json& value);
};

struct PlansResponse {
    QList<BillingPlan> plans;
    QString body;   // the raw answer, for the plans cache
};

enum class PlanChangeKind { upgrade, downgrade, same, none };
QString planChangeKindName(PlanChangeKind kind);
// The kind whose name equals a JSON text exactly; nothing for anything else.
std::optional<PlanChangeKind> planChangeKindByWire(const Json& value);

// The server's preview of a move to another plan. Its members are read
// leniently: a value that does not fit gives none.
struct PlanChange {
    PlanChangeKind kind = PlanChangeKind::none;
    std::optional<QString> fromPlan;
    std::optional<QString> toPlan;
    std::optional<QDateTime> currentExpireAt;   // UTC
    std::optional<int> remainingDays;
    std::optional<int> convertedDays;
    std::optional<int> fromDeviceLimit;   // above 0
    std::optional<int> toDeviceLimit;     // above 0

    // Nothing for a value that is not an object or has no known "kind".
    static std::optional<PlanChange> fromJson(const Json& value);
};

// The answer of a payment or a top-up.
struct PayResponse {
    QString paymentId;
    std::optional<QString> confirmationUrl;       // absent: a saved card was charged without a page
    std::optional<QString> confirmationOpenUrl;
    bool reused = false;
    std::optional<qint64> renewalAmountRub;
    std::optional<PlanChange> planChange;

    static PayResponse fromJson(const Json& value);
    // The short payment tag of logs: the first 8 characters of the lower-cased
    // id when they are hexadecimal digits.
    std::optional<QString> pid8() const;
};

struct PaymentStatusResponse {
    QString status;   // "succeeded" and "canceled" are final
    std::optional<QDateTime> expireAt;
    std::optional<qint64> amountRub;   // what the provider actually charges
    std::optional<QDateTime> confirmationOpenedAt;
    std::optional<int> confirmationOpenCount;

    static PaymentStatusResponse fromJson(const Json& value);
    bool isSucceeded() const { return status == QStringLiteral("succeeded"); }
    bool isCanceled() const { return status == QStringLiteral("canceled"); }
};

// One saved payment method.
struct BillingCard {
    qint64 id = 0;
    QString kind = QStringLiteral("card");
    bool isDefault = false;
    std::optional<QString> brand;
    std::optional<QString> last4;
    std::optional<int> expMonth;
    std::optional<int> expYear;

    static BillingCard fromJson(const Json& value);
    // "Visa •••• 4242", either part alone, or "".
    QString label() const;
};

struct BillingInfo {
    QList<BillingCard> methods;
    bool recurrentsAvailable = false;
    std::optional<bool> autoRenew;
    std::optional<QDateTime> nextChargeAt;
    std::optional<qint64> nextChargeRub;

    static BillingInfo fromJson(const Json& value);
};

// One traffic top-up.
struct TopupItem {
    QString code;
    QString title;   // "" when absent
    int gb = 0;
    qint64 priceRub = 0;

    static TopupItem fromJson(const Json& value);
};

// The plans of a "/app/v1/plans" body: usable elements only; nothing when the
// body is not an object with a "plans" list, or when the list had elements
// and none of them was usable.
std::optional<QList<BillingPlan>> parsePlansBody(const QString& body);
// Every element of "topups" read; nothing when anything fails.
std::optional<QList<TopupItem>> parseTopupsBody(const QString& body);

// Strict readers of the billing records, shared with the payments client.
namespace billing_read {
// The answer's JSON object for any status; an empty 2xx body is an empty
// object. A body that is not JSON is UpstreamError "invalid JSON (HTTP
// <status>)" whatever the status; JSON that is not an object is a
// FormatException.
Json answerBody(const HttpResult& result);
// Throws FormatException naming the member.
[[noreturn]] void wrongType(const char* key, const char* expected);
const Json& requireObject(const Json& value, const char* what);
// A member that is neither missing nor null.
const Json* present(const Json& object, const char* key);
QString requiredText(const Json& object, const char* key);
std::optional<QString> text(const Json& object, const char* key);
int requiredInt(const Json& object, const char* key);
qint64 requiredInt64(const Json& object, const char* key);
std::optional<int> integer(const Json& object, const char* key);
std::optional<qint64> integer64(const Json& object, const char* key);
std::optional<bool> boolean(const Json& object, const char* key);
// A text that parses as an ISO-8601 date-time, in UTC; nothing otherwise.
std::optional<QDateTime> lenientDate(const Json& object, const char* key);
}  // namespace billing_read

// --- Errors -------------------------------------------------------------------

enum class OfferPayRejection { revoked, unavailable, expired };
QString offerPayRejectionWire(OfferPayRejection rejection);
// "offer_invalid" is an unavailable offer too.
std::optional<OfferPayRejection> offerPayRejectionByWire(const QString& code);

// The server refused an offer payment; `fullRub` is the plan's regular price.
class OfferPayRejected : public ApiError {
public:
    OfferPayRejected(QString detail, QString code, int status, Json context, OfferPayRejection rejection,
                     std::optional<qint64> fullRub);

    OfferPayRejection rejection() const { return rejection_; }
    const std::optional<qint64>& fullRub() const { return fullRub_; }
    // "OfferPayRejected(offer_expired, fullRub=990, http=409)".
    QString toString() const override;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    OfferPayRejection rejection_;
    std::optional<qint64> fullRub_;
    std::string text_;
};

// The reason word payment screens log and report for a failure: an API
// error's code (when it is a plain word), "net_unreachable", "timeout",
// "invalid_token", "upstream", a rate limit's code or "rate_limited", else
// "net_other". Nothing for an API error whose code is not a plain word.
std::optional<QString> payFailReason(std::exception_ptr error);

// A fresh random key for one payment attempt (a UUID, version 4).
QString newIdempotencyKey();

class SecureStorage;
template <typename T>
class SharedTask;

// What one purchase is beyond its plan: the offer campaign it is bought
// under and the amount the customer confirmed. With the session, the plan
// and whether the saved card is charged (or a page opened) they name the
// payment attempt; the offer token, the install id and the auto-renew flag
// do not, as a token fetched again, an install id lost over a restart or a
// plan list read again may change them between two tries of one purchase.
struct PayPurchase {
    std::optional<QString> campaignId;
    // Sent with a saved-card charge: the server refuses to charge another amount.
    std::optional<qint64> amountRub;
    // Only repeat the open attempt of this purchase; PayAttemptClosed when none is open.
    bool openOnly = false;
};

// Whether a failed payment request was decided by the server: a refusal of
// its own, a rate limit, a refused session. A time-out, a lost connection, a
// gateway's or server's failure and an unreadable answer leave open whether
// the payment was made.
bool payAttemptSettledBy(std::exception_ptr error);

// A purchase asked to repeat its open attempt has none open (it was settled).
class PayAttemptClosed : public StateError {
public:
    using StateError::StateError;
};

// The "Idempotency-Key" of each payment attempt whose outcome is not known
// yet. An attempt is one purchase (the endpoint, the session and what is
// bought, PayPurchase): asking again for the same purchase after a time-out,
// a lost connection or a server failure sends the same key and the body the
// attempt first sent, whatever was fetched since, so the server never
// charges twice; a definite answer (a payment, or a refusal) ends the
// attempt, and the next request for the same purchase is a new attempt with
// a new key. A second request for a purchase whose request is still on its
// way sends nothing and gets that request's answer. Shared by every billing
// client of a run, so a payment page opened again keeps the key.
//
// With a store, the open attempts are kept in it (under "payAttempts") until
// they settle, so a quit or crash between a lost answer and the retry does
// not mint a new key for a charge that may have gone through. Attempts kept
// by an older version (named by their whole body, no body stored) are still
// found and repeated with the current body. An attempt open longer than
// kMaxAge expires: by then the account shows whether it was paid, and the
// server has forgotten the key. A store that cannot be read or written costs
// only the keys' survival over a restart (logged).
class PayAttemptKeys {
public:
    // Kept in memory only.
    PayAttemptKeys();
    PayAttemptKeys(std::shared_ptr<SecureStorage> storage, WallClock clock, LogSink log = {});
    ~PayAttemptKeys();

    struct Attempt {
        QString key;
        QString body;   // what the request sends
    };
    // The open attempt named `attempt` (or, from an older version, `legacyName`)
    // with the body it first sent, or a new attempt that sends `body`; a new
    // key is stored before it is returned.
    QCoro::Task<Attempt> keyFor(QString attempt, QString body, QString legacyName = {});
    // The open attempt named `attempt`, if there is one.
    QCoro::Task<std::optional<Attempt>> openAttempt(QString attempt, QString legacyName = {});
    // The server answered the attempt one way or the other.
    QCoro::Task<> settle(QString attempt);

    // The request of an attempt on its way, joined by later requests for the same purchase.
    std::shared_ptr<SharedTask<PayResponse>> flight(const QString& attempt);
    void landed(const QString& attempt);

private:
    static constexpr int kLimit = 32;
    static constexpr std::chrono::hours kMaxAge{24};
    static inline const QString kStorageKey = QStringLiteral("payAttempts");

    struct Open {
        QString attempt;
        QString key;
        QDateTime openedAt;
        std::optional<QString> body;   // absent in attempts kept by an older version
    };
    QCoro::Task<> loadOnce();
    QCoro::Task<> save();
    void dropExpired();
    QDateTime now() const;
    // The open attempt of either name; one found by its legacy name is renamed.
    Open* findOpen(const QString& attempt, const QString& legacyName);

    std::shared_ptr<SecureStorage> storage_;
    WallClock clock_;
    LogSink log_;
    bool loaded_ = false;
    // Oldest first; the oldest open attempt goes when more than kLimit are open.
    QList<Open> open_;
    QMap<QString, std::shared_ptr<SharedTask<PayResponse>>> flights_;
};

// --- The client -------------------------------------------------------------------

// The time limits of a billing client's calls.
struct BillingLimits {
    Millis timeout{20'000};            // every call that names no other
    Millis payTimeout{30'000};         // pay and topup
    Millis planChangeTimeout{6'000};   // the retention sheet uses 3 s
};

class BillingApiClient {
public:
    // The default headers of every request, read at each request.
    using HeaderFunction = std::function<HttpHeaders()>;
    using Limits = BillingLimits;

    // `attempts` keeps the keys of open payment attempts; a client without
    // one keeps its own.
    BillingApiClient(ApiHttpFunction httpFn, QString baseUrl, HeaderFunction headersFn,
                     RetryDelay retryDelay = realRetryDelay, Limits limits = {},
                     TimerFactory timers = defaultTimerFactory(), std::shared_ptr<PayAttemptKeys> attempts = nullptr);

    QCoro::Task<PlansResponse> plans();
    // Pay and top-up carry the "Idempotency-Key" of their attempt (PayAttemptKeys).
    QCoro::Task<PayResponse> pay(QString clientToken, bool autoRenew, std::optional<QString> offerToken,
                                 QString planCode, std::optional<QString> installId = std::nullopt,
                                 bool useSavedMethod = false, PayPurchase purchase = {});
    QCoro::Task<PaymentStatusResponse> paymentStatus(QString clientToken, QString paymentId);
    // Ignores the answer and every failure but ApiUnreachable and ApiTimeout.
    QCoro::Task<> warmUp();
    // `target` is a plan family or a plan code; nothing when the server names no known kind.
    QCoro::Task<std::optional<PlanChange>> planChange(QString clientToken, QString target);
    QCoro::Task<BillingInfo> billing(QString clientToken);
    QCoro::Task<> setAutoRenew(QString clientToken, bool enabled);
    QCoro::Task<> deleteCard(QString clientToken, qint64 cardId);
    QCoro::Task<QList<TopupItem>> topups();
    QCoro::Task<PayResponse> topup(QString clientToken, QString code);

    const QString& baseUrl() const { return state_->baseUrl; }
    const Limits& limits() const { return state_->limits; }

private:
    struct State {
        ApiHttpFunction httpFn;
        QString baseUrl;
        HeaderFunction headersFn;
        RetryDelay retryDelay;
        Limits limits;
        TimerFactory timers;
        std::shared_ptr<PayAttemptKeys> attempts;
    };
    using StatePtr = std::shared_ptr<const State>;

    // The default headers with the call's own over them; GET retried while
    // unreachable, everything else sent once; each attempt under `limit`.
    static QCoro::Task<HttpResult> send(StatePtr state, QString method, QUrl url, HttpHeaders headers,
                                        std::optional<QString> body, Millis limit);
    // A 2xx answer's JSON object (an empty 2xx body is an empty object);
    // any other status throws its member of the error family.
    static Json decode(const HttpResult& result);
    // Joins the request of the attempt on its way, or sends one.
    static QCoro::Task<PayResponse> startPayment(StatePtr state, QString path, QString clientToken, QString attempt,
                                                 QString legacyName, Json body, bool openOnly);
    static QCoro::Task<PayResponse> sendPayment(StatePtr state, QString path, QString clientToken, QString attempt,
                                                QString legacyName, Json body, bool openOnly);
    QUrl urlOf(const QString& path) const;

    StatePtr state_;
};
