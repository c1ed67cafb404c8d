// The backend double as a program, for the demo: HTTPS on 127.0.0.1 with a
// fresh test CA written where the client can be told to trust it, and
// optionally plain HTTP for the captive-portal probe.
#include "backend_double/account_endpoints.h"
#include "backend_double/attribution_endpoints.h"
#include "backend_double/backend_double.h"
#include "backend_double/billing_endpoints.h"
#include "backend_double/content_endpoints.h"
#include "backend_double/engagement_endpoints.h"
#include "backend_double/hostile_answers.h"
#include "backend_double/support_endpoints.h"
#include "backend_double/probe_routes.h"
#include "backend_double/subscription_routes.h"
#include "backend_double/offer_endpoints.h"
#include "backend_double/telemetry_endpoints.h"
#include "backend_double/update_blob_routes.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tarnwick backend double"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption caOption(QStringLiteral("ca-out"), QStringLiteral("Folder to write ca.pem and the server keys into."),
                                QStringLiteral("folder"));
    QCommandLineOption httpPortOption(QStringLiteral("http-port"),
                                      QStringLiteral("Also serve plain HTTP on this port (0: any free port)."),
                                      QStringLiteral("port"));
    QCommandLineOption tunnelExitOption(
        QStringLiteral("tunnel-exit"),
        QStringLiteral("The only peer address whose probe answers carry \"x-via-tunnel: 1\"."),
        QStringLiteral("address"), QString::fromLatin1(backend_double::kTunnelExitAddress));
    parser.addOption(portOption);
    parser.addOption(caOption);
    parser.addOption(httpPortOption);
    QCommandLineOption updateImageOption(QStringLiteral("update-image"),
                                         QStringLiteral("Offer this file as the update image of --update-version."),
                                         QStringLiteral("file"));
    QCommandLineOption updateVersionOption(QStringLiteral("update-version"), QStringLiteral("The offered update's version."),
                                           QStringLiteral("version"));
    QCommandLineOption updateMandatoryOption(QStringLiteral("update-mandatory"), QStringLiteral("The offered update is mandatory."));
    parser.addOption(updateImageOption);
    parser.addOption(updateVersionOption);
    parser.addOption(updateMandatoryOption);
    QCommandLineOption leversOption(
        QStringLiteral("levers"),
        QStringLiteral("A JSON object whose keys go into every heartbeat answer (notices to show, for example)."),
        QStringLiteral("file"));
    QCommandLineOption hostileOption(
        QStringLiteral("hostile"),
        QStringLiteral("Answer as a broken or hostile backend: nested, huge, huge-field, endless, trickle, "
                       "silent-accept (every request), or many-links (the panel only)."),
        QStringLiteral("mode"));
    parser.addOption(tunnelExitOption);
    parser.addOption(leversOption);
    QCommandLineOption recordOption(
        QStringLiteral("record"),
        QStringLiteral("Append every request to this file, one JSON line each (method, path, base64 body)."),
        QStringLiteral("file"));
    parser.addOption(hostileOption);
    parser.addOption(recordOption);
    QCommandLineOption accountOption(
        QStringLiteral("account"),
        QStringLiteral("A JSON object read again at every account request: the keys of its \"account\" object go "
                       "over the served account, with \"session\": \"revoked\" /me refuses the session, and with "
                       "\"trial\": \"disabled\" a trial request is refused as trial_disabled. The panel reads it "
                       "at every fetch: a \"panel\" object's \"subState\" answers with that stub."),
        QStringLiteral("file"));
    parser.addOption(accountOption);
    parser.process(app);
    std::optional<backend_double::HostileMode> hostile;
    if (parser.isSet(hostileOption)) {
        hostile = backend_double::hostileModeNamed(parser.value(hostileOption));
        if (!hostile) {
            QTextStream(stderr) << "unknown --hostile mode " << parser.value(hostileOption) << "\n";
            return 1;
        }
    }
    const QHostAddress tunnelExit(parser.value(tunnelExitOption));
    if (tunnelExit.isNull()) {
        QTextStream(stderr) << "--tunnel-exit is not an IP address\n";
        return 1;
    }

    backend_double::TestCertificateAuthority ca;
    if (parser.isSet(caOption)) {
        QDir().mkpath(parser.value(caOption));
        if (!ca.writePem(parser.value(caOption))) {
            QTextStream(stderr) << "cannot write the certificates to " << parser.value(caOption) << "\n";
            return 1;
        }
    }
    backend_double::BackendDouble server(ca);
    if (hostile && *hostile != backend_double::HostileMode::manyLinks) {
        // Every request, whatever its path, gets the hostile answer.
        server.answerUnscripted(backend_double::hostileAnswer(*hostile));
        if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(parser.value(portOption).toUInt()))) {
            QTextStream(stderr) << "cannot listen\n";
            return 1;
        }
        QTextStream(stdout) << "listening " << server.port() << Qt::endl;
        if (parser.isSet(httpPortOption)) {
            if (!server.listenPlain(QHostAddress::LocalHost,
                                    static_cast<quint16>(parser.value(httpPortOption).toUInt()))) {
                QTextStream(stderr) << "cannot listen for plain HTTP\n";
                return 1;
            }
            QTextStream(stdout) << "listening-http " << server.plainPort() << Qt::endl;
        }
        return app.exec();
    }
    backend_double::serveProbePaths(server, tunnelExit);

    // The demo's nodes: one TLS listener per location on 127.0.0.1, enough for
    // the client's reach probe (a TCP connect and a TLS handshake). Traffic
    // itself leaves through the core double, which dials destinations directly.
    struct DemoLocation {
        const char* code;
        const char* ru;
        const char* en;
        std::unique_ptr<backend_double::BackendDouble> node;
    };
    std::vector<DemoLocation> locations;
    locations.push_back({"de", "Германия", "Germany", nullptr});
    locations.push_back({"nl", "Нидерланды", "Netherlands", nullptr});
    locations.push_back({"fi", "Финляндия", "Finland", nullptr});
    Json catalogue = Json::array();
    for (DemoLocation& location : locations) {
        location.node = std::make_unique<backend_double::BackendDouble>(ca);
        if (!location.node->listen(QHostAddress::LocalHost, 0)) {
            QTextStream(stderr) << "cannot listen for node " << location.code << "\n";
            return 1;
        }
        catalogue.push_back(Json{{"code", location.code},
                                 {"name", {{"ru", location.ru}, {"en", location.en}}},
                                 {"status", "ok"},
                                 {"load", "low"},
                                 {"nodes", Json::array({Json{{"host", "127.0.0.1"}, {"port", location.node->port()}}})}});
    }
    backend_double::serveLocations(server,
                                   QByteArray::fromStdString(Json{{"locations", catalogue}, {"request", {{"enabled", true}}}}.dump()),
                                   "\"locations-demo-1\"");
    // A request for a missing country is taken after a moment, so the
    // form's busy send and its confirmation can be seen.
    server.answer(QStringLiteral("POST"), QStringLiteral("/app/v1/locations/request"),
                  backend_double::Answer::empty(204).after(std::chrono::milliseconds(1500)));
    // The demo account, once made below: a plan that has ended opens no
    // tunnel, as on the real backend, until a payment extends it.
    const Json* demoAccount = nullptr;
    const auto planEnded = [&demoAccount] {
        return demoAccount && demoAccount->value("status", std::string()) == "expired";
    };
    // What a test in another process changes between requests (--account), as it reads now.
    const auto changesNow = [file = parser.value(accountOption)]() -> Json {
        if (file.isEmpty())
            return Json();
        QFile changes(file);
        return changes.open(QIODevice::ReadOnly) ? Json::parse(changes.readAll().toStdString(), nullptr, false)
                                                 : Json();
    };
    server.answerWith(QStringLiteral("GET"), QStringLiteral("/app/v1/subscription"),
                      [planEnded](const backend_double::RecordedRequest&) {
                          if (planEnded())
                              return backend_double::Answer::json(
                                  200, R"({"access":"denied","reason":"subscription_ended"})");
                          return backend_double::Answer::json(
                              200, R"({"access":"allowed","isTrial":true,"secondsLeft":86400})");
                      });
    // The panel answers with the node of the location the client asks for
    // ("X-Tw-Location"); "auto" and unknown codes get the first one.
    server.answerWith(QStringLiteral("GET"), QStringLiteral("/sub/demo"),
                      [&locations, hostile, planEnded, changesNow](const backend_double::RecordedRequest& request) {
                          if (hostile == backend_double::HostileMode::manyLinks)
                              return backend_double::hostileAnswer(*hostile);
                          const Json changes = changesNow();
                          const Json* panelChange = json_read::member(changes, "panel");
                          const std::optional<QString> subState =
                              panelChange ? json_read::text(*panelChange, "subState") : std::nullopt;
                          if (planEnded() || subState) {
                              backend_double::PanelAnswer stub;
                              stub.subState = subState ? subState->toUtf8() : QByteArray("expired");
                              return stub.toAnswer();
                          }
                          const QByteArray asked = request.header("X-Tw-Location").value_or(QByteArray());
                          const DemoLocation* chosen = &locations.front();
                          for (const DemoLocation& location : locations)
                              if (asked == location.code)
                                  chosen = &location;
                          backend_double::PanelAnswer panel;
                          panel.body = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:%1?security=tls&sni=%2.demo.test#demo-%2")
                                           .arg(chosen->node->port())
                                           .arg(QString::fromLatin1(chosen->code))
                                           .toUtf8();
                          panel.updateInterval = "3";
                          panel.location = chosen->code;
                          return panel.toAnswer();
                      });
    // The server's lists, each with an entity tag: a client that names it gets 304.
    const auto tagged = [](QByteArray body, QByteArray etag) {
        return [body, etag](const backend_double::RecordedRequest& request) {
            if (request.header("If-None-Match") == etag)
                return backend_double::Answer::empty(304);
            return backend_double::Answer::json(200, body).withHeader("ETag", etag);
        };
    };
    // The demo can serve a fuller list (TARNWICK_DOUBLE_BYPASS names a file
    // with the list's JSON) to look at the split-tunnel tab's groups and lines.
    QByteArray bypassBody = R"({"listVersion":"demo-1","ttlSeconds":21600,"updatedAt":"2026-12-01T00:00:00Z",)"
                            R"("entries":[{"domain":"gosuslugi.ru","match":"suffix","category":"gov"}],)"
                            R"("keep":[],"apps":[]})";
    if (const QString file = qEnvironmentVariable("TARNWICK_DOUBLE_BYPASS"); !file.isEmpty()) {
        QFile list(file);
        if (!list.open(QIODevice::ReadOnly)) {
            QTextStream(stderr) << "TARNWICK_DOUBLE_BYPASS: cannot read " << file << "\n";
            return 1;
        }
        bypassBody = list.readAll();
    }
    server.answerWith(QStringLiteral("GET"), QStringLiteral("/app/v1/bypass"),
                      tagged(bypassBody, "\"bypass-demo-1\""));
    server.answerWith(QStringLiteral("GET"), QStringLiteral("/app/v1/bypass/ipranges"),
                      tagged(R"({"version":"demo-1","country":"RU","v4":["5.8.0.0/19"],"ttlSeconds":21600})",
                             "\"ranges-demo-1\""));

    backend_double::BillingEndpoints billing(server);

    // The demo's default account: a fresh trial with one VPN device.
    backend_double::AccountEndpoints account(server);
    account.vpnDevices = {Json{{"publicId", "demo-mac"}, {"title", "Demo Mac"}, {"platform", "macos"}}};
    // TARNWICK_DOUBLE_DEVICES=1: two phones more, with their app installs
    // (one online in a session, one seen yesterday), to look at a list of
    // several devices, their detail dialog and unlinking all of them.
    if (qEnvironmentVariableIntValue("TARNWICK_DOUBLE_DEVICES") > 0) {
        const auto stamp = [](int hoursAgo) {
            return QDateTime::currentDateTimeUtc().addSecs(-3600 * hoursAgo).toString(Qt::ISODate).toStdString();
        };
        account.vpnDevices << Json{{"publicId", "demo-iphone"}, {"title", "iPhone"}, {"platform", "ios"}}
                           << Json{{"publicId", "demo-pixel"}, {"title", "Pixel 8"}, {"platform", "android"}};
        account.appDevices = {
            Json{{"publicId", "app-iphone"}, {"deviceName", "iPhone"}, {"osName", "iOS"}, {"osVersion", "17.5"},
                 {"platform", "ios"}, {"appBuild", "ios/2.3.0"}, {"appOnline", true}, {"connectionState", "connected"},
                 {"currentSessionUpBytes", 5'400'000}, {"currentSessionDownBytes", 1'610'612'736}, {"uptimeS", 3660},
                 {"firstSeenAt", stamp(24 * 30)}, {"lastSeenAt", stamp(0)}, {"vpnDeviceId", "demo-iphone"}},
            Json{{"publicId", "app-pixel"}, {"deviceName", "Pixel 8"}, {"osName", "Android"}, {"osVersion", "14"},
                 {"platform", "android"}, {"appBuild", "android/2.2.1"}, {"appOnline", false},
                 {"firstSeenAt", stamp(24 * 60)}, {"lastSeenAt", stamp(26)}, {"vpnDeviceId", "demo-pixel"}}};
        account.account["devicesUsed"] = 3;
    }
    account.refreshUnlinkPaths();
    // A paid payment extends this account's plan, as on the real backend.
    billing.account = &account.account;
    demoAccount = &account.account;
    // The demo can start from a paid plan that ended two days ago, to look
    // at the renew sheet and the paths back to a paid plan.
    if (qEnvironmentVariable("TARNWICK_DOUBLE_ACCOUNT") == QLatin1String("expired")) {
        account.account["status"] = "expired";
        account.account["expireAt"] =
            QDateTime::currentDateTimeUtc().addDays(-2).toString(Qt::ISODate).toStdString();
        account.account["daysLeft"] = 0;
        account.account["planCode"] = "personal_1m";
        account.account["planTitle"] = "Личная";
    }
    // Or from a paid plan with a monthly traffic limit, most of it used, to
    // look at the traffic row of the plan page and at a top-up raising it.
    if (qEnvironmentVariable("TARNWICK_DOUBLE_ACCOUNT") == QLatin1String("limited")) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        account.account["status"] = "active";
        account.account["expireAt"] = now.addDays(20).toString(Qt::ISODate).toStdString();
        account.account["daysLeft"] = 20;
        account.account["planCode"] = "personal_1m";
        account.account["planTitle"] = "Личная";
        account.account["trafficLimitGb"] = 100;
        account.account["trafficUsedBytes"] = 93'000'000'000LL;
        account.account["trafficResetAt"] = now.addDays(20).toString(Qt::ISODate).toStdString();
        for (Json& plan : billing.plans)
            if (plan.value("code", std::string()).starts_with("personal_"))
                plan["trafficGb"] = 100;
    }
    // The payment page stays unpaid for this many status polls, to look at the waiting page.
    if (const int polls = qEnvironmentVariableIntValue("TARNWICK_DOUBLE_PAY_PENDING_POLLS"); polls > 0) {
        billing.statusSteps.clear();
        for (int i = 0; i < polls; ++i)
            billing.statusSteps << QStringLiteral("pending");
        billing.statusSteps << QStringLiteral("succeeded");
    }
    // TARNWICK_DOUBLE_CARDS=1: two saved methods (a card with its expiry and
    // the fast-payment system), to look at the saved-cards page.
    if (qEnvironmentVariableIntValue("TARNWICK_DOUBLE_CARDS") > 0) {
        billing.cards = {Json{{"id", 1}, {"kind", "card"}, {"isDefault", true}, {"brand", "visa"}, {"last4", "4242"},
                              {"expMonth", 3}, {"expYear", 2027}},
                         Json{{"id", 2}, {"kind", "sbp"}, {"isDefault", false}}};
        billing.refreshCardPaths();
    }
    backend_double::TelemetryEndpoints telemetry(server);
    // The attribution routes answer as the backend's do: the first open, the
    // funnel events and the bind are delivered once instead of being retried
    // against a route the double does not serve.
    backend_double::AttributionEndpoints attribution(server);
    attribution.sessionToken = account.sessionToken;
    // The panel has issued the subscription: the client need not wait for it.
    backend_double::HeartbeatEndpoint heartbeat(server);
    Json levers = Json{{"subRev", 1}};
    if (parser.isSet(leversOption)) {
        QFile file(parser.value(leversOption));
        const Json extra = file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString(), nullptr, false)
                                                           : Json();
        if (!extra.is_object()) {
            QTextStream(stderr) << "--levers: " << parser.value(leversOption) << " holds no JSON object\n";
            return 1;
        }
        levers.update(extra);
    }
    heartbeat.setLevers(levers);
    // The demo's computer reports itself by its heartbeat, as on the real
    // service: the device list shows it online, in its connection state, as
    // this device, holding the account's VPN place ("demo-mac").
    backend_double::listInstallsThatBeat(account, heartbeat);
    backend_double::DiagEndpoints diagnostics(server);
    backend_double::OfferEndpoints offers(server);
    // The demo can run without a promo offer, so the renew sheet is what a renew opens.
    if (qEnvironmentVariable("TARNWICK_DOUBLE_OFFER") == QLatin1String("none")) {
        offers.offer = nullptr;
        offers.publicOffer = nullptr;
    }
    backend_double::EngagementEndpoints engagement(server);
    // The demo can offer another campaign (the friends one is "q_friends") to look at its page.
    if (const QString questId = qEnvironmentVariable("TARNWICK_DOUBLE_QUEST_ID"); !questId.isEmpty())
        engagement.quest["id"] = questId.toStdString();
    backend_double::SupportEndpoints support(server);
    // The demo can show a conversation with support to look at the feed.
    if (qEnvironmentVariable("TARNWICK_DOUBLE_SUPPORT_FEED") == QLatin1String("demo"))
        support.addDemoConversation();
    // Content with no documents: the places keep their built-in look, unless
    // the demo asks for documents to look at.
    backend_double::ContentEndpoints content(server);
    // The built-in demo documents (TARNWICK_DOUBLE_CONTENT=demo), or those of
    // a file, to look at the pages that show them.
    if (const QString file = qEnvironmentVariable("TARNWICK_DOUBLE_CONTENT"); file == QLatin1String("demo")) {
        content.useDemoDocuments();
    } else if (!file.isEmpty()) {
        QFile docs(file);
        if (!docs.open(QIODevice::ReadOnly)) {
            QTextStream(stderr) << "TARNWICK_DOUBLE_CONTENT: cannot read " << file << "\n";
            return 1;
        }
        content.body = docs.readAll();
    }
    // An offered update: its image under the blob path and the manifest naming it.
    backend_double::UpdateBlobs blobs(server);
    QByteArray updateImage;
    // The demo's offered update (TARNWICK_DOUBLE_UPDATE_VERSION), to look at the update dialog.
    const QString demoUpdate = qEnvironmentVariable("TARNWICK_DOUBLE_UPDATE_VERSION");
    const QString updateVersion = parser.isSet(updateImageOption) ? parser.value(updateVersionOption) : demoUpdate;
    const QString updateName = QStringLiteral("Tarnwick-%1.dmg").arg(updateVersion);
    if (parser.isSet(updateImageOption)) {
        QFile image(parser.value(updateImageOption));
        if (updateVersion.isEmpty() || !image.open(QIODevice::ReadOnly)) {
            QTextStream(stderr) << "--update-image needs a readable file and --update-version\n";
            return 1;
        }
        updateImage = image.readAll();
        blobs.add(updateName, updateImage);
    } else if (!demoUpdate.isEmpty()) {
        // Bytes that are no disk image: a download runs, its install stops at the image's check.
        updateImage = QByteArrayLiteral("not a disk image\n").repeated(64 * 1024);
        blobs.add(updateName, updateImage);
    }
    // What the client sent, for a test in another process to read back.
    QFile record;
    if (parser.isSet(recordOption)) {
        record.setFileName(parser.value(recordOption));
        if (!record.open(QIODevice::WriteOnly | QIODevice::Append)) {
            QTextStream(stderr) << "cannot open " << parser.value(recordOption) << " for the record\n";
            return 1;
        }
        QObject::connect(&server, &backend_double::BackendDouble::requestReceived, &server, [&server, &record](int index) {
            const backend_double::RecordedRequest& request = server.requests().at(index);
            const Json line{{"method", request.method.toStdString()},
                            {"path", request.path.toStdString()},
                            {"body", request.body.toBase64().toStdString()}};
            record.write(QByteArray::fromStdString(line.dump()) + '\n');
            record.flush();
        });
    }
    if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(parser.value(portOption).toUInt()))) {
        QTextStream(stderr) << "cannot listen\n";
        return 1;
    }
    // A trial taken in the demo gets the links of this double's own panel, which the demo can connect to.
    account.account["subUrl"] =
        QStringLiteral("https://127.0.0.1:%1/sub/demo").arg(server.port()).toStdString();
    if (!updateImage.isEmpty())
        account.manifest = Json{{"version", updateVersion.toStdString()},
                                {"url", QStringLiteral("https://127.0.0.1:%1%2")
                                            .arg(server.port())
                                            .arg(backend_double::UpdateBlobs::pathOf(updateName))
                                            .toStdString()},
                                {"sha256", QCryptographicHash::hash(updateImage, QCryptographicHash::Sha256).toHex().toStdString()},
                                {"mandatory", parser.isSet(updateMandatoryOption)},
                                {"notes", "Исправления."}};
    // The account as a test in another process changes it between requests:
    // each account request reads the file again, over the account as served at the start.
    const Json servedAccount = account.account;
    if (parser.isSet(accountOption)) {
        QObject::connect(&server, &backend_double::BackendDouble::requestReceived, &server,
                         [&server, &account, servedAccount, changesNow](int index) {
                             const QString path = server.requests().at(index).path;
                             const bool me = path == QLatin1String("/app/v1/me");
                             const bool trial = path == QLatin1String("/app/v1/trial");
                             if (!me && !trial && path != QLatin1String("/app/v1/login"))
                                 return;
                             const Json read = changesNow();
                             account.account = servedAccount;
                             if (!read.is_object())
                                 return;
                             if (const Json* fields = json_read::member(read, "account"); fields && fields->is_object())
                                 account.account.update(*fields);
                             // The server ended the session: this /me is refused as an unknown token.
                             if (me && json_read::text(read, "session") == QStringLiteral("revoked"))
                                 server.answerOnce(QStringLiteral("GET"), path,
                                                   backend_double::Answer::json(
                                                       401, R"({"code": "invalid_token", "detail": "session ended"})"));
                             // Trials are off for this machine: the request is refused before any session is made.
                             if (trial && json_read::text(read, "trial") == QStringLiteral("disabled"))
                                 server.answerOnce(QStringLiteral("POST"), path,
                                                   backend_double::Answer::json(
                                                       403, R"({"code": "trial_disabled", "detail": "no trial"})"));
                         });
    }
    QTextStream(stdout) << "listening " << server.port() << Qt::endl;
    if (parser.isSet(httpPortOption)) {
        if (!server.listenPlain(QHostAddress::LocalHost, static_cast<quint16>(parser.value(httpPortOption).toUInt()))) {
            QTextStream(stderr) << "cannot listen for plain HTTP\n";
            return 1;
        }
        QTextStream(stdout) << "listening-http " << server.plainPort() << Qt::endl;
    }
    return app.exec();
}
