#include "backend_double/billing_endpoints.h"
#include "backend_double/json_body.h"

#include <QUrlQuery>

#include <algorithm>

namespace backend_double {

namespace {

QString familyOf(const QString& code)
{
    const qsizetype cut = code.lastIndexOf(u'_');
    return cut > 0 ? code.left(cut) : code;
}

QString queryValue(const RecordedRequest& request, const QString& name)
{
    return QUrlQuery(request.query).queryItemValue(name, QUrl::FullyDecoded);
}

const Json kBadRequest = Json::parse(R"({"code": "validation_error", "detail": "bad request body"})");

}  // namespace

BillingEndpoints::BillingEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith("GET", "/health", [this](const RecordedRequest&) { return json(200, Json{{"ok", true}}); });
    server_.answerWith("GET", "/app/v1/plans", [this](const RecordedRequest&) {
        return json(200, Json{{"plans", plans}});
    });
    server_.answerWith("GET", "/app/v1/topups", [this](const RecordedRequest&) {
        return json(200, Json{{"topups", topupItems}});
    });
    server_.answerWith("POST", "/app/v1/pay", [this](const RecordedRequest& r) {
        Json body;
        if (auto refused = paymentRefusal(r, body))
            return *refused;
        const QString code = json_read::text(body, "planCode").value_or(QString());
        const Json* plan = itemOf(plans, code);
        if (!plan)
            return error(404, "plan_not_found", "no such plan");
        const qint64 fullRub = json_read::integer(*plan, "priceRub").value_or(0);
        qint64 amount = fullRub;
        if (const auto token = json_read::text(body, "offerToken")) {
            if (!offers.contains(*token))
                return error(409, "offer_invalid", "the offer is not valid", Json{{"fullRub", fullRub}});
            amount = offers.value(*token);
        }
        const bool saved = json_read::boolean(body, "useSavedMethod").value_or(false);
        if (saved && cards.isEmpty())
            return error(409, "no_saved_method", "no saved card");
        const qint64 charged = chargedRub.value_or(amount);
        if (const auto confirmed = json_read::integer(body, "amountRub"); saved && confirmed && *confirmed != charged)
            return error(409, "price_changed", "the price has changed", Json{{"amountRub", charged}});
        const bool renew = json_read::boolean(body, "autoRenew").value_or(false);
        const QString family = familyOf(code);
        const std::optional<Json> change =
            planChanges.contains(family) ? std::optional<Json>(planChanges.value(family)) : std::nullopt;
        return startPayment(r, code, amount, saved, change, renew ? std::optional<qint64>(fullRub) : std::nullopt);
    });
    server_.answerWith("POST", "/app/v1/topup", [this](const RecordedRequest& r) {
        Json body;
        if (auto refused = paymentRefusal(r, body))
            return *refused;
        const QString code = json_read::text(body, "code").value_or(QString());
        const Json* item = itemOf(topupItems, code);
        if (!item)
            return error(404, "plan_not_found", "no such top-up");
        return startPayment(r, code, json_read::integer(*item, "priceRub").value_or(0), false, std::nullopt,
                            std::nullopt);
    });
    server_.answerWith("GET", "/app/v1/plan-change", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        return json(200, planChanges.value(queryValue(r, "plan"), Json{{"kind", "none"}}));
    });
    server_.answerWith("GET", "/app/v1/billing", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        Json methods = Json::array();
        for (const Json& c : cards)
            methods.push_back(c);
        Json answer{{"methods", methods}, {"recurrentsAvailable", recurrentsAvailable}, {"autoRenew", autoRenew},
                    {"planTitle", planTitle.toStdString()}};
        if (nextChargeAt)
            answer["nextChargeAt"] = jsonText(*nextChargeAt);
        if (nextChargeRub)
            answer["nextChargeRub"] = *nextChargeRub;
        return json(200, answer);
    });
    server_.answerWith("POST", "/app/v1/autorenew", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        const auto body = jsonObjectBody(r);
        const auto enabled = body ? json_read::boolean(*body, "enabled") : std::nullopt;
        if (!enabled)
            return json(422, kBadRequest);
        if (*enabled && cards.isEmpty())
            return error(409, "no_card", "no saved card to charge");
        autoRenew = *enabled;
        return Answer::empty(204);
    });
    server_.answerWith("GET", "/app/v1/payments", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        const QString cursor = queryValue(r, "cursor");
        bool ok = true;
        const int start = cursor.isEmpty() ? 0 : cursor.toInt(&ok);
        if (!ok || start < 0 || start > history.size())
            return error(400, "bad_cursor", "unknown cursor");
        const int end = std::min<int>(start + std::max(pageSize, 1), history.size());
        Json page = Json::array();
        for (int i = start; i < end; ++i)
            page.push_back(history[i]);
        Json answer{{"payments", page}, {"hasMore", end < history.size()}};
        if (end < history.size())
            answer["nextCursor"] = std::to_string(end);
        return json(200, answer);
    });
    // The paths of every payment the double can make, registered up front:
    // a route must not be added while a responder runs.
    for (int index = 0; index < kPaymentSlots; ++index) {
        const QString id = paymentIdOf(index);
        server_.answerWith("GET", QStringLiteral("/app/v1/pay/") + id, [this, index](const RecordedRequest& r) {
            if (auto refused = refusedToken(r))
                return *refused;
            if (index >= payments_.size())
                return error(404, "payment_not_found", "no such payment");
            return statusOf(index);
        });
        server_.answer("GET", QStringLiteral("/pay-page/") + id,
                       Answer::text(200, "<html><body>Payment page</body></html>", "text/html"));
    }
    refreshCardPaths();
}

int BillingEndpoints::charges() const
{
    return int(std::count_if(payments_.cbegin(), payments_.cend(),
                             [](const Payment& p) { return !p.withPage || p.succeeded; }));
}

QString BillingEndpoints::paymentIdOf(int index)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(0x5eed0001 + index, 8, 16, QLatin1Char('0'))
        .arg(index + 1, 12, 10, QLatin1Char('0'));
}

void BillingEndpoints::refreshCardPaths()
{
    for (const Json& card : cards) {
        const auto id = json_read::integer(card, "id");
        if (!id)
            continue;
        const qint64 cardId = *id;
        server_.answerWith("DELETE", QStringLiteral("/app/v1/cards/%1").arg(cardId),
                           [this, cardId](const RecordedRequest& r) {
                               if (auto refused = refusedToken(r))
                                   return *refused;
                               const auto before = cards.size();
                               cards.removeIf([cardId](const Json& c) { return json_read::integer(c, "id") == cardId; });
                               if (cards.size() == before)
                                   return error(404, "card_not_found", "no such card");
                               return Answer::empty(204);
                           });
    }
}

Answer BillingEndpoints::error(int status, const QString& code, const QString& detail, const Json& context)
{
    Json body{{"code", code.toStdString()}, {"detail", detail.toStdString()}};
    if (!context.empty())
        body["context"] = context;
    return Answer::json(status, jsonCompactBytes(body));
}

Answer BillingEndpoints::emptyError(int status)
{
    return Answer::empty(status);
}

Answer BillingEndpoints::htmlError(int status)
{
    return Answer::text(status, "<html><body><h1>Bad Gateway</h1></body></html>", "text/html");
}

Answer BillingEndpoints::json(int status, const Json& body) const
{
    return Answer::json(status, jsonCompactBytes(body));
}

std::optional<Answer> BillingEndpoints::refusedToken(const RecordedRequest& request) const
{
    if (request.header("Authorization") == ("Bearer " + sessionToken).toUtf8())
        return std::nullopt;
    return json(401, Json::parse(R"({"code": "invalid_token", "detail": "session expired"})"));
}

const Json* BillingEndpoints::itemOf(const Json& list, const QString& code)
{
    for (const Json& item : list) {
        if (json_read::text(item, "code") == code)
            return &item;
    }
    return nullptr;
}

std::optional<Answer> BillingEndpoints::paymentRefusal(const RecordedRequest& request, Json& body) const
{
    if (auto refused = refusedToken(request))
        return refused;
    const auto parsed = jsonObjectBody(request);
    if (!parsed)
        return json(422, kBadRequest);
    if (!paymentsEnabled)
        return error(500, "payments_disabled", "payments are switched off");
    body = *parsed;
    return std::nullopt;
}

Answer BillingEndpoints::startPayment(const RecordedRequest& request, const QString& code, qint64 amountRub,
                                      bool savedCard, const std::optional<Json>& planChange,
                                      std::optional<qint64> renewalRub)
{
    const QString key = QString::fromUtf8(request.header("Idempotency-Key").value_or(QByteArray()));
    if (!key.isEmpty())
        ++requestsByKey_[key];
    int index = -1;
    for (int i = 0; i < payments_.size() && !key.isEmpty(); ++i) {
        if (payments_[i].idempotencyKey == key)
            index = i;
    }
    const bool reused = index >= 0;
    if (!reused) {
        index = static_cast<int>(payments_.size());
        if (index >= kPaymentSlots)
            return error(503, "busy", "the double has no payment slot left");
        payments_.append(Payment{paymentIdOf(index), key, code, chargedRub.value_or(amountRub), !savedCard,
                                 statusSteps, 0});
    }
    const Payment& p = payments_[index];
    Json answer{{"paymentId", p.id.toStdString()}, {"status", "pending"}};
    if (p.withPage) {
        // The page lives on the address the request came to.
        const QString page = server_.url(QStringLiteral("/pay-page/") + p.id, request.localAddress.toString());
        answer["confirmationUrl"] = jsonText(page);
        answer["confirmationOpenUrl"] = jsonText(page + QStringLiteral("?open=1"));
    }
    answer["reused"] = reused;
    if (renewalRub)
        answer["renewalAmountRub"] = *renewalRub;
    if (planChange)
        answer["planChange"] = *planChange;
    if (!lostPayAnswers.isEmpty())
        return lostPayAnswers.takeFirst();
    return json(200, answer).after(payAnswerDelay);
}

Answer BillingEndpoints::statusOf(int index)
{
    Payment& p = payments_[index];
    const QString status = p.steps.isEmpty() ? QStringLiteral("pending") : p.steps.value(std::min<int>(p.polls, p.steps.size() - 1));
    ++p.polls;
    Json answer{{"status", status.toStdString()}, {"amountRub", p.amountRub}, {"autoRenew", autoRenew}};
    if (status == QStringLiteral("succeeded")) {
        if (!p.succeeded)
            p.settledUntil = settle(p);
        p.succeeded = true;
        if (paidUntil)
            answer["expireAt"] = jsonText(*paidUntil);
        else if (p.settledUntil && p.settledUntil->isValid())
            answer["expireAt"] = jsonText(p.settledUntil->toString(Qt::ISODate));
    }
    return json(200, answer);
}

std::optional<QDateTime> BillingEndpoints::settle(const Payment& payment)
{
    const QDateTime at = now();
    const auto expiryOf = [](const Json& json) {
        const std::optional<QString> text = json_read::text(json, "expireAt");
        return text ? QDateTime::fromString(*text, Qt::ISODate) : QDateTime();
    };
    const Json* plan = itemOf(plans, payment.code);
    if (!plan) {
        // A traffic top-up buys no time: the paid-until date stays the account's.
        // It raises the period's limit of an account that has one by the pack's GB.
        if (const Json* pack = itemOf(topupItems, payment.code); pack && account) {
            const std::optional<int64_t> limit = json_read::integer(*account, "trafficLimitGb");
            const std::optional<int64_t> gb = json_read::integer(*pack, "gb");
            if (limit && gb)
                (*account)["trafficLimitGb"] = *limit + *gb;
        }
        const QDateTime current = account ? expiryOf(*account) : QDateTime();
        return current.isValid() ? std::optional<QDateTime>(current) : std::nullopt;
    }
    const int months = int(json_read::integer(*plan, "months").value_or(1));
    // Paid time left on an active plan is kept: the new term starts where it
    // ends. A trial or an ended plan starts the new term now.
    QDateTime from = at;
    if (account && json_read::text(*account, "status") == QStringLiteral("active")) {
        const QDateTime current = expiryOf(*account);
        if (current.isValid() && current > at)
            from = current;
    }
    const QDateTime until = from.addMonths(std::max(months, 1)).toUTC();
    if (account) {
        Json& a = *account;
        a["status"] = "active";
        a["expireAt"] = jsonText(until.toString(Qt::ISODate));
        a["daysLeft"] = (at.secsTo(until) + 86'399) / 86'400;
        a["planCode"] = jsonText(payment.code);
        if (const auto title = json_read::text(*plan, "title"))
            a["planTitle"] = jsonText(*title);
        if (const auto limit = json_read::integer(*plan, "deviceLimit"))
            a["deviceLimit"] = *limit;
    }
    if (const auto title = json_read::text(*plan, "title"))
        planTitle = *title;
    return until;
}

}  // namespace backend_double
