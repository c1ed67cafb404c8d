#include "core/offer_api.h"

#include "core/attribution.h"
#include "core/iso_time.h"
#include "core/time_limit.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace std::chrono_literals;

const OfferPolicy kDefaultOfferPolicy{};

namespace {

// 1 to `limit` UTF-16 code units; tab, line feed and carriage return are
// the only control characters let through.
bool sane(const QString& s, qsizetype limit)
{
    if (s.isEmpty() || s.size() > limit)
        return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r')
            continue;
        if (u <= 0x1f || u == 0x7f)
            return false;
    }
    return true;
}

std::optional<QString> textOf(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<double> finiteNumber(const Json* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    const double d = value->get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<qint64> finiteInt(const Json* value)
{
    if (value && (value->is_number_integer()))
        return value->is_number_unsigned()
                   ? static_cast<qint64>(std::min<uint64_t>(value->get<uint64_t>(),
                                                            std::numeric_limits<qint64>::max()))
                   : value->get<qint64>();
    const auto d = finiteNumber(value);
    if (!d)
        return std::nullopt;
    const double t = std::trunc(*d);
    if (t >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (t <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(t);
}

std::optional<qint64> positiveInt(const Json* value)
{
    const auto v = finiteInt(value);
    return v && *v >= 1 ? v : std::nullopt;
}

std::optional<int> usesCount(const Json* value)
{
    const auto d = finiteNumber(value);
    if (!d)
        return std::nullopt;
    if (*d <= 0)
        return 0;
    if (*d > 1'000'000)
        return 1'000'000;
    return static_cast<int>(std::trunc(*d));
}

const QString kTrafficPrefix = QStringLiteral("traffic_");

// The period code behind the last underscore, when there is one after the first character.
std::optional<int> suffixMonths(const QString& planCode, qsizetype* cut = nullptr)
{
    const qsizetype at = planCode.lastIndexOf(u'_');
    if (at <= 0)
        return std::nullopt;
    if (cut)
        *cut = at;
    return offerPeriodMonths(planCode.mid(at + 1));
}

std::optional<OfferPeriod> periodRow(const Json* full, const Json* offer, const Json* planCode,
                                     const Json* periodCode, const Json* planTitle)
{
    const auto code = textOf(periodCode);
    const auto months = code ? offerPeriodMonths(*code) : std::nullopt;
    if (!months)
        return std::nullopt;
    const auto fullRub = positiveInt(full);
    const auto offerRub = positiveInt(offer);
    if (!fullRub || !offerRub)
        return std::nullopt;
    OfferPeriod period{*code, *months, *fullRub, *offerRub, std::nullopt, std::nullopt};
    if (auto plan = textOf(planCode); plan && sane(*plan, 64)) {
        if (plan->startsWith(kTrafficPrefix))
            return std::nullopt;
        if (const auto n = suffixMonths(*plan); n && *n != *months)
            return std::nullopt;
        period.planCode = *plan;
    }
    if (auto title = textOf(planTitle)) {
        const QString trimmed = title->trimmed();
        if (sane(trimmed, 100))
            period.planTitle = trimmed;
    }
    return period;
}

}  // namespace

// --- Reading a reply ----------------------------------------------------------

struct OfferReader {
    static std::optional<PromoOffer> read(const QString& body, bool personal)
    {
        try {
            const auto decoded = json_read::parse(body.toUtf8());
            if (!decoded || !decoded->is_object())
                return std::nullopt;
            const Json* offer = json_read::object(*decoded, "offer");
            if (!offer)
                return std::nullopt;
            PromoOffer out;
            const auto campaign = textOf(json_read::member(*offer, "campaignId"));
            if (!campaign || !isAttributionCampaignId(*campaign))
                return std::nullopt;
            out.campaignId_ = *campaign;
            const auto title = textOf(json_read::member(*offer, "title"));
            if (!title || !sane(title->trimmed(), 300))
                return std::nullopt;
            out.title_ = title->trimmed();
            const auto token = textOf(json_read::member(*offer, personal ? "offerToken" : "claimToken"));
            if (!token || !sane(*token, 512))
                return std::nullopt;
            (personal ? out.offerToken_ : out.claimToken_) = *token;
            const Json* target = json_read::object(*offer, "target");
            if (!target)
                return std::nullopt;
            const auto planCode = textOf(json_read::member(*target, "planCode"));
            if (!planCode || !sane(*planCode, 64) || planCode->startsWith(kTrafficPrefix))
                return std::nullopt;
            out.planCode_ = *planCode;

            if (const Json* rows = json_read::array(*offer, "targets")) {
                for (const Json& row : *rows) {
                    if (!row.is_object())
                        continue;
                    auto period = periodRow(json_read::member(row, "regularPriceRub"),
                                            json_read::member(row, "priceRub"), json_read::member(row, "code"),
                                            json_read::member(row, "periodCode"), json_read::member(row, "planTitle"));
                    if (period && period->planCode)
                        out.periods_.append(*period);
                }
            }
            if (out.periods_.isEmpty()) {
                if (const Json* rows = json_read::array(*target, "periods")) {
                    for (const Json& row : *rows) {
                        if (!row.is_object())
                            continue;
                        auto period = periodRow(json_read::member(row, "fullRub"), json_read::member(row, "offerRub"),
                                                json_read::member(row, "planCode"),
                                                json_read::member(row, "periodCode"),
                                                json_read::member(row, "planTitle"));
                        if (period)
                            out.periods_.append(*period);
                    }
                }
            }
            if (out.periods_.isEmpty())
                return std::nullopt;

            if (const auto t = textOf(json_read::member(*target, "planTitle")); t && sane(t->trimmed(), 100))
                out.planTitle_ = t->trimmed();
            if (const auto t = textOf(json_read::member(*offer, "text")); t && sane(t->trimmed(), 2000))
                out.text_ = t->trimmed();
            if (const auto p = finiteInt(json_read::member(*offer, "discountPercent")); p && *p >= 1 && *p <= 99)
                out.discountPercent_ = static_cast<int>(*p);
            if (const auto t = textOf(json_read::member(*offer, "validUntil"))) {
                if (const auto at = parseIsoDateTime(*t))
                    out.validUntil_ = dateTimeOf(*at).toUTC();
            }
            out.usesLeft_ = usesCount(json_read::member(*offer, "usesLeft"));
            return out;
        } catch (...) {
            return std::nullopt;
        }
    }
};

std::optional<PromoOffer> parseOfferBody(const QString& body)
{
    return OfferReader::read(body, true);
}

std::optional<PromoOffer> parsePublicOfferBody(const QString& body)
{
    return OfferReader::read(body, false);
}

// --- Plan families --------------------------------------------------------------

std::optional<int> offerPeriodMonths(const QString& periodCode)
{
    static const QRegularExpression pattern(QStringLiteral("^([1-9][0-9]{0,2})m$"));
    const auto match = pattern.match(periodCode);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

QString offerPlanFamily(const QString& planCode)
{
    qsizetype cut = -1;
    if (suffixMonths(planCode, &cut))
        return planCode.left(cut);
    return planCode;
}

QString offerPayPlanCode(const QString& planCode, const QString& periodCode)
{
    if (planCode.endsWith(QStringLiteral("_") + periodCode))
        return planCode;
    return offerPlanFamily(planCode) + u'_' + periodCode;
}

// --- PromoOffer -----------------------------------------------------------------

bool PromoOffer::expiredAt(const QDateTime& now) const
{
    return validUntil_ && now.toUTC() > *validUntil_;
}

bool PromoOffer::discountActiveAt(const QDateTime& now) const
{
    return (!usesLeft_ || *usesLeft_ > 0) && !expiredAt(now);
}

QString PromoOffer::familyOf(const OfferPeriod& period) const
{
    return offerPlanFamily(period.planCode.value_or(planCode_));
}

QString PromoOffer::payCodeOf(const OfferPeriod& period) const
{
    return period.planCode ? *period.planCode : offerPayPlanCode(planCode_, period.periodCode);
}

std::optional<OfferPeriod> PromoOffer::periodForPayCode(const QString& payCode) const
{
    for (const OfferPeriod& p : periods_) {
        if (payCodeOf(p) == payCode)
            return p;
    }
    return std::nullopt;
}

std::optional<OfferPeriod> PromoOffer::periodIn(const QString& family, const QString& periodCode) const
{
    for (const OfferPeriod& p : periods_) {
        if (p.periodCode == periodCode && familyOf(p) == family)
            return p;
    }
    return std::nullopt;
}

std::optional<OfferPeriod> OfferPlanGroup::periodByCode(const QString& periodCode) const
{
    for (const OfferPeriod& p : periods) {
        if (p.periodCode == periodCode)
            return p;
    }
    return std::nullopt;
}

QList<OfferPlanGroup> PromoOffer::planGroups() const
{
    QList<OfferPlanGroup> groups;
    for (const OfferPeriod& p : periods_) {
        const QString family = familyOf(p);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const OfferPlanGroup& g) { return g.family == family; });
        if (it == groups.end()) {
            groups.append(OfferPlanGroup{family, {}, {}});
            it = groups.end() - 1;
        }
        it->periods.append(p);
    }
    const QString targetFamily = offerPlanFamily(planCode_);
    for (OfferPlanGroup& g : groups) {
        for (const OfferPeriod& p : g.periods) {
            if (p.planTitle && !p.planTitle->isEmpty()) {
                g.title = *p.planTitle;
                break;
            }
        }
        if (g.title.isEmpty() && g.family == targetFamily)
            g.title = planTitle_;
    }
    return groups;
}

QList<OfferPlanGroup> PromoOffer::displayPlans() const
{
    const QList<OfferPlanGroup> groups = planGroups();
    if (groups.size() > 1 &&
        std::all_of(groups.begin(), groups.end(), [](const OfferPlanGroup& g) { return !g.title.isEmpty(); }))
        return groups;
    if (groups.isEmpty())
        return groups;
    const QString targetFamily = offerPlanFamily(planCode_);
    for (const OfferPlanGroup& g : groups) {
        if (g.family == targetFamily)
            return {g};
    }
    return {groups.first()};
}

QString PromoOffer::toString() const
{
    return QStringLiteral("PromoOffer(campaignId=%1, plan=%2, periods=%3)")
        .arg(campaignId_, planCode_)
        .arg(periods_.size());
}

// --- Policy -----------------------------------------------------------------------

QString wireWord(OfferScreenMode mode)
{
    switch (mode) {
    case OfferScreenMode::everyLaunch: return QStringLiteral("every_launch");
    case OfferScreenMode::cooldown: return QStringLiteral("cooldown");
    case OfferScreenMode::once: return QStringLiteral("once");
    }
    return {};
}

QString wireWord(OfferToastMode mode)
{
    switch (mode) {
    case OfferToastMode::oncePerCampaign: return QStringLiteral("once_per_campaign");
    case OfferToastMode::cooldown: return QStringLiteral("cooldown");
    case OfferToastMode::off: return QStringLiteral("off");
    }
    return {};
}

template <>
std::optional<OfferScreenMode> byWire<OfferScreenMode>(const QString& word)
{
    for (auto m : {OfferScreenMode::everyLaunch, OfferScreenMode::cooldown, OfferScreenMode::once}) {
        if (wireWord(m) == word)
            return m;
    }
    return std::nullopt;
}

template <>
std::optional<OfferToastMode> byWire<OfferToastMode>(const QString& word)
{
    for (auto m : {OfferToastMode::oncePerCampaign, OfferToastMode::cooldown, OfferToastMode::off}) {
        if (wireWord(m) == word)
            return m;
    }
    return std::nullopt;
}

namespace {

struct DurationRule {
    std::chrono::seconds fallback;
    std::chrono::seconds minimum;
    std::chrono::seconds maximum;
    bool clamp = true;
    bool zeroAllowed = false;
};

std::optional<std::chrono::seconds> readSeconds(const Json& object, std::string_view key)
{
    const auto d = finiteNumber(json_read::member(object, key));
    if (!d || *d < 0 || *d > 3'150'000'000.0)
        return std::nullopt;
    return std::chrono::seconds(static_cast<qint64>(std::trunc(*d)));
}

std::chrono::seconds settle(std::optional<std::chrono::seconds> value, const DurationRule& rule)
{
    if (!value)
        return rule.fallback;
    if (*value == 0s)
        return rule.zeroAllowed || !rule.clamp ? 0s : rule.minimum;
    if (!rule.clamp)
        return *value;
    return std::clamp(*value, rule.minimum, rule.maximum);
}

bool flag(const Json& object, std::string_view key, bool fallback)
{
    const Json* v = json_read::member(object, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

OfferScreenPolicy screenFrom(const Json& o)
{
    OfferScreenPolicy p;
    const auto word = textOf(json_read::member(o, "mode"));
    p.mode = (word ? byWire<OfferScreenMode>(*word) : std::nullopt).value_or(OfferScreenMode::cooldown);
    p.cooldown = settle(readSeconds(o, "cooldownS"),
                        {86'400s, 3'600s, 2'592'000s, p.mode != OfferScreenMode::everyLaunch, true});
    const auto shows = finiteNumber(json_read::member(o, "maxShows"));
    p.maxShows = !shows || *shows <= 0 ? 0 : *shows > 50 ? 50 : static_cast<int>(std::trunc(*shows));
    p.requireExpiredSubscription = flag(o, "requireExpiredSubscription", true);
    p.requirePlansViewed = flag(o, "requirePlansViewed", true);
    p.stopAfterPaid = flag(o, "stopAfterPaid", true);
    return p;
}

OfferRefreshPolicy refreshFrom(const Json& o)
{
    OfferRefreshPolicy p;
    p.every = settle(readSeconds(o, "everyS"), {0s, 900s, 604'800s, true, true});
    p.cacheMaxAge = settle(readSeconds(o, "cacheMaxAgeS"), {2'592'000s, 3'600s, 2'592'000s});
    return p;
}

OfferToastPolicy toastFrom(const Json& o)
{
    OfferToastPolicy p;
    const auto word = textOf(json_read::member(o, "mode"));
    p.mode = (word ? byWire<OfferToastMode>(*word) : std::nullopt).value_or(OfferToastMode::oncePerCampaign);
    p.cooldown = settle(readSeconds(o, "cooldownS"), {86'400s, 3'600s, 2'592'000s});
    return p;
}

}  // namespace

OfferPolicy offerPolicyFromJson(const Json& value)
{
    try {
        if (!value.is_object())
            return kDefaultOfferPolicy;
        OfferPolicy policy;
        const Json* version = json_read::member(value, "policyVersion");
        if (const auto d = finiteNumber(version); d && *d > 1)
            return kDefaultOfferPolicy;
        policy.policyVersion = 1;
        if (const Json* o = json_read::object(value, "screen"))
            policy.screen = screenFrom(*o);
        if (const Json* o = json_read::object(value, "refresh"))
            policy.refresh = refreshFrom(*o);
        if (const Json* o = json_read::object(value, "prices"))
            policy.prices.applyToShowcase = flag(*o, "applyToShowcase", false);
        if (const Json* o = json_read::object(value, "toast"))
            policy.toast = toastFrom(*o);
        return policy;
    } catch (...) {
        return kDefaultOfferPolicy;
    }
}

OfferPolicy parseOfferPolicy(const QString& body)
{
    const auto decoded = json_read::parse(body.toUtf8());
    if (!decoded || !decoded->is_object())
        return kDefaultOfferPolicy;
    const Json* policy = json_read::member(*decoded, "policy");
    return policy ? offerPolicyFromJson(*policy) : kDefaultOfferPolicy;
}

Json OfferPolicy::toJson() const
{
    Json screenJson = Json::object();
    screenJson["mode"] = jsonText(wireWord(screen.mode));
    screenJson["cooldownS"] = screen.cooldown.count();
    screenJson["maxShows"] = screen.maxShows;
    screenJson["requireExpiredSubscription"] = screen.requireExpiredSubscription;
    screenJson["requirePlansViewed"] = screen.requirePlansViewed;
    screenJson["stopAfterPaid"] = screen.stopAfterPaid;
    Json refreshJson = Json::object();
    refreshJson["everyS"] = refresh.every.count();
    refreshJson["cacheMaxAgeS"] = refresh.cacheMaxAge.count();
    Json toastJson = Json::object();
    toastJson["mode"] = jsonText(wireWord(toast.mode));
    toastJson["cooldownS"] = toast.cooldown.count();
    Json out = Json::object();
    out["policyVersion"] = policyVersion;
    out["screen"] = screenJson;
    out["refresh"] = refreshJson;
    out["prices"] = Json{{"applyToShowcase", prices.applyToShowcase}};
    out["toast"] = toastJson;
    return out;
}

namespace {
QString yesNo(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
}  // namespace

QString OfferPolicy::toString() const
{
    return QStringLiteral("OfferPolicy(v%1, screen=%2/%3s/max=%4, refresh=%5s, showcase=%6, toast=%7)")
        .arg(policyVersion)
        .arg(wireWord(screen.mode))
        .arg(screen.cooldown.count())
        .arg(screen.maxShows)
        .arg(refresh.every.count())
        .arg(yesNo(prices.applyToShowcase), wireWord(toast.mode));
}

QString OfferCheckout::toString() const
{
    return QStringLiteral("OfferCheckout(campaignId=%1, plan=%2, saved=%3)").arg(campaignId, plan, yesNo(saved));
}

QString offerClaimOutcomeName(OfferClaimOutcome outcome)
{
    switch (outcome) {
    case OfferClaimOutcome::ok: return QStringLiteral("ok");
    case OfferClaimOutcome::claimInvalid: return QStringLiteral("claimInvalid");
    case OfferClaimOutcome::claimExpired: return QStringLiteral("claimExpired");
    case OfferClaimOutcome::claimNotEligible: return QStringLiteral("claimNotEligible");
    case OfferClaimOutcome::networkError: return QStringLiteral("networkError");
    }
    return {};
}

// --- The client ---------------------------------------------------------------------

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

std::optional<QString> etagOf(const HttpResult& result)
{
    const QString tag = result.header(QStringLiteral("etag")).value_or(QString()).trimmed();
    return tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
}

}  // namespace

OfferApiClient::OfferApiClient(ApiHttpFunction http, QString baseUrl, TimerFactory timers, Millis limit)
    : state_(std::make_shared<const State>(State{std::move(http), std::move(baseUrl), std::move(timers), limit}))
{
}

QCoro::Task<HttpResult> OfferApiClient::send(std::shared_ptr<const State> state, QString method, QString path,
                                             HttpHeaders headers, std::optional<QString> body, QString timeoutDetail)
{
    QCoro::Task<HttpResult> call = state->http(method, QUrl(state->baseUrl + path), headers, body);
    try {
        co_return co_await withTimeLimit(std::move(call), state->limit, state->timers);
    } catch (const TimeLimitExceeded&) {
        throw ApiTimeout(timeoutDetail);
    }
}

QCoro::Task<OfferResponse> OfferApiClient::fetch(QString sessionToken)
{
    const HttpHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + sessionToken}};
    const HttpResult result = co_await send(state_, QStringLiteral("GET"), QStringLiteral("/app/v1/offer"), headers,
                                            std::nullopt, QStringLiteral("GET /offer timed out"));
    if (result.status == 401)
        throw InvalidToken::withBody(QStringLiteral("offer: invalid token"), result.body);
    if (!isSuccess(result.status))
        throw UpstreamError(QStringLiteral("offer: HTTP %1").arg(result.status));
    co_return OfferResponse{parseOfferBody(result.body), result.body, parseOfferPolicy(result.body), etagOf(result),
                            false};
}

QCoro::Task<OfferResponse> OfferApiClient::fetchPublic(std::optional<QString> previousEtag, QString deviceId,
                                                       std::optional<QString> installId)
{
    HttpHeaders headers{{QStringLiteral("X-Hwid"), deviceId}};
    if (installId && !installId->isEmpty())
        headers.set(QStringLiteral("X-Install-Id"), *installId);
    if (previousEtag && !previousEtag->isEmpty())
        headers.set(QStringLiteral("If-None-Match"), *previousEtag);
    const HttpResult result = co_await send(state_, QStringLiteral("GET"), QStringLiteral("/app/v1/offer/public"),
                                            headers, std::nullopt, QStringLiteral("GET /offer/public timed out"));
    if (result.status == 304) {
        std::optional<QString> etag = etagOf(result);
        if (!etag && previousEtag && !previousEtag->isEmpty())
            etag = previousEtag;
        co_return OfferResponse{std::nullopt, QString(), kDefaultOfferPolicy, etag, true};
    }
    if (!isSuccess(result.status))
        throw UpstreamError(QStringLiteral("offer/public: HTTP %1").arg(result.status));
    co_return OfferResponse{parsePublicOfferBody(result.body), result.body, parseOfferPolicy(result.body),
                            etagOf(result), false};
}

QCoro::Task<OfferClaimOutcome> OfferApiClient::claimOffer(QString claimToken, QString sessionToken)
{
    const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                              {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + sessionToken}};
    Json request = Json::object();
    request["claimToken"] = jsonText(claimToken);
    HttpResult result;
    try {
        result = co_await send(state_, QStringLiteral("POST"), QStringLiteral("/app/v1/offer/claim"), headers,
                               jsonCompact(request), QStringLiteral("POST /offer/claim timed out"));
    } catch (...) {
        co_return OfferClaimOutcome::networkError;
    }
    if (isSuccess(result.status))
        co_return OfferClaimOutcome::ok;
    const auto decoded = json_read::parse(result.body.toUtf8());
    const auto code = decoded && decoded->is_object() ? textOf(json_read::member(*decoded, "code")) : std::nullopt;
    if (code == QStringLiteral("claim_invalid"))
        co_return OfferClaimOutcome::claimInvalid;
    if (code == QStringLiteral("claim_expired"))
        co_return OfferClaimOutcome::claimExpired;
    if (code == QStringLiteral("claim_not_eligible"))
        co_return OfferClaimOutcome::claimNotEligible;
    co_return OfferClaimOutcome::networkError;
}
