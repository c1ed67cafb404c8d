#include "backend_double/telemetry_endpoints.h"

#include "backend_double/json_body.h"

#include <QLocale>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>

namespace backend_double {

namespace {

Answer refusal(int status)
{
    return Answer::json(status, R"({"error":"refused"})");
}

}  // namespace

TelemetryEndpoints::TelemetryEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith(QStringLiteral("POST"), kPath, [this](const RecordedRequest& request) {
        if (standing_)
            return *standing_;
        accepted_.append(request);
        return Answer::json(200, R"({"ok":true})");
    });
}

QList<Json> TelemetryEndpoints::acceptedEvents() const
{
    QList<Json> out;
    for (const RecordedRequest& request : accepted_) {
        const std::optional<Json> body = json_read::parse(request.body);
        if (const Json* events = body ? json_read::array(*body, "events") : nullptr)
            for (const Json& e : *events)
                out.append(e);
    }
    return out;
}

int TelemetryEndpoints::received() const
{
    return server_.count(QStringLiteral("POST"), kPath);
}

void TelemetryEndpoints::once(Answer answer)
{
    server_.answerOnce(QStringLiteral("POST"), kPath, std::move(answer));
}

void TelemetryEndpoints::rateLimitOnce(int retryAfterSeconds)
{
    once(refusal(429).withHeader("Retry-After", QByteArray::number(retryAfterSeconds)));
}

void TelemetryEndpoints::rateLimitUntilOnce(const QDateTime& retryAt)
{
    const QString date =
        QLocale::c().toString(retryAt.toTimeZone(QTimeZone::utc()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
        QStringLiteral(" GMT");
    once(refusal(429).withHeader("Retry-After", date.toLatin1()));
}

void TelemetryEndpoints::refuseOnce(int status)
{
    once(refusal(status));
}

void TelemetryEndpoints::hangOnce()
{
    once(Answer::of(Answer::Kind::hang));
}

void TelemetryEndpoints::dropOnce()
{
    once(Answer::of(Answer::Kind::drop));
}

void TelemetryEndpoints::refuseAll(int status)
{
    standing_ = refusal(status);
}

void TelemetryEndpoints::hangAll()
{
    standing_ = Answer::of(Answer::Kind::hang);
}

void TelemetryEndpoints::recover()
{
    standing_.reset();
}

// ---- Diagnostic packages ----

namespace {

const QStringList kDiagFields{"kind", "attempt", "ts_client", "summary", "app_build", "app_version"};

// `name="<value>"` inside a Content-Disposition line.
std::optional<QString> dispositionValue(const QByteArray& line, const QByteArray& key)
{
    const QByteArray marker = key + "=\"";
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + marker.size();
    const qsizetype end = line.indexOf('"', start);
    if (end < 0)
        return std::nullopt;
    return QString::fromUtf8(line.mid(start, end - start));
}

}  // namespace

std::optional<DiagUpload> parseDiagUpload(const RecordedRequest& request)
{
    const QByteArray contentType = request.header("Content-Type").value_or(QByteArray());
    const QByteArray prefix = "multipart/form-data; boundary=";
    if (!contentType.startsWith(prefix))
        return std::nullopt;
    DiagUpload upload;
    upload.request = request;
    upload.boundary = QString::fromUtf8(contentType.mid(prefix.size()));
    const QByteArray dash = "--" + upload.boundary.toUtf8();
    const QByteArray& body = request.body;
    if (!body.startsWith(dash + "\r\n"))
        return std::nullopt;
    qsizetype pos = dash.size() + 2;
    const QByteArray separator = "\r\n" + dash;
    for (;;) {
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return std::nullopt;
        const QList<QByteArray> headLines = body.mid(pos, headEnd - pos).split('\n');
        const qsizetype contentStart = headEnd + 4;
        const qsizetype next = body.indexOf(separator, contentStart);
        if (next < 0)
            return std::nullopt;
        const QByteArray content = body.mid(contentStart, next - contentStart);
        const QByteArray disposition = headLines.value(0).trimmed();
        if (!disposition.startsWith("Content-Disposition: form-data; "))
            return std::nullopt;
        const std::optional<QString> name = dispositionValue(disposition, "name");
        if (!name)
            return std::nullopt;
        if (*name == QLatin1String("file")) {
            if (upload.fields.size() != kDiagFields.size() || headLines.size() != 2)
                return std::nullopt;
            upload.fileName = dispositionValue(disposition, "filename").value_or(QString());
            const QByteArray typeLine = headLines.value(1).trimmed();
            if (!typeLine.startsWith("Content-Type: "))
                return std::nullopt;
            upload.fileContentType = QString::fromUtf8(typeLine.mid(14));
            upload.zip = content;
            // Only the closing line may follow the file.
            if (body.mid(next) != separator + "--\r\n")
                return std::nullopt;
            return upload;
        }
        if (headLines.size() != 1 || upload.fields.size() >= kDiagFields.size() ||
            *name != kDiagFields.at(upload.fields.size()))
            return std::nullopt;
        upload.fields.append({*name, QString::fromUtf8(content)});
        pos = next + separator.size();
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
    }
}

DiagEndpoints::DiagEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith(QStringLiteral("POST"), kPath, [this](const RecordedRequest& request) {
        return answerTo(request);
    });
}

Answer DiagEndpoints::answerTo(const RecordedRequest& request)
{
    const std::optional<DiagUpload> upload = parseDiagUpload(request);
    if (!upload)
        return Answer::json(400, R"({"error":"bad_multipart"})");
    received_.append(*upload);
    Script script;
    if (!once_.isEmpty())
        script = once_.takeFirst();
    else if (standing_)
        script = *standing_;
    switch (script.kind) {
    case Script::Kind::hang:
        return Answer::of(Answer::Kind::hang);
    case Script::Kind::refuse:
        return Answer::json(script.status, script.body);
    case Script::Kind::acknowledge:
        break;
    }
    const QString id = QStringLiteral("diag_") + QString::number(stored_.size() + 1);
    stored_.append(*upload);
    storedIds_.append(id);
    return Answer::json(script.status, QStringLiteral(R"({"id":"%1","bytes":%2})")
                                           .arg(id)
                                           .arg(upload->zip.size())
                                           .toUtf8());
}

int DiagEndpoints::requests() const
{
    return server_.count(QStringLiteral("POST"), kPath);
}

void DiagEndpoints::acknowledgeWithStatusOnce(int status)
{
    once_.append(Script{Script::Kind::acknowledge, status, {}});
}

void DiagEndpoints::refuseOnce(int status, QByteArray body)
{
    once_.append(Script{Script::Kind::refuse, status, std::move(body)});
}

void DiagEndpoints::hangOnce()
{
    once_.append(Script{Script::Kind::hang, 0, {}});
}

void DiagEndpoints::acknowledgeWithStatusAll(int status)
{
    standing_ = Script{Script::Kind::acknowledge, status, {}};
}

void DiagEndpoints::refuseAll(int status, QByteArray body)
{
    standing_ = Script{Script::Kind::refuse, status, std::move(body)};
}

void DiagEndpoints::recover()
{
    standing_.reset();
}

}  // namespace backend_double

namespace backend_double {

namespace {

std::optional<qint64> queryNumber(const QString& query, const QString& key)
{
    const QUrlQuery items(query);
    if (!items.hasQueryItem(key))
        return std::nullopt;
    bool ok = false;
    const qint64 value = items.queryItemValue(key).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

HeartbeatEndpoint::HeartbeatEndpoint(BackendDouble& server) : server_(server)
{
    server_.answerWith(QStringLiteral("POST"), kPath, [this](const RecordedRequest& request) {
        if (const std::optional<QByteArray> hwid = request.header("x-hwid")) {
            Beat beat{QDateTime::currentDateTimeUtc(), Json::object(), request};
            if (const auto body = jsonObjectBody(request))
                beat.snapshot = *body;
            const auto same = std::find_if(beats_.begin(), beats_.end(),
                                           [&](const Beat& b) { return b.request.header("x-hwid") == hwid; });
            if (same != beats_.end())
                *same = std::move(beat);
            else
                beats_.append(std::move(beat));
        }
        Answer answer = Answer::json(200, QByteArray::fromStdString(levers_.dump()));
        if (const auto wait = queryNumber(request.query, QStringLiteral("wait")); wait && *wait > 0)
            answer.after(std::chrono::seconds(*wait));
        return answer;
    });
}

void HeartbeatEndpoint::setLevers(Json levers)
{
    levers_ = std::move(levers);
}

QList<RecordedRequest> HeartbeatEndpoint::requests() const
{
    return server_.requestsTo(QStringLiteral("POST"), kPath);
}

QList<HeartbeatEndpoint::Poll> HeartbeatEndpoint::polls() const
{
    QList<Poll> out;
    for (const RecordedRequest& r : requests()) {
        const auto wait = queryNumber(r.query, QStringLiteral("wait"));
        out.append({wait ? std::optional<int>(static_cast<int>(*wait)) : std::nullopt,
                    queryNumber(r.query, QStringLiteral("since"))});
    }
    return out;
}

int HeartbeatEndpoint::received() const
{
    return server_.count(QStringLiteral("POST"), kPath);
}

void HeartbeatEndpoint::refuseOnce(int status, std::optional<int> retryAfterSeconds)
{
    Answer answer = refusal(status);
    if (retryAfterSeconds)
        answer.withHeader("Retry-After", QByteArray::number(*retryAfterSeconds));
    server_.answerOnce(QStringLiteral("POST"), kPath, std::move(answer));
}

void HeartbeatEndpoint::hangOnce()
{
    server_.answerOnce(QStringLiteral("POST"), kPath, Answer::of(Answer::Kind::hang));
}

int HeartbeatEndpoint::releaseHeld()
{
    return server_.releaseDelayed();
}

QList<HeartbeatEndpoint::Beat> HeartbeatEndpoint::lastBeats() const
{
    return beats_;
}

QList<Json> appInstallsOf(const QList<HeartbeatEndpoint::Beat>& beats, const RecordedRequest& caller,
                          const QDateTime& now, int onlineWindowS)
{
    const auto text = [](const RecordedRequest& r, const QByteArray& name) {
        return QString::fromUtf8(r.header(name).value_or(QByteArray()));
    };
    QList<Json> out;
    for (const HeartbeatEndpoint::Beat& beat : beats) {
        const QString hwid = text(beat.request, "x-hwid");
        const bool online = beat.at.secsTo(now) <= onlineWindowS;
        Json install = Json{{"publicId", ("app-" + hwid.left(12)).toStdString()},
                            {"isCurrent", hwid == text(caller, "x-hwid")},
                            {"appOnline", online},
                            {"platform", "macos"},
                            {"lastSeenAt", beat.at.toString(Qt::ISODate).toStdString()}};
        if (const QString model = text(beat.request, "x-device-model"); !model.isEmpty())
            install["deviceName"] = model.toStdString();
        // No system name: the headers carry only the platform word the service
        // files the install under, and its version, neither a name a user knows it by.
        if (const QString app = text(beat.request, "X-Tw-App"); !app.isEmpty())
            install["appBuild"] = app.toStdString();
        const std::optional<QString> state = json_read::text(beat.snapshot, "state");
        if (online && state)
            install["connectionState"] = state->toStdString();
        if (online && state == QLatin1String("connected")) {
            install["currentSessionUpBytes"] = json_read::integer(beat.snapshot, "sessionUp").value_or(0);
            install["currentSessionDownBytes"] = json_read::integer(beat.snapshot, "sessionDown").value_or(0);
        }
        if (const auto uptime = json_read::integer(beat.snapshot, "uptimeS"))
            install["uptimeS"] = *uptime;
        out.append(std::move(install));
    }
    return out;
}

}  // namespace backend_double
