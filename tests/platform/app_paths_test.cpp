#include "platform/app_log_file_io.h"
#include "platform/app_paths.h"
#include "platform/mac/mac_places.h"
#include "platform/public_cache_io.h"
#include "support/fake_process_runner.h"
#include "support/file_mode.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#ifndef Q_OS_MACOS
TEST(AppPaths, TarnwickHomeStandsInForTheHomeAndIgnoresTheBaseFolderVariables)
{
    ScopedEnv env;
    env.set("TARNWICK_HOME", "/t/home").set("HOME", "/h").set("XDG_DATA_HOME", "/d").set("XDG_STATE_HOME", "/s");
    EXPECT_EQ(AppPaths::home(), "/t/home");
    EXPECT_EQ(AppPaths::resolve(), "/t/home/.local/share/Tarnwick");
    EXPECT_EQ(AppPaths::updateDir(), "/t/home/.local/share/Tarnwick/update");
    EXPECT_EQ(AppPaths::stateDir(), "/t/home/.local/share/Tarnwick/state");
    EXPECT_EQ(AppPaths::logs(), "/t/home/.local/state/Tarnwick");
    EXPECT_EQ(AppPaths::webView2Data(), "/t/home/.local/share/Tarnwick/WebView2");
    EXPECT_EQ(appLogPath(), "/t/home/.local/state/Tarnwick/app.log");
    EXPECT_EQ(buildPublicCacheStorage()->dir, "/t/home/.local/share/Tarnwick/cache");
}

TEST(AppPaths, WithoutTarnwickHomeTheBaseFoldersFollowTheirVariablesWhenAbsolute)
{
    ScopedEnv env;
    env.set("TARNWICK_HOME", std::nullopt).set("HOME", "/h").set("XDG_DATA_HOME", "/d").set("XDG_STATE_HOME", "rel");
    EXPECT_EQ(AppPaths::home(), "/h");
    EXPECT_EQ(AppPaths::resolve(), "/d/Tarnwick");
    EXPECT_EQ(AppPaths::logs(), "/h/.local/state/Tarnwick");
    env.set("TARNWICK_HOME", "");   // empty counts as unset
    EXPECT_EQ(AppPaths::home(), "/h");
}
#endif

TEST(AppPaths, WithoutAHomeOnlyTheDataFolderRemainsAndItIsPrivate)
{
    TempFolder tmp;
    ScopedEnv env;
    env.set("TARNWICK_HOME", std::nullopt).set("HOME", std::nullopt).set("TMPDIR", QFile::encodeName(tmp.path()));
    env.set("XDG_DATA_HOME", "/d").set("XDG_STATE_HOME", "/s");   // no home, no base folders either
    EXPECT_EQ(AppPaths::home(), std::nullopt);
    EXPECT_EQ(AppPaths::resolve(), std::nullopt);
    EXPECT_EQ(AppPaths::logs(), std::nullopt);
    EXPECT_EQ(AppPaths::webView2Data(), std::nullopt);
    EXPECT_EQ(appLogPath(), std::nullopt);
    EXPECT_EQ(buildPublicCacheStorage(), nullptr);
    EXPECT_FALSE(runTask(openLogsFolder(std::make_shared<FakeProcessRunner>())));

    const QString data = tmp.path() + "/Tarnwick-" + QString::number(::getuid());
    EXPECT_EQ(AppPaths::stateDir(), data + "/state");
    EXPECT_TRUE(QFileInfo(data).isDir());
    EXPECT_EQ(fileModeOf(data), mode_t(0700));
    EXPECT_EQ(AppPaths::updateDir(), data + "/update");   // stable for the process
}

TEST(AppPaths, ATakenOrOpenTemporaryFolderIsNeverUsed)
{
    const QString expectedName = "Tarnwick-" + QString::number(::getuid());
    for (const bool asLink : {false, true}) {
        TempFolder tmp;
        if (asLink) {
            QDir().mkpath(tmp.file("elsewhere"));
            ::chmod(QFile::encodeName(tmp.file("elsewhere")).constData(), 0700);
            QFile::link(tmp.file("elsewhere"), tmp.file(expectedName));
        } else {
            QDir().mkpath(tmp.file(expectedName));
            ::chmod(QFile::encodeName(tmp.file(expectedName)).constData(), 0777);
        }
        ScopedEnv env;
        env.set("TARNWICK_HOME", std::nullopt).set("HOME", std::nullopt).set("TMPDIR", QFile::encodeName(tmp.path()));
        const QString data = QFileInfo(AppPaths::stateDir()).path();
        EXPECT_TRUE(data.startsWith(tmp.file(expectedName) + "-")) << data.toStdString();
        EXPECT_EQ(fileModeOf(data), mode_t(0700));
        EXPECT_FALSE(QFileInfo(data).isSymLink());
    }
}

TEST(AppPaths, InstallFolderIsTheExecutablesFolder)
{
    EXPECT_EQ(AppPaths::installDir(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
}

TEST(MacPlaces, FindsDownloadsAndTelegramUnderTheHome)
{
    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(macDownloadsDirectory(), std::nullopt);
    QDir().mkpath(home.file("Downloads"));
    EXPECT_EQ(macDownloadsDirectory(), home.file("Downloads"));

    EXPECT_EQ(macTelegramAppPaths(std::nullopt).size(), 2);
    EXPECT_EQ(macTelegramAppPaths(QString()).size(), 2);
    EXPECT_EQ(macTelegramAppPaths(QString("/Users/u")),
              QStringList({"/Applications/Telegram.app", "/Applications/Telegram Desktop.app",
                           "/Users/u/Applications/Telegram.app", "/Users/u/Applications/Telegram Desktop.app"}));
    QDir().mkpath(home.file("Applications/Telegram Desktop.app"));
    EXPECT_TRUE(macTelegramInstalled());
}

TEST(AppLog, OpeningTheLogsFolderCreatesItAndHandsItToTheTool)
{
    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", QFile::encodeName(home.path()));
    auto runner = std::make_shared<FakeProcessRunner>();
    runner->defaultOutcome = FakeProcessRunner::timedOut();
    EXPECT_TRUE(runTask(openLogsFolder(runner)));
    ASSERT_EQ(runner->runs.size(), 1);
    EXPECT_EQ(runner->runs.first().args, QStringList{*AppPaths::logs()});
    EXPECT_TRUE(QFileInfo(*AppPaths::logs()).isDir());
    runner->defaultOutcome = FakeProcessRunner::exited(1);
    EXPECT_FALSE(runTask(openLogsFolder(runner)));
}
