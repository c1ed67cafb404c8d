#include "core/payments_api.h"

#include "core/format_exception.h"

#include <QRegularExpression>

namespace {

PaymentKind paymentKindOf(const std::optional<QString>& word)
{
    if (word == QStringLiteral("subscription"))
        return PaymentKind::subscription;
    if (word == QStringLiteral("auto_renewal"))
        return PaymentKind::autoRenewal;
    if (word == QStringLiteral("manual_renewal"))
        return PaymentKind::manualRenewal;
    if (word == QStringLiteral("traffic_topup"))
        return PaymentKind::trafficTopup;
    return PaymentKind::other;
}

std::optional<QString> trimmedString(const Json& object, const char* key)
{
    const Json* v = json_read::member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>()).trimmed();
}

}  // namespace

std::optional<PaymentMethod> PaymentMethod::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto kind = trimmedString(value, "kind");
    if (kind == QStringLiteral("sbp"))
        return PaymentMethod{QStringLiteral("sbp"), std::nullopt, std::nullopt};
    if (kind != QStringLiteral("card"))
        return std::nullopt;
    static const QRegularExpression kFourDigits(QStringLiteral("^[0-9]{4}$"));
    PaymentMethod m{QStringLiteral("card"), std::nullopt, std::nullopt};
    if (auto brand = trimmedString(value, "brand"); brand && !brand->isEmpty() && brand->size() <= 24)
        m.brand = *brand;
    if (auto last4 = trimmedString(value, "last4"); last4 && kFourDigits.match(*last4).hasMatch())
        m.last4 = *last4;
    return m;
}

PaymentEntry PaymentEntry::fromJson(const Json& value)
{
    using namespace billing_read;
    requireObject(value, "payment");
    PaymentEntry e;
    e.kind = paymentKindOf(text(value, "kind"));
    e.status = text(value, "status");
    e.planTitle = text(value, "planTitle");
    e.periodCode = text(value, "periodCode");
    e.amountRub = integer64(value, "amountRub");
    e.discountRub = integer64(value, "discountRub");
    e.refundedAmountRub = integer64(value, "refundedAmountRub");
    e.refundPending = boolean(value, "refundPending").value_or(false);
    e.createdAt = lenientDate(value, "createdAt");
    e.paidAt = lenientDate(value, "paidAt");
    if (const Json* method = json_read::member(value, "method"))
        e.method = PaymentMethod::fromJson(*method);
    for (const char* key : {"id", "planCode", "currency", "cancellationReason"})
        (void)text(value, key);
    return e;
}

PaymentsPage PaymentsPage::fromJson(const Json& value)
{
    using namespace billing_read;
    requireObject(value, "payments page");
    PaymentsPage page;
    if (const Json* list = json_read::array(value, "payments")) {
        for (const Json& element : *list) {
            if (element.is_object())
                page.payments.append(PaymentEntry::fromJson(element));
        }
    }
    page.hasMore = boolean(value, "hasMore").value_or(false);
    page.nextCursor = text(value, "nextCursor");
    return page;
}

PaymentsApiClient::PaymentsApiClient(ApiHttpFunction httpFn, QString baseUrl, RetryDelay retryDelay, Millis timeout,
                                     TimerFactory timers)
    : state_(std::make_shared<const State>(
          State{std::move(httpFn), std::move(baseUrl), std::move(retryDelay), timeout, std::move(timers)}))
{
}

Json PaymentsApiClient::decode(const HttpResult& result)
{
    using namespace billing_read;
    Json body = answerBody(result);
    if (result.status >= 200 && result.status <= 299)
        return body;
    const QString code = text(body, "code").value_or(QString());
    const QString detail = text(body, "detail").value_or(result.body);
    std::optional<int> retryAfter;
    if (const Json* context = json_read::object(body, "context"))
        retryAfter = integer(*context, "retry_after_s");
    throwSessionOrRateRefusal(result.status, code, detail, body, retryAfter);
    if (result.status < 500)
        throw ApiError(detail, code, result.status);
    throw UpstreamError(detail);
}

QCoro::Task<PaymentsPage> PaymentsApiClient::payments(std::optional<QString> clientToken,
                                                      std::optional<QString> cursor)
{
    const std::shared_ptr<const State> state = state_;
    QByteArray uri = state->baseUrl.toUtf8() + "/app/v1/payments";
    if (cursor)
        uri += "?cursor=" + QUrl::toPercentEncoding(*cursor);
    HttpHeaders headers{{QStringLiteral("Cache-Control"), QStringLiteral("no-store")}};
    if (clientToken)
        headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *clientToken);
    const HttpResult result = co_await sendApiCall(state->httpFn, QStringLiteral("GET"), QUrl::fromEncoded(uri),
                                                   headers, std::nullopt, state->retryDelay, state->timers,
                                                   state->timeout);
    co_return PaymentsPage::fromJson(decode(result));
}
