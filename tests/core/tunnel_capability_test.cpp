// The tunnel capability judged from environment reports.
#include "core/tunnel_capability.h"

#include <gtest/gtest.h>

namespace {

// A conclusive report of a machine with nothing to find.
EnvReport healthy()
{
    EnvReport report;
    report.mac = MacEnvFacts{QStringLiteral("enabled"), QStringLiteral("wifi"), false, false};
    report.os = QStringLiteral("14.5.0 arm64");
    report.arch = QStringLiteral("arm64");
    report.elevated = Probe::yes;
    report.driver = Probe::yes;
    report.core = Probe::yes;
    report.freeMb = 20'000;
    report.conflicts = QStringList();
    report.checkedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30));
    return report;
}

TEST(TunnelCapabilityTest, TheWireFormNamesEveryFindingInOrder)
{
    struct Case {
        const char* name;
        std::function<void(EnvReport&)> change;
        const char* wire;
    };
    const Case cases[] = {
        {"placeholder", [](EnvReport& r) { r = EnvReport::placeholder(); }, "unchecked"},
        {"healthy", [](EnvReport&) {}, "ok"},
        {"helper word unread", [](EnvReport& r) { r.mac->helper = QStringLiteral("unknown"); }, "inconclusive"},
        {"no macOS facts", [](EnvReport& r) { r.mac.reset(); }, "inconclusive"},
        {"core probe failed", [](EnvReport& r) { r.core = Probe::unknown; }, "inconclusive"},
        {"awaiting approval, 10 MB, another VPN",
         [](EnvReport& r) {
             r.mac->helper = QStringLiteral("requiresApproval");
             r.elevated = Probe::no;
             r.freeMb = 10;
             r.conflicts = QStringList{QStringLiteral("Other VPN")};
         },
         "notElevated,noDiskSpace,warn:conflictingVpn"},
        {"not registered, core missing",
         [](EnvReport& r) {
             r.mac->helper = QStringLiteral("notRegistered");
             r.elevated = Probe::unknown;
             r.driver = Probe::no;
             r.core = Probe::no;
         },
         "coreMissing,warn:driverNotInstalled"},
        {"64 MB free", [](EnvReport& r) { r.freeMb = 64; }, "ok"},
        {"63 MB free", [](EnvReport& r) { r.freeMb = 63; }, "noDiskSpace"},
        {"free space unknown", [](EnvReport& r) { r.freeMb.reset(); }, "inconclusive"},
        {"findings of an inconclusive report",
         [](EnvReport& r) {
             r.mac.reset();
             r.core = Probe::no;
         },
         "inconclusive,coreMissing"},
        {"conflicts unread", [](EnvReport& r) { r.conflicts.reset(); }, "ok"},
    };
    for (const Case& c : cases) {
        EnvReport report = healthy();
        c.change(report);
        const TunnelCapability capability = assessTunnel(report);
        EXPECT_EQ(capability.wire(), c.wire) << c.name;
        EXPECT_EQ(capability.toString(), QStringLiteral("TunnelCapability(%1)").arg(c.wire)) << c.name;
        EXPECT_TRUE(capability.installerReasons.isEmpty());
    }
}

TEST(TunnelCapabilityTest, TheCapabilityCarriesTheReportsCheckTimeAndVerdict)
{
    const TunnelCapability unchecked = assessTunnel(EnvReport::placeholder());
    EXPECT_FALSE(unchecked.hasFindings());
    EXPECT_FALSE(unchecked.conclusive);
    EXPECT_EQ(unchecked.checkedAt, std::nullopt);
    // Without a check time nothing is judged, whatever the probes say.
    EnvReport unstamped = healthy();
    unstamped.core = Probe::no;
    unstamped.checkedAt.reset();
    EXPECT_FALSE(assessTunnel(unstamped).hasFindings());

    EnvReport report = healthy();
    report.driver = Probe::no;
    const TunnelCapability capability = assessTunnel(report);
    EXPECT_TRUE(capability.hasFindings());
    EXPECT_TRUE(capability.conclusive);
    EXPECT_EQ(capability.checkedAt, report.checkedAt);
    EXPECT_EQ(capability.warnings, QList<TunnelWarning>({TunnelWarning::driverNotInstalled}));
    EXPECT_TRUE(capability.blockers.isEmpty());
    EXPECT_EQ(updateCatalogUrl(QStringLiteral("wintun")), QString());
}

}  // namespace
