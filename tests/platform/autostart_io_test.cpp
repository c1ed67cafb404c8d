// The login item over "tarnwick/autostart": replies, failure details, the
// time limit and the marker of the one-time default.
#include "platform/autostart_io.h"

#include "support/fake_clock.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace platform_autostart_io_test {

struct AutostartIo : ::testing::Test {
    ChannelBus bus;
    FakeClock clock;
    FakeNativeSide native{QStringLiteral("tarnwick/autostart"), &bus};

    AutostartChannel channel() { return AutostartChannel{&bus, clock.timerFactory(), 10s}; }
};

struct ReplyCase {
    const char* name;
    QVariant reply;
    bool ok;
    const char* detail;
};

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap m;
    for (const auto& [k, v] : items)
        m.insert(k, v);
    return m;
}

}  // namespace platform_autostart_io_test

TEST_F(AutostartIo, SwitchingOnAsksForTheMinimizedStartAndReadsTheReply)
{
    const ReplyCase cases[] = {
        {"ok", map({{"ok", true}, {"exists", true}}), true, ""},
        {"write failed", map({{"ok", false}, {"hr", 513}, {"step", "write"}}), false, "0x00000201 write"},
        {"no code, empty step", map({{"ok", false}, {"step", ""}}), false, "0x00000000"},
        {"code of another type", map({{"ok", false}, {"hr", "513"}}), false, "0x00000000"},
        {"numeric step", map({{"ok", false}, {"hr", 5}, {"step", 7}}), false, "0x00000005 7"},
        {"negative code", map({{"ok", false}, {"hr", -513}}), false, "0x0000-201"},
        {"ok not a boolean", map({{"ok", 1}}), false, "0x00000000"},
        {"a list", QVariantList{true}, false, "пустой ответ канала"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        native.answer("create", c.reply);
        EXPECT_EQ(runTask(setAutostartEnabled(true, channel())), c.ok);
        EXPECT_EQ(autostartFailureDetail(), QString::fromUtf8(c.detail));
        EXPECT_EQ(autostartMechanism(), "xdg-autostart");
    }
    const QVariantMap args = native.argumentsOf("create").last().toMap();
    EXPECT_EQ(args.value("task"), "Tarnwick");
    EXPECT_EQ(args.value("args").toStringList(), QStringList{"--minimized"});
    EXPECT_EQ(args.value("description"), "Автозапуск Tarnwick при входе в систему");
}

TEST_F(AutostartIo, TheQueryTellsExistsMissingAndUnavailable)
{
    const struct {
        QVariant reply;
        TaskProbe probe;
    } cases[] = {
        {map({{"ok", true}, {"exists", true}}), TaskProbe::exists},
        {map({{"ok", true}}), TaskProbe::missing},   // no "exists": not there
        {map({{"ok", true}, {"exists", "yes"}}), TaskProbe::missing},
        {map({{"ok", false}, {"exists", true}}), TaskProbe::unavailable},
        {QVariant(), TaskProbe::unavailable},
    };
    for (const auto& c : cases) {
        native.answer("query", c.reply);
        EXPECT_EQ(runTask(queryTaskViaApi(channel())), c.probe);
        EXPECT_EQ(runTask(autostartEnabled(channel())), c.probe == TaskProbe::exists);
    }
    EXPECT_EQ(native.argumentsOf("query").first().toMap(), map({{"task", "Tarnwick"}}));
}

TEST_F(AutostartIo, SwitchingOffDeletesTheTask)
{
    native.answer("delete", map({{"ok", true}, {"exists", false}}));
    EXPECT_TRUE(runTask(setAutostartEnabled(false, channel())));
    EXPECT_EQ(autostartFailureDetail(), "");
    EXPECT_EQ(native.argumentsOf("delete").first().toMap(), map({{"task", "Tarnwick"}}));
}

TEST_F(AutostartIo, ChannelFailuresEndAsFalseWithTheirDetail)
{
    native.fail("create", "bad_args", "no");
    EXPECT_FALSE(runTask(setAutostartEnabled(true, channel())));
    EXPECT_EQ(autostartFailureDetail(), "канал ответил ошибкой bad_args");

    ChannelBus empty;   // no native handler at all
    EXPECT_FALSE(runTask(setAutostartEnabled(true, AutostartChannel{&empty, clock.timerFactory(), 10s})));
    EXPECT_EQ(autostartFailureDetail(), "канал tarnwick/autostart не поднят");
}

TEST_F(AutostartIo, AWindowProgramThatNeverAnswersGivesNoReplyAfterTenSeconds)
{
    native.answer("query", map({{"ok", true}, {"exists", true}}));
    native.hold("query");
    auto result = watchTask(autostartEnabled(channel()));
    ASSERT_TRUE(processEventsUntil([&] { return native.count("query") == 1; }));
    clock.advance(9'999ms);
    drainPostedEvents();
    EXPECT_FALSE(result->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return result->has_value(); }));
    EXPECT_FALSE(**result);
    EXPECT_EQ(autostartFailureDetail(), "пустой ответ канала");
    // The late answer changes nothing.
    native.release("query");
    drainPostedEvents();
    EXPECT_EQ(autostartFailureDetail(), "пустой ответ канала");
}

TEST_F(AutostartIo, RefreshHasNoWorkAndCallsNothing)
{
    EXPECT_FALSE(runTask(refreshAutostartTask()));
    EXPECT_TRUE(native.calls().isEmpty());
}

TEST(AutostartMarker, IsWrittenUnderTheSupportFolderAndMissingWithoutAHome)
{
    TempFolder home;
    {
        ScopedEnv env("TARNWICK_HOME", home.path().toUtf8());
        EXPECT_FALSE(runTask(autostartDecided()));
        runTask(markAutostartDecided());
        EXPECT_TRUE(runTask(autostartDecided()));
        QFile marker(*autostartMarkerPath());
        ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
        EXPECT_EQ(marker.readAll(), "1");
        EXPECT_TRUE(marker.fileName().endsWith("/Tarnwick/autostart.decided")) << marker.fileName().toStdString();
    }
    ScopedEnv env;
    env.set("TARNWICK_HOME", std::nullopt).set("HOME", std::nullopt);
    EXPECT_FALSE(autostartMarkerPath().has_value());
    EXPECT_FALSE(runTask(autostartDecided()));
    runTask(markAutostartDecided());   // nothing to write, no error
}
