// The account and devices endpoints of the backend double over one scripted
// account: trial, sign-in, registration, /me, e-mail verification, password
// reset and recovery, e-mail checks, the update documents, and the two device
// lists with unlinking. Tests change the public state between calls and
// script failures on top with BackendDouble::answerOnce; every request stays
// in the double's request log.
#pragma once

#include "backend_double/backend_double.h"
#include "backend_double/telemetry_endpoints.h"
#include "core/json_read.h"

#include <QList>
#include <QStringList>
#include <QString>

#include <functional>
#include <optional>

namespace backend_double {

class AccountEndpoints {
public:
    // An install that beat within this many seconds counts as online.
    static constexpr int kOnlineWindowS = 90;

    // Registers the endpoints on `server`, which must outlive this object.
    explicit AccountEndpoints(BackendDouble& server);

    // The account's session token; requests with another bearer get 401 "invalid_token".
    QString sessionToken = QStringLiteral("session-1");
    QString email = QStringLiteral("user@example.com");
    QString password = QStringLiteral("correct horse");
    QString verificationToken = QStringLiteral("verify-1");
    // Wrong codes accepted before the e-mailed code burns: each wrong one answers
    // 400 "bad_email_token" with the attempts left, the last one (and any code
    // after it) 429 "too_many_code_attempts". A registration mails a new code.
    int codeAttempts = 3;
    int codeAttemptsLeft = codeAttempts;
    // E-mails of other accounts: registering one answers 409 "email_taken".
    QStringList takenEmails;
    // False: a new account asked for on /trial answers 409 "account_not_recoverable".
    bool accountRecoverable = true;
    QString resetToken = QStringLiteral("reset-1");
    // The account as /me reports it; trial and sign-in answers add "clientToken" and "trial".
    // Its "expireAt" is set at construction, "daysLeft" days from the present.
    Json account = Json::parse(R"({"accountId": 1001, "status": "trial", "expireAt": null,
        "daysLeft": 7, "subUrl": "https://sub.example/s/abc", "deviceLimit": 3, "devicesUsed": 1,
        "planTitle": "Trial", "planCode": "trial7", "hasEmail": false})");
    // The "trial" object of trial answers.
    Json trialGrant = Json::parse(R"({"granted": true})");
    // Devices as the server lists them; unlinking removes them here.
    Json vpnStatus = "active";
    QList<Json> vpnDevices;
    QList<Json> appDevices;
    // Installs that report themselves (by heartbeat), listed after `appDevices`,
    // as seen by the install that asks (its own one marked as current).
    std::function<QList<Json>(const RecordedRequest& caller)> liveInstalls;
    // The update documents; absent ones answer 204 (manifest, release) or 404 (keys).
    std::optional<Json> manifest;
    std::optional<QByteArray> release;
    std::optional<QByteArray> keys;
    // A "Date" header on every answer of these endpoints when set.
    std::optional<QDateTime> serverTime;

    // Registers the unlink path of every current VPN device (call after changing the list).
    void refreshUnlinkPaths();
    // Sets the account's "devicesUsed" to the devices left after an unlink.
    void seatsChanged();

private:
    // The answer with the scripted "Date" header, when one is set.
    Answer dated(Answer answer) const;
    Answer json(int status, const Json& body) const;
    Answer empty(int status) const;
    std::optional<Answer> refusedToken(const RecordedRequest& request) const;
    Json sessionAnswer() const;

    BackendDouble& server_;
};

// Lists the installs that beat on `heartbeat` among `account`'s app installs,
// as the service does: each online while its beats come, the asking one as
// current; the asking install holds the account's first VPN place that no
// listed install names (the place its sign-up took). Both must outlive the wiring.
void listInstallsThatBeat(AccountEndpoints& account, const HeartbeatEndpoint& heartbeat);

}  // namespace backend_double
