// Start-up, auto-connect, shutdown, uncaught errors and the autostart default.
#include "support/controller_harness.h"

#include "core/one_shot_signal.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The position of the first log text starting with `prefix`, -1 when none.
qsizetype indexOfPrefix(const QStringList& texts, const QString& prefix)
{
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (texts[i].startsWith(prefix))
            return i;
    return -1;
}

// A log flush that waits until `release` fires.
QCoro::Task<> heldFlush(int* flushes, OneShotSignal* release)
{
    ++*flushes;
    co_await release->wait();
}

}  // namespace

TEST(ControllerInit, LogsItsStepsInOrderAndSendsTheStartEvent)
{
    ControllerHarness h({.launchSource = LaunchSource::windowsLogon, .secondsSinceBoot = 120});
    h.run(h->init());
    const QStringList texts = h.logTexts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts[0],
              "app_start Tarnwick 0.1.10 (macos-legacy, arm64 на Debian GNU/Linux 12), запуск: Windows при входе, since_boot_s=120");
    EXPECT_EQ(texts[1], "X-Tw-OS: 14.5");
    const qsizetype autoconnect = texts.indexOf("autoconnect: выключено");
    const qsizetype done = indexOfPrefix(texts, "init done in ");
    ASSERT_GE(autoconnect, 2);
    ASSERT_GT(done, autoconnect);
    EXPECT_TRUE(texts[done].endsWith(", me 0ms, sub 0ms)")) << texts[done].toStdString();
    EXPECT_EQ(indexOfPrefix(texts, "autoconnect: поднимаем"), -1);

    // The stored launch count was bumped once.
    EXPECT_EQ(h.nextLaunchCount, 2);
    EXPECT_EQ(h.resume->starts, 1);
    EXPECT_EQ(h.network->starts, 1);
    EXPECT_TRUE(h.logged("пульс #1: ответ пустой (полей нет)"));   // the pulse started with a beat
    EXPECT_TRUE(h.settingsState().restored());

    const auto starts = h.events(TelemetryEventType::appStart);
    ASSERT_EQ(starts.size(), 1);
    QStringList keys;
    for (const auto& [key, value] : starts[0].data->items())
        keys << QString::fromStdString(key);
    EXPECT_EQ(keys, (QStringList{"version", "os", "hwidCached", "deviceIdMs", "firstEverConnect", "restoreMs",
                                 "subRefreshMs", "totalMs"}));
    EXPECT_EQ(starts[0].data->at("version"), "0.1.10");
    EXPECT_EQ(starts[0].data->at("firstEverConnect"), true);
}

TEST(ControllerInit, AManualStartWithoutAnOsVersionSaysSo)
{
    ControllerHarness h({.osHeader = QString(), .processArch = QString(), .osName = QStringLiteral("Linux")});
    h.run(h->init());
    const QStringList texts = h.logTexts();
    EXPECT_EQ(texts[0], "app_start Tarnwick 0.1.10 (macos-legacy, Linux), запуск: вручную");
    EXPECT_EQ(texts[1], "OS version unknown, X-Tw-OS not sent");
}

TEST(ControllerInit, AutoConnectRunsOnlyWithATarget)
{
    {
        // The session of an earlier run, which the start restores.
        ControllerHarness h({.settings = QStringLiteral(R"({"autoConnect":true})"),
                             .stored = {{QStringLiteral("clientToken"), QStringLiteral("session")}}});
        h.run(h->init());
        EXPECT_TRUE(h.logged("autoconnect: включено"));
        EXPECT_TRUE(h.logged("autoconnect: поднимаем туннель (профилей нет — добираем подписку в connect())"));
        EXPECT_TRUE(h.logged("connect requested (autostart)"));
    }
    {
        ControllerHarness h({.settings = QStringLiteral(R"({"autoConnect":true})")});
        h.run(h->init());
        EXPECT_TRUE(h.logged("autoconnect: подключаться не к чему — сессии нет и профилей нет"));
        EXPECT_EQ(indexOfPrefix(h.logTexts(), "connect requested"), -1);
    }
}

TEST(ControllerInit, AFailingNetworkMonitorIsLoggedAndStartUpGoesOn)
{
    ControllerHarness h;
    h.network->failStart = true;
    h.run(h->init());
    h.drain();
    EXPECT_TRUE(h.logged("network change monitor start failed"));
    EXPECT_NE(indexOfPrefix(h.logTexts(), "init done in "), -1);
}

TEST(ControllerShutdown, ASecondCallJoinsTheRunningShutdown)
{
    OneShotSignal release;
    int flushes = 0;
    ControllerHarness h({.ports = [&](AppControllerPorts& ports) {
        ports.flushAppLog = [&] { return heldFlush(&flushes, &release); };
    }});
    auto first = h->shutdown();
    auto second = h->shutdown();
    h.drain();
    EXPECT_EQ(flushes, 1);
    // While it runs the app starts no tunnel.
    h.run(h->connect());
    EXPECT_TRUE(h.logged("connect ignored — application is shutting down"));
    release.fire();
    h.run(std::move(first));
    h.run(std::move(second));
    EXPECT_EQ(flushes, 1);

    // A call after it ended runs the steps again.
    h.run(h->shutdown());
    EXPECT_EQ(flushes, 2);
    // Nor once it has ended.
    h.run(h->connect());
    EXPECT_EQ(h.logTexts().count("connect ignored — application is shutting down"), 2);
}

TEST(ControllerErrors, AnUncaughtErrorRepeatedWithin30SecondsIsDropped)
{
    ControllerHarness h;
    const auto reported = [&h] {
        return h.logTexts().count("uncaught exception: boom");
    };
    h->reportUncaughtException(QStringLiteral("boom"), QStringLiteral("at main()"));
    h.advance(29'999ms);
    h->reportUncaughtException(QStringLiteral("boom"));
    EXPECT_EQ(reported(), 1);
    h.advance(1ms);
    h->reportUncaughtException(QStringLiteral("boom"));
    EXPECT_EQ(reported(), 2);
    // Another text is never held back.
    h->reportUncaughtException(QStringLiteral("other"));

    const auto events = h.events(TelemetryEventType::uncaughtException);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].level, TelemetryLevel::error);
    EXPECT_EQ(events[0].message, "boom");
    EXPECT_EQ(events[0].data->dump(), R"j({"stack":"at main()"})j");
    EXPECT_EQ(events[1].data->dump(), "{}");
}

TEST(ControllerErrors, TheStackIsRedactedAndCut)
{
    ControllerHarness h;
    const QString secretLink = QStringLiteral("vless://0f6c1e2a-1111-2222-3333-444455556666@node.example:443");
    h->reportUncaughtException(QStringLiteral("boom"), secretLink + QStringLiteral("\n  at ") + QString(5000, QLatin1Char('x')));
    const auto events = h.events(TelemetryEventType::uncaughtException);
    ASSERT_EQ(events.size(), 1);
    const QString stack = QString::fromStdString(events[0].data->at("stack").get<std::string>());
    EXPECT_EQ(stack.size(), 4000);
    EXPECT_FALSE(stack.contains("0f6c1e2a-1111")) << stack.left(80).toStdString();
}

TEST(ControllerAutostart, TheDefaultTurnsTheLoginItemOnOnceAndNeverClaimsASuccessItDidNotHave)
{
    {
        ControllerHarness h;
        h.autostartSwitchOk = true;
        h.run(h->init());
        h.drain();
        EXPECT_TRUE(h->autostart());
        EXPECT_TRUE(h.logged("autostart default: enabled"));
        EXPECT_EQ(h.autostartMarks, 1);
    }
    {
        ControllerHarness h;   // the port refuses every switch
        h.run(h->init());
        h.drain();
        EXPECT_FALSE(h->autostart());
        EXPECT_TRUE(h.logged("autostart default: failed to enable"));
    }
    {
        ControllerHarness h;
        h.autostartDecided = true;
        h.run(h->init());
        h.drain();
        EXPECT_EQ(h.autostartSwitches, 0);
    }
}
