#include "platform/telegram_link_io.h"
#include "platform/telegram_socks_io.h"
#include "support/fake_process_runner.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

TEST(TelegramLink, OnlyPlainTgLinksAreOpened)
{
    EXPECT_TRUE(isOpenableTelegramLink(telegramSocksLink(21080, SocksCredentials::generate())));
    EXPECT_TRUE(isOpenableTelegramLink("tg://socks?server=127.0.0.1&port=21080"));
    for (const char* bad : {"https://t.me/socks?server=127.0.0.1&port=21080", "tgx://socks", "socks?server=1",
                            "tg://socks?server=127.0.0.1 &port=1", "tg://socks?server=\"x\"", "tg://socks?x='1'",
                            "tg://socks?x=1\n", "", "-tg://socks"})
        EXPECT_FALSE(isOpenableTelegramLink(bad)) << bad;
}

TEST(TelegramLink, AddResultsCarryTheirTelemetryWords)
{
    using R = TelegramProxyAddResult;
    const std::pair<R, const char*> words[] = {
        {R::opened, "opened"}, {R::noTelegram, "no_telegram"}, {R::openFailed, "open_failed"},
        {R::listenerDown, "listener_down"}};
    for (const auto& [result, word] : words)
        EXPECT_EQ(telegramProxyAddResultWire(result), word);
}

TEST(TelegramLink, HandsTheLinkToTheOpenerAndReadsItsOutcome)
{
    struct Case {
        ProcessOutcome outcome;
        bool opened;
    };
    const Case cases[] = {
        {FakeProcessRunner::exited(0), true},
        {FakeProcessRunner::timedOut(), true},
        {FakeProcessRunner::exited(1), false},
        {FakeProcessRunner::notStarted(), false},
    };
    const QString link = "tg://socks?server=127.0.0.1&port=21080&user=u&pass=p";
    for (const Case& c : cases) {
        auto runner = std::make_shared<FakeProcessRunner>();
        runner->defaultOutcome = c.outcome;
        EXPECT_EQ(runTask(openTelegramLink(link, runner)), c.opened);
        ASSERT_EQ(runner->runs.size(), 1);
        EXPECT_EQ(runner->runs[0].program, "/usr/bin/open");
        EXPECT_EQ(runner->runs[0].args, QStringList({link}));
    }
    auto runner = std::make_shared<FakeProcessRunner>();
    EXPECT_FALSE(runTask(openTelegramLink("tg://socks?server=1 2", runner)));
    EXPECT_FALSE(runTask(openTelegramLink("https://example.com", runner)));
    EXPECT_TRUE(runner->runs.isEmpty());
}

TEST(TelegramLink, InstalledWhenTheAppIsInTheHomeApplications)
{
    TempFolder home;
    ScopedEnv env("HOME", home.path().toUtf8());
    if (telegramDesktopInstalled())
        GTEST_SKIP() << "Telegram Desktop is installed system-wide here";
    ASSERT_TRUE(QDir(home.path()).mkpath("Applications/Telegram Desktop.app"));
    EXPECT_TRUE(telegramDesktopInstalled());
}

}  // namespace
