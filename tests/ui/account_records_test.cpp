#include "core/api_fields.h"
#include "core/device_lists.h"
#include "core/email_gate.h"
#include "core/trial_api.h"
#include "core/trial_records.h"
#include "ui/state/account_info.h"

#include <gtest/gtest.h>

namespace {

Json parse(const char* text) { return Json::parse(text); }

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

}  // namespace

TEST(IsoDateTime, ZoneLessTimesAreUtcAndOffsetsMoveToUtc)
{
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2026-03-01T10:00:00Z", utc(2026, 3, 1, 10)},
        {"2026-03-01T10:00:00", utc(2026, 3, 1, 10)},
        {"2026-03-01T13:00:00+03:00", utc(2026, 3, 1, 10)},
        {"2026-03-01T10:00:00.250Z", utc(2026, 3, 1, 10).addMSecs(250)},
        {"2026-03-01", utc(2026, 3, 1)},
        {"2026-03-01 10:00:00", utc(2026, 3, 1, 10)},
        {" 2026-03-01T10:00:00Z ", utc(2026, 3, 1, 10)},
        {"2026-02-30T10:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = api_fields::isoDateTime(c.text);
        EXPECT_EQ(t, c.expected) << c.text;
        if (t) {
            EXPECT_EQ(t->timeSpec(), Qt::UTC) << c.text;
        }
    }
}

TEST(TrialResponse, ReadsEveryFieldOfAFullAnswer)
{
    const auto r = TrialResponse::fromJson(parse(R"({
        "clientToken": "tok", "accountId": 12345, "subUrl": "https://sub.example/x", "status": "trial",
        "expireAt": "2026-03-01T10:00:00", "daysLeft": 6.9, "deviceLimit": 3.7, "autoRenew": false,
        "planTitle": "Trial", "planCode": "trial7", "trial": {"granted": true}, "devicesUsed": 1,
        "supportCode": "S-1", "trafficUsedBytes": 1099511627776, "trafficLimitGb": 50,
        "trafficResetAt": "2026-04-01T00:00:00Z", "hasEmail": true, "payEmailAfter": "yes",
        "endedSessions": {"reason": "session_limit", "devices": [{"deviceName": "iPhone"}], "deviceLimit": 2}})"));
    EXPECT_EQ(r.clientToken, "tok");
    EXPECT_EQ(r.accountId, "12345");
    EXPECT_EQ(r.subUrl, "https://sub.example/x");
    EXPECT_EQ(r.expireAt, utc(2026, 3, 1, 10));
    EXPECT_EQ(r.daysLeft, 6);
    EXPECT_EQ(r.deviceLimit, 3);
    EXPECT_EQ(r.autoRenew, false);
    EXPECT_EQ(r.trial, TrialGrantState::granted);
    EXPECT_EQ(r.trafficUsedBytes, 1099511627776LL);
    EXPECT_EQ(r.trafficResetAt, utc(2026, 4, 1));
    EXPECT_EQ(r.emailPolicy, (AccountEmailPolicy{true, std::nullopt, std::nullopt}));
    EXPECT_FALSE(r.paidEntry());
    ASSERT_TRUE(r.endedSessions.has_value());
    EXPECT_TRUE(r.endedSessions->byPlanLimit());
    EXPECT_EQ(r.endedSessions->devices().size(), 1);
}

TEST(TrialResponse, OptionalFieldsOfTheWrongTypeReadAsAbsent)
{
    const auto r = TrialResponse::fromJson(parse(R"({"clientToken": "t", "status": "active", "daysLeft": 3,
        "subUrl": 5, "deviceLimit": "3", "autoRenew": "no", "supportCode": 7, "trafficResetAt": "soon",
        "trafficUsedBytes": "many"})"));
    EXPECT_EQ(r.subUrl, std::nullopt);
    EXPECT_EQ(r.deviceLimit, std::nullopt);
    EXPECT_EQ(r.autoRenew, std::nullopt);
    EXPECT_EQ(r.supportCode, std::nullopt);
    EXPECT_EQ(r.trafficResetAt, std::nullopt);
    EXPECT_EQ(r.trafficUsedBytes, std::nullopt);
    EXPECT_EQ(r.accountId, "");
    EXPECT_FALSE(r.endedSessions.has_value());
}

TEST(TrialResponse, MissingOrMistypedRequiredFieldsAreMalformed)
{
    for (const char* body : {
             R"({"status": "trial", "daysLeft": 1})",
             R"({"clientToken": 5, "status": "trial", "daysLeft": 1})",
             R"({"clientToken": "t", "daysLeft": 1})",
             R"({"clientToken": "t", "status": "trial"})",
             R"({"clientToken": "t", "status": "trial", "daysLeft": "1"})",
             R"({"clientToken": "t", "status": "trial", "daysLeft": 1, "expireAt": "not a date"})",
             R"({"clientToken": "t", "status": "trial", "daysLeft": 1, "expireAt": 1700000000})",
         }) {
        EXPECT_THROW(TrialResponse::fromJson(parse(body)), UpstreamError) << body;
    }
}

TEST(TrialResponse, GrantStateAndPaidEntry)
{
    struct Case {
        const char* trial;
        TrialGrantState state;
    } cases[] = {
        {R"({"granted": true})", TrialGrantState::granted},
        {R"({"granted": false, "reason": "trial_disabled"})", TrialGrantState::refusedByLever},
        {R"({"granted": false, "reason": "already_used"})", TrialGrantState::refusedNoReason},
        {R"({"granted": false})", TrialGrantState::refusedNoReason},
        {R"({"granted": "false"})", TrialGrantState::absent},
        {R"([true])", TrialGrantState::absent},
        {R"(null)", TrialGrantState::absent},
    };
    for (const auto& c : cases) {
        Json body = parse(R"({"clientToken": "t", "status": "trial", "daysLeft": 3, "expireAt": "2026-03-01"})");
        body["trial"] = parse(c.trial);
        const auto r = TrialResponse::fromJson(body);
        EXPECT_EQ(r.trial, c.state) << c.trial;
        EXPECT_EQ(r.paidEntry(), c.state == TrialGrantState::refusedByLever) << c.trial;
    }
    const auto never = TrialResponse::fromJson(parse(R"({"clientToken": "t", "status": "expired", "daysLeft": 0})"));
    EXPECT_TRUE(never.subscriptionNeverIssued());
    EXPECT_TRUE(never.paidEntry());
    const auto lapsed = TrialResponse::fromJson(
        parse(R"({"clientToken": "t", "status": "expired", "daysLeft": 0, "planCode": "m1"})"));
    EXPECT_FALSE(lapsed.paidEntry());
}

TEST(MeResponse, OptionalFieldsMustHaveTheirDeclaredType)
{
    const auto ok = MeResponse::fromJson(parse(R"({"accountId": "a-7", "status": "active", "daysLeft": 30,
        "deviceLimit": 5, "devicesUsed": null, "planTitle": "Month", "trafficResetAt": "2026-05-01T00:00:00+02:00"})"));
    EXPECT_EQ(ok.accountId, "a-7");
    EXPECT_EQ(ok.deviceLimit, 5);
    EXPECT_EQ(ok.devicesUsed, std::nullopt);
    EXPECT_EQ(ok.trafficResetAt, utc(2026, 4, 30, 22));
    for (const char* extra : {R"("subUrl": 1)", R"("deviceLimit": "5")", R"("autoRenew": 1)", R"("planCode": true)",
                              R"("trafficUsedBytes": "1")", R"("trafficResetAt": "later")", R"("supportCode": [])"}) {
        const std::string body = std::string(R"({"status": "active", "daysLeft": 1, )") + extra + "}";
        EXPECT_THROW(MeResponse::fromJson(Json::parse(body)), UpstreamError) << extra;
    }
}

TEST(EmailCheckResult, DefaultsForAbsentFields)
{
    const auto empty = EmailCheckResult::fromJson(parse("{}"));
    EXPECT_FALSE(empty.exists);
    EXPECT_FALSE(empty.mine);
    EXPECT_TRUE(empty.deliverable);
    const auto full = EmailCheckResult::fromJson(
        parse(R"({"exists": true, "mine": true, "deliverable": false, "reason": "mx", "suggestion": "a@gmail.com"})"));
    EXPECT_TRUE(full.exists && full.mine && !full.deliverable);
    EXPECT_EQ(full.suggestion, "a@gmail.com");
}

TEST(UpdateManifest, RequiredTextsDefaultsAndTheReleaseDate)
{
    const auto m = UpdateManifest::fromJson(parse(
        R"({"version": "0.2.0", "url": "https://x/y.dmg", "sha256": "ab", "notes": "line 1\nline 2", "releasedAt": "2026-01-01T00:00:00Z"})"));
    EXPECT_EQ(m.version, "0.2.0");
    EXPECT_FALSE(m.mandatory);
    EXPECT_EQ(m.notes, "line 1\nline 2");
    EXPECT_EQ(UpdateManifest::fromJson(parse(R"({"version": "1", "url": "u", "sha256": "s", "mandatory": null, "notes": null})")).notes, "");
    const auto bare = UpdateManifest::fromJson(parse(R"({"version": "1", "url": "u", "sha256": "s"})"));
    EXPECT_EQ(bare.notes, "");
    EXPECT_FALSE(bare.mandatory);
    for (const char* body : {R"({"url": "u", "sha256": "s"})", R"({"version": 1, "url": "u", "sha256": "s"})",
                             R"({"version": "1", "url": "u", "sha256": "s", "mandatory": "yes"})",
                             R"({"version": "1", "url": "u", "sha256": "s", "releasedAt": "someday"})",
                             R"({"version": "1", "url": "u", "sha256": "s", "releasedAt": 5})"}) {
        EXPECT_THROW(UpdateManifest::fromJson(parse(body)), UpstreamError) << body;
    }
}

TEST(AccountInfo, SupportCodeFallsBackToAccountDigitsAndDeviceId)
{
    AccountInfo a;
    a.accountId = "acc-0012345";
    a.hwid = "ab12cd";
    EXPECT_EQ(a.supportCode(), "P-2345-AB12");
    a.accountId = "none";
    a.hwid = "";
    EXPECT_EQ(a.supportCode(), "P-0-0000");
    a.accountId = "7";
    a.hwid = "ab";
    EXPECT_EQ(a.supportCode(), "P-7-AB");
    a.serverSupportCode = "";
    EXPECT_EQ(a.supportCode(), "P-7-AB");
    a.serverSupportCode = "SRV-1";
    EXPECT_EQ(a.supportCode(), "SRV-1");
    EXPECT_EQ(accountStatusOf("expired"), AccountStatus::expired);
    EXPECT_EQ(accountStatusOf("banned"), AccountStatus::disabled);
}

struct EmailCase {
    const char* text;
    EmailProblem problem;
};

class CheckEmail : public ::testing::TestWithParam<EmailCase> {};

TEST_P(CheckEmail, FindsTheFirstProblem)
{
    EXPECT_EQ(checkEmail(QString::fromUtf8(GetParam().text)), GetParam().problem) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Addresses, CheckEmail, ::testing::Values(
    EmailCase{"  ", EmailProblem::empty},
    EmailCase{"a@b.c", EmailProblem::none},
    EmailCase{" user@example.com ", EmailProblem::none},
    EmailCase{"us er@example.com", EmailProblem::space},
    EmailCase{"user@exa\tmple.com", EmailProblem::space},
    EmailCase{"user@exa\xc2\xa0mple.com", EmailProblem::space},
    EmailCase{"юзер@example.com", EmailProblem::notAscii},
    EmailCase{"user@examplecom", EmailProblem::shape},
    EmailCase{"@example.com", EmailProblem::shape},
    EmailCase{"a@b@example.com", EmailProblem::shape},
    EmailCase{"user@", EmailProblem::shape},
    EmailCase{"user@.example.com", EmailProblem::shape},
    EmailCase{"user@example.", EmailProblem::shape}));

TEST(NormalizeEmail, TrimsAndLowerCases)
{
    EXPECT_EQ(normalizeEmail("  User@Example.COM "), "user@example.com");
}

TEST(VpnDevices, ListsTitlesAndTheDisabledFlag)
{
    const auto r = VpnDevicesResponse::fromJson(parse(R"({"status": "disabled", "devices": [
        {"publicId": 42, "title": null, "name": "iPhone", "lastSeenAt": "2026-03-01T10:00:00", "platform": "ios"},
        "not an object",
        {"publicId": "d-2", "title": "Mac", "name": "ignored", "lastSeenAt": "garbage", "platform": "  "},
        {}]})"));
    EXPECT_TRUE(r.disabled);
    ASSERT_EQ(r.devices.size(), 3);
    EXPECT_EQ(r.devices[0].publicId, "42");
    EXPECT_EQ(r.devices[0].title, "iPhone");
    EXPECT_EQ(r.devices[0].lastSeenAt, utc(2026, 3, 1, 10));   // no zone: UTC, as everywhere
    EXPECT_EQ(r.devices[0].platform, "ios");
    EXPECT_EQ(r.devices[1].title, "Mac");
    EXPECT_EQ(r.devices[1].lastSeenAt, std::nullopt);
    EXPECT_EQ(r.devices[1].platform, std::nullopt);
    EXPECT_EQ(r.devices[2].publicId, "");
    EXPECT_EQ(r.devices[2].title, std::nullopt);
    EXPECT_FALSE(VpnDevicesResponse::fromJson(parse(R"({"status": "active"})")).disabled);
    EXPECT_THROW(VpnDevicesResponse::fromJson(parse(R"({"devices": [{"title": 5}]})")), UpstreamError);
}

TEST(AppDevices, ReadsTheLiveStateAndRefusesMistypedFields)
{
    const auto r = AppDevicesResponse::fromJson(parse(R"({"onlineWindowS": 90, "truncated": false, "devices": [
        {"publicId": "a1", "appBuild": "0.1.10", "osName": "macOS", "osVersion": "14.5", "appOnline": true,
         "connectionState": "connected", "currentSessionUpBytes": 10.9, "currentSessionDownBytes": 20,
         "uptimeS": null, "firstSeenAt": "2026-01-01T00:00:00Z", "lastSeenAt": "bad", "isCurrent": "true",
         "platform": "macos", "deviceName": " ", "vpnDeviceId": "v1", "reportedConnected": true}]})"));
    ASSERT_EQ(r.devices.size(), 1);
    const AppDevice& d = r.devices[0];
    EXPECT_TRUE(d.appOnline);
    EXPECT_EQ(d.currentSessionUpBytes, 10);
    EXPECT_EQ(d.uptimeS, std::nullopt);
    EXPECT_EQ(d.firstSeenAt, utc(2026, 1, 1));
    EXPECT_EQ(d.lastSeenAt, std::nullopt);
    EXPECT_FALSE(d.isCurrent);   // the text "true" is not the boolean
    EXPECT_EQ(d.deviceName, std::nullopt);
    EXPECT_EQ(d.vpnDeviceId, "v1");
    EXPECT_TRUE(AppDevicesResponse::fromJson(parse(R"({"devices": {"a": 1}})")).devices.isEmpty());
    for (const char* body : {R"({"devices": [{"appOnline": "yes"}]})", R"({"devices": [{"uptimeS": "5"}]})",
                             R"({"devices": [{"osName": 14}]})", R"({"devices": [{"reportedConnected": 1}]})",
                             R"({"truncated": "no"})", R"({"onlineWindowS": "90"})"}) {
        EXPECT_THROW(AppDevicesResponse::fromJson(parse(body)), UpstreamError) << body;
    }
}
