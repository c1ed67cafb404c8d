#include "backend_double/account_endpoints.h"
#include "backend_double/json_body.h"

#include <QLocale>
#include <QUrl>

namespace backend_double {

namespace {

QString textOf(const Json& body, const char* key)
{
    return json_read::text(body, key).value_or(QString());
}

const Json kBadRequest = Json::parse(R"({"code": "validation_error", "detail": "bad request body"})");

}  // namespace

AccountEndpoints::AccountEndpoints(BackendDouble& server) : server_(server)
{
    // The trial ends its days from today, as a fresh one would.
    const qint64 days = json_read::integer(account, "daysLeft").value_or(7);
    account["expireAt"] = jsonText(QDateTime::currentDateTimeUtc().addDays(days).toString(Qt::ISODate));
    server_.answerWith("POST", "/app/v1/trial", [this](const RecordedRequest& r) {
        const auto body = jsonObjectBody(r);
        if (!body || !r.header("x-hwid") || textOf(*body, "appVersion").isEmpty())
            return json(422, kBadRequest);
        if (!accountRecoverable && json_read::boolean(*body, "newAccount").value_or(false))
            return json(409, Json::parse(R"({"code": "account_not_recoverable", "detail": "ask support"})"));
        return json(200, sessionAnswer());
    });
    server_.answerWith("POST", "/app/v1/login", [this](const RecordedRequest& r) {
        const auto body = jsonObjectBody(r);
        if (!body)
            return json(422, kBadRequest);
        if (textOf(*body, "email").compare(email, Qt::CaseInsensitive) != 0 || textOf(*body, "password") != password)
            return json(401, Json::parse(R"({"code": "invalid_credentials", "detail": "wrong e-mail or password"})"));
        return json(200, sessionAnswer());
    });
    server_.answerWith("GET", "/app/v1/me", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        return json(200, account);
    });
    server_.answerWith("POST", "/app/v1/register", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        const auto body = jsonObjectBody(r);
        if (!body || textOf(*body, "email").isEmpty() || textOf(*body, "password").isEmpty())
            return json(422, kBadRequest);
        if (takenEmails.contains(textOf(*body, "email"), Qt::CaseInsensitive))
            return json(409, Json::parse(R"({"code": "email_taken", "detail": "another account has it"})"));
        email = textOf(*body, "email");
        password = textOf(*body, "password");
        codeAttemptsLeft = codeAttempts;
        return empty(204);
    });
    server_.answerWith("POST", "/app/v1/verify-email", [this](const RecordedRequest& r) {
        const auto body = jsonObjectBody(r);
        if (!body)
            return json(422, kBadRequest);
        if (codeAttemptsLeft <= 0)
            return json(429, Json::parse(R"({"code": "too_many_code_attempts", "detail": "ask for a new code"})"));
        if (textOf(*body, "token") != verificationToken) {
            if (--codeAttemptsLeft <= 0)
                return json(429, Json::parse(R"({"code": "too_many_code_attempts", "detail": "ask for a new code"})"));
            return json(400, Json{{"code", "bad_email_token"},
                                  {"detail", "wrong code"},
                                  {"context", Json{{"attempts_left", codeAttemptsLeft}}}});
        }
        account["hasEmail"] = true;
        return json(200, account);
    });
    server_.answerWith("POST", "/app/v1/reset-password", [this](const RecordedRequest& r) {
        const auto body = jsonObjectBody(r);
        if (!body || textOf(*body, "token") != resetToken)
            return json(400, Json::parse(R"({"code": "reset_expired", "detail": "the link has expired"})"));
        password = textOf(*body, "password");
        return json(200, sessionAnswer());
    });
    server_.answerWith("POST", "/app/v1/recover", [this](const RecordedRequest&) { return empty(204); });
    server_.answerWith("POST", "/app/v1/email/claim", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        return json(200, Json{{"mailSent", true}});
    });
    server_.answerWith("POST", "/app/v1/email/check", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        const auto body = jsonObjectBody(r);
        const bool known = body && textOf(*body, "email").compare(email, Qt::CaseInsensitive) == 0;
        return json(200, Json{{"exists", known}, {"mine", known}, {"deliverable", true}});
    });
    server_.answerWith("GET", "/app/v1/update/manifest", [this](const RecordedRequest&) {
        return manifest ? json(200, *manifest) : empty(204);
    });
    server_.answerWith("GET", "/app/v1/update/release", [this](const RecordedRequest&) {
        return release ? dated(Answer::text(200, *release)) : empty(204);
    });
    server_.answerWith("GET", "/app/v1/update/keys", [this](const RecordedRequest&) {
        return keys ? dated(Answer::text(200, *keys)) : json(404, Json{{"code", "not_found"}});
    });
    server_.answerWith("GET", "/app/v1/vpn-devices", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        Json list = Json::array();
        for (const Json& d : vpnDevices)
            list.push_back(d);
        return json(200, Json{{"status", vpnStatus}, {"devices", list}});
    });
    server_.answerWith("GET", "/app/v1/app-devices", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        Json list = Json::array();
        for (const Json& d : appDevices)
            list.push_back(d);
        if (liveInstalls)
            for (const Json& d : liveInstalls(r))
                list.push_back(d);
        return json(200, Json{{"onlineWindowS", kOnlineWindowS}, {"truncated", false}, {"devices", list}});
    });
    server_.answerWith("POST", "/app/v1/vpn-devices/unlink-all", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        vpnDevices.clear();
        seatsChanged();
        return empty(204);
    });
    refreshUnlinkPaths();
}

void AccountEndpoints::seatsChanged()
{
    // The account counts its places as the server does: one per VPN device.
    if (json_read::member(account, "devicesUsed"))
        account["devicesUsed"] = static_cast<qint64>(vpnDevices.size());
}

void AccountEndpoints::refreshUnlinkPaths()
{
    for (const Json& device : vpnDevices) {
        const Json* id = json_read::member(device, "publicId");
        if (!id)
            continue;
        const QString publicId =
            id->is_string() ? json_read::text(*id).value_or(QString()) : QString::fromStdString(id->dump());
        const QString path = QStringLiteral("/app/v1/vpn-devices/") +
                             QString::fromLatin1(QUrl::toPercentEncoding(publicId)) + QStringLiteral("/unlink");
        server_.answerWith("POST", path, [this, publicId](const RecordedRequest& r) {
            if (auto refused = refusedToken(r))
                return *refused;
            const auto before = vpnDevices.size();
            vpnDevices.removeIf([&publicId](const Json& d) {
                const Json* v = json_read::member(d, "publicId");
                return v && (v->is_string() ? json_read::text(*v) == publicId
                                            : QString::fromStdString(v->dump()) == publicId);
            });
            if (vpnDevices.size() == before)
                return json(404, Json::parse(R"({"code": "device_not_found", "detail": "no such device"})"));
            seatsChanged();
            return empty(204);
        });
    }
}

Answer AccountEndpoints::dated(Answer answer) const
{
    if (serverTime)
        answer.withHeader("Date", QLocale::c()
                                      .toString(serverTime->toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                      .toLatin1());
    return answer;
}

Answer AccountEndpoints::json(int status, const Json& body) const
{
    return dated(Answer::json(status, jsonCompactBytes(body)));
}

Answer AccountEndpoints::empty(int status) const
{
    return dated(Answer::empty(status));
}

std::optional<Answer> AccountEndpoints::refusedToken(const RecordedRequest& request) const
{
    if (request.header("Authorization") == ("Bearer " + sessionToken).toUtf8())
        return std::nullopt;
    return json(401, Json::parse(R"({"code": "invalid_token", "detail": "session expired"})"));
}

Json AccountEndpoints::sessionAnswer() const
{
    Json answer = account;
    answer["clientToken"] = jsonText(sessionToken);
    answer["trial"] = trialGrant;
    return answer;
}

void listInstallsThatBeat(AccountEndpoints& account, const HeartbeatEndpoint& heartbeat)
{
    account.liveInstalls = [&account, &heartbeat](const RecordedRequest& caller) {
        QList<Json> installs = appInstallsOf(heartbeat.lastBeats(), caller, QDateTime::currentDateTimeUtc(),
                                             AccountEndpoints::kOnlineWindowS);
        QStringList named;
        for (const Json& d : account.appDevices)
            if (const auto id = json_read::text(d, "vpnDeviceId"))
                named << *id;
        for (Json& install : installs) {
            if (!install.value("isCurrent", false))
                continue;
            for (const Json& seat : account.vpnDevices) {
                const std::optional<QString> id = json_read::text(seat, "publicId");
                if (id && !named.contains(*id)) {
                    install["vpnDeviceId"] = id->toStdString();
                    break;
                }
            }
        }
        return installs;
    };
}

}  // namespace backend_double
