// The attribution client over real HTTPS against the backend double: what
// bind and the event requests send, and how every kind of answer is
// classified, in one table.
#include "backend_double/attribution_endpoints.h"
#include "backend_double/backend_double.h"
#include "core/attribution.h"
#include "core/format_exception.h"
#include "platform/api_http_io.h"
#include "api_wire.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::AttributionEndpoints;
using backend_double::BackendDouble;
using backend_double::TestCertificateAuthority;

inline namespace attribution_wire_test_local {

const QString kId = "0f8a3c52-1d2e-4b6f-9a7c-3e5d1f2a4b6c";
const QString kEvent = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// What the client itself sent, without the user agent the HTTP stack adds.
HeaderItems ownHeaders(const backend_double::RecordedRequest& r)
{
    HeaderItems out;
    for (const auto& item : sentHeaders(r))
        if (item.first.toLower() != "user-agent")
            out.append(item);
    return out;
}

struct AttributionWire : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    AttributionEndpoints endpoints{server};
    std::shared_ptr<BackendEndpoints> hosts;
    std::unique_ptr<ApiHttpIo> io;
    std::unique_ptr<AttributionApiClient> client;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress("127.0.0.2")));
        hosts = wireHosts(server, clock);
        io = wirePipeline(hosts, clock);
        client = std::make_unique<AttributionApiClient>(io->httpFunction(), hosts->apiBase() + "/",
                                                        clock.timerFactory());
    }

    AttributionFunnelEvent event() const
    {
        return AttributionFunnelEvent(AttributionFunnelKind::offerShown, kEvent, *parseIsoDateTime("2026-01-01T12:00:00Z"),
                                      kId, "macos-legacy", "arm64", "0.1.10", "macOS 14.5.0 arm64", QString("c1"));
    }
};

}  // namespace attribution_wire_test_local

TEST_F(AttributionWire, RequestsCarryTheirHeadersAndBodies)
{
    client->setDeviceHwid(QString("hw-1"));
    const AttributionDelivery bound = runTask(client->bind("session-1", kId.toUpper()));
    EXPECT_EQ(bound.toString(), "AttributionDelivery(kind=accepted, reason=bound, status=204)");
    const auto bind = endpoints.binds().at(0);
    EXPECT_EQ(ownHeaders(bind), (HeaderItems{{"Content-Type", "application/json"}, {"Authorization", "Bearer session-1"}}));
    EXPECT_EQ(bind.body, R"({"install_id":")" + kId.toUtf8() + "\"}");

    const AttributionDelivery first = runTask(client->sendFunnelEvent(event()));
    const AttributionDelivery again = runTask(client->sendFunnelEvent(event()));
    EXPECT_EQ(first.duplicate, false);
    EXPECT_EQ(again.duplicate, true);
    EXPECT_EQ(again.attributed, true);
    const auto sent = endpoints.events().at(0);
    EXPECT_EQ(ownHeaders(sent), (HeaderItems{{"Content-Type", "application/json"},
                                              {"Idempotency-Key", kEvent},
                                              {"X-Hwid", "hw-1"}}));
    EXPECT_EQ(endpoints.eventBodies().at(0), event().toJson());

    EXPECT_THROW((void)client->bind("", kId), FormatException);
    EXPECT_THROW((void)client->bind("session-1", "nope"), FormatException);
    EXPECT_EQ(endpoints.binds().size(), 1);
}

TEST_F(AttributionWire, AnswersAreClassified)
{
    using K = AttributionDeliveryKind;
    struct Case {
        const char* name;
        bool bind;
        std::function<void()> script;
        K kind;
        QString reason;
        std::optional<int> status;
        std::optional<Millis> wait = std::nullopt;
    };
    const QString bind = AttributionEndpoints::kBindPath;
    const QString events = AttributionEndpoints::kEventsPath;
    const Case cases[] = {
        {"events 200", false, [] {}, K::accepted, "accepted", 200},
        {"events 204", false, [&] { endpoints.answerOnce(events, 204); }, K::retry, "route_unavailable", 204},
        {"bind 200", true, [&] { endpoints.answerOnce(bind, 200, R"({"ok":true})"); }, K::retry, "route_unavailable", 200},
        {"events 401", false, [&] { endpoints.answerOnce(events, 401, "{}"); }, K::retry, "route_unavailable", 401},
        {"bind 401 (other token)", true, [&] { endpoints.sessionToken = "other"; }, K::permanentFailure,
         "auth_rejected", 401},
        {"bind 403", true, [&] { endpoints.answerOnce(bind, 403, "{}"); }, K::permanentFailure, "auth_rejected", 403},
        {"token conflict", false,
         [&] { endpoints.answerOnce(events, 200, R"({"accepted":true,"reason":"token_conflict","attributed":false})"); },
         K::accepted, "token_conflict", 200},
        {"accepted yes", false, [&] { endpoints.answerOnce(events, 201, R"({"accepted":"yes"})"); }, K::retry,
         "malformed_success", 201},
        {"not JSON 200", false, [&] { endpoints.answerOnce(events, 200, "<html>"); }, K::retry, "malformed_success", 200},
        {"422", false, [&] { endpoints.answerOnce(events, 422, "{}"); }, K::permanentFailure, "client_error", 422},
        {"409 bind", true, [&] { endpoints.answerOnce(bind, 409, "{}"); }, K::permanentFailure, "client_error", 409},
        {"503", false, [&] { endpoints.answerOnce(events, 503, "{}"); }, K::retry, "server_error", 503},
        {"429 header 120 body 300", false, [&] { endpoints.rateLimitOnce(events, 120, 300); }, K::retry, "rate_limited",
         429, 300s},
        {"429 header only", true, [&] { endpoints.rateLimitOnce(bind, 120, std::nullopt); }, K::retry, "rate_limited",
         429, 120s},
        {"429 body 100000", false, [&] { endpoints.rateLimitOnce(events, std::nullopt, 100000); }, K::retry,
         "rate_limited", 429, 86400s},
        {"429 body 0", false, [&] { endpoints.rateLimitOnce(events, std::nullopt, 0); }, K::retry, "rate_limited", 429,
         std::nullopt},
    };
    for (const Case& c : cases) {
        endpoints.sessionToken = "session-1";
        c.script();
        const AttributionDelivery d =
            runTask(c.bind ? client->bind("session-1", kId) : client->sendFunnelEvent(event()));
        EXPECT_EQ(d.kind, c.kind) << c.name;
        EXPECT_EQ(d.reason, c.reason) << c.name;
        EXPECT_EQ(d.statusCode, c.status) << c.name;
        EXPECT_EQ(d.retryAfter, c.wait) << c.name;
        if (QString(c.name) == "token conflict") {
            EXPECT_EQ(d.attributed, false);
            EXPECT_EQ(d.duplicate, std::nullopt);
        }
    }
}
