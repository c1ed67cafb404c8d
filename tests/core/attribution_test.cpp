// The attribution records: the id, token and campaign checks, the records'
// construction checks with their exact messages, their JSON in key order,
// the funnel kinds' rules, the retry delay, and the classification of every
// kind of answer.
#include "core/attribution.h"
#include "core/attribution_outbox.h"
#include "core/format_exception.h"
#include "core/invalid_argument.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

const QString kId = "0f8a3c52-1d2e-4b6f-9a7c-3e5d1f2a4b6c";
const QString kEvent = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
const MicroTime kAt = *parseIsoDateTime("2026-01-01T12:00:00.250Z");

// The message of the FormatException `make` throws, or "" when it throws none.
QString formatError(const std::function<void()>& make)
{
    try {
        make();
    } catch (const FormatException& e) {
        const QString text = QString::fromUtf8(e.what());
        const QString prefix = QStringLiteral("FormatException: ");
        return text.startsWith(prefix) ? text.mid(prefix.size()) : QStringLiteral("not a format text: ") + text;
    }
    return {};
}

std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

AttributionFunnelEvent funnel(AttributionFunnelKind kind, std::optional<QString> campaign)
{
    return AttributionFunnelEvent(kind, kEvent, kAt, kId, "macos-legacy", "arm64", "0.1.10", "macOS 14.5.0 arm64",
                                  std::move(campaign));
}

}  // namespace

TEST(AttributionChecks, ValidatorsTestTheWholeText)
{
    struct Case {
        std::function<bool(const QString&)> check;
        QString text;
        bool ok;
    };
    const Case cases[] = {
        {isAttributionUuidV4, kId, true},
        {isAttributionUuidV4, kId.toUpper(), true},
        {isAttributionUuidV4, "0f8a3c52-1d2e-5b6f-9a7c-3e5d1f2a4b6c", false},   // version 5
        {isAttributionUuidV4, "0f8a3c52-1d2e-4b6f-7a7c-3e5d1f2a4b6c", false},   // variant 7
        {isAttributionUuidV4, kId + "0", false},
        {isAttributionUuidV4, "0f8a3c52x1d2e-4b6f-9a7c-3e5d1f2a4b6c", false},
        {isAttributionInstallToken, "abcd1234", true},
        {isAttributionInstallToken, "abc1234", false},   // 7 characters
        {isAttributionInstallToken, "abcd.1234", false},
        {isAttributionInstallToken, QString(62, 'a') + "_-", true},   // 64
        {isAttributionInstallToken, QString(65, 'a'), false},
        {isAttributionCampaignId, QString(128, 'c'), true},
        {isAttributionCampaignId, QString(129, 'c'), false},
        {isAttributionCampaignId, "", false},
        {isAttributionCampaignId, "spring\nsale", false},
        {isAttributionCampaignId, QString("del") + QChar(0x7f), false},
        {isAttributionCampaignId, "весна-2026 🌱", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.check(c.text), c.ok) << c.text.toStdString();
}

TEST(AttributionChecks, NewIdsAreLowerCaseVersion4)
{
    QRandomGenerator seeded(7);
    for (int i = 0; i < 50; ++i) {
        const QString id = newAttributionUuidV4(seeded);
        EXPECT_TRUE(isAttributionUuidV4(id)) << id.toStdString();
        EXPECT_EQ(id, id.toLower());
    }
}

TEST(AttributionRecords, ConstructionChecksGiveTheirMessages)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        QString message;
    };
    const AttributionIdentity identity(kId, std::nullopt);
    const Case cases[] = {
        {"upper-case id", [] { AttributionIdentity(kId.toUpper(), "abcd1234"); }, ""},
        {"version 5", [] { AttributionIdentity("0f8a3c52-1d2e-5b6f-9a7c-3e5d1f2a4b6c", std::nullopt); },
         "invalid attribution install_id"},
        {"7-char token", [] { AttributionIdentity(kId, "abc1234"); }, "invalid attribution install_token"},
        {"token with dot", [] { AttributionIdentity(kId, "abcd.1234"); }, "invalid attribution install_token"},
        {"bad event id",
         [&] { AttributionFirstOpenEvent("nope", kAt, identity, "macos-legacy", "arm64", "0.1.10", "macOS"); },
         "invalid attribution event_id"},
        {"windows build",
         [&] { AttributionFirstOpenEvent(kEvent, kAt, identity, "windows", "arm64", "0.1.10", "macOS"); },
         "invalid attribution app_build"},
        {"empty arch", [&] { AttributionFirstOpenEvent(kEvent, kAt, identity, "legacy", "", "0.1.10", "macOS"); },
         "incomplete attribution app metadata"},
        {"offer without campaign", [] { funnel(AttributionFunnelKind::offerShown, std::nullopt); },
         "invalid attribution campaign_id"},
        {"offer with 129-unit campaign", [] { funnel(AttributionFunnelKind::offerAccepted, QString(129, 'c')); },
         "invalid attribution campaign_id"},
        {"offer with 128-unit campaign", [] { funnel(AttributionFunnelKind::offerDismissed, QString(128, 'c')); }, ""},
        {"app_active with campaign", [] { funnel(AttributionFunnelKind::appActive, "c1"); },
         "unexpected attribution campaign_id"},
        {"funnel bad install id",
         [] {
             AttributionFunnelEvent(AttributionFunnelKind::appActive, kEvent, kAt, "x", "macos", "a", "b", "c",
                                    std::nullopt);
         },
         "invalid attribution install_id"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatError(c.make), c.message) << c.name;
    EXPECT_EQ(AttributionIdentity(kId.toUpper(), std::nullopt).installId(), kId);
}

TEST(AttributionRecords, JsonReadBackChecksTheEnvelope)
{
    struct Case {
        const char* name;
        std::function<void()> read;
        QString message;
    };
    const Json firstOpen = AttributionFirstOpenEvent(kEvent, kAt, AttributionIdentity(kId, "abcd1234"),
                                                     "macos-legacy", "arm64", "0.1.10", "macOS 14.5.0 arm64")
                               .toJson();
    auto with = [](Json j, const char* key, Json value) {
        j[key] = std::move(value);
        return j;
    };
    const Json event = funnel(AttributionFunnelKind::appActive, std::nullopt).toJson();
    const Case cases[] = {
        {"identity without token", [] { AttributionIdentity::fromJson(Json{{"install_id", kId.toStdString()}}); }, ""},
        {"identity numeric token",
         [] { AttributionIdentity::fromJson(Json{{"install_id", kId.toStdString()}, {"install_token", 5}}); },
         "invalid attribution identity envelope"},
        {"identity without id", [] { AttributionIdentity::fromJson(Json::object()); },
         "invalid attribution identity envelope"},
        {"first_open other name", [&] { AttributionFirstOpenEvent::fromJson(with(firstOpen, "event_name", "x")); },
         "unsupported attribution event_name"},
        {"first_open numeric arch", [&] { AttributionFirstOpenEvent::fromJson(with(firstOpen, "arch", 1)); },
         "invalid first_open envelope"},
        {"first_open bad time",
         [&] { AttributionFirstOpenEvent::fromJson(with(firstOpen, "occurred_at_client", "yesterday")); },
         "invalid first_open client time"},
        {"funnel unknown name", [&] { AttributionFunnelEvent::fromJson(with(event, "event_name", "first_open")); },
         "unsupported attribution event_name"},
        {"funnel numeric campaign", [&] { AttributionFunnelEvent::fromJson(with(event, "campaignId", 3)); },
         "invalid funnel event envelope"},
        {"funnel bad time", [&] { AttributionFunnelEvent::fromJson(with(event, "occurred_at_client", "")); },
         "invalid funnel event client time"},
        {"funnel campaign on app_active", [&] { AttributionFunnelEvent::fromJson(with(event, "campaign_id", "c")); },
         "unexpected attribution campaign_id"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatError(c.read), c.message) << c.name;
    EXPECT_EQ(AttributionFirstOpenEvent::fromJson(firstOpen).toJson(), firstOpen);
}

TEST(AttributionRecords, JsonKeysInTheirOrder)
{
    const AttributionIdentity identity(kId, std::nullopt);
    EXPECT_EQ(identity.toJson().dump(), R"({"install_id":")" + kId.toStdString() + R"(","install_token":null})");
    const AttributionFirstOpenEvent open(kEvent.toUpper(), kAt, identity, "macos-legacy", "arm64", "0.1.10",
                                         "macOS 14.5.0 arm64");
    EXPECT_EQ(keysOf(open.toJson()), (std::vector<std::string>{"event_id", "event_name", "occurred_at_client",
                                                               "install_token", "install_id", "app_build", "arch",
                                                               "app_version", "os_version"}));
    EXPECT_EQ(open.toJson()["event_id"], kEvent.toStdString());
    EXPECT_EQ(open.toJson()["occurred_at_client"], "2026-01-01T12:00:00.250Z");
    EXPECT_EQ(open.toString(), "AttributionFirstOpenEvent(eventId=a1b2c3d4…, installId=0f8a3c52…)");

    const Json offer = funnel(AttributionFunnelKind::offerShown, "c1").toJson();
    EXPECT_EQ(keysOf(offer), (std::vector<std::string>{"event_id", "event_name", "occurred_at_client", "install_id",
                                                       "app_build", "arch", "app_version", "os_version",
                                                       "campaignId"}));
    EXPECT_EQ(keysOf(funnel(AttributionFunnelKind::appActive, std::nullopt).toJson()).size(), 8u);

    AttributionFunnelState state;
    state.stagedDays.insert("app_active", "2026-01-01");
    EXPECT_EQ(state.toJson().dump(),
              R"({"install_completed":false,"plans_viewed_ever":false,"staged_days":{"app_active":"2026-01-01"}})");
}

TEST(AttributionRecords, OldCampaignKeyReadsBackAndIsWrittenNew)
{
    Json stored = funnel(AttributionFunnelKind::offerShown, "c1").toJson();
    stored.erase("campaignId");
    stored["campaign_id"] = "spring";
    const AttributionFunnelEvent read = AttributionFunnelEvent::fromJson(stored);
    EXPECT_EQ(read.toJson()["campaignId"], "spring");
    EXPECT_FALSE(read.toJson().contains("campaign_id"));
}

TEST(AttributionRecords, FunnelKindsAndStateRules)
{
    EXPECT_NE(attributionFunnelDedupKey(AttributionFunnelKind::offerShown, QString("c1")),
              attributionFunnelDedupKey(AttributionFunnelKind::offerShown, QString("c2")));
    EXPECT_EQ(attributionFunnelDedupKey(AttributionFunnelKind::offerShown, QString("c1")), "offer_shown:c1");
    EXPECT_EQ(attributionFunnelDedupKey(AttributionFunnelKind::appActive, std::nullopt), "app_active");
    EXPECT_EQ(attributionFunnelKindFromWire("plans_viewed"), AttributionFunnelKind::plansViewed);
    EXPECT_EQ(attributionFunnelKindFromWire("first_open"), std::nullopt);
    EXPECT_FALSE(attributionFunnelOncePerUtcDay(AttributionFunnelKind::offerAccepted));
    EXPECT_TRUE(attributionFunnelOncePerUtcDay(AttributionFunnelKind::offerDismissed));

    const AttributionFunnelState read = AttributionFunnelState::fromJson(
        Json::parse(R"({"install_completed":1,"plans_viewed_ever":true,"staged_days":{"a":"2026-01-01","b":2}})"));
    EXPECT_FALSE(read.installCompleted);
    EXPECT_TRUE(read.plansViewedEver);
    EXPECT_EQ(read.stagedDays, (QMap<QString, QString>{{"a", "2026-01-01"}}));
    EXPECT_TRUE(AttributionFunnelState::fromJson(Json::parse(R"({"staged_days":[1]})")).stagedDays.isEmpty());
    EXPECT_EQ(attributionUtcDay(*parseIsoDateTime("2026-03-04T23:59:59+00:00")), "2026-03-04");
    EXPECT_EQ(attributionUtcDay(*parseIsoDateTime("2026-03-04T23:30:00-01:00")), "2026-03-05");
}

TEST(AttributionRecords, ContextFromTheOsHeader)
{
    const auto two = AttributionFirstOpenContext::fromOsHeader("14.5.0 arm64");
    EXPECT_EQ(two.arch, "arm64");
    EXPECT_EQ(two.osVersion, "macOS 14.5.0 arm64");
    EXPECT_EQ(AttributionFirstOpenContext::fromOsHeader("14.5.0").arch, "x64");
    EXPECT_EQ(AttributionFirstOpenContext::fromOsHeader("14.5.0 arm64 x").arch, "x64");
    EXPECT_EQ(AttributionFirstOpenContext::fromOsHeader("").osVersion, "macOS");
}

TEST(AttributionRetryDelay, GrowsWithJitterAndYieldsToALongerServerWait)
{
    EXPECT_EQ(attributionRetryDelay(1, std::nullopt, 1.0), 6250ms);
    EXPECT_EQ(attributionRetryDelay(3, std::nullopt, 0.0), 20s);
    EXPECT_EQ(attributionRetryDelay(9, std::nullopt, 0.0), 900s);
    EXPECT_EQ(attributionRetryDelay(40, std::nullopt, 2.0), 1125s);   // random clamped to 1
    EXPECT_EQ(attributionRetryDelay(1, 300s, 1.0), 300s);
    EXPECT_EQ(attributionRetryDelay(2, 1s, 0.0), 10s);
    EXPECT_THROW(attributionRetryDelay(0, std::nullopt, 0.5), InvalidArgument);
}
