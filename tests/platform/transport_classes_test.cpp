#include "core/connect_verify.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "platform/api_http_io.h"
#include "platform/net_probes_io.h"
#include "core/transport_error.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using F = TransportFailure;

namespace {

struct ClassCase {
    const char* name;
    TransportError error;
    const char* unreachable;   // nullptr: none
    const char* reason;        // nullptr: none
    bool stale;
    const char* probe;
};

const ClassCase kClasses[] = {
    {"tls", TransportError(F::tlsHandshake, "bad cert"), "tls: bad cert", "tls", false, "tls"},
    {"lookup", TransportError(F::hostNotFound, "Host x not found"), "socket: Host x not found", "dns", false, "dns"},
    {"refused", TransportError(F::connectionRefused, "refused"), "socket: refused", "refused", false, "refused"},
    {"refused linux code", TransportError(F::socketOther, "r", 111), "socket (111): r", "refused", false, "refused"},
    {"refused macos code", TransportError(F::socketOther, "r", 61), "socket (61): r", "refused", false, "refused"},
    {"lookup code", TransportError(F::socketOther, "l", -2), "socket (-2): l", "dns", false, "dns"},
    {"host unreachable macos", TransportError(F::socketOther, "u", 65), "socket (65): u", "unreach", false, "other"},
    {"net unreachable linux", TransportError(F::socketOther, "u", 101), "socket (101): u", "unreach", false, "other"},
    {"network down kind", TransportError(F::networkUnreachable, "down"), "socket: down", "unreach", false, "other"},
    {"connect timeout", TransportError(F::connectTimeout, "HTTP connection timed out"),
     "socket: HTTP connection timed out", "timeout", false, "connect_timeout"},
    {"connect failed", TransportError(F::connectFailed, "failed"), "socket: failed", "reset", false, "other"},
    {"reset linux code", TransportError(F::socketOther, "r", 104), nullptr, nullptr, true, "reset"},
    {"reset macos code", TransportError(F::socketOther, "r", 54), nullptr, nullptr, true, "reset"},
    {"timed out macos code", TransportError(F::socketOther, "t", 60), nullptr, nullptr, false, "connect_timeout"},
    {"broken pipe", TransportError(F::socketOther, "p", 32), nullptr, nullptr, true, "other"},
    {"aborted macos", TransportError(F::socketOther, "a", 53), nullptr, nullptr, true, "other"},
    {"reset kind", TransportError(F::connectionReset, "reset"), nullptr, nullptr, true, "reset"},
    {"closed before head", TransportError(F::closedBeforeHeader, "closed"), nullptr, nullptr, true, "other"},
    {"closed in body", TransportError(F::closedWhileReceiving, "closed"), nullptr, nullptr, true, "other"},
    {"malformed", TransportError(F::malformedAnswer, "bad"), nullptr, nullptr, false, "other"},
    {"proxy", TransportError(F::proxyTunnel, "tunnel"), "proxy: tunnel", nullptr, false, "other"},
    {"time limit", TransportError(F::timedOut, "late"), nullptr, nullptr, false, "connect_timeout"},
};

TEST(TransportClasses, EachErrorKindHasItsPipelineAndProbeClass)
{
    for (const auto& c : kClasses) {
        SCOPED_TRACE(c.name);
        const auto unreachable = unreachableReason(c.error);
        EXPECT_EQ(unreachable, c.unreachable ? std::optional<QString>(c.unreachable) : std::nullopt);
        const auto reason = endpointFailureReason(c.error);
        EXPECT_EQ(reason, c.reason ? std::optional<QString>(c.reason) : std::nullopt);
        EXPECT_EQ(isStaleConnectionFailure(c.error), c.stale);
        EXPECT_EQ(classifyProbeError(c.error), c.probe);
        // Through ApiUnreachable the probe class is the kept error's.
        EXPECT_EQ(classifyProbeError(ApiUnreachable("GET /x: y", std::make_exception_ptr(c.error))), c.probe);
    }
}

TEST(TransportClasses, ASocketFailureKnownByNeitherKindNorCodeIsClassifiedByItsText)
{
    const struct {
        TransportError error;
        const char* probe;
    } cases[] = {
        {TransportError(F::socketOther, "Connection timed out"), "connect_timeout"},
        {TransportError(F::connectFailed, "Operation TIMED OUT"), "connect_timeout"},
        {TransportError(F::socketOther, "Failed host lookup: 'api.example.com'"), "dns"},
        {TransportError(F::connectFailed, "host lookup Failed host lookup"), "other"},
        {TransportError(F::socketOther, "weird"), "other"},
        // The kind and the code still come first.
        {TransportError(F::connectionRefused, "timed out"), "refused"},
        {TransportError(F::socketOther, "timed out", 111), "refused"},
        // Only socket failures are read by their text.
        {TransportError(F::closedBeforeHeader, "timed out"), "other"},
        {TransportError(F::proxyTunnel, "Failed host lookup"), "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message().toStdString());
        EXPECT_EQ(classifyProbeError(c.error), c.probe);
        EXPECT_EQ(classifyProbeError(ApiUnreachable("GET /x: y", std::make_exception_ptr(c.error))), c.probe);
    }
    EXPECT_TRUE(isDnsLookupFailure(TransportError(F::socketOther, "Failed host lookup: x")));
}

TEST(TransportClasses, ErrorsOutsideTheTransportAreNeitherUnreachableNorStale)
{
    const UpstreamError upstream("x");
    EXPECT_FALSE(unreachableReason(upstream));
    EXPECT_FALSE(endpointFailureReason(upstream));
    EXPECT_FALSE(isStaleConnectionFailure(upstream));
    EXPECT_EQ(classifyProbeError(upstream), "other");
    EXPECT_EQ(classifyProbeError(TimeLimitExceeded(10s)), "connect_timeout");
    EXPECT_EQ(classifyProbeError(ApiTimeout("GET x timed out")), "other");
    EXPECT_EQ(classifyProbeError(ApiUnreachable("no cause", nullptr)), "other");
    EXPECT_FALSE(unreachableReason(std::exception_ptr()));
    EXPECT_TRUE(isDnsLookupFailure(
        ApiUnreachable("x", std::make_exception_ptr(TransportError(F::hostNotFound, "Host x not found")))));
    EXPECT_FALSE(isDnsLookupFailure(TransportError(F::connectionRefused, "r")));
}

TEST(TransportClasses, QtErrorKindsMapToTransportKinds)
{
    using E = QNetworkReply::NetworkError;
    EXPECT_EQ(transportErrorOf(E::ConnectionRefusedError, "", false, false).failure(), F::connectionRefused);
    EXPECT_EQ(transportErrorOf(E::HostNotFoundError, "", false, false).failure(), F::hostNotFound);
    EXPECT_EQ(transportErrorOf(E::SslHandshakeFailedError, "", false, false).failure(), F::tlsHandshake);
    EXPECT_EQ(transportErrorOf(E::RemoteHostClosedError, "", false, false).failure(), F::closedBeforeHeader);
    EXPECT_EQ(transportErrorOf(E::RemoteHostClosedError, "", true, false).failure(), F::closedWhileReceiving);
    EXPECT_EQ(transportErrorOf(E::OperationCanceledError, "", false, true).failure(), F::connectTimeout);
    EXPECT_EQ(transportErrorOf(E::OperationCanceledError, "", false, true).message(), "HTTP connection timed out");
    EXPECT_EQ(transportErrorOf(QAbstractSocket::RemoteHostClosedError, "").failure(), F::connectionReset);
    EXPECT_EQ(transportErrorOf(QAbstractSocket::SocketTimeoutError, "").failure(), F::connectTimeout);
}

TEST(ProbeOutcomes, ConstructorsClampAndDefault)
{
    const auto failure = ProbeOutcome::failure(std::nullopt, -5);
    EXPECT_FALSE(failure.ok());
    EXPECT_EQ(failure.outcome(), "other");
    EXPECT_EQ(failure.durationMs(), 0);

    const auto fivexx = ProbeOutcome::failure("http_5xx", 120, {.statusCode = 502, .respServer = "nginx",
                                                                .p2Primary = "pending"});
    const auto later = fivexx.withElapsed(-1, std::nullopt, QStringLiteral("idle"));
    EXPECT_EQ(later.durationMs(), 0);
    EXPECT_EQ(later.statusCode(), 502);
    EXPECT_EQ(later.respServer(), "nginx");
    EXPECT_EQ(later.p2Primary(), "pending");
    EXPECT_EQ(later.p2Fallback(), "idle");
    EXPECT_EQ(later.outcome(), "http_5xx");

    const auto success = ProbeOutcome::success(40, {.fallbackUsed = true, .p2Primary = "tls", .p2Fallback = "ok"});
    EXPECT_TRUE(success.ok());
    EXPECT_FALSE(success.outcome());
    EXPECT_TRUE(success.fallbackUsed());
    EXPECT_EQ(success.withElapsed(90, QStringLiteral("ok")).p2Primary(), "ok");
}

TEST(ProbeOutcomes, RanksAndConnectivity)
{
    struct Row {
        const char* code;
        int rank;
        bool proves;
    };
    const Row rows[] = {{"no_204", 4, true},  {"http_5xx", 4, true}, {"probe_5xx", 4, true},
                        {"tls", 3, true},     {"refused", 2, true},  {"reset", 2, true},
                        {"dns", 1, false},    {"connect_timeout", 0, false}, {"other", 0, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(probeOutcomeRank(r.code), r.rank) << r.code;
        EXPECT_EQ(provesConnectivity(r.code), r.proves) << r.code;
    }
}

// --- Retry layers with scripted attempts --------------------------------------

struct ScriptedAttempt {
    std::vector<std::exception_ptr> failures;   // then success
    int calls = 0;
    static QCoro::Task<int> play(std::exception_ptr e, int n)
    {
        if (e)
            std::rethrow_exception(e);
        co_return n;
    }
    Attempt<int> attempt()
    {
        return [this]() {
            ++calls;
            const size_t i = static_cast<size_t>(calls - 1);
            return play(i < failures.size() ? failures[i] : nullptr, calls);
        };
    }
};

std::exception_ptr lookupFailure()
{
    return std::make_exception_ptr(
        ApiUnreachable("GET /x: socket: lookup", std::make_exception_ptr(TransportError(F::hostNotFound, "lookup"))));
}

TEST(StaleRetry, OnlyGetAndHeadAreRepeatedOnceOnAFreshClient)
{
    const auto stale = std::make_exception_ptr(TransportError(F::closedBeforeHeader, "closed"));
    int resets = 0;
    const auto reset = [&resets]() { ++resets; };

    ScriptedAttempt get{{stale}};
    EXPECT_EQ(runTask(retryStaleConnection<int>("get", get.attempt(), reset)), 2);
    EXPECT_EQ(resets, 1);

    ScriptedAttempt twice{{stale, stale}};
    EXPECT_THROW(runTask(retryStaleConnection<int>("HEAD", twice.attempt(), reset)), TransportError);
    EXPECT_EQ(twice.calls, 2);

    ScriptedAttempt post{{stale}};
    EXPECT_THROW(runTask(retryStaleConnection<int>("POST", post.attempt(), reset)), TransportError);
    EXPECT_EQ(post.calls, 1);

    ScriptedAttempt refused{{std::make_exception_ptr(TransportError(F::connectionRefused, "r"))}};
    EXPECT_THROW(runTask(retryStaleConnection<int>("GET", refused.attempt(), reset)), TransportError);
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(resets, 2);
}

struct DnsRetry : ::testing::Test {
    FakeClock clock;
    std::shared_ptr<NetworkTransition> transition = std::make_shared<NetworkTransition>(clock.uptime());

    // Runs the task, moving fake time on whenever it waits.
    int drive(QCoro::Task<int> task)
    {
        for (int i = 0; i < 50 && clock.pendingTimers() == 0; ++i)
            QCoreApplication::processEvents();
        while (clock.nextDue()) {
            clock.advance(*clock.nextDue());
            QCoreApplication::processEvents();
        }
        return runTask(std::move(task));
    }
};

TEST_F(DnsRetry, NotRetriedOutsideATransition)
{
    ScriptedAttempt a{{lookupFailure()}};
    EXPECT_THROW(drive(retryDnsDuringTransition<int>(a.attempt(), transition, clock.timerFactory())), ApiUnreachable);
    EXPECT_EQ(a.calls, 1);
}

TEST_F(DnsRetry, InsideATransitionRetriedAfterTwoThreeAndFiveSeconds)
{
    transition->markFor(45s);
    ScriptedAttempt a{{lookupFailure(), lookupFailure(), lookupFailure()}};
    EXPECT_EQ(drive(retryDnsDuringTransition<int>(a.attempt(), transition, clock.timerFactory())), 4);
    EXPECT_EQ(clock.now(), 10s);

    ScriptedAttempt never{{lookupFailure(), lookupFailure(), lookupFailure(), lookupFailure(), lookupFailure()}};
    const Millis start = clock.now();
    EXPECT_THROW(drive(retryDnsDuringTransition<int>(never.attempt(), transition, clock.timerFactory())),
                 ApiUnreachable);
    EXPECT_EQ(never.calls, 4);
    EXPECT_EQ(clock.now() - start, 10s);
}

TEST_F(DnsRetry, NeverPastTwelveSecondsNorPastTheWindowNorForOtherErrors)
{
    transition->markFor(45s);
    // A slow first attempt (4 s) leaves room for the 2 s and 3 s waits only.
    struct Slow {
        FakeClock* clock;
        int calls = 0;
        static QCoro::Task<int> play(FakeClock* clock, int n)
        {
            if (n == 1)
                co_await waitFor(clock->timerFactory(), 4s);
            std::rethrow_exception(lookupFailure());
        }
    } slow{&clock};
    Attempt<int> attempt = [&slow]() { return Slow::play(slow.clock, ++slow.calls); };
    EXPECT_THROW(drive(retryDnsDuringTransition<int>(attempt, transition, clock.timerFactory())), ApiUnreachable);
    EXPECT_EQ(slow.calls, 3);
    EXPECT_EQ(clock.now(), 9s);

    FakeClock other;
    auto shortWindow = std::make_shared<NetworkTransition>(other.uptime());
    shortWindow->markFor(1s);
    shortWindow->markFor(500ms);   // never shrinks
    EXPECT_EQ(shortWindow->remaining(), 1s);
    ScriptedAttempt a{{lookupFailure(), lookupFailure()}};
    auto task = retryDnsDuringTransition<int>(a.attempt(), shortWindow, other.timerFactory());
    other.advance(2s);   // the first retry happens while the window was open...
    EXPECT_THROW(runTask(std::move(task)), ApiUnreachable);   // ...the second failure is after it closed
    EXPECT_EQ(a.calls, 2);
    EXPECT_FALSE(shortWindow->active());

    transition->markFor(45s);
    ScriptedAttempt refused{{std::make_exception_ptr(TransportError(F::connectionRefused, "r"))}};
    EXPECT_THROW(drive(retryDnsDuringTransition<int>(refused.attempt(), transition, clock.timerFactory())),
                 TransportError);
    EXPECT_EQ(refused.calls, 1);
}

}  // namespace
