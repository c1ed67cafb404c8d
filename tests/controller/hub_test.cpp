// The hub object: construction order, the control-API secret, the shared
// getters and the backend host list's events.
#include "support/controller_harness.h"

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
    // The control-API client is built with that very secret.
    EXPECT_EQ(first.clash->secret(), first.clashApiSecret());
}

TEST(ControllerHub, SetOnceFieldsAreAssignedInConstructionOrderAndOnlyOnce)
{
    ControllerHarness h;
    const QStringList expected{
        "coreProcess", "accessApi",          "deviceInfo",   "hasher",         "signer",
        "subscription", "clashApiSecret",    "clashApi",     "machine",        "p2Probe",
        "p3Probe",      "boundedCoreLogRead", "nodeUnreachableProbe", "telemetry", "durableTelemetry",
        "attribution",  "heartbeat",         "diag",         "pushLink",       "updateManager",
        "componentInstaller", "content",     "bypass",       "ipRanges",       "supportContacts",
        "machineStateSub", "coreExitSub",    "trafficSub",   "resumeDetector", "networkChangeMonitor",
    };
    EXPECT_EQ(h.setOnceOrder(), expected);

    SetOnce<int> field("probe");
    field.set(1);
    EXPECT_THROW(field.set(2), StateError);
    EXPECT_EQ(field.get(), 1);
    SetOnce<int> unset("unset");
    EXPECT_THROW(unset.get(), StateError);
}

TEST(ControllerHub, ConstructionStartsNoTimerAndNoEngineWork)
{
    ControllerHarness h;
    EXPECT_EQ(h.clock.pendingTimers(), 0);
    EXPECT_EQ(h.resume->starts, 0);
    EXPECT_EQ(h.network->starts, 0);
    EXPECT_FALSE(h.heartbeat().started());
    EXPECT_FALSE(h.core->run.has_value());
}

TEST(ControllerHub, AutoConnectHasATargetWithATokenOrProfiles)
{
    ControllerHarness h;
    EXPECT_FALSE(h->autoConnectHasTarget());
    h.account().clientToken = QStringLiteral("token");
    EXPECT_TRUE(h->autoConnectHasTarget());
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
