// What leaves the machine, as the controller wires it: the live session
// token, the subscription URL, the control API's secret and the links'
// secrets are put into log lines, telemetry events and a diagnostic package
// (its three parts, the core's log included), and none of them, nor a
// destination the core talked to, is found in what would be sent.
#include "support/controller_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kLink = QStringLiteral("vless://0d5c9e41-7a2b-4c3d-9e8f-6a1b2c3d4e5f@a.example.com:443?security=tls#A");
const QString kLinkSecret = QStringLiteral("0d5c9e41-7a2b-4c3d-9e8f-6a1b2c3d4e5f");
const QString kToken = QStringLiteral("tok_9f3a77c1d2e4b6a8");
const QString kSubUrl = QStringLiteral("https://panel.example.net/s/u7Q2xK9pL4");
const QString kDestination = QStringLiteral("bank-of-alice.example.org");

ChatAction sendLogs()
{
    return ChatAction{QStringLiteral("logs-1"), QStringLiteral("send_logs"), std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

TEST(LeavingTheMachine, NoLiveSecretLinkSecretOrDestinationIsInLogsTelemetryOrAPackage)
{
    const auto coreLog = std::make_shared<QString>();
    ControllerHarness::Options options;
    options.ports = [coreLog](AppControllerPorts& ports) {
        ports.readCoreLogTailPort = [coreLog](CoreLogTailRead) {
            return AppControllerPorts::answer(std::optional<QString>(*coreLog));
        };
    };
    ControllerHarness h(options);
    h.subscribe({kLink});
    h.activateTelemetry();
    // The server's debug lever: log lines go out as app-log events.
    h.onDiagnosticLeversChanged(true, true);
    // The session as sign-in leaves it: the token and the URL through their setters.
    ASSERT_TRUE(h.run(h.commitSession(kToken, QStringLiteral("1001"), kSubUrl, h.captureSession())));
    h.acceptTelemetryOwner(QStringLiteral("1001"));
    const QString control = h.clashApiSecret();
    const QStringList live = {kToken, kSubUrl, control};

    // A log line (it goes out as app-log telemetry and into the package's attempt log).
    h.log(QStringLiteral("probe via %1 token=%2 ctl %3").arg(kSubUrl, kToken, control));
    // A telemetry event carrying them in its message and its data.
    TelemetryEvent event{TelemetryEventType::subFetchFail, TelemetryLevel::warning, microTimeOf(h.clock.wall()()),
                         QStringLiteral("fetch %1 failed for %2").arg(kSubUrl, kToken), std::nullopt};
    event.data = Json{{"url", kSubUrl.toStdString()}, {"secret", control.toStdString()}};
    h.telemetry().add(event);
    // The environment report's notes go into env.txt.
    EnvReport env = EnvReport::placeholder();
    env.notes = {QStringLiteral("helper said %1").arg(kToken)};
    h.account().envReport = env;
    // The core's log as the package reads it: a line with a link secret, one
    // with the control secret, one naming a destination, one with the token.
    *coreLog = QStringLiteral("+0300 2026-12-15 10:00:00 ERROR outbound/vless[A]: user %1 rejected\n"
                              "+0300 2026-12-15 10:00:01 WARN clash-api: bad bearer %2\n"
                              "+0300 2026-12-15 10:00:02 ERROR dns: exchange %3: i/o timeout\n"
                              "+0300 2026-12-15 10:00:03 WARN router: marker-core-line %4\n")
                   .arg(kLinkSecret, control, kDestination, kToken);

    const std::optional<SupportActionOutcome> sent = h.run(h->runChatAction(sendLogs()));
    ASSERT_TRUE(sent);
    ASSERT_EQ(h.diagUploads.size(), 1);
    const QByteArray zip = h.diagUploads[0].zip;

    // The package holds the three parts (stored, so their text is readable).
    EXPECT_TRUE(zip.contains("core_log.txt"));
    EXPECT_TRUE(zip.contains("marker-core-line"));
    EXPECT_TRUE(zip.contains("probe via"));
    EXPECT_TRUE(zip.contains("helper said"));
    for (const QString& secret : live + QStringList{kLinkSecret, kDestination})
        EXPECT_FALSE(zip.contains(secret.toUtf8())) << secret.toStdString();

    // Telemetry as it would be sent: every event the queue holds.
    const QList<TelemetryEvent> events = h.events();
    ASSERT_TRUE(std::any_of(events.cbegin(), events.cend(),
                            [](const TelemetryEvent& e) { return e.message.startsWith(QLatin1String("probe via")); }));
    ASSERT_TRUE(std::any_of(events.cbegin(), events.cend(),
                            [](const TelemetryEvent& e) { return e.type == TelemetryEventType::subFetchFail; }));
    bool logLineQueued = false;
    for (const StoredTelemetryEvent& stored : h.telemetry().queued()) {
        const QByteArray wire = jsonCompactBytes(stored.event());
        logLineQueued = logLineQueued || wire.contains("probe via");
        for (const QString& secret : live)
            EXPECT_FALSE(wire.contains(secret.toUtf8())) << secret.toStdString() << " in " << wire.toStdString();
    }
    EXPECT_TRUE(logLineQueued) << "the log line was not queued as an app-log event";
}
