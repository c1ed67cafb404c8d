// The installer log of the last update as the program entry wires it: the
// update folder's "setup.log" is read at the start after the sign-in restore,
// reported to the app log with its relaunch verdict, and, once queued for the
// backend, renamed so that the next start does not report it again.
#include "support/controller_harness.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/session_seed.h"
#include "support/temp_folder.h"

#include "platform/app_paths.h"
#include "core/dmg_update.h"
#include "platform/update_runner_io.h"
#include "ui/app_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace controller_installer_log_wiring_test {

struct InstallerLogWiring : ::testing::Test {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};

    qint64 writeLog(const QStringList& lines) const
    {
        EXPECT_TRUE(QDir().mkpath(AppPaths::updateDir()));
        QFile file(installerLogPath());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
        file.write(bytes);
        return bytes.size();
    }

    // One start of the program: its controller on the entry's installer-log
    // ports, consent proven by an earlier run, the saved session of a known
    // account restored (the log goes to the backend under its owner).
    std::unique_ptr<ControllerHarness> start(LaunchSource source = LaunchSource::manual) const
    {
        ControllerHarness::Options options;
        options.launchSource = source;
        options.ports = [](AppControllerPorts& p) { tarnwick_app::bindInstallerLogPorts(p); };
        auto h = std::make_unique<ControllerHarness>(std::move(options));
        h->settingsState().setDiagConsentProven(true);
        AccountInfo account;
        account.status = AccountStatus::trial;
        account.accountId = QStringLiteral("1001");
        restoreSeededSession(*h, {.account = account});
        return h;
    }
};

}  // namespace controller_installer_log_wiring_test

TEST_F(InstallerLogWiring, AFinishedUpdateIsReportedAtTheNextStartOnly)
{
    const qint64 bytes = writeLog(macSwapLogLines(QStringLiteral("0.1.9"), QStringLiteral("0.1.10"))
                                  << QStringLiteral("relaunch_open start") << QStringLiteral("relaunch_open rc=0")
                                  << macRelaunchStartedLine(MacPredecessor::gone, 840ms));

    {
        const auto h = start();
        ASSERT_TRUE(processEventsUntil([] { return QFileInfo::exists(installerLogSentPath()); }, 5s));
        h->drain();
        const QStringList report = h->logTextsStartingWith(QStringLiteral("installer_log "));
        ASSERT_EQ(report.size(), 1);
        EXPECT_TRUE(report[0].startsWith(QStringLiteral("installer_log outcome=ok lines=6 age_s=")));
        EXPECT_TRUE(report[0].endsWith(QStringLiteral(" bytes=%1 version=0.1.10").arg(bytes)));
        EXPECT_EQ(h->logTextsStartingWith(QStringLiteral("update_relaunch")),
                  QStringList{QStringLiteral("update_relaunch ok via=open waited_ms=840 old=gone")});
        EXPECT_TRUE(h->logTextsStartingWith(QStringLiteral("installer_tail")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(installerLogPath()));
    }

    const auto again = start();
    again->drain();
    EXPECT_TRUE(again->logTextsStartingWith(QStringLiteral("installer_log")).isEmpty());
    EXPECT_TRUE(again->logTextsStartingWith(QStringLiteral("update_relaunch")).isEmpty());
}

TEST_F(InstallerLogWiring, AnUnconfirmedRelaunchCarriesTheTail)
{
    struct Case {
        const char* name;
        LaunchSource source;
        QStringList relaunch;
        QString verdict;
    };
    const Case cases[] = {
        {"open started, from the login item", LaunchSource::windowsLogon, {QStringLiteral("relaunch_open start")},
         QStringLiteral("update_relaunch missing launch=autostart open=pending")},
        {"no open line, by hand", LaunchSource::manual, {}, QStringLiteral("update_relaunch missing launch=manual open=none")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(installerLogSentPath());
        const QStringList lines = macSwapLogLines(QStringLiteral("0.1.9"), QStringLiteral("0.1.10")) + c.relaunch;
        writeLog(lines);
        const auto h = start(c.source);
        ASSERT_TRUE(processEventsUntil([] { return QFileInfo::exists(installerLogSentPath()); }, 5s));
        h->drain();
        EXPECT_EQ(h->logTextsStartingWith(QStringLiteral("update_relaunch")), QStringList{c.verdict});
        const QStringList tail = h->logTextsStartingWith(QStringLiteral("installer_tail"));
        ASSERT_EQ(tail.size(), lines.size());
        EXPECT_EQ(tail.first(), QStringLiteral("installer_tail 1/%1: ").arg(lines.size()) + lines.first());
    }
}
