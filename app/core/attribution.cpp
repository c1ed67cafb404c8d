#include "core/attribution.h"

#include "core/format_exception.h"
#include "core/time_limit.h"

#include <QUrl>

#include <cmath>

namespace {

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

QString textOf(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// A text member, or nothing when absent or of another type.
std::optional<QString> textMember(const Json& object, const char* key)
{
    const Json* v = json_read::member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return textOf(*v);
}

// A member that must be absent, null or a text; `bad` is set otherwise.
std::optional<QString> optionalTextMember(const Json& object, const char* key, bool& bad)
{
    const Json* v = json_read::member(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return textOf(*v);
}

bool isAppBuildWord(const QString& build)
{
    return build == u"modern" || build == u"legacy" || build == u"macos" || build == u"macos-legacy";
}

void checkAppMetadata(const QString& appBuild, const QString& arch, const QString& appVersion,
                      const QString& osVersion)
{
    if (!isAppBuildWord(appBuild))
        throw FormatException(QStringLiteral("invalid attribution app_build"));
    if (arch.isEmpty() || appVersion.isEmpty() || osVersion.isEmpty())
        throw FormatException(QStringLiteral("incomplete attribution app metadata"));
}

Json nullableText(const std::optional<QString>& s)
{
    return s ? jsonText(*s) : Json(nullptr);
}

QString head8(const QString& id)
{
    return id.left(8);
}

struct FunnelWire {
    AttributionFunnelKind kind;
    const char* wire;
};

constexpr FunnelWire kFunnelWires[] = {
    {AttributionFunnelKind::installCompleted, "install_completed"},
    {AttributionFunnelKind::appActive, "app_active"},
    {AttributionFunnelKind::connectionSuccess, "connection_success"},
    {AttributionFunnelKind::plansViewed, "plans_viewed"},
    {AttributionFunnelKind::checkoutStarted, "checkout_started"},
    {AttributionFunnelKind::offerShown, "offer_shown"},
    {AttributionFunnelKind::offerAccepted, "offer_accepted"},
    {AttributionFunnelKind::offerDismissed, "offer_dismissed"},
};

// A whole number of seconds in a text, or nothing.
std::optional<qint64> wholeSeconds(const QString& text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

}  // namespace

// ---- checks ------------------------------------------------------------------

bool isAttributionUuidV4(const QString& text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!isHexDigit(c)) {
            return false;
        }
    }
    if (text[14] != u'4')
        return false;
    const QChar variant = text[19].toLower();
    return variant == u'8' || variant == u'9' || variant == u'a' || variant == u'b';
}

bool isAttributionInstallToken(const QString& text)
{
    if (text.size() < 8 || text.size() > 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
                        u == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool isAttributionCampaignId(const QString& text)
{
    if (text.isEmpty() || text.size() > 128)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x1f || u == 0x7f)
            return false;
    }
    return true;
}

QString newAttributionUuidV4(QRandomGenerator& random)
{
    quint8 bytes[16];
    for (quint8& b : bytes)
        b = static_cast<quint8>(random.bounded(256));
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static const char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += u'-';
        out += QLatin1Char(kHex[bytes[i] >> 4]);
        out += QLatin1Char(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

QString attributionUtcDay(MicroTime t)
{
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
    return QStringLiteral("%1-%2-%3")
        .arg(int(ymd.year()))
        .arg(unsigned(ymd.month()), 2, 10, QLatin1Char('0'))
        .arg(unsigned(ymd.day()), 2, 10, QLatin1Char('0'));
}

// ---- identity ----------------------------------------------------------------------

AttributionIdentity::AttributionIdentity(const QString& installId, std::optional<QString> installToken)
{
    if (!isAttributionUuidV4(installId))
        throw FormatException(QStringLiteral("invalid attribution install_id"));
    if (installToken && !isAttributionInstallToken(*installToken))
        throw FormatException(QStringLiteral("invalid attribution install_token"));
    installId_ = installId.toLower();
    installToken_ = std::move(installToken);
}

AttributionIdentity AttributionIdentity::fromJson(const Json& json)
{
    bool bad = !json.is_object();
    const std::optional<QString> id = bad ? std::nullopt : textMember(json, "install_id");
    const std::optional<QString> token = bad ? std::nullopt : optionalTextMember(json, "install_token", bad);
    if (bad || !id)
        throw FormatException(QStringLiteral("invalid attribution identity envelope"));
    return AttributionIdentity(*id, token);
}

Json AttributionIdentity::toJson() const
{
    Json out = Json::object();
    out["install_id"] = jsonText(installId_);
    out["install_token"] = nullableText(installToken_);
    return out;
}

QString AttributionIdentity::toString() const
{
    return QStringLiteral("AttributionIdentity(installId=") + head8(installId_) + QStringLiteral("…)");
}

namespace {

// The architecture of the X-Tw-OS value: its second word when it has exactly
// two and that one is not empty, else "x64".
QString osHeaderArch(const QString& osHeader)
{
    const QStringList words = osHeader.split(u' ');
    return (words.size() == 2 && !words[1].isEmpty()) ? words[1] : QStringLiteral("x64");
}

}  // namespace

AttributionFirstOpenContext AttributionFirstOpenContext::fromOsHeader(const QString& osHeader,
                                                                      const QString& appBuild,
                                                                      const QString& appVersion)
{
    const QString arch = osHeaderArch(osHeader);
    const QString os = osHeader.isEmpty() ? QStringLiteral("macOS") : QStringLiteral("macOS ") + osHeader;
    return {appBuild, arch, appVersion, os};
}

// ---- first open -----------------------------------------------------------------------

AttributionFirstOpenEvent::AttributionFirstOpenEvent(const QString& eventId, MicroTime occurredAtClient,
                                                     AttributionIdentity identity, QString appBuild, QString arch,
                                                     QString appVersion, QString osVersion)
    : occurredAtClient_(occurredAtClient), identity_(std::move(identity))
{
    if (!isAttributionUuidV4(eventId))
        throw FormatException(QStringLiteral("invalid attribution event_id"));
    checkAppMetadata(appBuild, arch, appVersion, osVersion);
    eventId_ = eventId.toLower();
    appBuild_ = std::move(appBuild);
    arch_ = std::move(arch);
    appVersion_ = std::move(appVersion);
    osVersion_ = std::move(osVersion);
}

AttributionFirstOpenEvent AttributionFirstOpenEvent::fromJson(const Json& json)
{
    if (!json.is_object() || textMember(json, "event_name") != QStringLiteral("first_open"))
        throw FormatException(QStringLiteral("unsupported attribution event_name"));
    const auto time = textMember(json, "occurred_at_client");
    const auto build = textMember(json, "app_build");
    const auto arch = textMember(json, "arch");
    const auto version = textMember(json, "app_version");
    const auto os = textMember(json, "os_version");
    const auto id = textMember(json, "event_id");
    if (!time || !build || !arch || !version || !os || !id)
        throw FormatException(QStringLiteral("invalid first_open envelope"));
    const std::optional<MicroTime> at = parseIsoDateTime(*time);
    if (!at)
        throw FormatException(QStringLiteral("invalid first_open client time"));
    return AttributionFirstOpenEvent(*id, *at, AttributionIdentity::fromJson(json), *build, *arch, *version, *os);
}

Json AttributionFirstOpenEvent::toJson() const
{
    Json out = Json::object();
    out["event_id"] = jsonText(eventId_);
    out["event_name"] = "first_open";
    out["occurred_at_client"] = jsonText(isoUtcText(occurredAtClient_));
    out["install_token"] = nullableText(identity_.installToken());
    out["install_id"] = jsonText(identity_.installId());
    out["app_build"] = jsonText(appBuild_);
    out["arch"] = jsonText(arch_);
    out["app_version"] = jsonText(appVersion_);
    out["os_version"] = jsonText(osVersion_);
    return out;
}

QString AttributionFirstOpenEvent::toString() const
{
    return QStringLiteral("AttributionFirstOpenEvent(eventId=") + head8(eventId_) + QStringLiteral("…, installId=") +
           head8(identity_.installId()) + QStringLiteral("…)");
}

QString attributionBindOutcomeName(AttributionBindOutcome outcome)
{
    switch (outcome) {
    case AttributionBindOutcome::bound: return QStringLiteral("bound");
    case AttributionBindOutcome::noIdentity: return QStringLiteral("noIdentity");
    case AttributionBindOutcome::pendingRetry: return QStringLiteral("pendingRetry");
    case AttributionBindOutcome::permanentFailure: return QStringLiteral("permanentFailure");
    case AttributionBindOutcome::storageUnavailable: return QStringLiteral("storageUnavailable");
    }
    return {};
}

QString attributionOutboxOutcomeName(AttributionOutboxOutcome outcome)
{
    switch (outcome) {
    case AttributionOutboxOutcome::staged: return QStringLiteral("staged");
    case AttributionOutboxOutcome::deduplicated: return QStringLiteral("deduplicated");
    case AttributionOutboxOutcome::delivered: return QStringLiteral("delivered");
    case AttributionOutboxOutcome::pendingRetry: return QStringLiteral("pendingRetry");
    case AttributionOutboxOutcome::permanentFailure: return QStringLiteral("permanentFailure");
    case AttributionOutboxOutcome::disabled: return QStringLiteral("disabled");
    case AttributionOutboxOutcome::storageUnavailable: return QStringLiteral("storageUnavailable");
    case AttributionOutboxOutcome::storageMismatch: return QStringLiteral("storageMismatch");
    }
    return {};
}

// ---- funnel -----------------------------------------------------------------------------

QString attributionFunnelWire(AttributionFunnelKind kind)
{
    for (const FunnelWire& w : kFunnelWires)
        if (w.kind == kind)
            return QString::fromLatin1(w.wire);
    return {};
}

std::optional<AttributionFunnelKind> attributionFunnelKindFromWire(const QString& wire)
{
    for (const FunnelWire& w : kFunnelWires)
        if (wire == QLatin1String(w.wire))
            return w.kind;
    return std::nullopt;
}

bool attributionFunnelOncePerUtcDay(AttributionFunnelKind kind)
{
    switch (kind) {
    case AttributionFunnelKind::appActive:
    case AttributionFunnelKind::connectionSuccess:
    case AttributionFunnelKind::plansViewed:
    case AttributionFunnelKind::offerShown:
    case AttributionFunnelKind::offerDismissed: return true;
    default: return false;
    }
}

bool attributionFunnelNeedsCampaign(AttributionFunnelKind kind)
{
    return kind == AttributionFunnelKind::offerShown || kind == AttributionFunnelKind::offerAccepted ||
           kind == AttributionFunnelKind::offerDismissed;
}

QString attributionFunnelDedupKey(AttributionFunnelKind kind, const std::optional<QString>& campaignId)
{
    const QString wire = attributionFunnelWire(kind);
    if (attributionFunnelNeedsCampaign(kind))
        return wire + u':' + campaignId.value_or(QString());
    return wire;
}

AttributionFunnelEvent::AttributionFunnelEvent(AttributionFunnelKind kind, const QString& eventId,
                                               MicroTime occurredAtClient, const QString& installId,
                                               QString appBuild, QString arch, QString appVersion, QString osVersion,
                                               std::optional<QString> campaignId)
    : kind_(kind), occurredAtClient_(occurredAtClient)
{
    if (!isAttributionUuidV4(eventId))
        throw FormatException(QStringLiteral("invalid attribution event_id"));
    if (!isAttributionUuidV4(installId))
        throw FormatException(QStringLiteral("invalid attribution install_id"));
    checkAppMetadata(appBuild, arch, appVersion, osVersion);
    if (attributionFunnelNeedsCampaign(kind)) {
        if (!campaignId || !isAttributionCampaignId(*campaignId))
            throw FormatException(QStringLiteral("invalid attribution campaign_id"));
    } else if (campaignId) {
        throw FormatException(QStringLiteral("unexpected attribution campaign_id"));
    }
    eventId_ = eventId.toLower();
    installId_ = installId.toLower();
    appBuild_ = std::move(appBuild);
    arch_ = std::move(arch);
    appVersion_ = std::move(appVersion);
    osVersion_ = std::move(osVersion);
    campaignId_ = std::move(campaignId);
}

AttributionFunnelEvent AttributionFunnelEvent::fromJson(const Json& json)
{
    const std::optional<QString> name = json.is_object() ? textMember(json, "event_name") : std::nullopt;
    const std::optional<AttributionFunnelKind> kind = name ? attributionFunnelKindFromWire(*name) : std::nullopt;
    if (!kind)
        throw FormatException(QStringLiteral("unsupported attribution event_name"));
    const auto id = textMember(json, "event_id");
    const auto time = textMember(json, "occurred_at_client");
    const auto install = textMember(json, "install_id");
    const auto build = textMember(json, "app_build");
    const auto arch = textMember(json, "arch");
    const auto version = textMember(json, "app_version");
    const auto os = textMember(json, "os_version");
    bool bad = false;
    const Json* spelled = json_read::member(json, "campaignId");
    const char* campaignKey = (spelled && !spelled->is_null()) ? "campaignId" : "campaign_id";
    const std::optional<QString> campaign = optionalTextMember(json, campaignKey, bad);
    if (bad || !id || !time || !install || !build || !arch || !version || !os)
        throw FormatException(QStringLiteral("invalid funnel event envelope"));
    const std::optional<MicroTime> at = parseIsoDateTime(*time);
    if (!at)
        throw FormatException(QStringLiteral("invalid funnel event client time"));
    return AttributionFunnelEvent(*kind, *id, *at, *install, *build, *arch, *version, *os, campaign);
}

Json AttributionFunnelEvent::toJson() const
{
    Json out = Json::object();
    out["event_id"] = jsonText(eventId_);
    out["event_name"] = jsonText(attributionFunnelWire(kind_));
    out["occurred_at_client"] = jsonText(isoUtcText(occurredAtClient_));
    out["install_id"] = jsonText(installId_);
    out["app_build"] = jsonText(appBuild_);
    out["arch"] = jsonText(arch_);
    out["app_version"] = jsonText(appVersion_);
    out["os_version"] = jsonText(osVersion_);
    if (campaignId_)
        out["campaignId"] = jsonText(*campaignId_);
    return out;
}

QString AttributionFunnelEvent::toString() const
{
    return QStringLiteral("AttributionFunnelEvent(name=") + attributionFunnelWire(kind_) + QStringLiteral(", eventId=") +
           head8(eventId_) + QStringLiteral("…, installId=") + head8(installId_) + QStringLiteral("…)");
}

AttributionFunnelState AttributionFunnelState::fromJson(const Json& json)
{
    AttributionFunnelState out;
    if (!json.is_object())
        return out;
    const Json* done = json_read::member(json, "install_completed");
    const Json* viewed = json_read::member(json, "plans_viewed_ever");
    out.installCompleted = done && done->is_boolean() && done->get<bool>();
    out.plansViewedEver = viewed && viewed->is_boolean() && viewed->get<bool>();
    if (const Json* days = json_read::object(json, "staged_days")) {
        for (auto it = days->begin(); it != days->end(); ++it)
            if (it.value().is_string())
                out.stagedDays.insert(QString::fromStdString(it.key()), textOf(it.value()));
    }
    return out;
}

Json AttributionFunnelState::toJson() const
{
    Json days = Json::object();
    for (auto it = stagedDays.begin(); it != stagedDays.end(); ++it)
        days[it.key().toStdString()] = jsonText(it.value());
    Json out = Json::object();
    out["install_completed"] = installCompleted;
    out["plans_viewed_ever"] = plansViewedEver;
    out["staged_days"] = std::move(days);
    return out;
}

AttributionFunnelState AttributionFunnelState::copyWith(std::optional<bool> installCompleted,
                                                        std::optional<bool> plansViewedEver,
                                                        std::optional<QMap<QString, QString>> stagedDays) const
{
    AttributionFunnelState out = *this;
    if (installCompleted)
        out.installCompleted = *installCompleted;
    if (plansViewedEver)
        out.plansViewedEver = *plansViewedEver;
    if (stagedDays)
        out.stagedDays = std::move(*stagedDays);
    return out;
}

// ---- delivery -------------------------------------------------------------------------------

QString attributionDeliveryKindName(AttributionDeliveryKind kind)
{
    switch (kind) {
    case AttributionDeliveryKind::accepted: return QStringLiteral("accepted");
    case AttributionDeliveryKind::retry: return QStringLiteral("retry");
    case AttributionDeliveryKind::permanentFailure: return QStringLiteral("permanentFailure");
    }
    return {};
}

QString AttributionDelivery::toString() const
{
    return QStringLiteral("AttributionDelivery(kind=") + attributionDeliveryKindName(kind) + QStringLiteral(", reason=") +
           reason + QStringLiteral(", status=") +
           (statusCode ? QString::number(*statusCode) : QStringLiteral("null")) + u')';
}

std::optional<Millis> attributionServerWait(const HttpResult& answer)
{
    std::optional<qint64> header;
    for (auto it = answer.headers.begin(); it != answer.headers.end(); ++it) {
        if (it.key().toLower() == u"retry-after") {
            header = wholeSeconds(it.value());
            break;
        }
    }
    std::optional<qint64> body;
    const std::optional<Json> json = json_read::parse(answer.body.toUtf8());
    if (json && json->is_object()) {
        if (const Json* context = json_read::object(*json, "context")) {
            if (const Json* v = json_read::member(*context, "retry_after_s")) {
                if (v->is_number()) {
                    const double d = v->get<double>();
                    if (std::isfinite(d))
                        body = static_cast<qint64>(std::clamp(std::trunc(d), -1e15, 1e15));
                } else if (v->is_string()) {
                    body = wholeSeconds(textOf(*v));
                }
            }
        }
    }
    std::optional<qint64> seconds = header;
    if (body && (!seconds || *body > *seconds))
        seconds = body;
    if (!seconds || *seconds <= 0)
        return std::nullopt;
    return Millis(std::min<qint64>(*seconds, 86'400) * 1000);
}

AttributionDelivery classifyAttributionAnswer(AttributionEndpoint endpoint, const std::optional<HttpResult>& answer)
{
    using K = AttributionDeliveryKind;
    if (!answer)
        return {K::retry, QStringLiteral("network"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const int status = answer->status;
    AttributionDelivery out{K::retry, {}, status, std::nullopt, std::nullopt, std::nullopt};
    const bool bind = endpoint == AttributionEndpoint::bind;
    if (bind && status == 204) {
        out.kind = K::accepted;
        out.reason = QStringLiteral("bound");
    } else if (!bind && (status == 200 || status == 201)) {
        const std::optional<Json> body = json_read::parse(answer->body.toUtf8());
        const Json* accepted = (body && body->is_object()) ? json_read::member(*body, "accepted") : nullptr;
        if (accepted && accepted->is_boolean() && accepted->get<bool>()) {
            out.kind = K::accepted;
            out.reason = textMember(*body, "reason") == QStringLiteral("token_conflict")
                             ? QStringLiteral("token_conflict")
                             : QStringLiteral("accepted");
            out.attributed = json_read::boolean(*body, "attributed");
            out.duplicate = json_read::boolean(*body, "duplicate");
        } else {
            out.reason = QStringLiteral("malformed_success");
        }
    } else if (status == 400 || status == 409 || status == 422) {
        out.kind = K::permanentFailure;
        out.reason = QStringLiteral("client_error");
    } else if (bind && (status == 401 || status == 403)) {
        out.kind = K::permanentFailure;
        out.reason = QStringLiteral("auth_rejected");
    } else if (status == 429) {
        out.reason = QStringLiteral("rate_limited");
        out.retryAfter = attributionServerWait(*answer);
    } else if (status >= 500 && status <= 599) {
        out.reason = QStringLiteral("server_error");
    } else {
        out.reason = QStringLiteral("route_unavailable");
    }
    return out;
}

// ---- client ------------------------------------------------------------------------------------

AttributionApiClient::AttributionApiClient(ApiHttpFunction http, QString baseUrl, TimerFactory timers, Millis timeout)
    : shared_(std::make_shared<Shared>())
{
    if (baseUrl.endsWith(u'/'))
        baseUrl.chop(1);
    shared_->http = std::move(http);
    shared_->baseUrl = std::move(baseUrl);
    shared_->timers = std::move(timers);
    shared_->timeout = timeout;
}

QCoro::Task<AttributionDelivery> AttributionApiClient::post(std::shared_ptr<Shared> shared,
                                                            AttributionEndpoint endpoint, HttpHeaders headers,
                                                            Json body)
{
    const QString path = endpoint == AttributionEndpoint::bind ? QStringLiteral("/app/v1/attribution/bind")
                                                               : QStringLiteral("/app/v1/attribution/events");
    std::optional<HttpResult> answer;
    try {
        answer = co_await withTimeLimit(
            shared->http(QStringLiteral("POST"), QUrl(shared->baseUrl + path), headers, jsonCompact(body)),
            shared->timeout, shared->timers);
    } catch (...) {
        // Every failure of the transport, and the time limit, is "no answer".
        answer.reset();
    }
    co_return classifyAttributionAnswer(endpoint, answer);
}

QCoro::Task<AttributionDelivery> AttributionApiClient::bind(QString bearer, QString installId)
{
    if (!isAttributionUuidV4(installId))
        throw FormatException(QStringLiteral("invalid attribution bind install_id"));
    if (bearer.isEmpty())
        throw FormatException(QStringLiteral("empty attribution bind bearer"));
    HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                        {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + bearer}};
    Json body = Json::object();
    body["install_id"] = jsonText(installId.toLower());
    return post(shared_, AttributionEndpoint::bind, std::move(headers), std::move(body));
}

QCoro::Task<AttributionDelivery> AttributionApiClient::sendEvent(std::shared_ptr<Shared> shared, QString eventId,
                                                                 Json body)
{
    HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                        {QStringLiteral("Idempotency-Key"), eventId}};
    if (shared->hwid && !shared->hwid->isEmpty())
        headers.set(QStringLiteral("X-Hwid"), *shared->hwid);
    return post(std::move(shared), AttributionEndpoint::events, std::move(headers), std::move(body));
}

QCoro::Task<AttributionDelivery> AttributionApiClient::sendFirstOpen(AttributionFirstOpenEvent event)
{
    return sendEvent(shared_, event.eventId(), event.toJson());
}

QCoro::Task<AttributionDelivery> AttributionApiClient::sendFunnelEvent(AttributionFunnelEvent event)
{
    return sendEvent(shared_, event.eventId(), event.toJson());
}
