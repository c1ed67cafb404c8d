#include "core/clock_check.h"
#include "platform/boot_clocks_io.h"
#include "platform/mac/mac_os_facts.h"
#include "platform/mac/mac_power.h"

#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(BootClocks, ReadTheRealKernelClocks)
{
    const auto asleep = timeAsleepSinceBoot();
    ASSERT_TRUE(asleep);
    EXPECT_GE(asleep->count(), 0);
    const auto seconds = secondsSinceBoot();
    ASSERT_TRUE(seconds);
    EXPECT_GE(*seconds, 0);
}

TEST(BootClocks, ProcUptimeGivesWholeSeconds)
{
    EXPECT_EQ(parseProcUptimeSeconds("12345.67 54321.00\n"), 12345);
    EXPECT_EQ(parseProcUptimeSeconds("0.99 1.00"), 0);
    for (const char* bad : {"", "abc 1", "-5.0 1", "nan 1", "inf 1"})
        EXPECT_EQ(parseProcUptimeSeconds(bad), std::nullopt) << bad;
}

TEST(WakeKind, OnlyAnIntegerCapsCounts)
{
    FakeNativeSide native("tarnwick/mac");
    const std::pair<QVariant, std::optional<WakeKind>> cases[] = {
        {QVariantMap{{"ok", true}, {"caps", 3}}, WakeKind::full},
        {QVariantMap{{"ok", true}, {"caps", 11}}, WakeKind::full},
        {QVariantMap{{"ok", true}, {"caps", 1}}, WakeKind::dark},
        {QVariantMap{{"ok", true}, {"caps", 0}}, WakeKind::dark},
        {QVariantMap{{"ok", true}, {"caps", -1}}, std::nullopt},
        {QVariantMap{{"ok", true}, {"caps", "3"}}, std::nullopt},
        {QVariantMap{{"ok", true}, {"caps", 3.0}}, std::nullopt},
        {QVariantMap{{"ok", true}, {"caps", true}}, std::nullopt},
        {QVariantMap{{"ok", true}}, std::nullopt},
        {QVariantMap{{"ok", false}, {"caps", 3}}, std::nullopt},
        {QVariant(3), std::nullopt},
    };
    for (const auto& [reply, kind] : cases) {
        native.answer("powerState", reply);
        EXPECT_EQ(runTask(readMacWakeKind()), kind) << reply.toMap().value("caps").toString().toStdString();
    }
    native.fail("powerState", "unavailable", "no power source");
    EXPECT_EQ(runTask(readMacWakeKind()), std::nullopt);
    EXPECT_EQ(native.argumentsOf("powerState").first(), QVariant());
}

TEST(WakeKind, NoNativeSideIsUnknown)
{
    EXPECT_EQ(runTask(readMacWakeKind()), std::nullopt);
}

TEST(ProcessArch, WordOfThisBuild)
{
#if defined(Q_PROCESSOR_ARM_64)
    EXPECT_EQ(processArch(), "arm64");
#else
    EXPECT_EQ(processArch(), "x64");
#endif
}

TEST(ClockCheck, PrintedForm)
{
    const QDateTime now(QDate(2026, 7, 30), QTime(23, 59), Qt::UTC);
    const ClockCheck check = checkClock(buildStamp(), std::nullopt, now);
    EXPECT_EQ(check.verdict, ClockVerdict::beforeBuild);
    EXPECT_EQ(check.toString(),
              "ClockCheck(beforeBuild, local=2026-07-30T23:59:00.000Z, reference=2026-08-01T00:00:00.000Z)");
    const QDateTime seen(QDate(2026, 9, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(checkClock(buildStamp(), seen, QDateTime(QDate(2026, 9, 1), QTime(11, 29), Qt::UTC)).verdict,
              ClockVerdict::wentBackwards);
    EXPECT_EQ(checkClock(buildStamp(), seen, QDateTime(QDate(2026, 9, 1), QTime(11, 31), Qt::UTC)).verdict,
              ClockVerdict::ok);
}

}  // namespace
