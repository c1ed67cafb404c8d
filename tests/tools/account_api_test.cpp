// The account and devices clients over real HTTPS against the backend
// double's account endpoints: what each call sends, how each answer is read,
// and which exception each error answer becomes.
#include "account_backend.h"
#include "backend_double/account_endpoints.h"
#include "backend_double/backend_double.h"
#include "core/device_headers.h"
#include "core/devices_api.h"
#include "core/hmac.h"
#include "core/invalid_argument.h"
#include "core/server_time.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "platform/api_http_io.h"
#include "api_wire.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QTimeZone>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::AccountEndpoints;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::RecordedRequest;
using backend_double::TestCertificateAuthority;

inline namespace account_api_test_local {

using Items = HeaderItems;

std::string bodyKeys(const RecordedRequest& r)
{
    std::string keys;
    const Json body = Json::parse(r.body.toStdString());
    for (auto it = body.begin(); it != body.end(); ++it)
        keys += (keys.empty() ? "" : ",") + it.key();
    return keys;
}

struct Backend : ::testing::Test, AccountBackend {
    const HttpHeaders profile{{"x-device-os", "macOS"}, {"x-ver-os", "14.5.0"},
                              {"user-agent", "Tarnwick/0.1.10 (macOS; macos-legacy)"}};

    void SetUp() override { ASSERT_TRUE(start()); }

    TrialApiClient trialApi() { return AccountBackend::trialApi(profile); }

    DevicesApiClient devicesApi(QString hwid = "hw-1")
    {
        return DevicesApiClient(
            io->httpFunction(), endpoints->apiBase(),
            [this, hwid] { return RequestHeaders::apiDevice(profile, "macos-legacy/0.1.10", hwid); }, delay(),
            clock.timerFactory());
    }

    const RecordedRequest& last() const { return server.requests().back(); }
};

}  // namespace account_api_test_local

TEST_F(Backend, TrialSendsItsIdentityHeadersAndBodyAndReadsTheSession)
{
    auto api = trialApi();
    const TrialResponse r = runTask(api.requestTrial("hw-1", "Mac Pro", false, "macOS 14.5", {}));
    EXPECT_EQ(r.clientToken, "session-1");
    EXPECT_EQ(r.accountId, "1001");
    EXPECT_EQ(r.status, "trial");
    EXPECT_EQ(r.daysLeft, 7);
    EXPECT_EQ(r.trial, TrialGrantState::granted);
    // The double's trial ends its days from the present: seven days after a
    // moment between the account's making and now (the text keeps whole seconds).
    ASSERT_TRUE(r.expireAt);
    const QDateTime before = QDateTime::fromSecsSinceEpoch(accountMadeAfter.toSecsSinceEpoch(), QTimeZone::utc());
    EXPECT_GE(*r.expireAt, before.addDays(7));
    EXPECT_LE(*r.expireAt, QDateTime::currentDateTimeUtc().addDays(7));

    const RecordedRequest& req = last();
    EXPECT_EQ(req.path, "/app/v1/trial");
    EXPECT_EQ(sentHeaders(req), (Items{{"x-device-os", "macOS"}, {"x-ver-os", "14.5.0"},
                                       {"user-agent", "Tarnwick/0.1.10 (macOS; macos-legacy)"},
                                       {"Content-Type", "application/json"}, {"x-hwid", "hw-1"},
                                       {"X-Tw-App", "macos-legacy/0.1.10"}}));
    EXPECT_EQ(req.body, R"({"deviceName":"Mac Pro","os":"macOS 14.5","appVersion":"0.1.10"})");

    runTask(api.requestTrial("hw-1", "Mac Pro", true, "macOS 14.5", {}));
    EXPECT_EQ(bodyKeys(last()), "deviceName,os,appVersion,newAccount");
    EXPECT_EQ(Json::parse(last().body.toStdString())["newAccount"], true);
}

TEST_F(Backend, ASignedTrialRefusedWithAClockFarOffIsSignedAgainOnce)
{
    const RequestSigner signer(HmacSha256(), "secret", [this] { return serverClock.now(); });
    auto api = trialApi();
    const QDateTime serverTime = clock.wall()().addSecs(3600);
    server.answerOnce("POST", "/app/v1/trial",
                      Answer::json(401, R"({"code":"bad_signature","detail":"clock skew"})")
                          .withHeader("Date", QLocale::c()
                                                  .toString(serverTime, "ddd, dd MMM yyyy HH:mm:ss 'GMT'")
                                                  .toLatin1()));
    const TrialResponse r = runTask(
        api.requestTrial("hw-1", "Mac", false, "macOS", [&signer](const QString& m) { return signer.headersFor(m); }));
    EXPECT_EQ(r.clientToken, "session-1");
    const auto sent = server.requestsTo("POST", "/app/v1/trial");
    ASSERT_EQ(sent.size(), 2);
    const qint64 firstTs = sent[0].header("X-Tw-Ts")->toLongLong();
    const qint64 secondTs = sent[1].header("X-Tw-Ts")->toLongLong();
    EXPECT_EQ(firstTs, clock.wall()().toSecsSinceEpoch());
    EXPECT_EQ(secondTs, firstTs + 3600);   // signed again on the server's time
    EXPECT_NE(sent[0].header("X-Tw-Sig"), sent[1].header("X-Tw-Sig"));
}

TEST_F(Backend, AnUnsignedTrialIsNeverResentWhateverTheServersDate)
{
    auto api = trialApi();
    server.answerOnce("POST", "/app/v1/trial",
                      Answer::json(401, R"({"code":"bad_signature","detail":"clock skew"})")
                          .withHeader("Date", "Sun, 06 Nov 1994 08:49:37 GMT"));
    const auto failure = failureOf(api.requestTrial("hw-1", "Mac", false, "macOS", {}));
    EXPECT_EQ(describe(failure), "ApiError: clock skew");
    EXPECT_EQ(server.count("POST", "/app/v1/trial"), 1);
    EXPECT_FALSE(server.requests().front().header("X-Tw-Ts"));
    EXPECT_FALSE(server.requests().front().header("X-Tw-Sig"));
}

TEST_F(Backend, MeCarriesTheBearerAndFeedsTheServerClock)
{
    account.serverTime = clock.wall()().addSecs(-90);
    auto api = trialApi();
    const MeResponse me = runTask(api.me("session-1"));
    EXPECT_EQ(me.status, "trial");
    EXPECT_EQ(me.deviceLimit, 3);
    EXPECT_EQ(me.planCode, "trial7");
    EXPECT_EQ(last().header("Authorization"), "Bearer session-1");
    EXPECT_FALSE(last().header("x-hwid"));
    EXPECT_EQ(serverClock.offset(), -90s);

    const auto refused = failureOf(api.me("stale"));
    EXPECT_EQ(describe(refused), "InvalidToken: session expired");
}

TEST_F(Backend, LoginSendsTheDeviceIdOnlyWhenKnown)
{
    auto api = trialApi();
    const TrialResponse r = runTask(api.login("", "Mac", "User@Example.com", "macOS", "correct horse"));
    EXPECT_EQ(r.clientToken, "session-1");
    EXPECT_FALSE(last().header("x-hwid"));
    EXPECT_EQ(bodyKeys(last()), "email,password,deviceName,os,appVersion");
    runTask(api.login("hw-1", "Mac", "user@example.com", "macOS", "correct horse"));
    EXPECT_EQ(last().header("x-hwid"), "hw-1");

    const auto wrong = failureOf(api.login("hw-1", "Mac", "user@example.com", "macOS", "nope"));
    try {
        std::rethrow_exception(wrong);
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code(), "invalid_credentials");   // a 401 with a code is a refusal, not a dead session
        EXPECT_EQ(e.status(), 401);
    } catch (...) {
        FAIL() << describe(wrong);
    }
}

TEST_F(Backend, RegisterRecoverVerifyAndResetPassword)
{
    auto api = trialApi();
    runTask(api.registerAccount("session-1", "new@example.com", "long password"));
    EXPECT_EQ(bodyKeys(last()), "email,password");
    EXPECT_EQ(last().header("Authorization"), "Bearer session-1");
    EXPECT_EQ(account.email, "new@example.com");
    EXPECT_EQ(describe(failureOf(api.registerAccount("other", "x@example.com", "pw"))),
              "InvalidToken: session expired");

    runTask(api.recover("new@example.com"));
    EXPECT_EQ(last().body, R"({"email":"new@example.com"})");

    const MeResponse verified = runTask(api.verifyEmail("verify-1"));
    EXPECT_EQ(verified.emailPolicy.hasEmail, true);
    EXPECT_EQ(last().body, R"({"token":"verify-1"})");
    // Wrong codes count down; the last one burns the code until a new one is mailed.
    EXPECT_EQ(describe(failureOf(api.verifyEmail("old"))), "ApiError: wrong code");
    EXPECT_EQ(account.codeAttemptsLeft, 2);
    EXPECT_EQ(describe(failureOf(api.verifyEmail("old"))), "ApiError: wrong code");
    EXPECT_THROW(runTask(api.verifyEmail("old")), RateLimited);
    EXPECT_THROW(runTask(api.verifyEmail("verify-1")), RateLimited);
    runTask(api.registerAccount("session-1", "new@example.com", "long password"));
    EXPECT_EQ(runTask(api.verifyEmail("verify-1")).emailPolicy.hasEmail, true);

    const TrialResponse reset = runTask(api.resetPassword("new secret", "reset-1"));
    EXPECT_EQ(reset.clientToken, "session-1");
    EXPECT_EQ(last().body, R"({"token":"reset-1","password":"new secret"})");
    EXPECT_EQ(account.password, "new secret");
}

TEST_F(Backend, EmailClaimAndCheck)
{
    auto api = trialApi();
    EXPECT_TRUE(runTask(api.emailClaim("session-1", "user@example.com")));
    server.answerOnce("POST", "/app/v1/email/claim", Answer::json(200, "{}"));
    EXPECT_FALSE(runTask(api.emailClaim("session-1", "user@example.com")));
    server.answerOnce("POST", "/app/v1/email/claim", Answer::json(200, R"({"mailSent":"yes"})"));
    EXPECT_THROW(runTask(api.emailClaim("session-1", "user@example.com")), UpstreamError);

    const EmailCheckResult mine = runTask(api.emailCheck("session-1", "USER@example.com", "hw-1"));
    EXPECT_TRUE(mine.exists && mine.mine && mine.deliverable);
    EXPECT_EQ(last().header("x-hwid"), "hw-1");
    const EmailCheckResult other = runTask(api.emailCheck("session-1", "someone@example.com"));
    EXPECT_FALSE(other.exists);
    EXPECT_FALSE(last().header("x-hwid"));
}

TEST_F(Backend, UpdateDocuments)
{
    auto api = trialApi();
    EXPECT_EQ(runTask(api.checkUpdate()), std::nullopt);
    EXPECT_EQ(last().query, "build=macos-legacy&arch=universal&channel=stable");
    account.manifest = Json::parse(R"({"version":"0.2.0","url":"https://x/t.dmg","sha256":"ab","mandatory":true})");
    const auto manifest = runTask(api.checkUpdate());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, "0.2.0");
    EXPECT_TRUE(manifest->mandatory);
    server.answerOnce("GET", "/app/v1/update/manifest", Answer::json(404, "{}"));
    EXPECT_EQ(runTask(api.checkUpdate()), std::nullopt);

    EXPECT_EQ(runTask(api.fetchRelease()), std::nullopt);   // 204
    EXPECT_EQ(last().query, "build=macos-legacy&arch=universal&channel=stable&version=0.1.10");
    account.release = "signed release";
    EXPECT_EQ(runTask(api.fetchRelease()), "signed release");
    server.answerOnce("GET", "/app/v1/update/release", Answer::json(500, R"({"detail":"boom"})"));
    EXPECT_EQ(describe(failureOf(api.fetchRelease())), "UpstreamError: release HTTP 500");

    EXPECT_EQ(runTask(api.fetchKeyCert()), std::nullopt);   // 404
    server.answerOnce("GET", "/app/v1/update/keys", Answer::empty(204));
    EXPECT_EQ(runTask(api.fetchKeyCert()), "");             // any 2xx is the body, even 204
    server.answerOnce("GET", "/app/v1/update/keys", Answer::json(403, R"({"code":"forbidden"})"));
    EXPECT_EQ(describe(failureOf(api.fetchKeyCert())), "UpstreamError: keys HTTP 403");
}

struct ErrorCase {
    int status;
    const char* body;
    const char* account;   // what the account client raises
    const char* devices;   // what the devices client raises
};

class ErrorAnswers : public Backend, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorAnswers, BecomeTheRightException)
{
    const auto& c = GetParam();
    const Answer answer = QByteArray(c.body).startsWith('<') ? Answer::text(c.status, c.body, "text/html")
                                                             : Answer::json(c.status, c.body);
    server.answerOnce("GET", "/app/v1/me", answer);
    server.answerOnce("GET", "/app/v1/vpn-devices", answer);
    auto api = trialApi();
    auto devices = devicesApi();
    EXPECT_EQ(describe(failureOf(api.me("session-1"))), c.account);
    EXPECT_EQ(describe(failureOf(devices.vpnDevices("session-1"))), c.devices);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorAnswers, ::testing::Values(
    ErrorCase{429, R"({"code":"slow","detail":"slow down","context":{"retry_after_s":12.7}})",
              "RateLimited: slow down", "RateLimited: slow down"},
    ErrorCase{403, R"({"code":"rate_limited","detail":"later"})", "RateLimited: later", "RateLimited: later"},
    ErrorCase{422, R"({"code":"bad_email","detail":[{"msg":"not an address"}]})", "ApiError: not an address",
              R"(ApiError: {"code":"bad_email","detail":[{"msg":"not an address"}]})"},
    ErrorCase{401, R"({"code":"auth_required","detail":"sign in"})", "ApiError: sign in", "InvalidToken: sign in"},
    ErrorCase{401, R"({})", "InvalidToken: {}", "InvalidToken: {}"},
    ErrorCase{401, R"({"detail":"expired"})", "InvalidToken: expired", "InvalidToken: expired"},
    ErrorCase{401, "<html>sign in</html>", "UpstreamError: invalid JSON (HTTP 401)",
              "UpstreamError: invalid JSON (HTTP 401)"},
    ErrorCase{401, "", "UpstreamError: invalid JSON (HTTP 401)", "UpstreamError: invalid JSON (HTTP 401)"},
    ErrorCase{409, R"({"code":"conflict","detail":"busy"})", "ApiError: busy", "ApiError: busy"},
    ErrorCase{502, R"({"detail":"gateway"})", "UpstreamError: gateway", "UpstreamError: gateway"},
    ErrorCase{502, "<html>bad gateway</html>", "UpstreamError: invalid JSON (HTTP 502)",
              "UpstreamError: invalid JSON (HTTP 502)"},
    ErrorCase{200, R"([1,2])", "UpstreamError: invalid JSON (HTTP 200)", "UpstreamError: invalid JSON (HTTP 200)"},
    ErrorCase{200, R"({"status":7,"daysLeft":1,"devices":[{"appOnline":1,"title":2}]})",
              "UpstreamError: malformed answer: \"status\" missing or not a text",
              "UpstreamError: malformed answer: \"title\" is not a text"}));

TEST_F(Backend, RateLimitCarriesTheRetryAfterAndTheCodeOfItsVariant)
{
    const char* body = R"({"code":"slow","detail":"x","context":{"retry_after_s":12.7}})";
    server.answerOnce("GET", "/app/v1/me", Answer::json(429, body));
    server.answerOnce("GET", "/app/v1/app-devices", Answer::json(429, body));
    auto api = trialApi();
    auto devices = devicesApi();
    try {
        runTask(api.me("session-1"));
        FAIL();
    } catch (const RateLimited& e) {
        EXPECT_EQ(e.code(), "slow");
        EXPECT_EQ(e.retryAfterS(), 12);
    }
    try {
        runTask(devices.appDevices("session-1"));
        FAIL();
    } catch (const RateLimited& e) {
        EXPECT_EQ(e.code(), "");   // the devices variant keeps no code
        EXPECT_EQ(e.retryAfterS(), 12);
    }
}

TEST_F(Backend, DeviceListsCarryTheDeviceHeadersAndParse)
{
    account.vpnDevices = {Json::parse(R"({"publicId": 7, "title": null, "name": "iPhone", "platform": "ios",
                                          "lastSeenAt": "2026-01-01T09:00:00"})"),
                          Json::parse(R"({"publicId": "mac-1", "title": "MacBook"})")};
    account.appDevices = {Json::parse(R"({"publicId": "a1", "appBuild": "0.1.10", "appOnline": true,
        "isCurrent": true, "connectionState": "connected", "uptimeS": 61.5, "vpnDeviceId": "mac-1",
        "reportedConnected": true})")};
    auto devices = devicesApi();
    const VpnDevicesResponse vpn = runTask(devices.vpnDevices("session-1"));
    EXPECT_FALSE(vpn.disabled);
    ASSERT_EQ(vpn.devices.size(), 2);
    EXPECT_EQ(vpn.devices[0].publicId, "7");
    EXPECT_EQ(vpn.devices[0].title, "iPhone");
    EXPECT_EQ(vpn.devices[0].lastSeenAt, QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(sentHeaders(last()),
              (Items{{"x-device-os", "macOS"}, {"x-ver-os", "14.5.0"},
                     {"user-agent", "Tarnwick/0.1.10 (macOS; macos-legacy)"}, {"X-Tw-App", "macos-legacy/0.1.10"},
                     {"x-hwid", "hw-1"}, {"Cache-Control", "no-store"}, {"Authorization", "Bearer session-1"}}));

    const AppDevicesResponse apps = runTask(devicesApi("").appDevices("session-1"));
    ASSERT_EQ(apps.devices.size(), 1);
    EXPECT_TRUE(apps.devices[0].isCurrent);
    EXPECT_EQ(apps.devices[0].uptimeS, 61);
    EXPECT_EQ(apps.devices[0].vpnDeviceId, "mac-1");
    EXPECT_FALSE(last().header("x-hwid"));   // unknown device id: no header

    account.vpnStatus = "disabled";
    EXPECT_TRUE(runTask(devices.vpnDevices("session-1")).disabled);
}

TEST_F(Backend, UnlinkKeepsTheIdOneEncodedPathSegment)
{
    account.vpnDevices = {Json{{"publicId", "a/b c"}}, Json{{"publicId", "d-2"}}};
    account.refreshUnlinkPaths();
    auto devices = devicesApi();
    runTask(devices.unlinkVpnDevice("session-1", "a/b c"));
    EXPECT_EQ(last().path, "/app/v1/vpn-devices/a%2Fb%20c/unlink");
    EXPECT_TRUE(last().body.isEmpty());
    ASSERT_EQ(account.vpnDevices.size(), 1);

    try {
        runTask(devices.unlinkVpnDevice("session-1", "a/b c"));
        FAIL();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code(), "device_not_found");
        EXPECT_EQ(e.status(), 404);
    }
    EXPECT_THROW(runTask(devices.unlinkVpnDevice("session-1", "")), InvalidArgument);

    runTask(devices.unlinkAllVpnDevices("session-1"));
    EXPECT_TRUE(account.vpnDevices.isEmpty());
    EXPECT_EQ(describe(failureOf(devices.unlinkAllVpnDevices("stale"))), "InvalidToken: session expired");
}

TEST_F(Backend, UnlinkAcceptsAnEmptySuccessAndRefusesA401EvenWithACode)
{
    server.answerOnce("POST", "/app/v1/vpn-devices/unlink-all", Answer::empty(204));
    auto devices = devicesApi();
    runTask(devices.unlinkAllVpnDevices("session-1"));
    server.answerOnce("POST", "/app/v1/vpn-devices/unlink-all",
                      Answer::json(401, R"({"code":"device_locked","detail":"locked"})"));
    EXPECT_THROW(runTask(devices.unlinkAllVpnDevices("session-1")), InvalidToken);
}
