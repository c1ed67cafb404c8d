// The reactions to the connection state machine, the retry notices, and the
// connect failure reports with their codes and the home screen's texts.
#include "platform/core_location.h"
#include "platform/mac/helper_client.h"
#include "support/controller_harness.h"
#include "support/failure_kinds.h"
#include "support/session_seed.h"
#include "support/test_links.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_machine_test {

using S = VpnConnectionState;

QStringList matching(const ControllerHarness& h, const QString& pattern)
{
    return h.logTexts().filter(QRegularExpression(pattern));
}

bool leftTheMachine(ControllerHarness& h, const QString& text)
{
    for (const TelemetryEvent& e : h.events(TelemetryEventType::appLog))
        if (e.message == text)
            return true;
    return false;
}

QCoro::Task<std::optional<QString>> heldTail(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    co_return std::nullopt;
}

// A controller whose reads of the core log wait for `gate`.
ControllerHarness::Options tailHeldBy(std::shared_ptr<OneShotSignal> gate)
{
    ControllerHarness::Options options;
    options.ports = [gate](AppControllerPorts& ports) {
        ports.readCoreLogTailPort = [gate](CoreLogTailRead) { return heldTail(gate); };
    };
    return options;
}

bool active(const std::unique_ptr<OneShotTimer>& timer)
{
    return timer && timer->isActive();
}

// The machine fails before a start with `error`; the report that follows runs.
void failConnect(ControllerHarness& h, const QString& error)
{
    h->machine().failBeforeStart(error);
    h.drain();
    h.advance(Millis(1'000));
}

}  // namespace controller_machine_test

TEST(ControllerMachineState, EachTransitionStartsAndStopsTheConnectedWork)
{
    // What runs after a step: the health checks only while connected; an
    // automatic series once the machine left "connected" on its own;
    // reconnect persistence armed after an error in such a series.
    struct Step {
        S state;
        bool health = false;
        bool autoSeries = false;
        bool persisting = false;
        int apiResets = 0;
        int dnsFlushes = 0;
        int disconnectEvents = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Step connected{S::connected, true, false, false, 1};
    const std::vector<Case> cases{
        {"connect and disconnect",
         {{S::connecting},
          connected,
          {S::disconnecting},
          {.state = S::disconnected, .apiResets = 1, .dnsFlushes = 1, .disconnectEvents = 1},
          // The same state again does nothing at all.
          {S::disconnected}}},
        {"error while connected",
         {connected, {.state = S::error, .autoSeries = true, .persisting = true, .apiResets = 1, .dnsFlushes = 1}}},
        {"reconnect while connected", {connected, {.state = S::connecting, .autoSeries = true}}},
        {"first state disconnected", {{.state = S::disconnected, .apiResets = 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(toString(step.state).toStdString());
            const int resets = h.apiClientResets;
            const int flushes = h.core->dnsFlushes;
            const qsizetype disconnects = h.events(TelemetryEventType::disconnect).size();
            h.onMachineState(step.state);
            EXPECT_EQ(active(h.tunnelWatch().health().healthTimer), step.health);
            EXPECT_EQ(h.session().autoSeriesActive(), step.autoSeries);
            EXPECT_EQ(active(h.tunnelWatch().reconnect().reconnectPersistTimer), step.persisting);
            EXPECT_EQ(h.apiClientResets - resets, step.apiResets);
            EXPECT_EQ(h.core->dnsFlushes - flushes, step.dnsFlushes);
            EXPECT_EQ(h.events(TelemetryEventType::disconnect).size() - disconnects, step.disconnectEvents);
            if (step.state != S::connecting) {
                EXPECT_EQ(h->connectPhase(), ConnectPhase::idle);
            }
        }
    }
}

TEST(ControllerMachineState, TheTelegramWatchRunsOnlyWhileConnected)
{
    // The watch's first look comes 10 s after "connected"; any other state stops it.
    for (const S state : {S::connecting, S::connected, S::disconnecting, S::disconnected, S::error}) {
        SCOPED_TRACE(toString(state).toStdString());
        ControllerHarness h;
        h.subscribe({kLinkA});
        h.markConnected();
        const int before = h.telegramSnapshots;
        h.onMachineState(state);
        h.advance(Millis(10'000));
        EXPECT_EQ(h.telegramSnapshots - before, state == S::connected ? 1 : 0);
    }
}

TEST(ControllerMachineState, ConnectedDisconnectingDisconnectedSendsOneDisconnectEvent)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.markConnected();
    ASSERT_EQ(h->connectionState(), S::connected);
    EXPECT_TRUE(h.events(TelemetryEventType::disconnect).isEmpty());
    const int flushes = h.core->dnsFlushes;
    h.run(h->disconnect());
    h.drain();
    EXPECT_EQ(h->connectionState(), S::disconnected);
    EXPECT_EQ(h.events(TelemetryEventType::disconnect).size(), 1);
    // The session handled the end too: the system's DNS cache is flushed once.
    EXPECT_EQ(h.core->dnsFlushes - flushes, 1);
}

TEST(ControllerMachineState, AStateChangeIsStampedAndLeavingConnectedCancelsTheDelayedBrowserCheck)
{
    ControllerHarness h;
    h.onMachineState(S::connected);
    EXPECT_EQ(h.lifecycle().stateChangedAt(), microTimeOf(h.clock.wall()()));
    h.checkBrowserExtensions();

    h.advance(Millis(3'000));
    const MicroTime leftAt = microTimeOf(h.clock.wall()());
    h.onMachineState(S::disconnecting);
    EXPECT_EQ(h.lifecycle().stateChangedAt(), leftAt);
    h.advance(Millis(12'000));
    EXPECT_EQ(h.browserDecisions, 0);
    // The same state again keeps the stamp.
    h.onMachineState(S::disconnecting);
    EXPECT_EQ(h.lifecycle().stateChangedAt(), leftAt);
}

TEST(ControllerMachineState, AVerifyErrorFinishesTheAttemptWithoutAReport)
{
    ControllerHarness h;
    h.startAttempt(false, QStringLiteral("manual"));
    h->machine().failBeforeStart(QStringLiteral("verify: subscription closed"));
    h.drain();
    h.advance(Millis(1'000));
    const QStringList finishes = matching(h, "event=finish ");
    ASSERT_EQ(finishes.size(), 1);
    EXPECT_TRUE(finishes[0].contains(" outcome=error error=subscription_closed ")) << finishes[0].toStdString();
    EXPECT_TRUE(h.events(TelemetryEventType::connectFail).isEmpty());
    EXPECT_TRUE(matching(h, "^connect failed:").isEmpty());
    EXPECT_FALSE(h->lastFailureKind().has_value());
    // A manual attempt is no automatic series: its error waits for the user.
    EXPECT_FALSE(h.tunnelWatch().reconnect().reconnectPersistActive);
    EXPECT_FALSE(h.tunnelWatch().reconnect().reconnectPersistTimer);
}

TEST(ControllerMachineState, AScheduledRetryBumpsTheGenerationSoTheOldStartEndsQuietly)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.core->hangPrepare = true;
    h.beginConnect();
    ASSERT_EQ(h.core->prepares, 1);
    const int generation = h.session().connectGeneration();

    h.onConnectRetry({ConnectRetryStage::scheduled, QStringLiteral("core exited while connecting"), 1, 3, Millis(1'000)});
    EXPECT_EQ(h.session().connectGeneration(), generation + 1);
    EXPECT_EQ(h->connectPhase(), ConnectPhase::core);
    EXPECT_EQ(matching(h, "event=retry_scheduled reason=core_exit retry=1 max=3 delay_ms=1000 total_ms=\\d+$").size(), 1);

    h.core->cancelPendingStart();
    h.drain();
    EXPECT_TRUE(matching(h, "^core_start_error").isEmpty()) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h->connectionState(), S::connecting);

    h.onConnectRetry({ConnectRetryStage::scheduled,
                      QStringLiteral("core start failed: HelperUnresponsive (auto retry before the card)"), 1, 3,
                      Millis(3'000)});
    EXPECT_EQ(matching(h, "event=retry_scheduled reason=core_start retry=1 max=3 delay_ms=3000 ").size(), 1);
    EXPECT_EQ(matching(h, "event=helper_unresponsive_retry attempt=1 wait_ms=3000 total_ms=\\d+$").size(), 1);

    const int before = h.session().connectGeneration();
    h.onConnectRetry({ConnectRetryStage::exhausted, QStringLiteral("core exited while connecting"), 3, 3, Millis(0)});
    EXPECT_EQ(matching(h, "event=retry_exhausted reason=core_exit retries=3 total_ms=\\d+$").size(), 1);
    EXPECT_EQ(h.session().connectGeneration(), before);
}

TEST(ControllerFailureReport, ErrorTextsMapToCodesInTableOrder)
{
    ControllerHarness h;
    const std::vector<std::pair<QString, QString>> cases{
        {"verify: subscription closed", "subscription_closed"},
        {"verify: no_internet", "no_internet"},
        {"core start failed: HelperUnresponsive", "core_start"},
        {"core start failed: CoreMissingException: /Applications/x", "core_missing"},
        {"core start failed: TunInterfaceSelectionError: adapter_inventory_unavailable", "adapter_busy"},
        {"ClashEndpointSelectionError: clash_endpoint_unavailable", "clash_endpoint_unavailable"},
        {"core stop failed: cleanup_timeout", "core_stop"},
        {"core exited while connecting", "core_exit"},
        {"core crashed 3 times in a row", "core_exit"},
        {"no profiles to connect", "no_profiles"},
        {"no supported transports: quic", "unsupported_transport"},
        {"not elevated", "not_elevated"},
        {"connect timeout after 20s", "timeout"},
        // "timeout" comes before "core start failed": the backend reads these codes.
        {"core start failed: TimeLimitExceeded: timeout", "timeout"},
        {"something nobody expected", "unknown"},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(h.connectErrorCode(text), code) << text.toStdString();
}

TEST(ControllerFailureReport, AStartFailureIsReportedWithItsStartError)
{
    // The helper does not answer the start's first step, also on the one
    // automatic retry: the attempt fails with what the start ran into.
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.core->prepareError = std::make_exception_ptr(HelperUnresponsive(QStringLiteral("no answer"), false));
    h.run(h->connect());
    h.clock.advanceStepwise(Millis(5'000));
    h.drain();
    ASSERT_EQ(h.core->prepares, 2);

    EXPECT_EQ(h->lastFailureKind(), CoreFailureKind::helperUnresponsive);
    EXPECT_TRUE(h.logged("connect failed: helperUnresponsive (core start failed: HelperUnresponsive: no answer)"));
    EXPECT_TRUE(leftTheMachine(h, "connect failed: helperUnresponsive code=core_start "
                                  "start_err=HelperUnresponsive:no_reply start_step=prepare"));
    const QList<TelemetryEvent> fails = h.events(TelemetryEventType::connectFail);
    ASSERT_EQ(fails.size(), 1);
    EXPECT_EQ(fails[0].level, TelemetryLevel::error);
    EXPECT_EQ(fails[0].message, "core_start");
    EXPECT_EQ(fails[0].data, (Json{{"kind", "helperUnresponsive"},
                                  {"start_err", "HelperUnresponsive:no_reply"},
                                  {"start_step", "prepare"}}));
    // No core started and no exit: only the skip of the core's tail.
    EXPECT_EQ(matching(h, "event=core_exit_tail_skipped reason=no_spawn ").size(), 1);
}

TEST(ControllerFailureReport, TheSameKindTwiceIsLoggedOnceAndSentTwice)
{
    ControllerHarness h;
    failConnect(h, QStringLiteral("core exited while connecting"));
    // Back at rest by hand, and the same failure again.
    h.run(h->disconnect());
    failConnect(h, QStringLiteral("core exited while connecting"));
    EXPECT_EQ(matching(h, "^connect failed: ").size(), 1);
    EXPECT_EQ(h.events(TelemetryEventType::connectFail).size(), 2);
    EXPECT_EQ(h->lastFailureKind(), CoreFailureKind::crashed);
}

TEST(ControllerFailureReport, ConsentWithdrawnBeforeTheReportSendsNothing)
{
    const auto gate = std::make_shared<OneShotSignal>();
    ControllerHarness h(tailHeldBy(gate));
    h->machine().failBeforeStart(QStringLiteral("connect timeout after 20s"));
    h.drain();
    // The report waits for the core's tail, which never comes within its budget.
    h.controller().setTelemetryEnabled(false);
    h.clock.advanceStepwise(Millis(5'000));
    gate->fire();
    h.drain();

    EXPECT_TRUE(h.events(TelemetryEventType::connectFail).isEmpty());
    EXPECT_EQ(h->lastFailureKind(), CoreFailureKind::timeout);
    EXPECT_TRUE(h.logged("connect failed: timeout (connect timeout after 20s)"));
    EXPECT_FALSE(leftTheMachine(h, "connect failed: timeout code=timeout"));
}

TEST(ControllerFailureReport, NoProfilesCarriesWhyThereAreNone)
{
    const std::vector<std::pair<std::optional<QString>, QString>> cases{
        {std::nullopt, "no_sub_url"},
        {QStringLiteral("https://panel.example.com/sub/abc"), "empty"},
    };
    for (const auto& [url, detail] : cases) {
        ControllerHarness h;
        restoreSessionWithoutAccount(h, QStringLiteral("token-1"), url);
        failConnect(h, QStringLiteral("no profiles to connect"));
        const QList<TelemetryEvent> fails = h.events(TelemetryEventType::connectFail);
        ASSERT_EQ(fails.size(), 1);
        EXPECT_EQ(fails[0].message, "no_profiles");
        EXPECT_EQ(fails[0].data, (Json{{"kind", "noProfiles"}, {"sub_error", detail.toStdString()}}));
    }
}

TEST(ControllerFailureText, AUserTheHelperWillNotServeIsSentToTheAdministrator)
{
    const Strings texts = ControllerHarness()->strings();
    const std::vector<std::pair<const char*, const char*>> cases{
        {"HelperUnavailable: denied: not_authorized", "error_helper_not_authorized"},
        {"HelperUnavailable: denied", "error_driver_missing"},
    };
    for (const auto& [error, key] : cases) {
        ControllerHarness h;
        failConnect(h, QString::fromLatin1(error));
        EXPECT_EQ(h->lastFailureKind(), CoreFailureKind::driverUnsupported) << error;
        EXPECT_EQ(h->connectFailureText(), texts.get(QString::fromLatin1(key))) << error;
    }
}

TEST(ControllerFailureText, EveryKindHasItsTextAndTheErrorKeyWins)
{
    // Each failure on a controller of its own: the machine reports each error state once.
    const auto failedWith = [](CoreFailureKind kind) {
        auto h = std::make_unique<ControllerHarness>();
        failure_kinds::failConnectWith(*h, kind);
        return h;
    };
    const Strings texts = ControllerHarness()->strings();
    const std::vector<std::pair<CoreFailureKind, const char*>> kinds{
        {CoreFailureKind::notElevated, "error_not_elevated"},
        {CoreFailureKind::driverUnsupported, "error_driver_missing"},
        {CoreFailureKind::adapterBusy, "error_adapter_busy"},
        {CoreFailureKind::adapterStateLost, "error_adapter_state_lost"},
        {CoreFailureKind::settingsUnreadable, "error_settings_unreadable"},
        {CoreFailureKind::adapterNotReady, "error_adapter_not_ready"},
        {CoreFailureKind::wfpUnavailable, "error_wfp_unavailable"},
        {CoreFailureKind::dialBindRejected, "error_net_filter"},
        {CoreFailureKind::portBusy, "error_port_busy"},
        {CoreFailureKind::configRejected, "error_config_rejected"},
        {CoreFailureKind::serverUnreachable, "error_server_unreachable"},
        {CoreFailureKind::noProfiles, "error_no_servers"},
        {CoreFailureKind::foreignVpn, "error_mac_foreign_vpn_unnamed"},
        {CoreFailureKind::appNotInApplications, "error_mac_not_in_applications"},
        {CoreFailureKind::helperUnresponsive, "error_mac_helper_busy"},
        {CoreFailureKind::timeout, "error_connect_slow"},
        {CoreFailureKind::crashed, "error_connect_dropped"},
        {CoreFailureKind::unknown, "error_connect_generic"},
    };
    for (const auto& [kind, key] : kinds) {
        const auto h = failedWith(kind);
        ASSERT_EQ((*h)->lastFailureKind(), kind) << key;
        EXPECT_EQ((*h)->connectFailureText(), texts.get(QString::fromLatin1(key))) << key;
    }
    // A missing core is named with the place it belongs in.
    const auto missing = failedWith(CoreFailureKind::coreMissing);
    EXPECT_EQ((*missing)->connectFailureText(), texts.fill("error_core_not_installed", "path", expectedCorePath()));
    EXPECT_TRUE((*missing)->connectFailureText().contains(expectedCorePath()));
    EXPECT_TRUE(expectedCorePath().endsWith(QStringLiteral("/tarnwick-core")));

    // Without a reported kind (the report still waits for the core's tail),
    // the machine's error text decides.
    {
        const auto gate = std::make_shared<OneShotSignal>();
        ControllerHarness waiting(tailHeldBy(gate));
        waiting->machine().failBeforeStart(QStringLiteral("connect timeout after 20s"));
        waiting.drain();
        ASSERT_FALSE(waiting->lastFailureKind().has_value());
        EXPECT_EQ(waiting->connectFailureText(), texts.get("error_connect_slow"));
        gate->fire();
        waiting.drain();
    }

    const auto foreign = failedWith(CoreFailureKind::foreignVpn);
    foreign->core->foreignVpn = QStringLiteral("Outline");
    EXPECT_EQ((*foreign)->connectFailureText(), texts.fill("error_mac_foreign_vpn", "name", QStringLiteral("Outline")));
    EXPECT_TRUE((*foreign)->connectFailureText().contains("Outline"));

    const auto adapter = failedWith(CoreFailureKind::adapterNotReady);
    ControllerHarness& h = *adapter;
    h.setAdapterStreak(4);
    EXPECT_EQ(h->connectFailureText(), texts.get("error_adapter_not_ready"));
    h.setAdapterStreak(5);
    EXPECT_EQ(h->connectFailureText(), texts.get("error_adapter_not_ready_hard"));

    h.session().setErrorKey(QStringLiteral("error_no_internet"));
    EXPECT_EQ(h->connectFailureText(), texts.get("error_no_internet"));
}
