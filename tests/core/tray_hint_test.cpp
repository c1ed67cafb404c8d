// The tray log throttle on a fake wall clock and the tray-hint count.
#include "core/tray_hint.h"

#include <gtest/gtest.h>

TEST(TrayLogGateRule, OneLinePerKeyAndMinuteWithTheSkippedCount)
{
    QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    TrayLogGate gate([&] { return now; });
    const QString line = QStringLiteral("tray: icon clicked");
    const struct {
        qint64 atSecs;
        std::optional<QString> expected;
    } rows[] = {
        {0, line},
        {10, std::nullopt},
        {61, line + " (+1 skipped)"},
        {120, std::nullopt},   // 59 s after the last pass
        {121, line + " (+1 skipped)"},
    };
    const QDateTime start = now;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.atSecs);
        now = start.addSecs(row.atSecs);
        EXPECT_EQ(gate.admit(QStringLiteral("icon_clicked"), line), row.expected);
    }
    // Keys are throttled apart.
    EXPECT_EQ(gate.admit(QStringLiteral("window_closed"), QStringLiteral("w")), QStringLiteral("w"));
}

TEST(TrayHintCount, AtMostThreeAndRestoreNeverLowers)
{
    TrayHintMemory memory;
    EXPECT_EQ(memory.toJson(), Json::object());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(memory.claimBanner());
    EXPECT_FALSE(memory.claimBanner());
    EXPECT_EQ(memory.toJson(), (Json{{"banner", 3}}));

    TrayHintMemory restored;
    restored.restore(Json{{"banner", 9}});
    EXPECT_EQ(restored.banner(), 3);
    TrayHintMemory two;
    two.claimBanner();
    two.claimBanner();
    for (const Json& stored : {Json{{"banner", 1}}, Json{{"banner", "5"}}, Json::array({5}), Json{{"banner", -4}}}) {
        two.restore(stored);
        EXPECT_EQ(two.banner(), 2) << stored.dump();
    }
}
