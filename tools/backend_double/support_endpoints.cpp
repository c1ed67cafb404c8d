#include "backend_double/support_endpoints.h"

#include "backend_double/json_body.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <QDateTime>

namespace backend_double {

namespace {

// The MIME type of a PNG, JPEG or WebP by its first bytes; empty for anything else.
QByteArray pictureMime(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (bytes.startsWith("\xff\xd8\xff"))
        return "image/jpeg";
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return "image/webp";
    return {};
}

Answer json(int status, const Json& body)
{
    return Answer::json(status, jsonCompactBytes(body));
}

struct Part {
    QByteArray headers;
    QByteArray content;
};

// The one part of a multipart body; nothing when the body is not one.
std::optional<Part> onlyPart(const RecordedRequest& request)
{
    const QByteArray type = request.header("Content-Type").value_or(QByteArray());
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return std::nullopt;
    const QByteArray boundary = type.mid(at + 9);
    const QByteArray opening = "--" + boundary + "\r\n";
    const QByteArray closing = "\r\n--" + boundary + "--\r\n";
    const QByteArray& body = request.body;
    if (!body.startsWith(opening) || !body.endsWith(closing))
        return std::nullopt;
    const qsizetype headersEnd = body.indexOf("\r\n\r\n", opening.size());
    if (headersEnd < 0 || headersEnd + 4 > body.size() - closing.size())
        return std::nullopt;
    return Part{body.mid(opening.size(), headersEnd - opening.size()),
                body.mid(headersEnd + 4, body.size() - closing.size() - headersEnd - 4)};
}

}  // namespace

SupportEndpoints::SupportEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith("GET", kMessagesPath, [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        const qint64 afterId = QUrlQuery(r.query).queryItemValue(QStringLiteral("afterId")).toLongLong();
        Json list = Json::array();
        for (const Json& m : messages) {
            const Json* id = json_read::member(m, "id");
            if (!id || !id->is_number() || id->get<double>() > static_cast<double>(afterId))
                list.push_back(m);
        }
        Json reply{{"messages", std::move(list)}};
        if (!support.is_null())
            reply["support"] = support;
        return json(200, reply);
    });
    server_.answerWith("POST", kMessagesPath, [this](const RecordedRequest& r) { return send(r); });
    server_.answerWith("POST", kReadPath, [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        const auto body = jsonObjectBody(r);
        const auto id = body ? json_read::integer(*body, "lastReadId", 1) : std::nullopt;
        if (!id)
            return errorCode(422, "validation");
        lastReadId = *id;
        return json(200, Json{{"ok", true}});
    });
    server_.answerWith("POST", kAttachmentsPath, [this](const RecordedRequest& r) { return upload(r); });
    server_.answerWith("GET", kContactsPath, [this](const RecordedRequest&) { return Answer::json(200, contactsBody); });
}

Json SupportEndpoints::addSupportMessage(const QString& text, Json actions)
{
    Json m{{"id", nextId()}, {"author", "support"}, {"text", text.toStdString()}, {"ts", stamp().toStdString()}};
    if (!actions.empty())
        m["actions"] = std::move(actions);
    messages.append(m);
    return m;
}

void SupportEndpoints::addAttachment(const QString& id, const QByteArray& bytes)
{
    server_.answerWith("GET", QString::fromLatin1(kAttachmentsPath) + QLatin1Char('/') + id,
                       [this, bytes](const RecordedRequest& r) {
                           if (auto refused = refusedToken(r))
                               return *refused;
                           return Answer::text(200, bytes, "application/octet-stream");
                       });
}

Answer SupportEndpoints::supportDisabled(Json context)
{
    return json(403, Json{{"code", "support_disabled"}, {"detail", "support is closed"}, {"context", std::move(context)}});
}

Answer SupportEndpoints::rateLimited(double retryAfterS)
{
    return json(429, Json{{"code", "rate_limited"}, {"detail", "slow down"}, {"context", {{"retry_after_s", retryAfterS}}}});
}

Answer SupportEndpoints::tooLargeHtml()
{
    return Answer::text(413, "<html><body>413 Request Entity Too Large</body></html>", "text/html");
}

Answer SupportEndpoints::errorCode(int status, const char* code)
{
    return json(status, Json{{"code", code}, {"detail", code}});
}

std::optional<Answer> SupportEndpoints::refusedToken(const RecordedRequest& request) const
{
    if (request.header("Authorization") == ("Bearer " + sessionToken).toUtf8())
        return std::nullopt;
    return json(401, revokedBody);
}

QString SupportEndpoints::stamp() const
{
    return sentAt.isEmpty() ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate) : sentAt;
}

qint64 SupportEndpoints::nextId() const
{
    qint64 highest = 0;
    for (const Json& m : messages)
        highest = std::max<qint64>(highest, json_read::integer(m, "id").value_or(0));
    return highest + 1;
}

Answer SupportEndpoints::send(const RecordedRequest& request)
{
    if (auto refused = refusedToken(request))
        return *refused;
    const auto body = jsonObjectBody(request);
    const Json* text = body ? json_read::member(*body, "text") : nullptr;
    if (!text || !text->is_string())
        return errorCode(422, "validation");
    // Pictures come back as the message's photos, everything else as its files.
    Json pictures = Json::array();
    Json files = Json::array();
    if (const Json* ids = json_read::array(*body, "attachmentIds")) {
        for (const Json& id : *ids) {
            const auto known = std::find_if(uploads.cbegin(), uploads.cend(), [&id](const Upload& u) {
                return id.is_string() && u.id.toStdString() == id.get<std::string>();
            });
            if (known == uploads.cend())
                return errorCode(422, "bad_attachment");
            Json record{{"id", known->id.toStdString()}, {"bytes", known->bytes.size()}};
            if (const QByteArray mime = pictureMime(known->bytes); !mime.isEmpty()) {
                record["mime"] = mime.toStdString();
                pictures.push_back(std::move(record));
            } else {
                if (known->fileName)
                    record["name"] = known->fileName->toStdString();
                files.push_back(std::move(record));
            }
        }
    }
    const qint64 id = nextId();
    const QString at = stamp();
    Json m{{"id", id}, {"author", "user"}, {"text", *text}, {"ts", at.toStdString()}};
    if (!pictures.empty())
        m["attachments"] = std::move(pictures);
    if (!files.empty())
        m["files"] = std::move(files);
    messages.append(m);
    return json(200, Json{{"id", id}, {"ts", at.toStdString()}});
}

Answer SupportEndpoints::upload(const RecordedRequest& request)
{
    if (auto refused = refusedToken(request))
        return *refused;
    const auto part = onlyPart(request);
    if (!part || !part->headers.contains("name=\"file\""))
        return errorCode(400, "bad_file");
    Upload stored;
    stored.id = QStringLiteral("att_%1").arg(uploads.size() + 1);
    static const QRegularExpression kFileName(QStringLiteral("filename=\"([^\"]*)\""));
    if (const auto match = kFileName.match(QString::fromUtf8(part->headers)); match.hasMatch())
        stored.fileName = match.captured(1);
    stored.bytes = part->content;
    uploads.append(stored);
    addAttachment(stored.id, stored.bytes);
    const QByteArray picture = pictureMime(stored.bytes);
    Json reply{{"id", stored.id.toStdString()},
               {"kind", picture.isEmpty() ? "file" : "image"},
               {"bytes", stored.bytes.size()},
               {"mime", picture.isEmpty() ? "application/octet-stream" : picture.toStdString()}};
    if (stored.fileName)
        reply["name"] = stored.fileName->toStdString();
    return json(200, reply);
}

void SupportEndpoints::addDemoConversation()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto at = [](const QDateTime& t) { return t.toString(Qt::ISODate).toStdString(); };
    const QDateTime yesterday = now.addDays(-1);
    qint64 id = nextId();
    messages.append(Json{{"id", id++},
                         {"author", "support"},
                         {"text", "Здравствуйте! Это поддержка Tarnwick. Расскажите, что не работает, — разберёмся."},
                         {"ts", at(yesterday)}});
    messages.append(Json{{"id", id++},
                         {"author", "support"},
                         {"text", "Попробуйте другой режим подключения или пришлите нам журнал — так быстрее найдём причину."},
                         {"ts", at(yesterday.addSecs(60))},
                         {"actions", Json::array({Json{{"id", "demo_full"}, {"kind", "mode_full"}},
                                                  Json{{"id", "demo_logs"}, {"kind", "send_logs"}, {"label", "Отправить журнал"}},
                                                  Json{{"id", "demo_browser"}, {"kind", "mode_browser"}, {"done", "done"}}})}});
    const QByteArray guide = "%PDF-1.4\n% Tarnwick setup guide\n%%EOF\n";
    addAttachment(QStringLiteral("demo_guide"), guide);
    messages.append(Json{{"id", id++},
                         {"author", "support"},
                         {"text", "Инструкция по настройке — во вложении. Старый снимок и таблица уже удалены с сервера."},
                         {"ts", at(now.addSecs(-3600))},
                         {"attachments", Json::array({Json{{"id", "demo_gone_photo"}, {"bytes", 48213},
                                                           {"mime", "image/png"}, {"available", false}}})},
                         {"files", Json::array({Json{{"id", "demo_guide"}, {"bytes", guide.size()},
                                                     {"mime", "application/pdf"}, {"name", "Инструкция Tarnwick.pdf"}},
                                                Json{{"id", "demo_old_table"}, {"bytes", 18000},
                                                     {"mime", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                                                     {"name", "Отчёт.xlsx"}, {"available", false}}})}});
}

}  // namespace backend_double
