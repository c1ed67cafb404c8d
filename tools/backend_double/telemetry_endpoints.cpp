#include "backend_double/telemetry_endpoints.h"

#include <QLocale>
#include <QTimeZone>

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

}  // namespace backend_double
