// The client of the payment history, read page by page. It has its own,
// smaller error rule: no offer refusals and no exception for disabled
// payments, and an error body of the wrong shape is a FormatException.
#pragma once

#include "core/billing_api.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

enum class PaymentKind { subscription, autoRenewal, manualRenewal, trafficTopup, other };

// How a payment was paid: "sbp" (no brand, no digits) or "card".
struct PaymentMethod {
    QString kind;
    std::optional<QString> brand;   // 1 to 24 characters, trimmed
    std::optional<QString> last4;   // exactly four digits

    // Nothing for a value that is not an object or names another kind.
    static std::optional<PaymentMethod> fromJson(const Json& value);
};

struct PaymentEntry {
    PaymentKind kind = PaymentKind::other;
    std::optional<QString> status;
    std::optional<QString> planTitle;
    std::optional<QString> periodCode;   // such as "1m"
    std::optional<qint64> amountRub;
    std::optional<qint64> discountRub;
    std::optional<qint64> refundedAmountRub;
    bool refundPending = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> paidAt;
    std::optional<PaymentMethod> method;

    static PaymentEntry fromJson(const Json& value);
    bool isPending() const { return status == QStringLiteral("pending"); }
    bool isCanceled() const { return status == QStringLiteral("canceled"); }
};

struct PaymentsPage {
    QList<PaymentEntry> payments;
    bool hasMore = false;
    std::optional<QString> nextCursor;

    static PaymentsPage fromJson(const Json& value);
};

class PaymentsApiClient {
public:
    PaymentsApiClient(ApiHttpFunction httpFn, QString baseUrl, RetryDelay retryDelay = realRetryDelay,
                      Millis timeout = Millis(20'000), TimerFactory timers = defaultTimerFactory());

    // One page; the first without a cursor. Without a token no bearer is sent.
    QCoro::Task<PaymentsPage> payments(std::optional<QString> clientToken, std::optional<QString> cursor);

private:
    struct State {
        ApiHttpFunction httpFn;
        QString baseUrl;
        RetryDelay retryDelay;
        Millis timeout;
        TimerFactory timers;
    };

    static Json decode(const HttpResult& result);

    std::shared_ptr<const State> state_;
};
