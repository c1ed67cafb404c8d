#include "core/billing_api.h"

#include "core/api_fields.h"
#include "core/error_text.h"
#include "core/format_exception.h"
#include "core/iso_time.h"
#include "core/secure_storage.h"
#include "core/shared_task.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");
const QString kDelete = QStringLiteral("DELETE");

bool isSuccess(int status) { return status >= 200 && status <= 299; }

int toInt(int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())); }

QString stdText(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// A count the server sends: an integer of at least 0, or a finite real
// without a fraction; anything else is none.
std::optional<int> counted(const Json* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d) || d < 0 || d != std::trunc(d))
            return std::nullopt;
    } else if (value->is_number_integer() && !value->is_number_unsigned() && value->get<int64_t>() < 0) {
        return std::nullopt;
    }
    const auto n = json_read::integer(*value, 0, std::numeric_limits<int>::max());
    return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

std::optional<int> positiveCount(const Json* value)
{
    const auto n = counted(value);
    return n && *n > 0 ? n : std::nullopt;
}

std::optional<QString> trimmedText(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QString t = stdText(*value).trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// A number whose truncated value is at least 1; absent otherwise.
std::optional<int> atLeastOne(std::optional<int> n)
{
    return n && *n >= 1 ? n : std::nullopt;
}

HttpHeaders bearer(const QString& clientToken)
{
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + clientToken}};
}

HttpHeaders jsonBearer(const QString& clientToken)
{
    HttpHeaders headers = bearer(clientToken);
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return headers;
}

}  // namespace

// --- Strict readers ---------------------------------------------------------------

namespace billing_read {

void wrongType(const char* key, const char* expected)
{
    throw FormatException(QStringLiteral("\"%1\" missing or not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

const Json& requireObject(const Json& value, const char* what)
{
    if (!value.is_object())
        throw FormatException(QStringLiteral("%1 is not a JSON object").arg(QLatin1String(what)));
    return value;
}

const Json* present(const Json& object, const char* key)
{
    const Json* v = json_read::member(object, key);
    return v && !v->is_null() ? v : nullptr;
}

QString requiredText(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v || !v->is_string())
        wrongType(key, "a text");
    return stdText(*v);
}

std::optional<QString> text(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongType(key, "a text");
    return stdText(*v);
}

qint64 requiredInt64(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    const auto n = v ? json_read::integer(*v) : std::nullopt;
    if (!n)
        wrongType(key, "a number");
    return *n;
}

int requiredInt(const Json& object, const char* key)
{
    return toInt(requiredInt64(object, key));
}

std::optional<qint64> integer64(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v)
        return std::nullopt;
    const auto n = json_read::integer(*v);
    if (!n)
        wrongType(key, "a number");
    return *n;
}

std::optional<int> integer(const Json& object, const char* key)
{
    const auto n = integer64(object, key);
    return n ? std::optional<int>(toInt(*n)) : std::nullopt;
}

std::optional<bool> boolean(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        wrongType(key, "a boolean");
    return v->get<bool>();
}

std::optional<QDateTime> lenientDate(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    const auto t = api_fields::isoDateTime(stdText(*v));
    return t ? std::optional<QDateTime>(t->toUTC()) : std::nullopt;
}

}  // namespace billing_read

// --- Records -----------------------------------------------------------------------

BillingPlan BillingPlan::fromJson(const Json& value)
{
    using namespace billing_read;
    requireObject(value, "plan");
    BillingPlan p;
    p.code = requiredText(value, "code");
    p.title = text(value, "title").value_or(QString());
    p.subtitle = text(value, "subtitle").value_or(QString());
    p.months = requiredInt(value, "months");
    p.priceRub = requiredInt64(value, "priceRub");
    p.autoRenewAvailable = boolean(value, "autoRenewAvailable").value_or(false);
    p.deviceLimit = atLeastOne(integer(value, "deviceLimit"));
    p.trafficGb = atLeastOne(integer(value, "trafficGb"));
    return p;
}

QString planChangeKindName(PlanChangeKind kind)
{
    switch (kind) {
    case PlanChangeKind::upgrade:
        return QStringLiteral("upgrade");
    case PlanChangeKind::downgrade:
        return QStringLiteral("downgrade");
    case PlanChangeKind::same:
        return QStringLiteral("same");
    case PlanChangeKind::none:
        break;
    }
    return QStringLiteral("none");
}

std::optional<PlanChangeKind> planChangeKindByWire(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString word = stdText(value);
    for (PlanChangeKind k : {PlanChangeKind::upgrade, PlanChangeKind::downgrade, PlanChangeKind::same,
                             PlanChangeKind::none}) {
        if (planChangeKindName(k) == word)
            return k;
    }
    return std::nullopt;
}

std::optional<PlanChange> PlanChange::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* kindValue = json_read::member(value, "kind");
    const auto kind = kindValue ? planChangeKindByWire(*kindValue) : std::nullopt;
    if (!kind)
        return std::nullopt;
    PlanChange c;
    c.kind = *kind;
    c.fromPlan = trimmedText(json_read::member(value, "fromPlan"));
    c.toPlan = trimmedText(json_read::member(value, "toPlan"));
    c.currentExpireAt = billing_read::lenientDate(value, "currentExpireAt");
    c.remainingDays = counted(json_read::member(value, "remainingDays"));
    c.convertedDays = counted(json_read::member(value, "convertedDays"));
    c.fromDeviceLimit = positiveCount(json_read::member(value, "fromDeviceLimit"));
    c.toDeviceLimit = positiveCount(json_read::member(value, "toDeviceLimit"));
    return c;
}

PayResponse PayResponse::fromJson(const Json& value)
{
    using namespace billing_read;
    requireObject(value, "pay answer");
    (void)requiredText(value, "status");
    PayResponse r;
    const Json* id = present(value, "paymentId");
    if (id && id->is_string())
        r.paymentId = stdText(*id);
    else if (id && id->is_number_unsigned())
        r.paymentId = QString::number(id->get<uint64_t>());
    else if (id && id->is_number_integer())
        r.paymentId = QString::number(id->get<int64_t>());
    else
        wrongType("paymentId", "a text or a whole number");
    r.confirmationUrl = text(value, "confirmationUrl");
    r.confirmationOpenUrl = text(value, "confirmationOpenUrl");
    const Json* reused = json_read::member(value, "reused");
    r.reused = reused && reused->is_boolean() && reused->get<bool>();
    r.renewalAmountRub = integer64(value, "renewalAmountRub");
    if (const Json* change = json_read::member(value, "planChange"))
        r.planChange = PlanChange::fromJson(*change);
    return r;
}

std::optional<QString> PayResponse::pid8() const
{
    static const QRegularExpression kHex8(QStringLiteral("^[0-9a-f]{8}$"));
    if (paymentId.size() < 8)
        return std::nullopt;
    const QString head = paymentId.left(8).toLower();
    return kHex8.match(head).hasMatch() ? std::optional<QString>(head) : std::nullopt;
}

PaymentStatusResponse PaymentStatusResponse::fromJson(const Json& value)
{
    using namespace billing_read;
    requireObject(value, "payment status");
    PaymentStatusResponse r;
    r.status = requiredText(value, "status");
    if (const Json* expire = present(value, "expireAt")) {
        const auto t = expire->is_string() ? api_fields::isoDateTime(stdText(*expire)) : std::nullopt;
        if (!t)
            wrongType("expireAt", "an ISO-8601 date-time");
        r.expireAt = t->toUTC();
    }
    r.amountRub = integer64(value, "amountRub");
    r.confirmationOpenedAt = lenientDate(value, "confirmationOpenedAt");
    r.confirmationOpenCount = integer(value, "confirmationOpenCount");
    (void)boolean(value, "autoRenew");
    (void)lenientDate(value, "confirmationReturnedAt");
    return r;
}

BillingCard BillingCard::fromJson(const Json& value)
{
    using namespace billing_read;
    requireObject(value, "card");
    BillingCard c;
    c.id = requiredInt64(value, "id");
    c.kind = text(value, "kind").value_or(QStringLiteral("card"));
    c.isDefault = boolean(value, "isDefault").value_or(false);
    c.brand = text(value, "brand");
    c.last4 = text(value, "last4");
    c.expMonth = integer(value, "expMonth");
    c.expYear = integer(value, "expYear");
    return c;
}

QString BillingCard::label() const
{
    QStringList parts;
    if (brand && !brand->isEmpty())
        parts << *brand;
    if (last4 && !last4->isEmpty())
        parts << QStringLiteral("•••• ") + *last4;
    return parts.join(u' ');
}

BillingInfo BillingInfo::fromJson(const Json& value)
{
    using namespace billing_read;
    requireObject(value, "billing answer");
    BillingInfo info;
    if (const Json* methods = json_read::array(value, "methods")) {
        for (const Json& m : *methods)
            info.methods.append(BillingCard::fromJson(m));
    }
    info.recurrentsAvailable = boolean(value, "recurrentsAvailable").value_or(false);
    info.autoRenew = boolean(value, "autoRenew");
    if (present(value, "nextChargeAt")) {
        (void)text(value, "nextChargeAt");   // a text or the answer is broken
        info.nextChargeAt = lenientDate(value, "nextChargeAt");
    }
    info.nextChargeRub = integer64(value, "nextChargeRub");
    (void)text(value, "planTitle");
    return info;
}

TopupItem TopupItem::fromJson(const Json& value)
{
    using namespace billing_read;
    requireObject(value, "top-up");
    TopupItem t;
    t.code = requiredText(value, "code");
    t.title = text(value, "title").value_or(QString());
    t.gb = requiredInt(value, "gb");
    t.priceRub = requiredInt64(value, "priceRub");
    return t;
}

std::optional<QList<BillingPlan>> parsePlansBody(const QString& body)
{
    try {
        const auto doc = json_read::parse(body.toUtf8());
        if (!doc || !doc->is_object())
            return std::nullopt;
        const Json* list = json_read::array(*doc, "plans");
        if (!list)
            return std::nullopt;
        QList<BillingPlan> plans;
        for (const Json& element : *list) {
            if (!element.is_object())
                continue;
            const Json* code = json_read::member(element, "code");
            const Json* price = json_read::member(element, "priceRub");
            const Json* months = json_read::member(element, "months");
            if (!code || !code->is_string() || code->get_ref<const std::string&>().empty())
                continue;
            if (!price || !price->is_number() || !(price->get<double>() > 0))
                continue;
            // A month count below one would make the per-month price divide by zero.
            if (!months || !months->is_number() || json_read::integer(*months).value_or(0) < 1)
                continue;
            plans.append(BillingPlan::fromJson(element));
        }
        if (plans.isEmpty() && !list->empty())
            return std::nullopt;
        return plans;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QList<TopupItem>> parseTopupsBody(const QString& body)
{
    try {
        const auto doc = json_read::parse(body.toUtf8());
        if (!doc || !doc->is_object())
            return std::nullopt;
        const Json* list = json_read::array(*doc, "topups");
        if (!list)
            return std::nullopt;
        QList<TopupItem> items;
        for (const Json& element : *list)
            items.append(TopupItem::fromJson(element));
        return items;
    } catch (...) {
        return std::nullopt;
    }
}

// --- Errors ---------------------------------------------------------------------

QString offerPayRejectionWire(OfferPayRejection rejection)
{
    switch (rejection) {
    case OfferPayRejection::revoked:
        return QStringLiteral("offer_revoked");
    case OfferPayRejection::unavailable:
        return QStringLiteral("offer_unavailable");
    case OfferPayRejection::expired:
        break;
    }
    return QStringLiteral("offer_expired");
}

std::optional<OfferPayRejection> offerPayRejectionByWire(const QString& code)
{
    for (OfferPayRejection r : {OfferPayRejection::revoked, OfferPayRejection::unavailable, OfferPayRejection::expired}) {
        if (offerPayRejectionWire(r) == code)
            return r;
    }
    if (code == QStringLiteral("offer_invalid"))
        return OfferPayRejection::unavailable;
    return std::nullopt;
}

OfferPayRejected::OfferPayRejected(QString detail, QString code, int status, Json context,
                                   OfferPayRejection rejection, std::optional<qint64> fullRub)
    : ApiError(QStringLiteral("OfferPayRejected"), std::move(detail), std::move(code), status, std::move(context)),
      rejection_(rejection), fullRub_(fullRub), text_(toString().toStdString())
{
}

QString OfferPayRejected::toString() const
{
    return QStringLiteral("OfferPayRejected(%1, fullRub=%2, http=%3)")
        .arg(offerPayRejectionWire(rejection_), fullRub_ ? QString::number(*fullRub_) : QStringLiteral("null"),
             QString::number(status()));
}

std::optional<QString> payFailReason(std::exception_ptr error)
{
    static const QRegularExpression kWord(QStringLiteral("^[a-z0-9_]{1,40}$"));
    const auto word = [](const QString& code) {
        return kWord.match(code).hasMatch() ? std::optional<QString>(code) : std::nullopt;
    };
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return word(e.code());
    } catch (const ApiUnreachable&) {
        return QStringLiteral("net_unreachable");
    } catch (const ApiTimeout&) {
        return QStringLiteral("timeout");
    } catch (const InvalidToken&) {
        return QStringLiteral("invalid_token");
    } catch (const UpstreamError&) {
        return QStringLiteral("upstream");
    } catch (const RateLimited& e) {
        return word(e.code()).value_or(QStringLiteral("rate_limited"));
    } catch (...) {
    }
    return QStringLiteral("net_other");
}

QString newIdempotencyKey()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<uchar, 16> b;
    for (size_t i = 0; i < 16; ++i)
        b[i] = static_cast<uchar>(words[i / 4] >> (8 * (i % 4)));
    b[6] = static_cast<uchar>((b[6] & 0x0f) | 0x40);   // version 4
    b[8] = static_cast<uchar>((b[8] & 0x3f) | 0x80);   // RFC 4122 variant
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(b.data()), 16).toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) +
                               '-' + hex.mid(20, 12));
}

PayAttemptKeys::PayAttemptKeys() = default;

PayAttemptKeys::PayAttemptKeys(std::shared_ptr<SecureStorage> storage, WallClock clock, LogSink log)
    : storage_(std::move(storage)), clock_(std::move(clock)), log_(std::move(log))
{
}

PayAttemptKeys::~PayAttemptKeys() = default;

QDateTime PayAttemptKeys::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

void PayAttemptKeys::dropExpired()
{
    const QDateTime at = now();
    const qint64 maxAge = std::chrono::duration_cast<std::chrono::seconds>(kMaxAge).count();
    // A time ahead of the clock is as unknown as a lost one: it expires too.
    open_.removeIf([&](const Open& o) { return o.openedAt > at || o.openedAt.secsTo(at) >= maxAge; });
}

QCoro::Task<> PayAttemptKeys::loadOnce()
{
    if (loaded_ || !storage_)
        co_return;
    std::optional<QString> stored;
    try {
        stored = co_await storage_->read(kStorageKey);
    } catch (...) {
        emitLog(log_, QStringLiteral("pay attempts: read failed: ") + errorText(std::current_exception()));
    }
    if (loaded_)
        co_return;   // another call loaded them meanwhile
    loaded_ = true;
    if (!stored)
        co_return;
    const std::optional<Json> doc = json_read::parse(stored->toUtf8());
    const Json* list = doc ? json_read::array(*doc, "attempts") : nullptr;
    if (!list)
        co_return;
    QList<Open> kept;
    for (const Json& item : *list) {
        // An attempt's name holds line breaks between its parts.
        const std::optional<QString> attempt = json_read::text(item, "attempt", json_read::TextRule::multiLine);
        const std::optional<QString> key = json_read::text(item, "key");
        const std::optional<QString> openedText = json_read::text(item, "openedAt");
        const std::optional<MicroTime> openedAt = openedText ? parseIsoDateTime(*openedText) : std::nullopt;
        // A body is the JSON text the request sent; an older version kept none.
        const std::optional<QString> body = json_read::text(item, "body", json_read::TextRule::multiLine);
        if (attempt && key && openedAt && !attempt->isEmpty() && !key->isEmpty())
            kept.append({*attempt, *key, dateTimeOf(*openedAt), body});
    }
    // Attempts opened in this run before the store answered stay the newest.
    for (const Open& o : open_)
        kept.removeIf([&o](const Open& k) { return k.attempt == o.attempt; });
    open_ = kept + open_;
    while (open_.size() > kLimit)
        open_.removeFirst();
}

QCoro::Task<> PayAttemptKeys::save()
{
    if (!storage_)
        co_return;
    try {
        if (open_.isEmpty()) {
            co_await storage_->remove(kStorageKey);
            co_return;
        }
        Json list = Json::array();
        for (const Open& o : open_) {
            Json item{{"attempt", o.attempt.toStdString()},
                      {"key", o.key.toStdString()},
                      {"openedAt", isoUtcText(o.openedAt).toStdString()}};
            if (o.body)
                item["body"] = o.body->toStdString();
            list.push_back(std::move(item));
        }
        Json doc = Json::object();
        doc["attempts"] = list;
        co_await storage_->write(kStorageKey, QString::fromStdString(doc.dump()));
    } catch (...) {
        emitLog(log_, QStringLiteral("pay attempts: save failed: ") + errorText(std::current_exception()));
    }
}

PayAttemptKeys::Open* PayAttemptKeys::findOpen(const QString& attempt, const QString& legacyName)
{
    for (Open& o : open_) {
        if (o.attempt == attempt)
            return &o;
    }
    if (legacyName.isEmpty())
        return nullptr;
    for (Open& o : open_) {
        if (o.attempt == legacyName) {
            o.attempt = attempt;
            return &o;
        }
    }
    return nullptr;
}

QCoro::Task<PayAttemptKeys::Attempt> PayAttemptKeys::keyFor(QString attempt, QString body, QString legacyName)
{
    co_await loadOnce();
    const qsizetype before = open_.size();
    dropExpired();
    if (Open* open = findOpen(attempt, legacyName)) {
        const bool changed = open_.size() != before || open->attempt != attempt || !open->body;
        // An attempt kept without its body is bound to the one it sends now.
        if (!open->body)
            open->body = body;
        const Attempt found{open->key, *open->body};
        if (changed)
            co_await save();
        co_return found;
    }
    const QString key = newIdempotencyKey();
    open_.append({attempt, key, now(), body});
    if (open_.size() > kLimit)
        open_.removeFirst();
    co_await save();
    co_return Attempt{key, body};
}

QCoro::Task<std::optional<PayAttemptKeys::Attempt>> PayAttemptKeys::openAttempt(QString attempt, QString legacyName)
{
    co_await loadOnce();
    dropExpired();
    const Open* open = findOpen(attempt, legacyName);
    if (!open)
        co_return std::nullopt;
    co_return Attempt{open->key, open->body.value_or(QString())};
}

std::shared_ptr<SharedTask<PayResponse>> PayAttemptKeys::flight(const QString& attempt)
{
    std::shared_ptr<SharedTask<PayResponse>>& slot = flights_[attempt];
    if (!slot)
        slot = std::make_shared<SharedTask<PayResponse>>();
    return slot;
}

void PayAttemptKeys::landed(const QString& attempt)
{
    const auto it = flights_.find(attempt);
    if (it != flights_.end() && !(*it)->isRunning())
        flights_.erase(it);
}

QCoro::Task<> PayAttemptKeys::settle(QString attempt)
{
    co_await loadOnce();
    const qsizetype before = open_.size();
    open_.removeIf([&attempt](const Open& o) { return o.attempt == attempt; });
    if (open_.size() != before)
        co_await save();
}

namespace {

QString sessionTag(const QString& clientToken)
{
    return QString::fromLatin1(QCryptographicHash::hash(clientToken.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// What one purchase is, without keeping the session token itself: the
// endpoint, the session and what is bought.
QString payAttemptName(const QString& path, const QString& clientToken, const Json& purchase)
{
    return path + QLatin1Char('\n') + sessionTag(clientToken) + QLatin1Char('\n') + QString::fromStdString(purchase.dump());
}

// The name an older version gave the same request: the whole body.
QString legacyPayAttemptName(const QString& path, const QString& clientToken, const Json& body)
{
    return payAttemptName(path, clientToken, body);
}

}  // namespace

bool payAttemptSettledBy(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError&) {
        return true;
    } catch (const RateLimited&) {
        return true;
    } catch (const InvalidToken&) {
        return true;
    } catch (const PayAttemptClosed&) {
        return true;
    } catch (...) {
        return false;
    }
}

// --- The client ---------------------------------------------------------------------

BillingApiClient::BillingApiClient(ApiHttpFunction httpFn, QString baseUrl, HeaderFunction headersFn,
                                   RetryDelay retryDelay, Limits limits, TimerFactory timers,
                                   std::shared_ptr<PayAttemptKeys> attempts)
    : state_(std::make_shared<const State>(State{std::move(httpFn), std::move(baseUrl), std::move(headersFn),
                                                 std::move(retryDelay), limits, std::move(timers),
                                                 attempts ? std::move(attempts) : std::make_shared<PayAttemptKeys>()}))
{
}

QUrl BillingApiClient::urlOf(const QString& path) const
{
    // Paths arrive already encoded; keep them byte for byte.
    return QUrl::fromEncoded((state_->baseUrl + path).toUtf8());
}

QCoro::Task<HttpResult> BillingApiClient::send(StatePtr state, QString method, QUrl url, HttpHeaders headers,
                                               std::optional<QString> body, Millis limit)
{
    HttpHeaders all = state->headersFn ? state->headersFn() : HttpHeaders();
    all.merge(headers);
    co_return co_await sendApiCall(state->httpFn, method, url, all, body, state->retryDelay, state->timers, limit);
}

Json billing_read::answerBody(const HttpResult& result)
{
    if (isSuccess(result.status) && result.body.isEmpty())
        return Json::object();
    auto parsed = json_read::parse(result.body.toUtf8());
    // Checked before the status: an HTML 401 from a gateway is not the
    // backend ending the session.
    if (!parsed)
        throw UpstreamError(QStringLiteral("invalid JSON (HTTP %1)").arg(result.status));
    if (!parsed->is_object())
        throw FormatException(QStringLiteral("answer is not a JSON object (HTTP %1)").arg(result.status));
    return std::move(*parsed);
}

Json BillingApiClient::decode(const HttpResult& result)
{
    Json body = billing_read::answerBody(result);
    if (isSuccess(result.status))
        return body;

    const Json* codeValue = json_read::member(body, "code");
    const QString code = codeValue && codeValue->is_string() ? stdText(*codeValue) : QString();
    const Json* detailValue = json_read::member(body, "detail");
    const QString detail = detailValue && detailValue->is_string() ? stdText(*detailValue) : result.body;
    const Json* contextValue = json_read::object(body, "context");
    const Json context = contextValue ? *contextValue : Json::object();
    std::optional<int> retryAfter;
    if (const Json* hint = billing_read::present(context, "retry_after_s")) {
        const auto n = json_read::integer(*hint);
        if (!n)
            throw FormatException(QStringLiteral("\"retry_after_s\" is not a number"));
        retryAfter = toInt(*n);
    }

    if (const auto rejection = offerPayRejectionByWire(code)) {
        std::optional<qint64> fullRub;
        const Json* full = json_read::member(context, "fullRub");
        if (const auto n = full ? json_read::integer(*full) : std::nullopt; n && *n > 0)
            fullRub = *n;
        throw OfferPayRejected(detail, code, result.status, context, *rejection, fullRub);
    }
    throwSessionOrRateRefusal(result.status, code, detail, body, retryAfter);
    if (result.status >= 500 && code != QStringLiteral("payments_disabled"))
        throw UpstreamError(detail);
    throw ApiError(detail, code, result.status, context);
}

QCoro::Task<PlansResponse> BillingApiClient::plans()
{
    const StatePtr state = state_;
    const HttpResult result =
        co_await send(state, kGet, urlOf(QStringLiteral("/app/v1/plans")), {}, std::nullopt, state->limits.timeout);
    if (!isSuccess(result.status))
        (void)decode(result);   // a failing status always throws here
    auto plans = parsePlansBody(result.body);
    if (!plans)
        throw UpstreamError(QStringLiteral("plans: unexpected payload shape"));
    co_return PlansResponse{std::move(*plans), result.body};
}

QCoro::Task<PayResponse> BillingApiClient::startPayment(StatePtr state, QString path, QString clientToken,
                                                       QString attempt, QString legacyName, Json body, bool openOnly)
{
    // A second press, a second screen: the purchase already on its way is
    // not asked for again, its answer is shared.
    const std::shared_ptr<SharedTask<PayResponse>> flight = state->attempts->flight(attempt);
    const SharedTask<PayResponse>::Starter send = [state, path, clientToken, attempt, legacyName, body, openOnly] {
        return sendPayment(state, path, clientToken, attempt, legacyName, body, openOnly);
    };
    std::exception_ptr failure;
    PayResponse reply;
    try {
        QCoro::Task<PayResponse> joined = flight->run(send);
        reply = co_await std::move(joined);
    } catch (...) {
        failure = std::current_exception();
    }
    state->attempts->landed(attempt);
    if (failure)
        std::rethrow_exception(failure);
    co_return reply;
}

QCoro::Task<PayResponse> BillingApiClient::sendPayment(StatePtr state, QString path, QString clientToken,
                                                      QString attempt, QString legacyName, Json body, bool openOnly)
{
    PayAttemptKeys::Attempt open;
    if (openOnly) {
        const std::optional<PayAttemptKeys::Attempt> found = co_await state->attempts->openAttempt(attempt, legacyName);
        if (!found)
            throw PayAttemptClosed(QStringLiteral("no open attempt for this purchase"));
        open = *found;
        if (open.body.isEmpty())
            open.body = jsonCompact(body);
    } else {
        open = co_await state->attempts->keyFor(attempt, jsonCompact(body), legacyName);
    }
    HttpHeaders headers = jsonBearer(clientToken);
    headers.set(QStringLiteral("Idempotency-Key"), open.key);
    const QUrl url = QUrl::fromEncoded((state->baseUrl + path).toUtf8());
    std::exception_ptr failure;
    try {
        // The body the attempt first sent: a token fetched since, or an
        // install id lost since, would make it another request.
        const HttpResult result = co_await send(state, kPost, url, headers, open.body, state->limits.payTimeout);
        PayResponse reply = PayResponse::fromJson(decode(result));
        co_await state->attempts->settle(attempt);
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    if (payAttemptSettledBy(failure))
        co_await state->attempts->settle(attempt);
    std::rethrow_exception(failure);
}

QCoro::Task<PayResponse> BillingApiClient::pay(QString clientToken, bool autoRenew, std::optional<QString> offerToken,
                                               QString planCode, std::optional<QString> installId,
                                               bool useSavedMethod, PayPurchase purchase)
{
    Json body = Json::object();
    body["planCode"] = jsonText(planCode);
    body["autoRenew"] = autoRenew;
    if (installId)
        body["installId"] = jsonText(*installId);
    if (offerToken)
        body["offerToken"] = jsonText(*offerToken);
    if (useSavedMethod)
        body["useSavedMethod"] = true;
    // A saved card is charged at once: the server must not charge another
    // amount than the one the customer confirmed.
    if (useSavedMethod && purchase.amountRub)
        body["amountRub"] = *purchase.amountRub;

    Json bought = Json::object();
    bought["planCode"] = jsonText(planCode);
    if (purchase.campaignId)
        bought["campaign"] = jsonText(*purchase.campaignId);
    else if (offerToken)
        bought["campaign"] = "offer";   // some offer, whichever token it carries today
    bought["savedCard"] = useSavedMethod;
    if (purchase.amountRub)
        bought["amountRub"] = *purchase.amountRub;
    const QString path = QStringLiteral("/app/v1/pay");
    const QString attempt = payAttemptName(path, clientToken, bought);
    const QString legacy = legacyPayAttemptName(path, clientToken, body);
    return startPayment(state_, path, std::move(clientToken), attempt, legacy, std::move(body), purchase.openOnly);
}

QCoro::Task<PayResponse> BillingApiClient::topup(QString clientToken, QString code)
{
    Json body = Json::object();
    body["code"] = jsonText(code);
    const QString path = QStringLiteral("/app/v1/topup");
    // A top-up's body is only what is bought.
    const QString attempt = payAttemptName(path, clientToken, body);
    return startPayment(state_, path, std::move(clientToken), attempt, QString(), std::move(body), false);
}

QCoro::Task<PaymentStatusResponse> BillingApiClient::paymentStatus(QString clientToken, QString paymentId)
{
    const StatePtr state = state_;
    const QUrl url = urlOf(QStringLiteral("/app/v1/pay/") + QString::fromLatin1(QUrl::toPercentEncoding(paymentId)));
    const HttpResult result = co_await send(state, kGet, url, bearer(clientToken), std::nullopt, state->limits.timeout);
    co_return PaymentStatusResponse::fromJson(decode(result));
}

QCoro::Task<> BillingApiClient::warmUp()
{
    const StatePtr state = state_;
    const QUrl url = urlOf(QStringLiteral("/health"));
    // Only a backend that cannot be reached, or does not answer in time,
    // stops the payment flow; any answer at all is good enough.
    try {
        (void)co_await send(state, kGet, url, {}, std::nullopt, state->limits.timeout);
    } catch (const ApiUnreachable&) {
        throw;
    } catch (const ApiTimeout&) {
        throw;
    } catch (...) {
    }
}

QCoro::Task<std::optional<PlanChange>> BillingApiClient::planChange(QString clientToken, QString target)
{
    const StatePtr state = state_;
    // The target is a server-given code: encoded, so "&" or "#" in it cannot
    // change the request.
    const QUrl url = urlOf(QStringLiteral("/app/v1/plan-change?plan=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(target)));
    const HttpResult result =
        co_await send(state, kGet, url, bearer(clientToken), std::nullopt, state->limits.planChangeTimeout);
    co_return PlanChange::fromJson(decode(result));
}

QCoro::Task<BillingInfo> BillingApiClient::billing(QString clientToken)
{
    const StatePtr state = state_;
    const HttpResult result = co_await send(state, kGet, urlOf(QStringLiteral("/app/v1/billing")),
                                            bearer(clientToken), std::nullopt, state->limits.timeout);
    const Json body = decode(result);
    if (body.empty())
        throw UpstreamError(QStringLiteral("billing: empty payload"));
    co_return BillingInfo::fromJson(body);
}

QCoro::Task<> BillingApiClient::setAutoRenew(QString clientToken, bool enabled)
{
    const StatePtr state = state_;
    Json body = Json::object();
    body["enabled"] = enabled;
    const HttpResult result = co_await send(state, kPost, urlOf(QStringLiteral("/app/v1/autorenew")),
                                            jsonBearer(clientToken), jsonCompact(body), state->limits.timeout);
    if (!isSuccess(result.status))
        (void)decode(result);
}

QCoro::Task<> BillingApiClient::deleteCard(QString clientToken, qint64 cardId)
{
    const StatePtr state = state_;
    const HttpResult result =
        co_await send(state, kDelete, urlOf(QStringLiteral("/app/v1/cards/") + QString::number(cardId)),
                      bearer(clientToken), std::nullopt, state->limits.timeout);
    if (!isSuccess(result.status))
        (void)decode(result);
}

QCoro::Task<QList<TopupItem>> BillingApiClient::topups()
{
    const StatePtr state = state_;
    const HttpResult result =
        co_await send(state, kGet, urlOf(QStringLiteral("/app/v1/topups")), {}, std::nullopt, state->limits.timeout);
    if (!isSuccess(result.status))
        (void)decode(result);
    auto items = parseTopupsBody(result.body);
    if (!items)
        throw UpstreamError(QStringLiteral("topups: unexpected payload shape"));
    co_return std::move(*items);
}
