#include "core/support_chat_api.h"

#include "core/invalid_argument.h"
#include "core/iso_time.h"
#include "core/text_cut.h"
#include "core/time_limit.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

const QString kMessagesPath = QStringLiteral("/app/v1/chat/messages");
const QString kBadAttachmentId = QStringLiteral("кривой id вложения");

// A finite number truncated toward zero and kept inside 64 bits.
std::optional<qint64> wholeNumber(const Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    if (value.is_number_integer())
        return value.is_number_unsigned() ? static_cast<qint64>(std::min<std::uint64_t>(value.get<std::uint64_t>(),
                                                                                          INT64_MAX))
                                          : value.get<std::int64_t>();
    return static_cast<qint64>(std::clamp(std::trunc(d), -9.2e18, 9.2e18));
}

std::optional<int> wholeInt(const Json& value)
{
    const auto n = wholeNumber(value);
    if (!n)
        return std::nullopt;
    return static_cast<int>(std::clamp<qint64>(*n, INT_MIN, INT_MAX));
}

// Null counts as absent for the optional members.
const Json* present(const Json& object, std::string_view key)
{
    const Json* v = json_read::member(object, key);
    return v && !v->is_null() ? v : nullptr;
}

std::optional<QString> textOf(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QDateTime> timeOf(const Json* value)
{
    const auto text = textOf(value);
    if (!text)
        return std::nullopt;
    const auto at = parseIsoDateTime(*text);
    if (!at)
        return std::nullopt;
    return dateTimeOf(*at);
}

QList<ChatAttachment> attachmentsFrom(const Json& message, std::string_view key)
{
    QList<ChatAttachment> out;
    const Json* list = json_read::member(message, key);
    if (!list || !list->is_array())
        return out;
    for (const Json& element : *list) {
        auto record = ChatAttachment::fromJson(element);
        if (record && isValidAttachmentId(record->id))
            out.append(std::move(*record));
    }
    return out;
}

QList<ChatAction> actionsFrom(const Json& message)
{
    QList<ChatAction> out;
    const Json* list = json_read::member(message, "actions");
    if (!list || !list->is_array())
        return out;
    QSet<QString> seen;
    for (const Json& element : *list) {
        if (out.size() >= 3)
            break;
        auto action = ChatAction::fromJson(element);
        if (!action || seen.contains(action->id))
            continue;
        seen.insert(action->id);
        out.append(std::move(*action));
    }
    return out;
}

HttpHeaders bearer(const QString& token)
{
    return HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

bool isOk(int status)
{
    return status >= 200 && status < 300;
}

}  // namespace

bool ChatActionKinds::isKnown(const QString& kind)
{
    return kind == QLatin1String(modeFull) || kind == QLatin1String(modeBrowser) || kind == QLatin1String(sendLogs) ||
           kind == QLatin1String(openOffer);
}

bool ChatActionResults::isKnown(const QString& result)
{
    return result == QLatin1String(done) || result == QLatin1String(unavailable) || result == QLatin1String(failed);
}

// --- Records -----------------------------------------------------------------

std::optional<ChatAttachment> ChatAttachment::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto id = textOf(json_read::member(value, "id"));
    if (!id)
        return std::nullopt;
    ChatAttachment a;
    a.id = *id;
    if (const Json* bytes = present(value, "bytes")) {
        const auto n = wholeNumber(*bytes);
        if (!n)
            return std::nullopt;
        a.bytes = *n;
    }
    if (const Json* mime = present(value, "mime")) {
        if (!mime->is_string())
            return std::nullopt;
        a.mime = QString::fromStdString(mime->get<std::string>());
    }
    for (auto [key, field] : {std::pair{"width", &a.width}, std::pair{"height", &a.height}}) {
        if (const Json* v = present(value, key)) {
            *field = wholeInt(*v);
            if (!*field)
                return std::nullopt;
        }
    }
    if (auto name = textOf(json_read::member(value, "name")); name && !name->isEmpty())
        a.name = std::move(name);
    const Json* available = json_read::member(value, "available");
    a.available = !(available && available->is_boolean() && !available->get<bool>());
    return a;
}

bool ChatAction::isValidId(const QString& id)
{
    static const QRegularExpression kPattern(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    return kPattern.match(id).hasMatch();
}

std::optional<ChatAction> ChatAction::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto id = textOf(json_read::member(value, "id"));
    const auto kind = textOf(json_read::member(value, "kind"));
    if (!id || !isValidId(*id) || !kind || !ChatActionKinds::isKnown(*kind))
        return std::nullopt;
    ChatAction action;
    action.id = *id;
    action.kind = *kind;
    if (*kind == QLatin1String(ChatActionKinds::openOffer)) {
        if (const Json* campaign = json_read::member(value, "campaignId")) {
            const auto text = textOf(campaign);
            if (!text)
                return std::nullopt;
            const QString trimmed = text->trimmed();
            if (trimmed.isEmpty() || trimmed.size() > kCampaignLimit)
                return std::nullopt;
            action.campaignId = trimmed;
        }
    }
    if (auto label = textOf(json_read::member(value, "label"))) {
        static const QRegularExpression kBreaks(QStringLiteral("[\\r\\n\\t]+"));
        const QString line = label->replace(kBreaks, QStringLiteral(" ")).trimmed();
        if (!line.isEmpty())
            action.label = cutUtf16(line, kLabelLimit);
    }
    if (auto done = textOf(json_read::member(value, "done")); done && ChatActionResults::isKnown(*done))
        action.done = std::move(done);
    return action;
}

std::optional<ChatMessage> ChatMessage::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* idValue = json_read::member(value, "id");
    const auto id = idValue ? wholeNumber(*idValue) : std::nullopt;
    auto author = textOf(json_read::member(value, "author"));
    auto text = textOf(json_read::member(value, "text"));
    auto ts = timeOf(json_read::member(value, "ts"));
    if (!id || !author || !text || !ts)
        return std::nullopt;
    ChatMessage m;
    m.id = *id;
    m.author = std::move(*author);
    m.text = std::move(*text);
    m.ts = std::move(*ts);
    m.attachments = attachmentsFrom(value, "attachments");
    m.files = attachmentsFrom(value, "files");
    if (m.author == QLatin1String("support"))
        m.actions = actionsFrom(value);
    return m;
}

std::optional<SentMessage> SentMessage::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* idValue = json_read::member(value, "id");
    const auto id = idValue ? wholeNumber(*idValue) : std::nullopt;
    auto ts = timeOf(json_read::member(value, "ts"));
    if (!id || !ts)
        return std::nullopt;
    return SentMessage{*id, std::move(*ts)};
}

ChatActionReport::ChatActionReport(QString id, QString kind, QString result, QString detail)
{
    static const QString kNotAWord = QStringLiteral("слово не из словаря");
    if (!ChatAction::isValidId(id))
        throw InvalidArgument(QStringLiteral("id"), QStringLiteral("кривой id кнопки"), id);
    if (!ChatActionKinds::isKnown(kind))
        throw InvalidArgument(QStringLiteral("kind"), kNotAWord, kind);
    if (!ChatActionResults::isKnown(result))
        throw InvalidArgument(QStringLiteral("result"), kNotAWord, result);
    if (!isValidDetail(detail))
        throw InvalidArgument(QStringLiteral("detail"), QStringLiteral("не slug контракта"), detail);
    id_ = std::move(id);
    kind_ = std::move(kind);
    result_ = std::move(result);
    detail_ = std::move(detail);
}

bool ChatActionReport::isValidDetail(const QString& detail)
{
    static const QRegularExpression kPattern(QStringLiteral("^[a-z0-9_:.\\-]{0,64}$"));
    return kPattern.match(detail).hasMatch();
}

Json ChatActionReport::toJson() const
{
    Json out = Json::object();
    out["id"] = id_.toStdString();
    out["kind"] = kind_.toStdString();
    out["result"] = result_.toStdString();
    out["detail"] = detail_.toStdString();
    return out;
}

AttachmentsUnavailable::AttachmentsUnavailable(int status)
    : ApiError(QStringLiteral("AttachmentsUnavailable"), QStringLiteral("сервер ещё не поддерживает вложения"),
               QStringLiteral("attachments_unavailable"), status, Json::object())
{
}

// --- Helpers -----------------------------------------------------------------

bool isValidAttachmentId(const QString& id)
{
    static const QRegularExpression kPattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return kPattern.match(id).hasMatch();
}

QString generateAttachmentBoundary()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out = QStringLiteral("tarnwick-");
    for (int i = 0; i < 24; ++i)
        out.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(62)]));
    return out;
}

QByteArray buildAttachmentMultipart(const QByteArray& bytes, const QString& boundary,
                                    const std::optional<QString>& fileName)
{
    const QByteArray b = boundary.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() + 256);
    out += "--" + b + "\r\n";
    out += "Content-Disposition: form-data; name=\"file\"";
    if (fileName && !fileName->isEmpty()) {
        QString safe = *fileName;
        for (QChar& c : safe) {
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('"') || c == QLatin1Char('\\'))
                c = QLatin1Char('_');
        }
        out += "; filename=\"" + safe.toUtf8() + "\"";
    }
    out += "\r\nContent-Type: application/octet-stream\r\n\r\n";
    out += bytes;
    out += "\r\n--" + b + "--\r\n";
    return out;
}

Millis attachmentTimeoutFor(qint64 bytes)
{
    const qint64 extra = bytes > 0 ? bytes / 65'536 : 0;
    return Millis(60'000 + extra * 1000);
}

// --- The client --------------------------------------------------------------

SupportChatApi::SupportChatApi(ApiHttpFunction http, ApiHttpBytesFunction httpBytes, QString baseUrl,
                               TimerFactory timers, WallClock clock)
    : state_(std::make_shared<State>(
          State{std::move(http), std::move(httpBytes), std::move(baseUrl), std::move(timers), std::move(clock), {}}))
{
}

QCoro::Task<ChatMessagePage> SupportChatApi::fetchMessages(QString token, qint64 afterId)
{
    return fetchIn(state_, std::move(token), afterId);
}

QCoro::Task<bool> SupportChatApi::markRead(QString token, qint64 lastReadId)
{
    return markIn(state_, std::move(token), lastReadId);
}

QCoro::Task<SentMessage> SupportChatApi::sendMessage(QString token, QString text,
                                                     std::optional<ChatActionReport> action,
                                                     QStringList attachmentIds)
{
    // The checks run now, so a refused message never becomes a request.
    QByteArray body = sendBody(text, action, attachmentIds);
    auto task = sendIn(state_, std::move(token), std::move(body));
    co_return co_await std::move(task);
}

QCoro::Task<ChatAttachment> SupportChatApi::uploadAttachment(QString token, QByteArray bytes,
                                                             std::optional<QString> fileName)
{
    if (bytes.size() > kUploadLimit)
        throw InvalidArgument(QStringLiteral("bytes"), QStringLiteral("файл больше лимита 20971520"),
                              QString::number(bytes.size()));
    auto task = uploadIn(state_, std::move(token), std::move(bytes), std::move(fileName));
    co_return co_await std::move(task);
}

QCoro::Task<QByteArray> SupportChatApi::fetchAttachmentBytes(QString token, QString id, qint64 expectedBytes)
{
    if (!isValidAttachmentId(id))
        throw InvalidArgument(QStringLiteral("id"), kBadAttachmentId, id);
    auto task = downloadIn(state_, std::move(token), std::move(id), expectedBytes);
    co_return co_await std::move(task);
}

QByteArray SupportChatApi::sendBody(const QString& text, const std::optional<ChatActionReport>& action,
                                    const QStringList& attachmentIds)
{
    if (text.size() > kTextLimit)
        throw InvalidArgument(QStringLiteral("text"), QStringLiteral("длина превышает лимит 2000"),
                              QString::number(text.size()));
    if (attachmentIds.size() > kAttachmentsLimit)
        throw InvalidArgument(QStringLiteral("attachmentIds"), QStringLiteral("больше лимита 3"),
                              attachmentIds.join(QLatin1Char(',')));
    for (const QString& id : attachmentIds) {
        if (!isValidAttachmentId(id))
            throw InvalidArgument(QStringLiteral("attachmentIds"), kBadAttachmentId, id);
    }
    if (text.isEmpty() && attachmentIds.isEmpty())
        throw InvalidArgument(QStringLiteral("text"),
                              QStringLiteral("пустой текст допустим только при непустых вложениях"), text);
    Json body = Json::object();
    body["text"] = text.toStdString();
    if (!attachmentIds.isEmpty()) {
        Json ids = Json::array();
        for (const QString& id : attachmentIds)
            ids.push_back(id.toStdString());
        body["attachmentIds"] = std::move(ids);
    }
    if (action)
        body["action"] = action->toJson();
    return jsonCompactBytes(body);
}

QCoro::Task<ChatMessagePage> SupportChatApi::fetchIn(StatePtr state, QString token, qint64 afterId)
{
    const QUrl url(state->baseUrl + kMessagesPath + QStringLiteral("?afterId=") + QString::number(afterId));
    auto request = state->http(QStringLiteral("GET"), url, bearer(token), std::nullopt);
    const HttpResult result = co_await std::move(request);
    const Json reply = decode(*state, result.status, result.body);
    if (auto gate = SupportGate::parse(reply, state->clock))
        state->lastGate = std::move(gate);
    ChatMessagePage page;
    const Json* list = json_read::member(reply, "messages");
    if (!list || !list->is_array())
        co_return page;
    for (const Json& element : *list) {
        if (element.is_object()) {
            if (const Json* id = json_read::member(element, "id")) {
                if (const auto n = wholeNumber(*id); n && (!page.highestId || *n > *page.highestId))
                    page.highestId = n;
            }
        }
        // One malformed message is skipped, so that it cannot stop the chat
        // for good; its id still counts above.
        if (auto message = ChatMessage::fromJson(element))
            page.messages.append(std::move(*message));
    }
    co_return page;
}

QCoro::Task<bool> SupportChatApi::markIn(StatePtr state, QString token, qint64 lastReadId)
{
    if (lastReadId <= 0)
        co_return false;
    HttpHeaders headers = bearer(token);
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    const QString body = jsonCompact(Json{{"lastReadId", lastReadId}});
    auto request = state->http(QStringLiteral("POST"), QUrl(state->baseUrl + QStringLiteral("/app/v1/chat/read")),
                               std::move(headers), body);
    const HttpResult result = co_await std::move(request);
    if (isOk(result.status))
        co_return true;
    if (result.status == 404 || result.status == 405)
        co_return false;
    decode(*state, result.status, result.body);
    throw UpstreamError(QStringLiteral("HTTP %1").arg(result.status));
}

QCoro::Task<SentMessage> SupportChatApi::sendIn(StatePtr state, QString token, QByteArray body)
{
    HttpHeaders headers = bearer(token);
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    auto request = state->http(QStringLiteral("POST"), QUrl(state->baseUrl + kMessagesPath), std::move(headers),
                               QString::fromUtf8(body));
    const HttpResult result = co_await std::move(request);
    const Json reply = decode(*state, result.status, result.body);
    auto sent = SentMessage::fromJson(reply);
    if (!sent)
        throw UpstreamError(QStringLiteral("malformed sent message (HTTP %1)").arg(result.status));
    co_return *sent;
}

QCoro::Task<ChatAttachment> SupportChatApi::uploadIn(StatePtr state, QString token, QByteArray bytes,
                                                     std::optional<QString> fileName)
{
    const QString boundary = generateAttachmentBoundary();
    HttpHeaders headers = bearer(token);
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data; boundary=") + boundary);
    const Millis limit = attachmentTimeoutFor(bytes.size());
    QByteArray body = buildAttachmentMultipart(bytes, boundary, fileName);
    bytes.clear();
    auto request = state->httpBytes(QStringLiteral("POST"),
                                    QUrl(state->baseUrl + QStringLiteral("/app/v1/chat/attachments")),
                                    std::move(body), std::move(headers));
    auto limited = withTimeLimit(std::move(request), limit, state->timers);
    HttpBytesResult result;
    try {
        result = co_await std::move(limited);
    } catch (const TimeLimitExceeded&) {
        throw ApiTimeout(QStringLiteral("upload attachment timed out"));
    }
    if (result.status == 404 || result.status == 405)
        throw AttachmentsUnavailable(result.status);
    const Json reply = decodeBytes(*state, result.status, result.body);
    auto record = ChatAttachment::fromJson(reply);
    if (!record)
        throw UpstreamError(QStringLiteral("malformed attachment (HTTP %1)").arg(result.status));
    co_return *record;
}

QCoro::Task<QByteArray> SupportChatApi::downloadIn(StatePtr state, QString token, QString id, qint64 expectedBytes)
{
    auto request = state->httpBytes(QStringLiteral("GET"),
                                    QUrl(state->baseUrl + QStringLiteral("/app/v1/chat/attachments/") + id),
                                    std::nullopt, bearer(token));
    auto limited = withTimeLimit(std::move(request), attachmentTimeoutFor(expectedBytes), state->timers);
    HttpBytesResult result;
    try {
        result = co_await std::move(limited);
    } catch (const TimeLimitExceeded&) {
        throw ApiTimeout(QStringLiteral("fetch attachment timed out"));
    }
    if (isOk(result.status)) {
        QByteArray bytes = std::move(result.body);
        co_return bytes;
    }
    if (result.status == 405)
        throw AttachmentsUnavailable(405);
    decodeBytes(*state, result.status, result.body);
    throw UpstreamError(QStringLiteral("HTTP %1").arg(result.status));
}

Json SupportChatApi::decodeBytes(State& state, int status, const QByteArray& body)
{
    const QString text = QString::fromUtf8(body);
    if (status == 413 && !json_read::parse(body))
        throw ApiError(QStringLiteral("файл больше лимита сервера"), QStringLiteral("too_large"), 413);
    return decode(state, status, text);
}

Json SupportChatApi::decode(State& state, int status, const QString& body)
{
    const auto parsed = json_read::parse(body.toUtf8());
    if (!parsed || !parsed->is_object())
        throw UpstreamError(QStringLiteral("invalid JSON (HTTP %1)").arg(status));
    const Json& reply = *parsed;
    if (isOk(status))
        return reply;
    // A refusal whose fields have the wrong type cannot be read.
    const auto malformed = [status]() {
        return UpstreamError(QStringLiteral("malformed error reply (HTTP %1)").arg(status));
    };
    QString code;
    if (const Json* v = present(reply, "code")) {
        if (!v->is_string())
            throw malformed();
        code = QString::fromStdString(v->get<std::string>());
    }
    QString detail = body;
    if (const Json* v = present(reply, "detail")) {
        if (!v->is_string())
            throw malformed();
        detail = QString::fromStdString(v->get<std::string>());
    }
    const Json* contextValue = json_read::object(reply, "context");
    const Json context = contextValue ? *contextValue : Json::object();
    std::optional<int> retryAfter;
    if (const Json* v = present(context, "retry_after_s")) {
        if (!v->is_number())
            throw malformed();
        retryAfter = retryAfterSeconds(context);
    }
    throwSessionOrRateRefusal(status, code, detail, reply, retryAfter);
    if (status < 500) {
        if (code == QLatin1String("support_disabled"))
            state.lastGate = SupportGate::fromErrorContext(context, state.clock);
        throw ApiError(detail, code, status, context);
    }
    throw UpstreamError(detail);
}
