// The hub object: construction order, the control-API secret, the shared
// getters and the backend host list's events.
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include "core/state_error.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(ControllerHub, EachControllerDrawsItsOwnLowerCaseHexSecret)
{
    ControllerHarness first;
    ControllerHarness second;
    static const QRegularExpression kHex32(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_TRUE(kHex32.match(first.clashApiSecret()).hasMatch()) << first.clashApiSecret().toStdString();
    EXPECT_TRUE(kHex32.match(second.clashApiSecret()).hasMatch());
    EXPECT_NE(first.clashApiSecret(), second.clashApiSecret());
}

TEST(ControllerHub, ASetOnceFieldRefusesASecondValueAndAReadBeforeTheFirst)
{
    SetOnce<int> field("probe");
    field.set(1);
    EXPECT_THROW(field.set(2), StateError);
    EXPECT_EQ(field.get(), 1);
    SetOnce<int> unset("unset");
    EXPECT_THROW(unset.get(), StateError);
}

// The constructor asks for what it is built over in the order of its steps:
// the core process manager first, the control-API client after its secret,
// the telemetry outbox before the attribution store, the diagnostic stores,
// the public file cache of the IP ranges, and the resume detector and the
// network monitor last. Seen from the factories handed in, each asked once.
TEST(ControllerHub, ConstructionAsksForItsEngineObjectsAndStoresInStepOrder)
{
    QStringList asked;
    ControllerHarness::Options options;
    options.services = [&asked](AppControllerServices& s) {
        const auto note = [&asked]<typename F>(const char* name, F& factory) {
            factory = [&asked, name, inner = factory](auto... args) {
                asked << QLatin1String(name);
                return inner(std::move(args)...);
            };
        };
        note("coreProcess", s.engine.coreProcess);
        note("clashApi", s.engine.clashApi);
        note("telemetryOutbox", s.telemetryOutbox);
        note("attributionStore", s.attributionStore);
        note("diagQuotaStore", s.diagQuotaStore);
        note("diagSpool", s.diagSpool);
        note("publicCacheStorage", s.publicCacheStorage);
        note("resumeDetector", s.engine.resumeDetector);
        note("networkChangeMonitor", s.engine.networkChangeMonitor);
    };
    ControllerHarness h(options);
    EXPECT_EQ(asked, (QStringList{"coreProcess", "clashApi", "telemetryOutbox", "attributionStore", "diagQuotaStore",
                                  "diagSpool", "publicCacheStorage", "resumeDetector", "networkChangeMonitor"}));
    // The objects built from them are the ones the controller then talks to.
    h.network->onChange();
    EXPECT_TRUE(h.logged("network interface changed"));
}

TEST(ControllerHub, EveryEngineObjectTheConstructorBuildsReportsToThisController)
{
    ControllerHarness h;
    // The resume detector and the network-change monitor.
    h.resume->onResume(Millis(12'000));
    EXPECT_TRUE(h.logged("system resumed after 12s of sleep"));
    h.resume->onStall(Millis(15'000));
    EXPECT_TRUE(h.logged("timer stall (app nap, not sleep): count=1 max_s=15"));
    h.network->onChange();
    EXPECT_TRUE(h.logged("network interface changed"));
    // The core process manager's exits, output and traces, and the control-API client's streams.
    EXPECT_TRUE(static_cast<bool>(h.core->exitListener));
    EXPECT_TRUE(static_cast<bool>(h.core->outputHook));
    EXPECT_TRUE(static_cast<bool>(h.core->traceHook));
    EXPECT_TRUE(static_cast<bool>(h.clash->streamDown));
    EXPECT_TRUE(static_cast<bool>(h.clash->snapshots));
    // The connection state machine's state stream: a change reaches the
    // controller, which notes when it happened.
    const auto changedAt = h.lifecycle().stateChangedAt();
    h.advance(Millis(5'000));
    h->machine().failBeforeStart(QStringLiteral("test"));
    h.drain();
    EXPECT_NE(h.lifecycle().stateChangedAt(), changedAt);
    // The telemetry queue takes the controller's events.
    const qsizetype events = h.events().size();
    h->noteUiClick(QStringLiteral("probe"), QStringLiteral("home"));
    EXPECT_EQ(h.events().size(), events + 1);
}

TEST(ControllerHub, ConstructionStartsNoTimerAndNoEngineWork)
{
    ControllerHarness h;
    EXPECT_EQ(h.clock.pendingTimers(), 0);
    EXPECT_EQ(h.resume->starts, 0);
    EXPECT_EQ(h.network->starts, 0);
    EXPECT_TRUE(h.pulseCalls.isEmpty());
    EXPECT_FALSE(h.core->run.has_value());
}

TEST(ControllerHub, AutoConnectHasATargetWithAToken)
{
    // Profiles are held only with the session that fetched them (a sign-out
    // or an ended session drops both), so the token decides.
    for (const bool token : {false, true}) {
        SCOPED_TRACE(token ? "a token" : "nothing");
        ControllerHarness h;
        if (token)
            restoreSessionWithoutAccount(h, QStringLiteral("token"), std::nullopt);
        EXPECT_EQ(h->autoConnectHasTarget(), token);
    }
}

TEST(ControllerHub, StringsFollowTheLanguageOnEveryRead)
{
    ControllerHarness h;
    const Strings before = h->strings();
    h->setLanguage(AppLanguage::en);
    const Strings after = h->strings();
    EXPECT_EQ(before.language, AppLanguage::ru);
    EXPECT_EQ(after.language, AppLanguage::en);
}

TEST(ControllerHub, BackendHostEventsBecomeWarningTelemetryWithTheirFieldsInOrder)
{
    ControllerHarness h;
    // Two failures of the first host a second apart, then a silent primary:
    // the host list announces its switch and, once the primary answers, its return.
    const QString primary = h.endpoints.activeHost();
    h.endpoints.noteFailure(primary, QStringLiteral("dns"));
    h.advance(std::chrono::seconds(1));
    ASSERT_TRUE(h.endpoints.noteFailure(primary, QStringLiteral("dns")));
    EXPECT_TRUE(h.endpoints.noteSuccess(h.endpoints.activeHost()));
    h.endpoints.resolvePendingSwitch(false);
    const auto switches = h.events(TelemetryEventType::endpointSwitch);
    ASSERT_EQ(switches.size(), 1);
    EXPECT_EQ(switches[0].level, TelemetryLevel::warning);
    ASSERT_TRUE(switches[0].data.has_value());
    EXPECT_EQ(switches[0].data->dump(), R"({"from":"0","to":"1","reason":"dns"})");

    // The primary answers the periodic probe again.
    h.advance(std::chrono::seconds(1800));
    h.endpoints.notePrimaryProbe(true);
    const auto backs = h.events(TelemetryEventType::endpointBack);
    ASSERT_EQ(backs.size(), 1);
    EXPECT_EQ(backs[0].level, TelemetryLevel::warning);
    EXPECT_EQ(backs[0].data->dump(), R"({"from":"1"})");
}

TEST(ControllerHub, SinksAndHostListHooksHandedOutReachNothingOnceTheControllerIsGone)
{
    ControllerHarness h;
    const LogSink sink = h->logSink();
    sink(QStringLiteral("while it lives"));
    ASSERT_TRUE(h.fileLines.join('\n').contains(QStringLiteral("while it lives")));
    const qsizetype lines = h.fileLines.size();

    h.destroyController();
    // A detached task or a page still holding the sink logs into nothing.
    sink(QStringLiteral("after it is gone"));
    // The process-wide host list switches hosts (log line, event, settings save) without it.
    const QString first = h.endpoints.activeHost();
    h.endpoints.noteFailure(first, QStringLiteral("timeout"));
    h.endpoints.noteFailure(first, QStringLiteral("timeout"));
    h.drain();
    EXPECT_NE(h.endpoints.activeHost(), first);
    EXPECT_EQ(h.fileLines.size(), lines) << h.fileLines.join('\n').toStdString();
}
