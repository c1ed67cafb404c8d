// The billing endpoints of the backend double over one scripted account:
// the plan and top-up lists, payments and top-ups with a payment page on
// the double (or none when a saved card is charged), status polling that
// walks a scripted progression, the health call, plan-change previews, the
// billing facts with saved cards and auto-renew, and the payment history in
// cursor pages. A payment request repeated with the same "Idempotency-Key"
// gets the same payment back, marked "reused"; the double counts the
// requests of every key and the charges made (a saved card at once, a page
// payment once it succeeds), so a test sees how often money moved. A
// saved-card charge that names an "amountRub" other than the price is
// refused with "price_changed" and charges nothing. Tests change the public
// state between calls and script failures on top with
// BackendDouble::answerOnce and the error answers below.
#pragma once

#include "backend_double/backend_double.h"
#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace backend_double {

class BillingEndpoints {
public:
    // Registers the endpoints on `server`, which must outlive this object.
    explicit BillingEndpoints(BackendDouble& server);

    // Requests with another bearer get 401 "invalid_token".
    QString sessionToken = QStringLiteral("session-1");
    // The "plans" and "topups" lists as served.
    Json plans = Json::parse(R"([
        {"code": "personal_1m", "title": "Личная", "subtitle": "3 устройства", "months": 1, "priceRub": 299,
         "autoRenewAvailable": true, "deviceLimit": 3},
        {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990, "autoRenewAvailable": true,
         "deviceLimit": 3},
        {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 499, "autoRenewAvailable": true,
         "deviceLimit": 6}])");
    Json topupItems = Json::parse(R"([{"code": "traffic_50", "title": "50 ГБ", "gb": 50, "priceRub": 149}])");
    // Saved payment methods; a DELETE removes one (call refreshCardPaths after changing the list).
    QList<Json> cards;
    bool recurrentsAvailable = true;
    bool autoRenew = false;
    std::optional<QString> nextChargeAt;
    std::optional<qint64> nextChargeRub;
    QString planTitle = QStringLiteral("Личная");
    // Plan-change previews by target family or code; other targets get {"kind": "none"}.
    // A payment for a plan of a family listed here carries its preview as "planChange".
    QMap<QString, Json> planChanges;
    // Offer tokens the server honours, with their price; any other token is
    // refused with "offer_invalid" and the plan's full price.
    QMap<QString, qint64> offers;
    // Off: pay and topup answer 500 "payments_disabled".
    bool paymentsEnabled = true;
    // The statuses a new payment walks through, one per status poll; the last one stays.
    QStringList statusSteps = {QStringLiteral("pending"), QStringLiteral("succeeded")};
    // The amount the provider charges, when it is not the plan's price.
    std::optional<qint64> chargedRub;
    // Payment and top-up answers arrive this late (on the double's timers);
    // the payment itself is made at once, as when an answer is lost.
    Millis payAnswerDelay{0};
    // Answers that replace, one per request, the answer of a payment that was
    // made (or found by its key) all the same: a reset, a gateway's 502, a
    // body nobody can read. The customer's card is charged; the app cannot tell.
    QList<Answer> lostPayAnswers;
    // The account a succeeded plan payment extends, as the backend does:
    // AccountEndpoints::account, when the double serves both (a succeeded
    // top-up adds its GB to the account's "trafficLimitGb", when it has one).
    // Unset, a succeeded payment reports the plan's term from now and changes no account.
    Json* account = nullptr;
    // The double's clock: every date it serves is counted from it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // A paid-until date a succeeded payment reports instead of the one it works out.
    std::optional<QString> paidUntil;
    // The payment history, newest first, served `pageSize` entries a page.
    QList<Json> history;
    int pageSize = 2;

    struct Payment {
        QString id;
        QString idempotencyKey;
        QString code;
        qint64 amountRub = 0;
        bool withPage = true;
        QStringList steps;
        int polls = 0;
        // Set once the payment succeeded and its term was added: the new paid-until date.
        std::optional<QDateTime> settledUntil;
        bool succeeded = false;
    };
    const QList<Payment>& payments() const { return payments_; }
    // Money that moved: saved-card payments, and page payments that succeeded.
    int charges() const;
    // How many pay and top-up requests carried each "Idempotency-Key".
    const QMap<QString, int>& requestsByKey() const { return requestsByKey_; }
    // The double makes at most this many payments; the n-th (from 0) has the id paymentIdOf(n).
    static constexpr int kPaymentSlots = 32;
    static QString paymentIdOf(int index);

    // Registers the delete path of every current card.
    void refreshCardPaths();

    // Error answers to script with BackendDouble::answerOnce.
    static Answer error(int status, const QString& code, const QString& detail, const Json& context = Json::object());
    // A status without a body (a bare 401 or 429).
    static Answer emptyError(int status);
    // A gateway's HTML page.
    static Answer htmlError(int status);

private:
    Answer json(int status, const Json& body) const;
    std::optional<Answer> refusedToken(const RecordedRequest& request) const;
    // The element of a plan or top-up list with this code.
    static const Json* itemOf(const Json& list, const QString& code);
    // Why a payment or top-up request is refused before its own checks; fills `body` when it is not.
    std::optional<Answer> paymentRefusal(const RecordedRequest& request, Json& body) const;
    // A payment for the request: the one its idempotency key already made, or a new one.
    Answer startPayment(const RecordedRequest& request, const QString& code, qint64 amountRub, bool savedCard,
                        const std::optional<Json>& planChange, std::optional<qint64> renewalRub);
    Answer statusOf(int index);
    // What a payment that just succeeded does to the account; the paid-until date it reports.
    std::optional<QDateTime> settle(const Payment& payment);

    BackendDouble& server_;
    QList<Payment> payments_;
    QMap<QString, int> requestsByKey_;
};

}  // namespace backend_double
