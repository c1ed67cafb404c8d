#include "core/network_ready.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kTwoHoursMs = 7'200'000;

struct ReadyCase {
    const char* source;
    qint64 sinceBootMs;
    UplinkState uplink;   // what the check found (unknown when it was not run or failed)
    bool needsUplink;
    bool applies;
    qint64 budgetMs;
};

TEST(NetworkReady, PolicyTable)
{
    const ReadyCase cases[] = {
        {"manual", 200'000, UplinkState::unknown, false, true, 120'000},
        {"manual", kTwoHoursMs, UplinkState::present, true, false, 90'000},
        {"manual", kTwoHoursMs, UplinkState::absent, true, true, 90'000},
        {"manual", kTwoHoursMs, UplinkState::unknown, true, false, 90'000},
        {"manual", -1, UplinkState::present, true, false, 90'000},
        {"manual", 299'999, UplinkState::present, false, true, 120'000},
        {"manual", 300'000, UplinkState::present, true, false, 90'000},
        {"autostart", kTwoHoursMs, UplinkState::present, false, true, 120'000},
        {"autostart", -1, UplinkState::unknown, false, true, 120'000},
    };
    for (const ReadyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.sinceBootMs << " ms");
        EXPECT_EQ(networkReadyNeedsUplink(c.sinceBootMs, c.source), c.needsUplink);
        EXPECT_EQ(networkReadyApplies(c.uplink, c.sinceBootMs, c.source), c.applies);
        EXPECT_EQ(networkReadyBudgetMs(c.sinceBootMs, c.source), c.budgetMs);
    }
}

TEST(NetworkReady, LogLines)
{
    EXPECT_EQ(networkWaitStartLine(120'000, UplinkState::unknown, 200'999, "manual"),
              "network_wait status=start source=manual budget_ms=120000 since_boot_s=200 link=?");
    EXPECT_EQ(networkWaitStartLine(90'000, UplinkState::absent, -1, ""),
              "network_wait status=start source=? budget_ms=90000 since_boot_s=-1 link=0");
    EXPECT_EQ(networkWaitStartLine(120'000, UplinkState::present, -5000, "autostart"),
              "network_wait status=start source=autostart budget_ms=120000 since_boot_s=-1 link=1");
    EXPECT_EQ(networkWaitDoneLine(3, "ok", 4200), "network_wait status=ok waited_ms=4200 attempts=3");
    EXPECT_EQ(networkWaitDoneLine(0, "", -20), "network_wait status=? waited_ms=0 attempts=0");
    EXPECT_EQ(uplinkProbeFailLine("StateError"), "uplink_probe_fail error=StateError");
    EXPECT_EQ(uplinkProbeFailLine(""), "uplink_probe_fail error=?");
}

}  // namespace
