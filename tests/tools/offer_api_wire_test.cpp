// The offer client over real HTTPS against the backend double's offer
// endpoints: the headers of each request, the replies it reads, the
// refusals and claim codes as they come off the wire, and its own time
// limit on fake timers.
#include "backend_double/backend_double.h"
#include "backend_double/offer_endpoints.h"
#include "core/offer_api.h"
#include "core/retention_offer.h"
#include "api_wire.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::OfferEndpoints;
using backend_double::RecordedRequest;
using backend_double::TestCertificateAuthority;

inline namespace offer_api_wire_test_local {

std::string offerFailure(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const InvalidToken& x) {
        return x.toString().toStdString() +
               (x.revocation() ? " revocation=" + x.revocation()->reason().toStdString() : " revocation=none");
    } catch (const TrialApiException& x) {
        return x.toString().toStdString();
    } catch (const std::exception& x) {
        return x.what();
    }
}

struct OfferWire : ApiWireTest {
    OfferEndpoints endpoints{server};
    std::optional<OfferApiClient> api;

    void SetUp() override
    {
        ApiWireTest::SetUp();
        api.emplace(calls.wrap(io->httpFunction()), hosts->apiBase(), clock.timerFactory());
    }

    const RecordedRequest& last() const { return server.requests().back(); }
};

}  // namespace offer_api_wire_test_local

TEST_F(OfferWire, PersonalOffer)
{
    const OfferResponse reply = runTask(api->fetch("session-1"));
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().path, "/app/v1/offer");
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"Authorization", "Bearer session-1"}}));
    ASSERT_TRUE(reply.offer);
    EXPECT_EQ(reply.offer->campaignId(), "spring-1");
    EXPECT_EQ(reply.offer->offerToken(), QString("ot-1"));
    EXPECT_EQ(reply.offer->periods().size(), 2);
    EXPECT_EQ(reply.policy.screen.mode, OfferScreenMode::once);
    EXPECT_EQ(reply.etag, QString("\"offer-1\""));
    EXPECT_FALSE(reply.notModified);
    EXPECT_EQ(parseOfferBody(reply.body)->campaignId(), "spring-1");

    endpoints.offer = nullptr;
    const OfferResponse none = runTask(api->fetch("session-1"));
    EXPECT_FALSE(none.offer);
    EXPECT_EQ(none.policy.screen.mode, OfferScreenMode::once);
}

TEST_F(OfferWire, PersonalRefusals)
{
    endpoints.revocationReason = "session_limit";
    EXPECT_EQ(offerFailure(failureOf(api->fetch("stale"))),
              "InvalidToken: offer: invalid token revocation=session_limit");
    endpoints.revocationReason.reset();
    EXPECT_EQ(offerFailure(failureOf(api->fetch("stale"))), "InvalidToken: offer: invalid token revocation=none");
    for (int status : {403, 404, 500, 503}) {
        endpoints.failStatus = status;
        EXPECT_EQ(offerFailure(failureOf(api->fetch("session-1"))), "UpstreamError: offer: HTTP " + std::to_string(status));
        EXPECT_EQ(offerFailure(failureOf(api->fetchPublic(std::nullopt, "hw-1", std::nullopt))),
                  "UpstreamError: offer/public: HTTP " + std::to_string(status));
    }
}

TEST_F(OfferWire, PublicOfferAndItsETag)
{
    const OfferResponse first = runTask(api->fetchPublic(std::nullopt, "hw-1", QString("inst-1")));
    EXPECT_EQ(last().path, "/app/v1/offer/public");
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Hwid", "hw-1"}, {"X-Install-Id", "inst-1"}}));
    ASSERT_TRUE(first.offer);
    EXPECT_EQ(first.offer->claimToken(), QString("ct-1"));
    EXPECT_EQ(first.etag, QString("\"public-1\""));

    // Unchanged: 304 with the server's ETag, or the one sent when it gives none.
    const OfferResponse same = runTask(api->fetchPublic(first.etag, "hw-1", QString()));
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Hwid", "hw-1"}, {"If-None-Match", "\"public-1\""}}));
    EXPECT_TRUE(same.notModified);
    EXPECT_FALSE(same.offer);
    EXPECT_TRUE(same.body.isEmpty());
    EXPECT_EQ(same.policy, kDefaultOfferPolicy);
    EXPECT_EQ(same.etag, QString("\"public-1\""));
    endpoints.etagOnNotModified = false;
    const OfferResponse bare = runTask(api->fetchPublic(first.etag, "hw-1", std::nullopt));
    EXPECT_TRUE(bare.notModified);
    EXPECT_EQ(bare.etag, QString("\"public-1\""));

    // A changed offer comes back whole.
    endpoints.publicEtag = "\"public-2\"";
    const OfferResponse changed = runTask(api->fetchPublic(first.etag, "hw-1", std::nullopt));
    EXPECT_FALSE(changed.notModified);
    EXPECT_EQ(changed.etag, QString("\"public-2\""));
}

TEST_F(OfferWire, ClaimCodes)
{
    endpoints.claims = {{"good", "ok"},
                        {"spent", "claim_expired"},
                        {"taken", "claim_not_eligible"},
                        {"odd", "claim_weird"}};
    struct Case {
        const char* token;
        const char* session;
        OfferClaimOutcome outcome;
    };
    const Case cases[] = {
        {"good", "session-1", OfferClaimOutcome::ok},
        {"unknown", "session-1", OfferClaimOutcome::claimInvalid},
        {"spent", "session-1", OfferClaimOutcome::claimExpired},
        {"taken", "session-1", OfferClaimOutcome::claimNotEligible},
        {"odd", "session-1", OfferClaimOutcome::networkError},
        {"good", "stale", OfferClaimOutcome::networkError},   // 401 without a claim code
    };
    for (const Case& c : cases)
        EXPECT_EQ(runTask(api->claimOffer(c.token, c.session)), c.outcome) << c.token << " " << c.session;
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().path, "/app/v1/offer/claim");
    EXPECT_EQ(chosenHeaders(last()),
              (HeaderItems{{"Content-Type", "application/json"}, {"Authorization", "Bearer stale"}}));
    EXPECT_EQ(last().body, R"({"claimToken":"good"})");

    endpoints.claimServerError = true;
    EXPECT_EQ(runTask(api->claimOffer("good", "session-1")), OfferClaimOutcome::networkError);
}

TEST_F(OfferWire, EachRequestHasItsOwnTimeLimit)
{
    server.answerOnce("GET", "/app/v1/offer", Answer::of(Answer::Kind::hang));
    server.answerOnce("GET", "/app/v1/offer/public", Answer::of(Answer::Kind::hang));
    server.answerOnce("POST", "/app/v1/offer/claim", Answer::of(Answer::Kind::hang));

    auto personal = api->fetch("session-1");
    auto pub = api->fetchPublic(std::nullopt, "hw-1", std::nullopt);
    auto claim = api->claimOffer("ct-1", "session-1");
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 3; }));
    clock.advance(20s);
    EXPECT_EQ(offerFailure(failureOf(std::move(personal))), "ApiTimeout: GET /offer timed out");
    EXPECT_EQ(offerFailure(failureOf(std::move(pub))), "ApiTimeout: GET /offer/public timed out");
    EXPECT_EQ(runTask(std::move(claim)), OfferClaimOutcome::networkError);
}

TEST_F(OfferWire, RetentionAnswersReadBack)
{
    // The mini app's request, made here by hand through the same pipeline.
    const HttpResult offered = runTask(io->httpFunction()(
        "POST", QUrl(hosts->apiBase() + "/app/v1/offer/retention"), HttpHeaders{{"Content-Type", "application/json"}},
        jsonCompact(RetentionOffer::buildBody("0.1.10"))));
    const RetentionOffer offer = RetentionOffer::parse(*json_read::parse(offered.body.toUtf8()));
    ASSERT_TRUE(offer.available);
    EXPECT_EQ(offer.bestPeriods().front().code, "personal_12m");

    endpoints.retentionAvailable = false;
    const HttpResult declined = runTask(io->httpFunction()(
        "POST", QUrl(hosts->apiBase() + "/app/v1/offer/retention"), HttpHeaders{{"Content-Type", "application/json"}},
        jsonCompact(RetentionOffer::buildBody("0.1.10"))));
    EXPECT_EQ(RetentionOffer::parse(*json_read::parse(declined.body.toUtf8())).reason, QString("not_eligible"));
}
