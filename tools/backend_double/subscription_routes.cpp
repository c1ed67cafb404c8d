#include "backend_double/subscription_routes.h"

namespace backend_double {

Answer PanelAnswer::toAnswer() const
{
    Answer a = Answer::text(status, base64 ? body.toBase64() : body);
    const auto add = [&a](const char* name, const QByteArray& value) {
        if (!value.isEmpty())
            a.withHeader(name, value);
    };
    add("x-sub-state", subState);
    add("announce", announce);
    add("x-hwid-active", hwidActive ? "true" : "");
    add("x-hwid-not-supported", hwidNotSupported ? "true" : "");
    add("x-hwid-max-devices-reached", hwidMaxDevicesReached ? "true" : "");
    add("x-hwid-limit", hwidLimit ? "true" : "");
    add("retry-after", retryAfter);
    add("profile-update-interval", updateInterval);
    add("x-tw-stale", stale);
    add("x-tw-stale-reason", staleReason);
    add("x-tw-stale-age", staleAge);
    add("x-tw-location", location);
    add("x-tw-location-fallback", locationFallback);
    return a;
}

void servePanel(BackendDouble& server, const QString& path, const PanelAnswer& answer)
{
    server.answer("GET", path, answer.toAnswer());
}

void servePanelOnce(BackendDouble& server, const QString& path, const PanelAnswer& answer)
{
    server.answerOnce("GET", path, answer.toAnswer());
}

void serveLocations(BackendDouble& server, QByteArray body, QByteArray etag)
{
    server.answerWith("GET", "/app/v1/locations", [body, etag](const RecordedRequest& request) {
        if (!etag.isEmpty() && request.header("If-None-Match") == etag) {
            Answer same = Answer::empty(304);
            same.withHeader("ETag", etag);
            return same;
        }
        Answer a = Answer::json(200, body);
        if (!etag.isEmpty())
            a.withHeader("ETag", etag);
        return a;
    });
}

void serveAccessCheck(BackendDouble& server, int status, QByteArray body)
{
    server.answer("GET", "/app/v1/subscription", Answer::json(status, std::move(body)));
}

void serveDefaultSubscription(BackendDouble& server)
{
    serveLocations(server,
                   R"({"locations":[{"code":"de","name":{"ru":"Германия","en":"Germany"},"status":"ok","load":"low",)"
                   R"("nodes":[{"host":"127.0.0.1","port":443}]}],"request":{"enabled":true}})",
                   "\"locations-1\"");
    serveAccessCheck(server, 200, R"({"access":"allowed","isTrial":true,"secondsLeft":86400})");
}

}  // namespace backend_double
