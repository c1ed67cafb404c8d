// The controller's telemetry batch sender over real HTTPS against the
// backend double: the headers of a batch in their order, the bearer only for
// an account's batch, a device id in the context's headers winning over the
// controller's, and the Retry-After of a refusal as seconds, a date or nothing.
#include "backend_double/backend_double.h"
#include "backend_double/telemetry_endpoints.h"

#include "support/controller_harness.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::TelemetryEndpoints;
using backend_double::TestCertificateAuthority;

inline namespace telemetry_transport_wire_test_local {

const QString kDevice = QStringLiteral("d").repeated(64);

struct TelemetryWire : ::testing::Test {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};
    FakeClock serverClock;
    BackendDouble server{TestCertificateAuthority::shared(), serverClock.timerFactory()};
    TelemetryEndpoints telemetry{server};
    std::unique_ptr<ControllerHarness> harness;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ControllerHarness::Options options;
        const quint16 port = server.port();
        // The controller posts to its own API host; the transport takes it to the double.
        options.diagnosticHttp = [port](DiagnosticHttpOptions& http) {
            http.rewrite = [port](const QUrl& url) {
                QUrl moved = url;
                moved.setHost(QStringLiteral("127.0.0.1"));
                moved.setPort(port);
                return moved;
            };
        };
        harness = std::make_unique<ControllerHarness>(std::move(options));
        // Loaded before telemetry is active, so that no context is handed over yet.
        harness->useDeviceId(kDevice);
        beforeActivation();
        harness->activateTelemetry();
    }
    virtual void beforeActivation() {}
    void TearDown() override { harness.reset(); }

    TelemetryBatch batch(const QString& owner, TelemetryContext::Headers headers = {})
    {
        const MicroTime stamp(std::chrono::milliseconds(harness->clock.wall()().toMSecsSinceEpoch()));
        const TelemetryEvent event{TelemetryEventType::uiClick, TelemetryLevel::info, stamp, QStringLiteral("click")};
        return TelemetryBatch{std::make_shared<TelemetryContext>(owner, QStringLiteral("macos-legacy/0.1.10"),
                                                                 QStringLiteral("14.5"), std::move(headers)),
                              {event.toJson([](const QString& text) { return text; })}};
    }
    // Sends and gives the failure, if any.
    std::exception_ptr send(TelemetryBatch b)
    {
        try {
            runTask(harness->sendTelemetryBatch(std::move(b)));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    QList<QByteArray> headerNames(int i) const
    {
        QList<QByteArray> names;
        for (const auto& [name, value] : telemetry.accepted().at(i).headers)
            names << name.toLower();
        return names;
    }
};

std::optional<Millis> retryAfterOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TelemetrySendException& e) {
        return e.retryAfter();
    }
    return std::nullopt;
}

// A session of an earlier run, restored before diagnostics become active as at a start.
struct TelemetryWireSignedIn : TelemetryWire {
    void beforeActivation() override { harness->seedSession(QStringLiteral("tok-1"), std::nullopt); }
};

}  // namespace telemetry_transport_wire_test_local

TEST_F(TelemetryWireSignedIn, AccountBatchCarriesItsHeadersInOrder)
{
    harness->telemetryTopic().restoreTelemetryOwner(QStringLiteral("account:7"));
    ASSERT_EQ(send(batch(QStringLiteral("account:7"), {{QStringLiteral("x-device-os"), QStringLiteral("macOS")}})),
              nullptr);
    ASSERT_EQ(telemetry.accepted().size(), 1);
    const QList<QByteArray> names = headerNames(0);
    const QList<QByteArray> ours{"x-device-os", "x-hwid", "content-type", "x-tw-app", "x-tw-os", "authorization"};
    qsizetype at = -1;
    for (const QByteArray& name : ours) {
        const qsizetype found = names.indexOf(name);
        ASSERT_GT(found, at) << name.toStdString();
        at = found;
    }
    EXPECT_EQ(telemetry.accepted().at(0).header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(telemetry.accepted().at(0).header("x-hwid"), kDevice.toUtf8());
}

TEST_F(TelemetryWire, AnonymousBatchHasNoBearerAndTheContextsDeviceIdWins)
{
    ASSERT_EQ(send(batch(QStringLiteral("anonymous"), {{QStringLiteral("X-HWID"), QStringLiteral("ctx-id")}})),
              nullptr);
    ASSERT_EQ(telemetry.accepted().size(), 1);
    const backend_double::RecordedRequest& request = telemetry.accepted().at(0);
    EXPECT_FALSE(request.header("authorization").has_value());
    EXPECT_EQ(request.header("x-hwid"), QByteArray("ctx-id"));
    EXPECT_EQ(headerNames(0).count(QByteArray("x-hwid")), 1);
}

TEST_F(TelemetryWire, RetryAfterAsSecondsDateOrNothing)
{
    telemetry.rateLimitOnce(120);
    EXPECT_EQ(retryAfterOf(send(batch(QStringLiteral("anonymous")))), Millis(120'000));

    telemetry.rateLimitUntilOnce(harness->clock.wall()().addSecs(60));
    const std::optional<Millis> dated = retryAfterOf(send(batch(QStringLiteral("anonymous"))));
    ASSERT_TRUE(dated);
    EXPECT_NEAR(double(dated->count()), 60'000.0, 1'000.0);

    server.answerOnce(QStringLiteral("POST"), TelemetryEndpoints::kPath,
                      Answer::empty(503).withHeader("Retry-After", "soon"));
    EXPECT_FALSE(retryAfterOf(send(batch(QStringLiteral("anonymous")))).has_value());
}

TEST_F(TelemetryWireSignedIn, OldOwnersBatchFailsWithNothingSent)
{
    harness->telemetryTopic().restoreTelemetryOwner(QStringLiteral("account:8"));
    const std::exception_ptr failure = send(batch(QStringLiteral("account:7")));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(telemetry.received(), 0);
}
