#include "core/telemetry.h"

#include "core/backend_endpoints.h"
#include "core/server_time.h"
#include "core/telemetry_merged_save.h"
#include "core/text_cut.h"
#include "core/time_limit.h"
#include "core/wire_redactor.h"
#include "tarnwick/build_settings.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

using namespace std::chrono;

namespace {

constexpr std::array<const char*, kTelemetryEventTypeCount> kTypeNames = {
    "appStart", "appStop", "appUpdateInstalled", "connectAttempt", "connectSuccess", "connectFail", "disconnect",
    "coreCrash", "coreStartFail", "driverInstallFailed", "subFetchFail", "subEmpty", "trialRequestFail", "authFail",
    "invalidToken", "updateCheckFail", "updateDownloadFail", "killSwitchTriggered", "uncaughtException", "appLog",
    "envSnapshot", "browserExt", "tgProxy", "tgProxyAdd", "subNotice", "broadcastNotice", "chatAction",
    "bypassState", "connectVerified", "nodeProbeFail", "probeUnavailable", "allNodesFailed", "reconnectLoop",
    "selfHeal", "unsupportedTransport", "updatePromptShown", "updatePromptLater", "updatePromptAccepted",
    "subStateMismatch", "uiScreen", "uiClick", "payStep", "payFail", "payResult", "endpointSwitch", "endpointBack",
    "uninstallStarted", "uninstallOfferShown", "uninstallOfferSkipped", "uninstallOfferTaken",
    "uninstallOfferDeclined", "uninstallCompleted"};

const QStringList& typeWires()
{
    static const QStringList wires = [] {
        QStringList out;
        for (const char* name : kTypeNames) {
            QString wire;
            for (const char* c = name; *c; ++c) {
                if (*c >= 'A' && *c <= 'Z') {
                    wire += QLatin1Char('_');
                    wire += QLatin1Char(char(*c - 'A' + 'a'));
                } else {
                    wire += QLatin1Char(*c);
                }
            }
            out.append(wire);
        }
        return out;
    }();
    return wires;
}

QString textOf(const Json& value)
{
    const auto& raw = value.get_ref<const std::string&>();
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

// The text form of a value: a text as it is, anything else as its JSON.
QString textForm(const Json& value)
{
    return value.is_string() ? textOf(value) : jsonCompact(value);
}

QString redacted(const TelemetryRedaction& redact, const QString& text)
{
    return redact ? redact(text) : text;
}

const Json& memberOr(const Json& object, const char* key)
{
    static const Json null;
    const Json* v = json_read::member(object, key);
    return v ? *v : null;
}

TelemetryLossClass classOf(const Json& eventMap)
{
    return telemetryLossClass(memberOr(eventMap, "type"));
}

bool isAppLog(const Json& eventMap)
{
    const Json& type = memberOr(eventMap, "type");
    return type.is_string() && type.get_ref<const std::string&>() == "app_log";
}

qint64 utf8Length(const Json& value)
{
    return jsonCompactBytes(value).size();
}

bool usableHeaderValue(const QString& value)
{
    return value.size() <= 1024 && !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
}

// The cleaning walk of the sanitizer; its budgets are shared by the whole event.
struct Cleaner {
    static constexpr int kMaxDepth = 4;
    static constexpr int kMaxChildren = 64;
    static constexpr qsizetype kMaxText = 16'384;
    static constexpr qsizetype kMaxKey = 128;

    const TelemetryRedaction& redact;
    int nodes = 1'024;
    qint64 chars = 32'768;

    std::optional<Json> clean(const Json& value, int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        if (--nodes < 0)
            return std::nullopt;
        switch (value.type()) {
        case Json::value_t::string: {
            const QString text = textOf(value);
            if (text.size() > kMaxText || text.size() > chars)
                return std::nullopt;
            chars -= text.size();
            return jsonText(redacted(redact, text));
        }
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return value;
        case Json::value_t::number_float:
            if (!std::isfinite(value.get<double>()))
                return std::nullopt;
            return value;
        case Json::value_t::object: {
            if (value.size() > kMaxChildren)
                return std::nullopt;
            Json out = Json::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                const QString key = QString::fromStdString(it.key());
                if (key.size() > kMaxKey || key.size() > chars)
                    return std::nullopt;
                chars -= key.size();
                std::optional<Json> cleaned = clean(it.value(), depth + 1);
                if (!cleaned)
                    return std::nullopt;
                out[it.key()] = std::move(*cleaned);
            }
            return out;
        }
        case Json::value_t::array: {
            if (value.size() > kMaxChildren)
                return std::nullopt;
            Json out = Json::array();
            for (const Json& item : value) {
                std::optional<Json> cleaned = clean(item, depth + 1);
                if (!cleaned)
                    return std::nullopt;
                out.push_back(std::move(*cleaned));
            }
            return out;
        }
        default:
            return std::nullopt;
        }
    }
};

QCoro::Task<> doneTask()
{
    co_return;
}

QCoro::Task<bool> falseTask()
{
    co_return false;
}

// The outbox's answers with a failure counted as a no: the queue treats both alike.
QCoro::Task<bool> savedQuietly(std::shared_ptr<TelemetryOutbox> store, QList<StoredTelemetryEvent> events)
{
    try {
        co_return co_await store->save(std::move(events));
    } catch (...) {
        co_return false;
    }
}

// `store` is kept alive while its save runs.
QCoro::Task<bool> savedTakenQuietly(std::shared_ptr<TelemetryOutbox> store, TelemetryOutboxMergedSave::Take take)
{
    try {
        auto* merged = dynamic_cast<TelemetryOutboxMergedSave*>(store.get());
        if (!merged)
            co_return false;
        co_return co_await merged->saveTaken(std::move(take));
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> invalidatedQuietly(std::shared_ptr<TelemetryOutbox> store, std::optional<QString> owner)
{
    try {
        co_return co_await store->invalidate(std::move(owner));
    } catch (...) {
        co_return false;
    }
}

}  // namespace

// --- Levels and types ----------------------------------------------------

QString telemetryLevelWire(TelemetryLevel level)
{
    switch (level) {
    case TelemetryLevel::info:
        return QStringLiteral("info");
    case TelemetryLevel::warning:
        return QStringLiteral("warning");
    case TelemetryLevel::error:
        return QStringLiteral("error");
    }
    return QString();
}

QString telemetryTypeWire(TelemetryEventType type)
{
    return typeWires().value(int(type));
}

std::optional<TelemetryEventType> telemetryTypeOfWire(const QString& wire)
{
    const qsizetype i = typeWires().indexOf(wire);
    if (i < 0)
        return std::nullopt;
    return TelemetryEventType(i);
}

bool isCriticalTelemetryType(TelemetryEventType type)
{
    return telemetryLossClass(jsonText(telemetryTypeWire(type))) == TelemetryLossClass::critical;
}

// --- Records -------------------------------------------------------------

Json TelemetryEvent::toJson(const TelemetryRedaction& redact) const
{
    Json out = Json::object();
    out["ts"] = jsonText(isoUtcText(ts));
    out["level"] = jsonText(telemetryLevelWire(level));
    out["type"] = jsonText(telemetryTypeWire(type));
    out["message"] = jsonText(cutUtf16(redacted(redact, message), kTelemetryMessageMax));
    if (data)
        out["data"] = *data;
    return out;
}

TelemetryContext::TelemetryContext(QString owner, QString app, QString os, Headers headers)
    : owner_(std::move(owner)), app_(std::move(app)), os_(std::move(os))
{
    static const QStringList kKept = {QStringLiteral("x-hwid"), QStringLiteral("x-device-os"),
                                      QStringLiteral("x-ver-os"), QStringLiteral("x-device-model")};
    for (auto& [name, value] : headers) {
        if (!kKept.contains(name.toLower()) || !usableHeaderValue(value))
            continue;
        // A map: a repeated name keeps its first place and takes the later value.
        auto same = std::find_if(headers_.begin(), headers_.end(), [&](const auto& h) { return h.first == name; });
        if (same != headers_.end())
            same->second = value;
        else
            headers_.append({name, value});
    }
    jsonText_ = jsonCompact(toJson());
}

Json TelemetryContext::toJson() const
{
    Json headers = Json::object();
    for (const auto& [name, value] : headers_)
        headers[name.toStdString()] = ::jsonText(value);
    Json out = Json::object();
    out["owner"] = ::jsonText(owner_);
    out["app"] = ::jsonText(app_);
    out["os"] = ::jsonText(os_);
    out["headers"] = std::move(headers);
    return out;
}

std::optional<TelemetryContext> TelemetryContext::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json& owner = memberOr(value, "owner");
    const Json& app = memberOr(value, "app");
    if (!owner.is_string() || !app.is_string())
        return std::nullopt;
    const QString ownerText = textOf(owner);
    const QString appText = textOf(app);
    if (ownerText.size() > 256 || appText.size() > 256)
        return std::nullopt;
    QString os;
    if (const Json& osValue = memberOr(value, "os"); osValue.is_string()) {
        os = textOf(osValue);
        if (os.size() > 512)
            return std::nullopt;
    }
    Headers headers;
    if (const Json& h = memberOr(value, "headers"); h.is_object()) {
        for (auto it = h.begin(); it != h.end(); ++it)
            if (it.value().is_string())
                headers.append({QString::fromStdString(it.key()), textOf(it.value())});
    }
    return TelemetryContext(ownerText, appText, os, headers);
}

StoredTelemetryEvent::StoredTelemetryEvent(QString id, MicroTime created, TelemetryContextRef context, Json event,
                                           std::optional<QString> source, bool isDropSummary)
{
    const bool critical = classOf(event) == TelemetryLossClass::critical;
    d_ = std::make_shared<const Data>(Data{std::move(id), created, std::move(context), std::move(event),
                                           std::move(source), isDropSummary, critical});
}

const QByteArray& StoredTelemetryEvent::encoded() const
{
    if (!d_->encoded)
        d_->encoded = jsonCompactBytes(toJson());
    return *d_->encoded;
}

qint64 StoredTelemetryEvent::wireBytes() const
{
    if (!d_->wireBytes)
        d_->wireBytes = utf8Length(d_->event);
    return *d_->wireBytes;
}

Json StoredTelemetryEvent::toJson() const
{
    Json out = Json::object();
    out["id"] = jsonText(d_->id);
    out["created"] = jsonText(isoUtcText(d_->created));
    out["context"] = d_->context ? d_->context->toJson() : Json::object();
    out["event"] = d_->event;
    if (d_->source)
        out["source"] = jsonText(*d_->source);
    if (d_->isDropSummary)
        out["drop_summary"] = true;
    return out;
}

std::optional<StoredTelemetryEvent> StoredTelemetryEvent::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json& id = memberOr(value, "id");
    if (!id.is_string())
        return std::nullopt;
    const QString idText = textOf(id);
    if (idText.size() > 512)
        return std::nullopt;
    const Json& event = memberOr(value, "event");
    if (!event.is_object())
        return std::nullopt;
    std::optional<TelemetryContext> context = TelemetryContext::fromJson(memberOr(value, "context"));
    if (!context)
        return std::nullopt;
    const Json& createdValue = memberOr(value, "created");
    if (createdValue.is_null())
        return std::nullopt;
    const std::optional<MicroTime> created = parseIsoDateTime(textForm(createdValue));
    if (!created)
        return std::nullopt;
    std::optional<QString> source;
    if (const Json& s = memberOr(value, "source"); s.is_string())
        source = textOf(s);
    const Json& drop = memberOr(value, "drop_summary");
    const bool isDropSummary = drop.is_boolean() && drop.get<bool>();
    return StoredTelemetryEvent(idText, *created, std::make_shared<const TelemetryContext>(std::move(*context)), event,
                                source, isDropSummary);
}

StoredTelemetryEvent StoredTelemetryEvent::withEvent(Json event) const
{
    return StoredTelemetryEvent(d_->id, d_->created, d_->context, std::move(event), d_->source, d_->isDropSummary);
}

TelemetrySendException::TelemetrySendException(int status, std::optional<Millis> retryAfter)
    : std::runtime_error("TelemetrySendException: status " + std::to_string(status)), status_(status),
      retryAfter_(retryAfter)
{
}

QString telemetryBody(const QList<Json>& events, MicroTime now)
{
    Json body = Json::object();
    body["sentAt"] = jsonText(isoUtcText(now));
    body["events"] = Json::array();
    for (const Json& e : events)
        body["events"].push_back(e);
    return jsonCompact(body);
}

// --- Redaction -----------------------------------------------------------

TelemetryRedactor::TelemetryRedactor(QStringList apiHosts, QStringList homeFolders)
    : state_(std::make_shared<State>())
{
    if (!apiHosts.isEmpty())
        state_->endpoints.emplace(std::move(apiHosts));
    for (QString home : homeFolders) {
        while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
            home.chop(1);
        // The root is no one's private folder.
        if (home.size() > 1 && home.startsWith(QLatin1Char('/')) && !state_->homeFolders.contains(home))
            state_->homeFolders.append(home);
    }
    // A folder inside another is replaced first.
    std::stable_sort(state_->homeFolders.begin(), state_->homeFolders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& home : state_->homeFolders)
        state_->homePatterns.append(QRegularExpression(QStringLiteral("(?<![\\w./-])") + QRegularExpression::escape(home) +
                                                       QStringLiteral("(?=$|[/\\s\"',;:)\\]}])")));
}

TelemetryRedactor TelemetryRedactor::forApp(const std::optional<QString>& appHome)
{
    QStringList homes;
    if (appHome)
        homes.append(*appHome);
    const QString envHome = qEnvironmentVariable("HOME");
    if (!envHome.isEmpty())
        homes.append(envHome);
    return TelemetryRedactor({}, homes);
}

void TelemetryRedactor::setLiveSecrets(QStringList secrets)
{
    state_->secrets = std::move(secrets);
}

TelemetryRedaction TelemetryRedactor::function() const
{
    std::shared_ptr<const State> state = state_;
    return [state](const QString& text) { return apply(*state, text); };
}

QString TelemetryRedactor::apply(const State& state, const QString& text)
{
    if (text.isEmpty())
        return text;
    QString out = maskSecretValues(text, state.secrets);
    out = state.endpoints ? redactWireLine(out, *state.endpoints) : redactWireLine(out);
    out = maskProfilePaths(out);
    for (qsizetype i = 0; i < state.homeFolders.size(); ++i) {
        // Most texts name no home folder: the plain search spares the pattern.
        if (out.contains(state.homeFolders.at(i)))
            out.replace(state.homePatterns.at(i), QStringLiteral("~"));
    }
    return out;
}

// --- The batch request ---------------------------------------------------

TelemetryRequest telemetryBatchRequest(const TelemetryBatch& batch, const std::optional<QString>& deviceId,
                                       const std::optional<QString>& sessionToken, MicroTime now)
{
    TelemetryRequest request;
    const TelemetryContext& context = *batch.context;
    for (const auto& [name, value] : context.headers())
        request.headers.set(name, value);
    if (!request.headers.contains(QStringLiteral("x-hwid")) && deviceId && !deviceId->trimmed().isEmpty() &&
        usableHeaderValue(*deviceId))
        request.headers.set(QStringLiteral("x-hwid"), *deviceId);
    request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.headers.set(QStringLiteral("X-Tw-App"), context.app());
    if (!context.os().isEmpty())
        request.headers.set(QStringLiteral("X-Tw-OS"), context.os());
    if (context.owner() != QLatin1String("anonymous") && sessionToken && !sessionToken->isEmpty())
        request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *sessionToken);
    request.body = telemetryBody(batch.events, now);
    return request;
}

std::optional<Millis> telemetryRetryAfter(const std::optional<QString>& header, const QDateTime& now)
{
    if (!header)
        return std::nullopt;
    static const QRegularExpression wholeNumber(QStringLiteral("\\A[+-]?[0-9]{1,18}\\z"));
    const QString text = header->trimmed();
    if (wholeNumber.match(text).hasMatch()) {
        // Far beyond any pause the queue keeps; only to keep the arithmetic sound.
        const qint64 seconds = std::clamp<qint64>(text.toLongLong(), -1'000'000'000, 1'000'000'000);
        return Millis(seconds * 1000);
    }
    if (const std::optional<QDateTime> at = parseHttpDate(text))
        return Millis(now.msecsTo(*at));
    return std::nullopt;
}

QCoro::Task<> sendTelemetryBatch(ApiHttpFunction http, QUrl url, TelemetryBatch batch, std::optional<QString> deviceId,
                                 std::optional<QString> sessionToken, WallClock clock)
{
    const TelemetryRequest request = telemetryBatchRequest(batch, deviceId, sessionToken, microTimeOf(clock()));
    const HttpResult result = co_await http(QStringLiteral("POST"), url, request.headers, request.body);
    if (result.status < 200 || result.status > 299)
        throw TelemetrySendException(result.status, telemetryRetryAfter(result.header(QStringLiteral("retry-after")),
                                                                        clock()));
}

// --- Retention posts -----------------------------------------------------

std::optional<QString> retentionTelemetryBody(TelemetryEventType type, const std::optional<QString>& campaignId,
                                              const Json& data, const TelemetryRedaction& redact, MicroTime now,
                                              const QString& appVersion)
{
    Json details = Json::object();
    details["build"] = "modern";
    details["version"] = jsonText(appVersion);
    if (campaignId)
        details["campaign_id"] = jsonText(*campaignId);
    if (data.is_object())
        for (auto it = data.begin(); it != data.end(); ++it)
            details[it.key()] = it.value();
    const TelemetryEvent event{type, TelemetryLevel::info, now, QString(), details};
    const std::optional<Json> cleaned = TelemetryQueue::sanitize(event.toJson(redact), redact);
    if (!cleaned)
        return std::nullopt;
    return telemetryBody({*cleaned}, now);
}

HttpHeaders retentionTelemetryHeaders(const std::optional<QString>& sessionToken,
                                      const std::optional<QString>& deviceId, const QString& appVersion)
{
    HttpHeaders headers;
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    if (sessionToken && !sessionToken->isEmpty())
        headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *sessionToken);
    headers.set(QStringLiteral("user-agent"), QStringLiteral("Tarnwick/%1 (macOS; modern)").arg(appVersion));
    if (deviceId && !deviceId->isEmpty() && usableHeaderValue(*deviceId))
        headers.set(QStringLiteral("x-hwid"), *deviceId);
    return headers;
}

bool retentionTelemetryAllowed(bool readFailed, const std::optional<QString>& settingsDocument)
{
    if (readFailed)
        return false;
    if (!settingsDocument)
        return true;
    const std::optional<Json> settings = json_read::parse(settingsDocument->toUtf8());
    return !(settings && json_read::boolean(*settings, "telemetry") == false);
}

namespace {

QCoro::Task<> postOnce(ApiHttpFunction http, QUrl url, HttpHeaders headers, QString body)
{
    co_await http(QStringLiteral("POST"), url, headers, body);
}

}  // namespace

QCoro::Task<> postRetentionTelemetry(ApiHttpFunction http, QUrl url, TelemetryEventType type,
                                     std::optional<QString> campaignId, Json data, std::optional<QString> sessionToken,
                                     std::optional<QString> deviceId, TelemetryRedaction redact, TimerFactory timers,
                                     WallClock clock)
{
    const QString kVersion = QString::fromUtf8(build_settings::kAppVersion);
    const std::optional<QString> body =
        retentionTelemetryBody(type, campaignId, data, redact, microTimeOf(clock()), kVersion);
    if (!body)
        co_return;
    try {
        const HttpHeaders headers = retentionTelemetryHeaders(sessionToken, deviceId, kVersion);
        QCoro::Task<> post = postOnce(http, url, headers, *body);
        co_await withTimeLimit(std::move(post), Millis(3000), timers);
    } catch (...) {
        // The retention app never waits on or reports its telemetry.
    }
}

// --- The queue -----------------------------------------------------------

std::optional<Json> TelemetryQueue::sanitize(const Json& event, const TelemetryRedaction& redact)
{
    try {
        Cleaner cleaner{redact};
        std::optional<Json> cleaned = cleaner.clean(event, 0);
        if (!cleaned || !cleaned->is_object())
            return std::nullopt;
        auto message = cleaned->find("message");
        if (message == cleaned->end() || !message->is_string())
            return std::nullopt;
        *message = jsonText(cutUtf16(textOf(*message), kTelemetryMessageMax));
        if (!decode(*cleaned))
            return std::nullopt;
        if (utf8Length(*cleaned) > 32'768)
            return std::nullopt;
        return cleaned;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<TelemetryEvent> TelemetryQueue::decode(const Json& event)
{
    if (!event.is_object())
        return std::nullopt;
    const Json& type = memberOr(event, "type");
    const Json& level = memberOr(event, "level");
    const Json& ts = memberOr(event, "ts");
    const Json& message = memberOr(event, "message");
    if (!type.is_string() || !level.is_string() || !message.is_string())
        return std::nullopt;
    const std::optional<TelemetryEventType> t = telemetryTypeOfWire(textOf(type));
    if (!t)
        return std::nullopt;
    std::optional<TelemetryLevel> l;
    for (TelemetryLevel candidate : {TelemetryLevel::info, TelemetryLevel::warning, TelemetryLevel::error})
        if (telemetryLevelWire(candidate) == textOf(level))
            l = candidate;
    if (!l)
        return std::nullopt;
    const std::optional<MicroTime> time = parseIsoDateTime(textForm(ts));
    if (!time)
        return std::nullopt;
    TelemetryEvent out{*t, *l, *time, textOf(message), std::nullopt};
    if (const Json& data = memberOr(event, "data"); data.is_object())
        out.data = data;
    return out;
}

TelemetryQueue::TelemetryQueue(TelemetrySender send, std::function<void()> cancelTransport,
                               std::shared_ptr<TelemetryOutbox> store, TelemetryRedaction redact,
                               TelemetryQueueOptions options)
    : send_(std::move(send)), cancelTransport_(std::move(cancelTransport)), store_(std::move(store)),
      redact_(std::move(redact)), timers_(std::move(options.timers)), clock_(std::move(options.clock)),
      random_(std::move(options.random))
{
    if (!random_)
        random_ = []() { return QRandomGenerator::system()->generate(); };
    schedule_ = dynamic_cast<TelemetryOutboxSchedule*>(store_.get());
    diagnostics_ = dynamic_cast<TelemetryOutboxDiagnostics*>(store_.get());
    launchId_ = QString::number(epochMicros(microTimeOf(now()))) + QLatin1Char('-') + QString::number(random_());
}

TelemetryQueue::~TelemetryQueue() = default;

QDateTime TelemetryQueue::now() const
{
    return clock_().toUTC();
}

bool TelemetryQueue::memoryOnly() const
{
    return purgePending_ && context_ && enabled_ && !closed_;
}

void TelemetryQueue::recordDrop(TelemetryLossReason reason, TelemetryLossClass cls)
{
    losses_.record(reason, cls);
}

void TelemetryQueue::resetLossScope()
{
    losses_ = TelemetryLossCounters();
    loadLosses_ = TelemetryLossCounters();
    reportedDropped_ = 0;
    reportedCorrupt_ = 0;
    lastTransportAck_.reset();
    pauseUntil_.reset();
    authPaused_ = false;
    failures_ = 0;
}

void TelemetryQueue::add(const TelemetryEvent& event)
{
    try {
        // With a context, an outbox that cannot be used does not silence the
        // queue: events are kept and sent from memory while the discard is
        // retried. Without one, a pending discard ignores them.
        if (!enabled_ || closed_ || (purgePending_ && !context_))
            return;
        if (event.type == TelemetryEventType::appLog && !debugLog_)
            return;
        const TelemetryLossClass cls = telemetryLossClass(jsonText(telemetryTypeWire(event.type)));
        if (event.message.size() > kIncomingMessageMax) {
            recordDrop(TelemetryLossReason::invalid, cls);
            return;
        }
        const std::optional<Json> cleaned = sanitize(event.toJson(redact_), redact_);
        if (!cleaned) {
            recordDrop(TelemetryLossReason::invalid, cls);
            return;
        }
        if (!context_) {
            // Settled without a context: nobody owns events. While a change
            // to a new context runs they are held for it instead.
            if (contextSettled_ && contextChangesRunning_ == 0)
                return;
            const qint64 length = utf8Length(*cleaned);
            if (launchBuffer_.size() < kLaunchBufferEvents && launchBufferBytes_ + length <= kLaunchBufferBytes) {
                launchBuffer_.append(*cleaned);
                launchBufferBytes_ += length;
            } else {
                recordDrop(TelemetryLossReason::capacity, cls);
            }
            return;
        }
        enqueue(*cleaned);
        if (event.level == TelemetryLevel::error)
            startDetached(flush(), nullptr, QStringLiteral("telemetry flush"));
    } catch (...) {
        // Reporting must never fail the reporter.
    }
}

std::optional<StoredTelemetryEvent> TelemetryQueue::enqueue(const Json& map, bool countRejection, bool isDropSummary,
                                                            std::optional<QString> localId,
                                                            std::optional<QString> sourceId)
{
    if (!context_)
        return std::nullopt;
    // Unsaved events are the newest ones: walk back until all are counted.
    qint64 unsavedBytes = 0;
    qsizetype counted = 0;
    for (auto it = queue_.crbegin(); it != queue_.crend() && counted < unsavedIds_.size(); ++it) {
        if (unsavedIds_.contains(it->id())) {
            unsavedBytes += it->wireBytes();
            ++counted;
        }
    }
    const bool accept = unsavedIds_.size() < kUnsavedEvents && unsavedBytes + utf8Length(map) <= kUnsavedBytes;
    if (!accept) {
        if (countRejection)
            recordDrop(storageFailed_ ? TelemetryLossReason::storage : TelemetryLossReason::capacity, classOf(map));
        return std::nullopt;
    }
    QString id;
    if (localId)
        id = *localId;
    else
        id = launchId_ + QLatin1Char('-') + QString::number(nextSeq_++);
    StoredTelemetryEvent stored(id, microTimeOf(now()), context_, map, sourceId, isDropSummary);
    appendQueued(stored);
    unsavedIds_.insert(id);
    trim();
    startDetached(persist(), nullptr, QStringLiteral("telemetry save"));
    return stored;
}

void TelemetryQueue::tally(const StoredTelemetryEvent& e, int sign)
{
    ClassTally& held = e.critical() ? criticalTally_ : ordinaryTally_;
    held.events += sign;
    held.bytes += sign * e.encodedBytes();
}

void TelemetryQueue::appendQueued(const StoredTelemetryEvent& e)
{
    queue_.append(e);
    tally(e, +1);
}

void TelemetryQueue::clearQueued()
{
    queue_.clear();
    ordinaryTally_ = ClassTally();
    criticalTally_ = ClassTally();
}

void TelemetryQueue::drop(const QString& id, std::optional<TelemetryLossReason> reason)
{
    const auto it =
        std::find_if(queue_.begin(), queue_.end(), [&](const StoredTelemetryEvent& e) { return e.id() == id; });
    if (it != queue_.end()) {
        if (reason && !it->isDropSummary())
            recordDrop(*reason, classOf(it->event()));
        const StoredTelemetryEvent gone = *it;
        queue_.erase(it);
        tally(gone, -1);
    }
    unsavedIds_.remove(id);
    savedIds_.remove(id);
}

void TelemetryQueue::dropAppLogEvents()
{
    QStringList ids;
    for (const StoredTelemetryEvent& e : std::as_const(queue_))
        if (isAppLog(e.event()))
            ids.append(e.id());
    for (const QString& id : ids)
        drop(id, std::nullopt);
}

void TelemetryQueue::trim()
{
    const MicroTime cutoff = microTimeOf(now()) - kMaxAge;
    QStringList expired;
    for (const StoredTelemetryEvent& e : std::as_const(queue_))
        if (e.created() < cutoff)
            expired.append(e.id());
    for (const QString& id : expired)
        drop(id, TelemetryLossReason::expired);

    for (const bool critical : {false, true}) {
        const int maxEvents = critical ? kCriticalEvents : kOrdinaryEvents;
        const qint64 maxBytes = critical ? kCriticalBytes : kOrdinaryBytes;
        const ClassTally& held = critical ? criticalTally_ : ordinaryTally_;
        qsizetype count = held.events;
        qint64 bytes = held.bytes;
        if (count <= maxEvents && bytes <= maxBytes)
            continue;
        QStringList oldest;
        for (const StoredTelemetryEvent& e : std::as_const(queue_)) {
            if (count <= maxEvents && bytes <= maxBytes)
                break;
            if (e.critical() != critical)
                continue;
            oldest.append(e.id());
            --count;
            bytes -= e.encodedBytes();
        }
        for (const QString& id : std::as_const(oldest))
            drop(id, TelemetryLossReason::capacity);
    }
}

QCoro::Task<> TelemetryQueue::waitForSave()
{
    if (!persisting_.isRunning())
        co_return;
    try {
        co_await joinSave();
    } catch (...) {
    }
}

// Not coroutines: a lambda must not sit inside a co_await expression.
QCoro::Task<bool> TelemetryQueue::joinSave()
{
    return persisting_.run([]() { return falseTask(); });
}

QCoro::Task<bool> TelemetryQueue::runSave()
{
    return persisting_.run([this]() { return persistLoop(); });
}

QCoro::Task<> TelemetryQueue::joinFlush()
{
    return flushing_.run([]() { return doneTask(); });
}

QCoro::Task<> TelemetryQueue::runFlush()
{
    return flushing_.run([this]() { return flushOnce(); });
}

QCoro::Task<bool> TelemetryQueue::queueContextStep(int generation, std::optional<TelemetryContext> context,
                                                   bool keepLaunchBuffer)
{
    QPointer<TelemetryQueue> self(this);
    return serial_.run<bool>([self, generation, context, keepLaunchBuffer]() {
        return self ? self->applyContext(generation, context, keepLaunchBuffer) : falseTask();
    });
}

QCoro::Task<bool> TelemetryQueue::persist()
{
    persistRequested_ = true;
    if (!context_ || purgePending_)
        co_return false;
    co_return co_await runSave();
}

QCoro::Task<bool> TelemetryQueue::persistLoop()
{
    QPointer<TelemetryQueue> self(this);
    bool ok = true;
    while (persistRequested_) {
        persistRequested_ = false;
        QList<StoredTelemetryEvent> written;
        QSet<QString> writtenUnsaved;
        bool saved = false;
        if (dynamic_cast<TelemetryOutboxMergedSave*>(store_.get())) {
            // The outbox takes the list when it is ready to write, so every
            // save asked for until then (a turn of the event loop at least)
            // becomes one write. This frame waits meanwhile: the references stay good.
            const TelemetryOutboxMergedSave::Take take = [self, &written,
                                                          &writtenUnsaved]() -> std::optional<QList<StoredTelemetryEvent>> {
                if (!self)
                    return std::nullopt;
                self->persistRequested_ = false;
                written = self->queue_;
                writtenUnsaved = self->unsavedIds_;
                return written;
            };
            QCoro::Task<bool> saving = savedTakenQuietly(store_, take);
            saved = co_await std::move(saving);
        } else {
            written = queue_;
            writtenUnsaved = unsavedIds_;
            saved = co_await savedQuietly(store_, written);
        }
        if (!self)
            co_return false;
        if (!saved) {
            ok = false;
            break;
        }
        // Every unsaved event was in the written list; one dropped meanwhile
        // is in neither set any more and stays out of both.
        for (const QString& id : writtenUnsaved)
            if (unsavedIds_.remove(id))
                savedIds_.insert(id);
    }
    storageFailed_ = !ok;
    co_return ok;
}

QCoro::Task<> TelemetryQueue::flush()
{
    if (flushing_.isRunning()) {
        co_await joinFlush();
        co_return;
    }
    if (purgePending_ && enabled_ && !closed_ && context_ && !purgeRunning_)
        startDiscard();
    // A pending discard without a context or while switched off sends nothing;
    // with both, the events taken into memory meanwhile still go out.
    if (!enabled_ || closed_ || authPaused_ || !context_ || queue_.isEmpty())
        co_return;
    if (pauseUntil_ && now() < *pauseUntil_) {
        armTimer();
        co_return;
    }
    co_await runFlush();
}

void TelemetryQueue::startDiscard()
{
    purgeRunning_ = true;
    const int generation = generation_;
    const std::optional<QString> owner = context_ ? std::optional<QString>(context_->owner()) : std::nullopt;
    QPointer<TelemetryQueue> self(this);
    startDetached(serial_.run<void>([self, generation, owner]() {
        return self ? self->discard(generation, owner) : doneTask();
    }),
                  nullptr, QStringLiteral("telemetry discard"));
}

QCoro::Task<> TelemetryQueue::discard(int generation, std::optional<QString> owner)
{
    QPointer<TelemetryQueue> self(this);
    co_await waitForSave();
    if (!self)
        co_return;
    if (generation != generation_) {
        purgeRunning_ = false;
        co_return;
    }
    const bool ok = co_await invalidatedQuietly(store_, owner);
    if (!self)
        co_return;
    if (generation == generation_) {
        purgePending_ = !ok;
        if (!ok)
            storageFailed_ = true;
        // What was kept in memory meanwhile can be stored now; the save also
        // tells whether storage works again.
        if (ok && context_ && enabled_)
            startDetached(persist(), nullptr, QStringLiteral("telemetry save"));
    }
    purgeRunning_ = false;
}

QCoro::Task<> TelemetryQueue::flushOnce()
{
    QPointer<TelemetryQueue> self(this);
    const int generation = generation_;
    QList<QString> batchIds;
    std::exception_ptr failure;
    try {
        co_await persist();
        if (!self)
            co_return;
        if (generation == generation_ && enabled_ && !closed_) {
            trim();
            QList<Json> maps;
            TelemetryContextRef batchContext;
            bool send = false;
            while (!queue_.isEmpty() && enabled_ && !closed_ && generation == generation_ && context_) {
                const StoredTelemetryEvent oldest = queue_.first();
                if (oldest.context()->owner() != context_->owner())
                    break;
                batchContext = oldest.context();
                qint64 total = 16;
                const QList<StoredTelemetryEvent> snapshot = queue_;
                for (const StoredTelemetryEvent& e : snapshot) {
                    if (e.context()->jsonText() != batchContext->jsonText())
                        break;
                    const std::optional<Json> cleaned = sanitize(e.event(), redact_);
                    if (!cleaned) {
                        drop(e.id(), TelemetryLossReason::invalid);
                        continue;
                    }
                    if (isAppLog(*cleaned) && !debugLog_) {
                        drop(e.id(), std::nullopt);
                        continue;
                    }
                    if (maps.size() >= kBatchEvents)
                        break;
                    total += utf8Length(*cleaned) + 1;
                    if (total > kBatchBytes)
                        break;
                    batchIds.append(e.id());
                    maps.append(*cleaned);
                }
                if (!maps.isEmpty()) {
                    send = true;
                    break;
                }
            }
            if (send) {
                const TelemetryBatch batch{batchContext, maps};
                co_await send_(batch);
                if (!self)
                    co_return;
                if (generation == generation_ && enabled_) {
                    for (const QString& id : std::as_const(batchIds))
                        drop(id, std::nullopt);
                    co_await persist();
                    if (!self)
                        co_return;
                    if (generation == generation_ && enabled_ && !closed_) {
                        lastTransportAck_ = now();
                        failures_ = 0;
                        pauseUntil_ = now().addMSecs(kAckPause.count());
                        checkDropSummary();
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && generation == generation_ && enabled_ && !closed_) {
        failures_ = std::min(failures_ + 1, kMaxFailures);
        Millis delay = std::min(Millis(6'000LL << failures_), kMaxBackoff) + Millis(1000LL * (random_() % 6));
        bool dropBatch = false;
        try {
            std::rethrow_exception(failure);
        } catch (const TelemetrySendException& e) {
            const int status = e.status();
            if (status == 429 && e.retryAfter() && *e.retryAfter() > Millis(0))
                delay = std::min(*e.retryAfter(), kMaxRetryAfter);
            else if (status == 401 || status == 403)
                authPaused_ = true;
            else if (status == 400 || status == 413 || status == 415 || status == 422)
                dropBatch = true;
        } catch (...) {
        }
        if (dropBatch) {
            for (const QString& id : std::as_const(batchIds))
                drop(id, TelemetryLossReason::invalid);
            co_await persist();
            if (!self)
                co_return;
        }
        if (generation == generation_ && enabled_ && !closed_)
            pauseUntil_ = now().addMSecs(delay.count());
    }
    if (schedule_ && generation == generation_ && context_) {
        try {
            co_await schedule_->saveRetryAt(pauseUntil_);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    armTimer();
}

void TelemetryQueue::checkDropSummary()
{
    if (!debugLog_)
        return;
    const TelemetryLossCounters all = losses_.combined(loadLosses_);
    const qint64 dropped = all.droppedRecords();
    const qint64 corrupt = all.count(TelemetryLossReason::corrupt, TelemetryLossClass::unknown);
    if (dropped <= reportedDropped_ && corrupt <= reportedCorrupt_)
        return;
    const qint64 fresh = dropped - reportedDropped_;
    reportedDropped_ = dropped;
    reportedCorrupt_ = corrupt;
    const TelemetryEvent summary{TelemetryEventType::appLog, TelemetryLevel::info, microTimeOf(now()),
                                 QStringLiteral("telemetry_dropped count=%1 total=%2 corrupt_segments=%3 o/c/u %4")
                                     .arg(fresh)
                                     .arg(dropped)
                                     .arg(corrupt)
                                     .arg(all.compact()),
                                 std::nullopt};
    if (const std::optional<Json> cleaned = sanitize(summary.toJson(redact_), redact_))
        enqueue(*cleaned, /*countRejection=*/false, /*isDropSummary=*/true);
}

void TelemetryQueue::armTimer()
{
    timer_.reset();
    if (closed_ || !enabled_ || !started_)
        return;
    Millis delay = kFlushInterval;
    if (pauseUntil_) {
        delay = Millis(now().msecsTo(*pauseUntil_));
        if (delay <= Millis(0) || delay >= kFlushInterval)
            delay = kFlushInterval;
    }
    timer_ = timers_(delay, [this]() {
        armTimer();
        startDetached(flush(), nullptr, QStringLiteral("telemetry flush"));
    });
}

QCoro::Task<bool> TelemetryQueue::configureContext(std::optional<TelemetryContext> context, bool keepLaunchBuffer)
{
    const int generation = ++generation_;
    const bool ownerDiffers = !context || !heldOwner_ || *heldOwner_ != context->owner();
    if ((contextSettled_ && ownerDiffers) || (!contextSettled_ && !context))
        resetLossScope();
    context_.reset();
    if (cancelTransport_)
        cancelTransport_();
    QPointer<TelemetryQueue> self(this);
    ++contextChangesRunning_;
    bool ok = false;
    try {
        ok = co_await queueContextStep(generation, context, keepLaunchBuffer);
    } catch (...) {
        if (self)
            --contextChangesRunning_;
        throw;
    }
    if (self)
        --contextChangesRunning_;
    co_return ok;
}

QCoro::Task<bool> TelemetryQueue::applyContext(int generation, std::optional<TelemetryContext> context,
                                               bool keepLaunchBuffer)
{
    QPointer<TelemetryQueue> self(this);
    try {
        co_await waitForSave();
        if (!self || generation != generation_)
            co_return false;
        const std::optional<QString> owner =
            context ? std::optional<QString>(context->owner()) : std::optional<QString>();
        const bool sameOwner = contextSettled_ && context && heldOwner_ == owner;
        if (!sameOwner) {
            clearQueued();
            unsavedIds_.clear();
            savedIds_.clear();
            heldOwner_.reset();
        }
        bool ok = true;
        bool loadFailed = false;
        if ((contextSettled_ && !sameOwner) || !context || !enabled_ || purgePending_) {
            ok = co_await invalidatedQuietly(store_, owner);
            if (!self)
                co_return false;
        } else if (!contextSettled_) {
            std::optional<QList<StoredTelemetryEvent>> loaded;
            try {
                loaded = co_await store_->load(*owner);
            } catch (...) {
                loadFailed = true;
            }
            if (!self || generation != generation_)
                co_return false;
            if (loadFailed) {
                ok = co_await invalidatedQuietly(store_, owner);
                if (!self)
                    co_return false;
            } else {
                if (diagnostics_)
                    loadLosses_ = diagnostics_->lastLoadLosses();
                for (const StoredTelemetryEvent& e : std::as_const(*loaded)) {
                    const std::optional<Json> cleaned = sanitize(e.event(), redact_);
                    if (!cleaned) {
                        if (!e.isDropSummary())
                            recordDrop(TelemetryLossReason::invalid, classOf(e.event()));
                        continue;
                    }
                    appendQueued(e.withEvent(*cleaned));
                    savedIds_.insert(e.id());
                }
            }
        }
        if (generation != generation_)
            co_return false;
        const bool keepBuffer = keepLaunchBuffer && !context && !contextSettled_ && ok;
        context_ = context ? std::make_shared<const TelemetryContext>(*context) : nullptr;
        heldOwner_ = owner;
        if (!keepBuffer)
            contextSettled_ = true;
        purgePending_ = !ok;
        authPaused_ = false;
        // Kept in memory only until the discard succeeds: refusals at the
        // unsaved bound are storage losses.
        if (!ok && context_ && enabled_)
            storageFailed_ = true;

        if (schedule_) {
            try {
                const std::optional<QDateTime> at = co_await schedule_->loadRetryAt();
                if (!self)
                    co_return false;
                const QDateTime latest = now().addMSecs(kMaxRetryAfter.count());
                if (!at)
                    pauseUntil_.reset();
                else
                    pauseUntil_ = *at > latest ? latest : *at;
            } catch (...) {
            }
            if (!self)
                co_return false;
        }
        if (generation != generation_)
            co_return false;
        if (context_ && enabled_)
            for (const Json& map : std::as_const(launchBuffer_))
                enqueue(map);
        if (!keepBuffer) {
            launchBuffer_.clear();
            launchBufferBytes_ = 0;
        }
        if (!debugLog_)
            dropAppLogEvents();
        trim();
        if (context_ && enabled_ && ok)
            startDetached(persist(), nullptr, QStringLiteral("telemetry save"));
        co_return ok;
    } catch (...) {
        if (self)
            purgePending_ = true;
        co_return false;
    }
}

void TelemetryQueue::setEnabled(bool enabled)
{
    if (enabled) {
        enabled_ = true;
        armTimer();
        return;
    }
    enabled_ = false;
    resetLossScope();
    const int generation = ++generation_;
    const std::optional<QString> owner = context_ ? std::optional<QString>(context_->owner()) : heldOwner_;
    if (cancelTransport_)
        cancelTransport_();
    clearQueued();
    launchBuffer_.clear();
    launchBufferBytes_ = 0;
    unsavedIds_.clear();
    savedIds_.clear();
    purgePending_ = true;
    QPointer<TelemetryQueue> self(this);
    startDetached(serial_.run<void>([self, generation, owner]() {
        return self ? self->discard(generation, owner) : doneTask();
    }),
                  nullptr, QStringLiteral("telemetry discard"));
    timer_.reset();
}

void TelemetryQueue::setDebugLogEnabled(bool enabled)
{
    debugLog_ = enabled;
    if (!enabled) {
        dropAppLogEvents();
        startDetached(persist(), nullptr, QStringLiteral("telemetry save"));
    }
}

QCoro::Task<bool> TelemetryQueue::addDurableBatch(QList<TelemetryEvent> events, QString sourceId)
{
    if (!enabled_ || closed_ || purgePending_ || !context_ || sourceId.isEmpty() || sourceId.size() > kSourceIdMax ||
        events.size() > kDurableBatchEvents)
        co_return false;
    QStringList taken;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const QString localId = QStringLiteral("source:") + sourceId + QLatin1Char(':') + QString::number(i);
        const bool queued = std::any_of(queue_.cbegin(), queue_.cend(),
                                        [&](const StoredTelemetryEvent& e) { return e.id() == localId; });
        if (!queued) {
            const TelemetryEvent& event = events[i];
            if ((event.type == TelemetryEventType::appLog && !debugLog_) ||
                event.message.size() > kIncomingMessageMax)
                co_return false;
            const std::optional<Json> cleaned = sanitize(event.toJson(redact_), redact_);
            if (!cleaned)
                co_return false;
            if (!enqueue(*cleaned, /*countRejection=*/false, /*isDropSummary=*/false, localId, sourceId))
                co_return false;
        }
        taken.append(localId);
    }
    QPointer<TelemetryQueue> self(this);
    const bool saved = co_await persist();
    if (!self || !saved)
        co_return false;
    for (const QString& id : std::as_const(taken)) {
        const bool queued = std::any_of(queue_.cbegin(), queue_.cend(),
                                        [&](const StoredTelemetryEvent& e) { return e.id() == id; });
        if (!queued || !savedIds_.contains(id))
            co_return false;
    }
    co_return true;
}

QCoro::Task<> TelemetryQueue::start()
{
    if (!enabled_ || closed_)
        co_return;
    QPointer<TelemetryQueue> self(this);
    co_await serial_.idle();
    if (!self || !enabled_ || closed_)
        co_return;
    started_ = true;
    armTimer();
    co_await flush();
}

QCoro::Task<> TelemetryQueue::saveThenFlush()
{
    QPointer<TelemetryQueue> self(this);
    co_await persist();
    if (self)
        co_await self->flush();
}

QCoro::Task<> TelemetryQueue::shutdown()
{
    QPointer<TelemetryQueue> self(this);
    timer_.reset();
    std::exception_ptr failure;
    try {
        QCoro::Task<> work = saveThenFlush();
        co_await withTimeLimit(std::move(work), kShutdownLimit, timers_);
    } catch (const TimeLimitExceeded&) {
        if (self && cancelTransport_)
            cancelTransport_();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        closed_ = true;
        timer_.reset();
        startDetached(closeOutbox(self, store_), nullptr, QStringLiteral("telemetry outbox close"));
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> TelemetryQueue::closeOutbox(QPointer<TelemetryQueue> self, std::shared_ptr<TelemetryOutbox> store)
{
    if (self)
        co_await self->waitForSave();
    if (self)
        co_await self->serial_.idle();
    if (auto* lifecycle = dynamic_cast<TelemetryOutboxLifecycle*>(store.get())) {
        try {
            co_await lifecycle->close();
        } catch (...) {
        }
    }
}

bool TelemetryQueue::bulkBacklogged() const
{
    return !context_ || purgePending_ || authPaused_ || storageFailed_ || failures_ > 0 ||
           queue_.size() + launchBuffer_.size() >= kBacklogEvents;
}

qint64 TelemetryQueue::pendingBytes() const
{
    qint64 sum = 0;
    for (const StoredTelemetryEvent& e : queue_)
        sum += e.encodedBytes();
    return sum;
}

std::optional<MicroTime> TelemetryQueue::oldestPending() const
{
    if (queue_.isEmpty())
        return std::nullopt;
    return queue_.first().created();
}

Json TelemetryQueue::localStatus() const
{
    const TelemetryLossCounters all = losses_.combined(loadLosses_);
    const QDateTime at = now();
    qint64 ageS = 0;
    if (const auto oldest = oldestPending())
        ageS = std::max<qint64>(0, duration_cast<seconds>(microTimeOf(at) - *oldest).count());
    QString reason = QStringLiteral("none");
    if (!enabled_)
        reason = QStringLiteral("disabled");
    else if (purgePending_)
        reason = QStringLiteral("privacy");
    else if (!context_)
        reason = QStringLiteral("context");
    else if (authPaused_)
        reason = QStringLiteral("auth");
    else if (pauseUntil_ && at < *pauseUntil_)
        reason = QStringLiteral("backoff");

    Json out = Json::object();
    out["pending"] = queue_.size() + launchBuffer_.size();
    out["bytes"] = pendingBytes() + launchBufferBytes_;
    out["oldest_age_s"] = ageS;
    out["sending"] = flushing_.isRunning();
    out["last_transport_ack"] = lastTransportAck_ ? jsonText(isoUtcText(*lastTransportAck_)) : Json();
    out["pause_until"] = pauseUntil_ ? jsonText(isoUtcText(*pauseUntil_)) : Json();
    out["pause_reason"] = jsonText(reason);
    out["storage_failed"] = storageFailed_;
    out["dropped_records"] = all.droppedRecords();
    out["corrupt_segments"] = all.count(TelemetryLossReason::corrupt, TelemetryLossClass::unknown);
    out["losses_ordinary_critical_unknown"] = all.toJson();
    return out;
}

QString TelemetryQueue::localStatusLine() const
{
    const Json status = localStatus();
    const auto textOr = [](const Json& v) { return v.is_string() ? textOf(v) : QStringLiteral("-"); };
    const auto flag = [](const Json& v) { return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false"); };
    const QString line =
        QStringLiteral("pending=%1 bytes=%2 age_s=%3 sending=%4 ack=%5 pause=%6 until=%7 storage_failed=%8 o/c/u %9 "
                       "corrupt_unknown=segments")
            .arg(status["pending"].get<qint64>())
            .arg(status["bytes"].get<qint64>())
            .arg(status["oldest_age_s"].get<qint64>())
            .arg(flag(status["sending"]), textOr(status["last_transport_ack"]), textOf(status["pause_reason"]),
                 textOr(status["pause_until"]), flag(status["storage_failed"]),
                 losses_.combined(loadLosses_).compact());
    return cutUtf16(line, 470);
}
