// The core start road: steps and their failures, stale starts, readiness,
// the endpoint, the helper's retry and approval pause, the bypass DNS wait
// and the configuration the core gets.
#include "support/controller_harness.h"
#include "support/test_links.h"

#include "core/state_error.h"
#include "platform/mac/helper_client.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_core_start_test {

QStringList matching(const ControllerHarness& h, const QString& pattern)
{
    return h.logTexts().filter(QRegularExpression(pattern));
}

// Options whose lifetime owner is kept in `made` (the newest one made).
ControllerHarness::Options keepingOwner(std::shared_ptr<WintunLifetimeOwner>& made)
{
    ControllerHarness::Options options;
    options.ports = [&made](AppControllerPorts& ports) {
        ports.createWintunLifetimeOwnerPort = [&made](WintunTraceHook onTrace, UptimeClock clock, TimerFactory timers) {
            made = std::make_shared<WintunLifetimeOwner>(std::make_shared<NoopWintunLifetimeNativeBackend>(),
                                                         std::move(onTrace), clock, timers);
            return made;
        };
    };
    return options;
}

template <typename T>
QCoro::Task<T> never(std::shared_ptr<OneShotSignal> hold)
{
    co_await hold->wait();
    throw std::runtime_error("released");
}

}  // namespace controller_core_start_test

TEST(ControllerCoreStart, EveryFailureNamesItsStepAndReachesTheMachine)
{
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> setUp;
        bool links;
        QString step;
        QString error;   // part of the machine's error text
    };
    const auto hold = std::make_shared<OneShotSignal>();
    const std::vector<Case> cases{
        // Its settings document cannot be read (see below).
        {"untrusted settings", [](ControllerHarness&) {}, true, "preflight",
         "TunInterfaceSelectionError: adapter_rescue_state_invalid cause=read_failed"},
        {"no profiles", [](ControllerHarness&) {}, false, "preflight", "no profiles to connect"},
        {"prepare refused",
         [](ControllerHarness& h) {
             h.core->prepareError = std::make_exception_ptr(StateError(QStringLiteral("helper_denied")));
         },
         true, "prepare", "helper_denied"},
        {"allocator too slow",
         [](ControllerHarness&) {}, true, "clash_endpoint", "ClashEndpointSelectionError: clash_endpoint_unavailable"},
        {"endpoint rejected", [](ControllerHarness& h) { h.clash->rejectController = true; }, true, "clash_endpoint",
         "ClashEndpointSelectionError: clash_endpoint_unavailable"},
        {"spawn refused", [](ControllerHarness& h) { h.core->failStart = QStringLiteral("core_missing"); }, true,
         "spawn", "core_missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness::Options options;
        if (QString::fromUtf8(c.name) == QStringLiteral("allocator too slow"))
            options.ports = [hold](AppControllerPorts& ports) {
                ports.allocateClashEndpointPort = [hold] { return never<QString>(hold); };
            };
        ControllerHarness h(options);
        // A document that cannot be read is never overwritten in the run, so it stays untrusted.
        if (QString::fromUtf8(c.name) == QStringLiteral("untrusted settings"))
            h.storage->failing.insert(QStringLiteral("read settings"));
        if (c.links)
            h.subscribe({kLinkA});
        c.setUp(h);
        h.beginConnect();
        h.clock.advanceStepwise(Millis(1'000));
        const QStringList errors = matching(h, "^core_start_error ");
        ASSERT_EQ(errors.size(), 1) << h.logTexts().join('\n').toStdString();
        EXPECT_TRUE(errors[0].startsWith("core_start_error step=" + c.step + " err=")) << errors[0].toStdString();
        EXPECT_TRUE(h->machine().lastError().value_or(QString()).contains(c.error))
            << h->machine().lastError().value_or("-").toStdString();
        // Only a failed spawn asks the manager to stop what it may have started.
        EXPECT_EQ(h.core->stops, c.step == QStringLiteral("spawn") ? 1 : 0);
    }
    hold->fire();
}

TEST(ControllerCoreStart, UnsupportedLinksFailApartFromNoLinks)
{
    ControllerHarness h;
    h.subscribe({QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?type=quic&security=none#A")});
    ASSERT_FALSE(h->allProfiles().isEmpty());
    ASSERT_TRUE(h->profiles().isEmpty());
    h.beginConnect();
    h.drain();
    EXPECT_TRUE(h->machine().lastError().value_or(QString()).contains("no supported transports: "))
        << h->machine().lastError().value_or("-").toStdString();
}

TEST(ControllerCoreStart, DisconnectDuringPrepareEndsQuietly)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.core->hangPrepare = true;
    h.beginConnect();
    ASSERT_EQ(h.core->prepares, 1);
    h.run(h->disconnect());
    h.drain();
    EXPECT_TRUE(matching(h, "^core_start_error").isEmpty());
    EXPECT_EQ(h->machine().state(), VpnConnectionState::disconnected);
    EXPECT_FALSE(h->machine().lastError().has_value());
    EXPECT_TRUE(h.core->configs.isEmpty());
}

TEST(ControllerCoreStart, StaleSpawnStopsItsCoreAtOnceWhenTheMachineLeft)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.core->startGate = std::make_shared<OneShotSignal>();
    h.beginConnect();
    ASSERT_EQ(h.core->configs.size(), 1);
    // The machine's stop waits for the running start.
    QCoro::Task<> disconnecting = h->disconnect();
    h.core->startGate->fire();
    h.run(std::move(disconnecting));
    h.drain();
    EXPECT_TRUE(h.logged("stale core start completed — stopping it"));
    EXPECT_EQ(matching(h, "event=core_stop method=terminate why=stale_start ").size(), 1);
    EXPECT_FALSE(h.core->run.has_value());
}

TEST(ControllerCoreStart, StaleSpawnWaitsForItsCreationWindowAtMostTwentySeconds)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.clash->alive = false;
    h.core->startGate = std::make_shared<OneShotSignal>();
    h.beginConnect();
    // A retry (or any newer start) moved the generation on while the core spawned.
    h.setConnectGeneration(h.session().connectGeneration() + 1);
    h.core->startGate->fire();
    h.drain();
    ASSERT_EQ(matching(h, "event=stale_start_wait ").size(), 1);
    h.clock.advanceStepwise(Millis(19'999));
    EXPECT_TRUE(matching(h, "event=core_stop ").isEmpty());
    ASSERT_EQ(h->machine().state(), VpnConnectionState::connecting);
    h.clock.advanceStepwise(Millis(1));
    EXPECT_EQ(matching(h, "event=core_stop method=terminate why=stale_start creating=true ").size(), 1);
    EXPECT_EQ(matching(h, "event=stale_start_waited closed=cap ").size(), 1);
}

TEST(ControllerCoreStart, StaleSpawnStopsItsCoreOnceItsCreationWindowCloses)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.clash->aliveAt = [](int n) { return n >= 3; };
    h.core->startGate = std::make_shared<OneShotSignal>();
    h.beginConnect();
    h.setConnectGeneration(h.session().connectGeneration() + 1);
    h.core->startGate->fire();
    h.drain();
    ASSERT_EQ(matching(h, "event=stale_start_wait ").size(), 1);
    // The readiness poll sees the core answer on its third try and closes the window.
    h.clock.advanceStepwise(Millis(600));
    EXPECT_EQ(matching(h, "event=stale_start_waited closed=ready ").size(), 1) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(matching(h, "event=core_stop method=terminate why=stale_start ").size(), 1);
    // A stale start hands nothing over to the verification.
    EXPECT_TRUE(matching(h, "event=verify_p2_targets ").isEmpty());
}

TEST(ControllerCoreStart, ReadinessPollsQuicklyThenSlowlyAndHandsOverOnce)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.clash->aliveAt = [](int n) { return n == 18; };
    h.beginConnect();
    const qint64 spawnedAt = h.clock.uptime()().count();
    h.clock.advanceStepwise(Millis(10'000));
    ASSERT_EQ(h.clash->probes, 18) << h.logTexts().join("\n").toStdString();
    QList<qint64> gaps;
    qint64 last = spawnedAt;
    for (qint64 at : h.clash->probeTimes) {
        gaps << at - last;
        last = at;
    }
    EXPECT_EQ(gaps.mid(0, 15), QList<qint64>(15, 200));
    EXPECT_EQ(gaps.mid(15), QList<qint64>(3, 500));
    // One link: no ranking; the verification begins once.
    EXPECT_TRUE(matching(h, "^node_rank ").isEmpty());
    EXPECT_EQ(matching(h, "event=verify_p2_targets ").size(), 1);
}

TEST(ControllerCoreStart, ReadinessGivesUpSilentlyAfterSixHundredTries)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.clash->alive = false;
    h.beginConnect();
    h.drain();
    // Held outside the connect budget (as while the helper waits for approval),
    // the core outlives the poll instead of being stopped at the budget's end.
    auto hold = std::make_shared<OneShotSignal>();
    QCoro::Task<> paused = h->machine().outsideConnectBudget(std::function([hold] { return never<void>(hold); }));
    h.clock.advanceStepwise(Millis(400'000));
    EXPECT_EQ(h.clash->probes, 600);
    EXPECT_TRUE(matching(h, "event=verify_p2_targets ").isEmpty());
    hold->fire();
    h.drain();
}

TEST(ControllerCoreStart, AnUnresponsiveHelperGetsOneRetryPerAttempt)
{
    ControllerHarness h;
    h.startAttempt(false, QStringLiteral("manual"), true);
    const auto unresponsive = std::make_exception_ptr(HelperUnresponsive(QStringLiteral("no answer"), false));
    const std::optional<StartRetryPlan> first = h.onCoreStartFailed(unresponsive);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->reason, "core start failed: HelperUnresponsive (auto retry before the card)");
    EXPECT_EQ(first->delay, Millis(3'000));
    EXPECT_FALSE(h.onCoreStartFailed(unresponsive).has_value());
    EXPECT_FALSE(h.onCoreStartFailed(std::make_exception_ptr(StateError(QStringLiteral("x")))).has_value());
    h.startAttempt(false, QStringLiteral("manual"), true);
    EXPECT_TRUE(h.onCoreStartFailed(unresponsive).has_value());
}

TEST(ControllerCoreStart, HelperApprovalStopsTheConnectBudget)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.core->hangPrepare = true;
    h.beginConnect();
    h.onCoreProcessTrace(QStringLiteral("helper_approval_wait"), Json{{"pid", 42}, {"why", "approval"}});
    EXPECT_EQ(h->connectPhase(), ConnectPhase::helperApproval);
    const QStringList traces = matching(h, "^core_trace .*event=helper_approval_wait");
    ASSERT_EQ(traces.size(), 1);
    EXPECT_TRUE(traces[0].endsWith(" pid=42 why=approval total_ms=0")) << traces[0].toStdString();
    h.clock.advanceStepwise(Millis(600'000));
    EXPECT_EQ(h->machine().state(), VpnConnectionState::connecting);
    h.onCoreProcessTrace(QStringLiteral("helper_approved"), Json::object());
    EXPECT_EQ(h->connectPhase(), ConnectPhase::core);
    h.clock.advanceStepwise(Millis(600'000));
    EXPECT_NE(h->machine().state(), VpnConnectionState::connecting);
}

TEST(ControllerCoreStart, ASlowBypassDnsChoiceBecomesTheFallback)
{
    const auto hold = std::make_shared<OneShotSignal>();
    ControllerHarness::Options options;
    options.ports = [hold](AppControllerPorts& ports) {
        ports.chooseSystemBypassDnsPort = [hold] { return never<BypassDnsChoice>(hold); };
    };
    ControllerHarness h(options);
    h.subscribe({kLinkA});
    // Sites that go around the tunnel need a DNS server outside it.
    SplitTunnelRules rules = h->splitTunnel();
    rules.sites = QStringList{QStringLiteral("bank.ru")};
    h.run(h->setSplitTunnel(rules));
    h.clash->alive = false;
    h.beginConnect();
    const QString choice =
        QStringLiteral("event=bypass_dns bypass_dns=fallback8888 reason=timeout .*probe_ms=3500 wait_ms=3500$");
    h.clock.advanceStepwise(Millis(3'499));
    EXPECT_TRUE(matching(h, choice).isEmpty());
    EXPECT_TRUE(h.core->configs.isEmpty());
    h.clock.advanceStepwise(Millis(1));
    EXPECT_EQ(matching(h, choice).size(), 1) << h.logTexts().join('\n').toStdString();
    ASSERT_EQ(h.core->configs.size(), 1);

    // The series keeps the fallback: the next start of the attempt does not wait again.
    h.emitCoreExit(1);
    h.drain();
    for (int i = 0; i < 40 && h.core->configs.size() < 2; ++i)
        h.clock.advanceStepwise(Millis(50));
    EXPECT_EQ(h.core->configs.size(), 2) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(matching(h, choice).size(), 2);
    hold->fire();
}

TEST(ControllerCoreStart, TheConfigurationCarriesEndpointSecretMtuAndSelection)
{
    ControllerHarness::Options options;
    options.ports = [](AppControllerPorts& ports) {
        ports.allocateClashEndpointPort = [] { return AppControllerPorts::answer(QStringLiteral("127.0.0.1:39123")); };
    };
    ControllerHarness h(options);
    h.subscribe({kLinkA, kLinkB});
    // An earlier run found the large MTU unsafe; the user chose the second node.
    h.coreRun().setTunMtuSafe(true);
    h.subscription().setActiveProfileIndex(1);
    h.beginConnect();
    ASSERT_EQ(h.session().attempt().tunMtuActive, 1420);
    ASSERT_EQ(h.core->configs.size(), 1);
    const Json doc = Json::parse(h.core->configs[0].toStdString());
    EXPECT_EQ(doc["experimental"]["clash_api"]["external_controller"], "127.0.0.1:39123");
    EXPECT_EQ(doc["experimental"]["clash_api"]["secret"], h.clashApiSecret().toStdString());
    EXPECT_EQ(doc["inbounds"][0]["mtu"], 1420);
    bool selectorSeen = false;
    for (const Json& outbound : doc["outbounds"])
        if (outbound["type"] == "selector") {
            selectorSeen = true;
            EXPECT_EQ(outbound["default"], "proxy-2");
        }
    EXPECT_TRUE(selectorSeen);
}

TEST(ControllerCoreStart, TheAdapterLifetimeFollowsEveryRunAndStaysLocal)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.clash->alive = false;
    h.beginConnect();
    ASSERT_TRUE(h.core->run.has_value());
    const QStringList prepared =
        matching(h, "event=wintun_lifetime_prepare outcome=ready generation=\\d+ slot=1 duration_ms=0$");
    ASSERT_EQ(prepared.size(), 1) << h.logTexts().join('\n').toStdString();
    const QString g = QRegularExpression("generation=(\\d+) ").match(prepared[0]).captured(1);
    EXPECT_EQ(matching(h, "event=wintun_core_started generation=" + g + " slot=1$").size(), 1);

    h.run(h->disconnect());
    h.drain();
    EXPECT_EQ(
        matching(h, "event=wintun_lifetime_afterCoreStop outcome=stopped generation=" + g + " slot=1 duration_ms=0$").size(),
        1);
    // The lifetime is finished once: a later stop has none to finish.
    h.run(h.stopCore());
    EXPECT_EQ(matching(h, "event=wintun_lifetime_afterCoreStop ").size(), 1);

    h.run(h->shutdown());
    EXPECT_EQ(matching(h, "event=wintun_lifetime_release outcome=released ").size(), 1);
    // The seam's lines never leave the machine.
    for (const TelemetryEvent& event : h.events(TelemetryEventType::appLog))
        EXPECT_FALSE(event.message.contains("wintun_")) << event.message.toStdString();
}

TEST(ControllerCoreStart, AStopWhoseLifetimeEndIsUnconfirmedFailsOnceAndTheNextGivesItUp)
{
    std::shared_ptr<WintunLifetimeOwner> made;
    ControllerHarness h(keepingOwner(made));
    h.subscribe({kLinkA});
    h.clash->alive = false;
    h.beginConnect();
    ASSERT_TRUE(made);
    const QStringList prepared = matching(h, "event=wintun_lifetime_prepare outcome=ready generation=\\d+ ");
    ASSERT_EQ(prepared.size(), 1);
    const QString g = QRegularExpression("generation=(\\d+) ").match(prepared[0]).captured(1);
    // Something else ended the generation: the owner cannot confirm the controller's end of it.
    EXPECT_EQ(h.run(made->afterCoreStop(g.toInt())).outcome, WintunLifetimeOutcome::stopped);

    QString failure;
    try {
        h.run(h.stopCore());
    } catch (const StateError& e) {
        failure = e.message();
    }
    EXPECT_EQ(failure, "core_cleanup_unconfirmed");
    EXPECT_EQ(matching(h, "event=wintun_lifetime_afterCoreStop outcome=lifecycleViolation generation=" + g + " ").size(), 1);

    // The next stop in a row asks again, gives the generation up and succeeds.
    const std::shared_ptr<WintunLifetimeOwner> first = made;
    h.run(h.stopCore());
    EXPECT_EQ(matching(h, "event=wintun_lifetime_afterCoreStop outcome=lifecycleViolation generation=" + g + " ").size(), 2);
    EXPECT_EQ(matching(h, "event=wintun_lifecycle_abandoned generation=" + g + "$").size(), 1);
    h.run(h.stopCore());
    EXPECT_EQ(matching(h, "event=wintun_lifetime_afterCoreStop ").size(), 3);

    // The next start is not held by the abandoned lifetime: a new owner serves it.
    h.run(h->disconnect());
    h.drain();
    h.beginConnect();
    EXPECT_NE(made, first);
    EXPECT_EQ(matching(h, "event=wintun_lifetime_prepare outcome=ready ").size(), 2);
    EXPECT_TRUE(h.core->run.has_value());
}

TEST(ControllerCoreStart, ALifetimeTheOwnerRefusesFailsTheStart)
{
    // An owner that has seen a newer generation refuses to prepare this one.
    {
        ControllerHarness::Options options;
        options.ports = [](AppControllerPorts& ports) {
            ports.createWintunLifetimeOwnerPort = [](WintunTraceHook onTrace, UptimeClock clock, TimerFactory timers) {
                auto owner = std::make_shared<WintunLifetimeOwner>(std::make_shared<NoopWintunLifetimeNativeBackend>(),
                                                                   std::move(onTrace), clock, timers);
                (void)runTask(owner->prepareForCore(1'000));
                return owner;
            };
        };
        ControllerHarness h(options);
        h.subscribe({kLinkA});
        h.beginConnect();
        h.drain();
        const QStringList errors = matching(h, "^core_start_error ");
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith("core_start_error step=wintun err=")) << errors[0].toStdString();
        EXPECT_TRUE(h->machine().lastError().value_or(QString()).contains("wintun lifetime prepare failed: superseded"))
            << h->machine().lastError().value_or("-").toStdString();
        EXPECT_TRUE(h.core->configs.isEmpty());
        // The service files the failure under the step word it knows.
        const QList<TelemetryEvent> fails = h.events(TelemetryEventType::connectFail);
        ASSERT_FALSE(fails.isEmpty());
        EXPECT_EQ(fails.back().message, "core_start");
        const Json data = fails.back().data.value_or(Json::object());
        EXPECT_EQ(data.value("start_step", std::string()), "wintun") << data.dump();
    }
    // A start boundary moved on while the core spawned: that core is stopped.
    {
        std::shared_ptr<WintunLifetimeOwner> made;
        ControllerHarness h(keepingOwner(made));
        h.subscribe({kLinkA});
        h.clash->alive = false;
        h.core->startGate = std::make_shared<OneShotSignal>();
        h.beginConnect();
        ASSERT_TRUE(made);
        ASSERT_TRUE(made->preparedGeneration().has_value());
        const int g = *made->preparedGeneration();
        EXPECT_EQ(h.run(made->prepareForCore(g + 1)).outcome, WintunLifetimeOutcome::coreMayBeRunning);
        h.core->startGate->fire();
        h.drain();
        const QStringList errors = matching(h, "^core_start_error ");
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith("core_start_error step=spawn err=")) << errors[0].toStdString();
        EXPECT_TRUE(h->machine().lastError().value_or(QString()).contains("wintun lifetime start boundary was superseded"));
        EXPECT_EQ(matching(h, "event=core_stop method=terminate why=start_failed ").size(), 1);
        EXPECT_EQ(matching(h, "event=wintun_lifetime_afterCoreStop outcome=stopped generation=" + QString::number(g) + " ")
                      .size(),
                  1);
        h.run(h.stopCore());
        EXPECT_EQ(matching(h, "event=wintun_lifetime_afterCoreStop ").size(), 1);
    }
}

// The core's configuration carries the core-log and remote-DNS levers as the
// settings document left them, which the session keeps beside the heartbeat.
TEST(ControllerCoreStart, TheConfigurationCarriesTheRestoredCoreLogAndRemoteDnsLevers)
{
    ControllerHarness::Options options;
    options.settings = QStringLiteral(R"({"coreLog":"stats","dnsRemote":"doh"})");
    ControllerHarness h(options);
    h.subscribe({kLinkA});
    h.beginConnect();
    ASSERT_EQ(h.core->configs.size(), 1);
    const Json doc = Json::parse(h.core->configs[0].toStdString());
    EXPECT_EQ(doc["log"]["level"], "warn");
    EXPECT_EQ(doc["dns"]["servers"][0]["type"], "https") << doc["dns"].dump();
}
