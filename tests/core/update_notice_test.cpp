#include "core/format_error.h"
#include "core/trial_api.h"
#include "core/update_check_cause.h"
#include "core/update_notice.h"
#include "core/transport_error.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kRunning = QStringLiteral("0.1.10");
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

std::optional<QString> opt(const char* text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

}  // namespace

TEST(UpdateNotice, ClassifyAgainstTheRunningVersion)
{
    const struct {
        const char* offered;
        UpdateCheckOutcome expected;
    } cases[] = {
        {"0.1.10", UpdateCheckOutcome::upToDate},   {"0.1.11", UpdateCheckOutcome::available},
        {"v0.2", UpdateCheckOutcome::available},    {"0.1.9", UpdateCheckOutcome::upToDate},
        {"0.1.11-beta", UpdateCheckOutcome::available}, {"0.1.10-beta", UpdateCheckOutcome::upToDate},
        {"latest", UpdateCheckOutcome::noManifest}, {"", UpdateCheckOutcome::noManifest},
        {"   ", UpdateCheckOutcome::noManifest},    {nullptr, UpdateCheckOutcome::noManifest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateNoticePolicy::classify(opt(c.offered), kRunning), c.expected) << (c.offered ? c.offered : "none");
    EXPECT_EQ(UpdateNoticePolicy::runningVersion(), kRunning);
}

TEST(UpdateNotice, IsNewerSafeNeverCallsAnUnreadableVersionNewer)
{
    const struct {
        const char* base;
        const char* candidate;
        bool newer;
    } cases[] = {
        {"0.1.10", "0.1.11", true},  {"0.1.10", "0.1.10-beta", false}, {"0.1.10", nullptr, false},
        {"0.1.10", " ", false},      {"", "0.1.11", false},            {"0.1.10", "1.x", false},
        {"garbage", "9.9.9", false}, {"0.1.10", "0.1.9", false},       {"v0.1.9", " 0.1.10 ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateNoticePolicy::isNewerSafe(QString::fromUtf8(c.base), opt(c.candidate)), c.newer)
            << c.base << " / " << (c.candidate ? c.candidate : "none");
    }
}

TEST(UpdateNotice, MergeKeepsTheNewestVersionAboveTheRunningOne)
{
    const struct {
        const char* stored;
        const char* offered;
        const char* kept;
    } cases[] = {
        {"0.1.12", "0.1.11", "0.1.12"}, {"0.1.9", "0.1.11", "0.1.11"},  {"0.1.11", "next", "0.1.11"},
        {"0.1.9", "0.1.10", nullptr},   {nullptr, nullptr, nullptr},    {nullptr, " 0.1.11 ", "0.1.11"},
        {"0.1.11", "0.1.11", "0.1.11"}, {" v0.1.11", "0.1.11-rc", "v0.1.11"}, {"0.1.11", "0.2", "0.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateNoticePolicy::merge(opt(c.stored), opt(c.offered), kRunning), opt(c.kept))
            << (c.stored ? c.stored : "none") << " + " << (c.offered ? c.offered : "none");
    }
}

TEST(UpdateNotice, MandatoryRetryNumberRestartsForAnotherTargetOrAfterADay)
{
    EXPECT_EQ(UpdateNoticePolicy::nextMandatoryRetryNumber(2, kNow.addSecs(-23 * 3600), kNow, true), 3);
    EXPECT_EQ(UpdateNoticePolicy::nextMandatoryRetryNumber(2, kNow.addSecs(-25 * 3600), kNow, true), 1);
    EXPECT_EQ(UpdateNoticePolicy::nextMandatoryRetryNumber(2, kNow.addSecs(-3600), kNow, false), 1);
    EXPECT_EQ(UpdateNoticePolicy::nextMandatoryRetryNumber(0, kNow.addSecs(-3600), kNow, true), 1);
    EXPECT_EQ(UpdateNoticePolicy::nextMandatoryRetryNumber(1, std::nullopt, kNow, true), 2);
    // Exactly a day is still inside the window.
    EXPECT_EQ(UpdateNoticePolicy::nextMandatoryRetryNumber(2, kNow.addSecs(-24 * 3600), kNow, true), 3);
}

TEST(UpdateNotice, ThreeTriesWithTheSameBytesBlockForExactlyADay)
{
    const auto block = [](int count, std::optional<QDateTime> last, bool same) {
        return UpdateNoticePolicy::shouldBlockMandatoryRetry(count, last, kNow, same);
    };
    EXPECT_TRUE(block(3, kNow.addSecs(-24 * 3600), true));
    EXPECT_FALSE(block(3, kNow.addSecs(-24 * 3600 - 1), true));
    EXPECT_TRUE(block(3, std::nullopt, true));
    EXPECT_FALSE(block(2, kNow, true));
    EXPECT_FALSE(block(5, kNow, false));
    EXPECT_TRUE(block(4, kNow.addMSecs(-1), true));
}

struct CauseCase {
    const char* name;
    std::function<std::exception_ptr()> error;
    const char* cause;
};

// Cases show their name in test listings.
void PrintTo(const CauseCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateCheckCauseOf : public ::testing::TestWithParam<CauseCase> {};

TEST_P(UpdateCheckCauseOf, NamesTheFailure)
{
    EXPECT_EQ(updateCheckCause(GetParam().error()), GetParam().cause);
}

namespace {

template <typename E, typename... Args>
std::function<std::exception_ptr()> error(Args... args)
{
    return [=] { return std::make_exception_ptr(E(args...)); };
}

std::function<std::exception_ptr()> unreachable(QString detail, std::function<std::exception_ptr()> cause)
{
    return [=] { return std::make_exception_ptr(ApiUnreachable(detail, cause ? cause() : nullptr)); };
}

std::function<std::exception_ptr()> transport(TransportFailure failure, QString message = QStringLiteral("x"))
{
    return error<TransportError>(failure, message);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Errors, UpdateCheckCauseOf,
    ::testing::Values(
        CauseCase{"ApiError503", error<ApiError>(QStringLiteral("boom"), QStringLiteral("x"), 503), "http_503"},
        CauseCase{"ApiError404", error<ApiError>(QStringLiteral("gone"), QStringLiteral("nf"), 404), "http_404"},
        CauseCase{"RateLimited", error<RateLimited>(QStringLiteral("slow"), QStringLiteral("rate_limited"), 5),
                  "http_429"},
        CauseCase{"InvalidToken",
                  error<InvalidToken>(QStringLiteral("no"), std::optional<SessionRevocation>()), "http_401"},
        CauseCase{"Upstream", error<UpstreamError>(QStringLiteral("invalid JSON (HTTP 200)")), "upstream"},
        CauseCase{"Timeout", error<ApiTimeout>(QStringLiteral("GET x Connection reset")), "timeout"},
        CauseCase{"UnreachableReset",
                  unreachable("GET x", transport(TransportFailure::connectionReset, "remote host closed")), "closed"},
        CauseCase{"UnreachableHost",
                  unreachable("GET x", transport(TransportFailure::hostNotFound, "Connection refused")), "dns"},
        CauseCase{"UnreachableTls", unreachable("GET x", transport(TransportFailure::tlsHandshake)), "tls"},
        CauseCase{"UnreachableConnectTimeout", unreachable("GET x", transport(TransportFailure::connectTimeout)),
                  "timeout"},
        CauseCase{"UnreachableRefused", unreachable("GET x", transport(TransportFailure::connectionRefused)),
                  "connect"},
        CauseCase{"UnreachableProxy", unreachable("GET x", transport(TransportFailure::proxyTunnel)), "connect"},
        CauseCase{"UnreachableClosedMidBody",
                  unreachable("GET x", transport(TransportFailure::closedWhileReceiving)), "closed"},
        CauseCase{"UnreachableOtherSocketByText",
                  unreachable("GET x", transport(TransportFailure::socketOther, "No route to host")), "connect"},
        CauseCase{"UnreachableResetText",
                  unreachable("GET x", error<std::runtime_error>("SocketException: Connection reset by peer")),
                  "closed"},
        CauseCase{"UnreachableDetailText", unreachable("Failed host lookup: 'api'", nullptr), "dns"},
        CauseCase{"UnreachableNothingListed", unreachable("GET x", error<std::runtime_error>("odd")), "connect"},
        CauseCase{"BareTransportTimedOut", transport(TransportFailure::timedOut), "timeout"},
        CauseCase{"BareTransportMalformed", transport(TransportFailure::malformedAnswer, "bad head"), "network"},
        CauseCase{"TextHandshake", error<std::runtime_error>("HandshakeException: Handshake error"), "tls"},
        CauseCase{"TextCaseMatters", error<std::runtime_error>("connection reset"), "network"},
        CauseCase{"TextDnsBeforeClosed",
                  error<std::runtime_error>("Connection closed after Failed host lookup"), "dns"},
        CauseCase{"FormatError", error<FormatError>(QStringLiteral("invalid semver: x")), "network"},
        CauseCase{"NotAnException", [] { return std::make_exception_ptr(42); }, "network"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheckFailure, AnsweredByServerAndLeftTheMachine)
{
    EXPECT_TRUE(updateFailureAnsweredByServer("http_503"));
    EXPECT_TRUE(updateFailureAnsweredByServer("upstream"));
    EXPECT_FALSE(updateFailureAnsweredByServer("timeout"));
    EXPECT_FALSE(updateFailureAnsweredByServer("network"));

    EXPECT_FALSE(updateRequestLeftMachine(QStringLiteral("dns")));
    EXPECT_TRUE(updateRequestLeftMachine(QStringLiteral("connect")));
    EXPECT_TRUE(updateRequestLeftMachine(QStringLiteral("http_500")));
    EXPECT_TRUE(updateRequestLeftMachine(std::nullopt));
}

TEST(UpdateCheckFailure, StartupFailuresTheServerDidNotAnswerWaitForTheSixthAttempt)
{
    EXPECT_FALSE(shouldReportUpdateCheckFailure("dns", 5, true));
    EXPECT_TRUE(shouldReportUpdateCheckFailure("dns", 6, true));
    EXPECT_TRUE(shouldReportUpdateCheckFailure("http_503", 1, true));
    EXPECT_TRUE(shouldReportUpdateCheckFailure("upstream", 1, true));
    EXPECT_TRUE(shouldReportUpdateCheckFailure("timeout", 1, false));
}

TEST(UpdateCheckFailure, UplinkNudgeAtMostOnceAMinute)
{
    EXPECT_FALSE(shouldNudgeUpdateCheckOnUplink(false, false, 59s, false));
    EXPECT_TRUE(shouldNudgeUpdateCheckOnUplink(false, false, 60s, false));
    EXPECT_TRUE(shouldNudgeUpdateCheckOnUplink(false, false, std::nullopt, false));
    EXPECT_FALSE(shouldNudgeUpdateCheckOnUplink(true, false, std::nullopt, false));
    EXPECT_FALSE(shouldNudgeUpdateCheckOnUplink(false, true, std::nullopt, false));
    EXPECT_FALSE(shouldNudgeUpdateCheckOnUplink(false, false, std::nullopt, true));
}
