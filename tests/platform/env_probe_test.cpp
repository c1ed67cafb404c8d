// The environment report: the df reading, the probes with their limits over
// a scripted native side and process port, the whole-collection budget, and
// the report's JSON and log-line forms.
#include "platform/env_probe_io.h"
#include "platform/process_runner_io.h"

#include "support/fake_clock.h"
#include "support/fake_native_side.h"
#include "support/fake_process_runner.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const char* const kDfHeader = "Filesystem     1K-blocks    Used Available Use% Mounted on\n";

TEST(ParseDf, ReadsTheAvailableBlocksOfTheLastLine)
{
    const struct {
        QString text;
        std::optional<qint64> mb;
    } cases[] = {
        {QString(kDfHeader) + "/dev/sda1  1000000 500 10240 1% /home\n", 10},
        {QString(kDfHeader) + "/dev/sda1  1000000 500 2047 1% /home\n", 1},
        {QString(kDfHeader) + "\n  \n/dev/sda1 1 2 4096 1% /\n\n", 4},
        {QString(kDfHeader), std::nullopt},
        {QString(kDfHeader) + "/dev/sda1 1000000 500\n", std::nullopt},
        {QString(kDfHeader) + "/dev/sda1 1000000 500 many 1% /\n", std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDfAvailableMb(c.text), c.mb) << c.text.toStdString();
}

TEST(FreeSpace, TheRealDfGivesANumberForATempFolder)
{
    TempFolder folder;
    const std::optional<qint64> mb = runTask(macFreeSpaceMb(folder.path(), std::make_shared<ProcessRunnerIo>()));
    ASSERT_TRUE(mb);
    EXPECT_GE(*mb, 0);
}

TEST(FreeSpace, APathStartingWithADashIsNotReadAsAnOption)
{
    auto runner = std::make_shared<FakeProcessRunner>();
    runner->defaultOutcome.output = QByteArray(kDfHeader) + "/dev/sda1 1 2 20480 1% /\n";
    EXPECT_EQ(runTask(macFreeSpaceMb("-h", runner)), 20);
    ASSERT_EQ(runner->runs.size(), 1);
    EXPECT_EQ(runner->runs[0].program, "/bin/df");
    EXPECT_EQ(runner->runs[0].args, (QStringList{"-k", "--", "-h"}));

    runner->defaultOutcome = FakeProcessRunner::exited(1);
    EXPECT_EQ(runTask(macFreeSpaceMb("/nowhere", runner)), std::nullopt);
}

TEST(WithoutPaths, MasksTheFoldersOfWindowsPaths)
{
    const QString mask = QString(QChar(0x2026)) + '\\';
    EXPECT_EQ(withoutPaths(R"(cannot open C:\Users\anna\AppData\core.log: denied)"),
              "cannot open " + mask + "core.log: denied");
    EXPECT_EQ(withoutPaths(R"(share \\server\folder\file.txt)"), "share " + mask + "file.txt");
    EXPECT_EQ(withoutPaths("d:/tmp/x.txt"), mask + "x.txt");
    EXPECT_EQ(withoutPaths("/home/anna/file and ab:\\x"), "/home/anna/file and ab:\\x");
}

// ---- the collection ---------------------------------------------------------------

QVariantMap networkReply(const char* interface)
{
    return QVariantMap{{"ok", true},
                       {"ipv4", QVariantMap{{"PrimaryInterface", interface}, {"Router", "10.0.0.1"}}},
                       {"primaryIPv4", QVariantMap{{"Addresses", QVariantList{"10.0.0.5"}}}},
                       {"dns", QVariantMap{{"ServerAddresses", QVariantList{"198.18.0.2"}}}},
                       {"primaryServiceInterface", QVariantMap{{"Type", "Ethernet"}}}};
}

struct Collection : ::testing::Test {
    FakeClock clock;
    FakeNativeSide native{QStringLiteral("tarnwick/mac")};
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    TempFolder install;
    QString os = "14.5.0 arm64";
    Probe administrator = Probe::no;

    void SetUp() override
    {
        native.answer("helperStatus", QVariantMap{{"status", "enabled"}});
        native.answer("networkState", networkReply("en0"));
        ProcessOutcome df = FakeProcessRunner::exited(0);
        df.output = QByteArray(kDfHeader) + "/dev/sda1 1000000 500 10240 1% /\n";
        runner->outcomes.insert("/bin/df", df);
        ProcessOutcome scutil = FakeProcessRunner::exited(0);
        scutil.output = "* (Connected)      9A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D IPSec              \"Corp\"           [IPSec]\n";
        runner->outcomes.insert("/usr/sbin/scutil", scutil);
    }

    EnvProbeDeps deps()
    {
        EnvProbeDeps d;
        d.runner = runner;
        d.timers = clock.timerFactory();
        d.stopwatch = clock.uptime();
        d.clock = clock.wall();
        d.osVersion = [this] { return os; };
        d.installDir = [this] { return install.path(); };
        d.home = [] { return QStringLiteral("/home/anna"); };
        // By value: a collection past its budget still asks after the test has gone.
        d.administrator = [answer = administrator] { return answer; };
        return d;
    }

    EnvReport collect(Millis budget = 10s) { return runTask(collectEnvReport(budget, deps())); }

    // Runs a collection while fake time moves on in small steps.
    EnvReport collectOverTime(Millis budget, Millis until)
    {
        auto report = watchTask(collectEnvReport(budget, deps()));
        // Between two steps of the fake clock, what the last step set off is
        // delivered whole, however long a loaded machine takes over it.
        for (Millis t{0}; t < until && !*report; t += 100ms) {
            drainPostedEvents();
            clock.advance(100ms);
        }
        processEventsUntil([&] { return report->has_value(); }, 1s);
        return report->value_or(EnvReport{});
    }
};

TEST_F(Collection, GathersEveryFact)
{
    QFile core(install.file("tarnwick-core"));
    ASSERT_TRUE(core.open(QIODevice::WriteOnly));
    const EnvReport r = collect();
    EXPECT_EQ(r.os, "14.5.0 arm64");
    EXPECT_EQ(r.arch, "arm64");
    EXPECT_EQ(r.core, Probe::yes);
    EXPECT_EQ(r.freeMb, 10);
    EXPECT_EQ(r.elevated, Probe::yes);
    EXPECT_EQ(r.driver, Probe::yes);
    ASSERT_TRUE(r.mac);
    EXPECT_EQ(r.mac->helper, "enabled");
    EXPECT_EQ(r.mac->administrator, Probe::no);   // the user's own rights, apart from the helper's
    EXPECT_EQ(r.mac->route, "eth");
    EXPECT_TRUE(r.mac->fakeIpDns);
    EXPECT_EQ(r.conflicts, QStringList{"Corp"});
    EXPECT_TRUE(r.notes.isEmpty());
    EXPECT_TRUE(r.conclusive());
    EXPECT_EQ(runner->runs.first().args, (QStringList{"-k", "--", "/home/anna"}));

    EXPECT_EQ(r.toLogLine(), "env: os=14.5.0 arm64 freeMb=10 core=yes helper=enabled route=eth dns=fake-ip "
                             "conflicts=Corp in 0ms");
    EXPECT_EQ(r.toLogLine(true), "env: os=14.5.0 arm64 freeMb=10 core=yes helper=enabled route=eth dns=fake-ip "
                                 "conflicts=yes in 0ms");
    EXPECT_EQ(r.toJson().dump(),
              R"({"os":"14.5.0 arm64","freeMb":10,"core":"1","helper":"enabled","route":"eth","fip":1,"conf":"1","ms":0})");
}

TEST_F(Collection, TheHelperWordDecidesElevatedAndDriver)
{
    const struct {
        QVariant reply;
        const char* helper;
        Probe elevated;
        Probe driver;
    } cases[] = {
        {QVariantMap{{"status", "requiresApproval"}}, "requiresApproval", Probe::no, Probe::yes},
        {QVariantMap{{"status", "notFound"}}, "notFound", Probe::unknown, Probe::no},
        {QVariantMap{{"status", "notRegistered"}}, "notRegistered", Probe::unknown, Probe::no},
        // Installed, yet silent on its socket: no helper serves a connect.
        {QVariantMap{{"status", "notRunning"}}, "notRunning", Probe::unknown, Probe::no},
        {QVariantMap{{"status", "enabled"}}, "enabled", Probe::yes, Probe::yes},
        {QVariantMap{{"status", "weird"}}, "weird", Probe::unknown, Probe::unknown},
        {QVariant(), "unknown", Probe::unknown, Probe::unknown},
    };
    for (const auto& c : cases) {
        native.answer("helperStatus", c.reply);
        const EnvReport r = collect();
        ASSERT_TRUE(r.mac);
        EXPECT_EQ(r.mac->helper, c.helper);
        EXPECT_EQ(r.elevated, c.elevated) << c.helper;
        EXPECT_EQ(r.driver, c.driver) << c.helper;
        EXPECT_EQ(r.conclusive(), QString(c.helper) != "unknown") << c.helper;
    }
}

TEST_F(Collection, AFailedProbeLeavesItsFactUnknownAndOneNote)
{
    native.fail("helperStatus", "channel", "no window");
    runner->outcomes.insert("/bin/df", FakeProcessRunner::notStarted("no such file"));
    runner->outcomes.insert("/usr/sbin/scutil", FakeProcessRunner::exited(1));
    native.answer("networkState", QVariantMap{{"ok", false}});
    os.clear();
    const EnvReport r = collect();
    ASSERT_TRUE(r.mac);
    EXPECT_EQ(r.mac->helper, "unknown");
    EXPECT_EQ(r.mac->route, "unknown");
    EXPECT_FALSE(r.freeMb);
    EXPECT_EQ(r.core, Probe::no);
    EXPECT_FALSE(r.conflicts);
    ASSERT_EQ(r.notes.size(), 3);
    EXPECT_EQ(r.notes[0], "версия системы не прочиталась");
    EXPECT_TRUE(r.notes.filter(QRegularExpression("^freeSpace: ")).size() == 1) << r.notes.join('|').toStdString();
    EXPECT_TRUE(r.notes.filter(QRegularExpression("^helper: ")).size() == 1) << r.notes.join('|').toStdString();
    EXPECT_EQ(r.toLogLine(true), "env: os=? core=no helper=unknown route=unknown conflicts=unknown notes=3 in 0ms");
    EXPECT_EQ(r.toJson().dump(), R"({"core":"0","helper":"unknown","route":"unknown","conf":"?","errs":3,"ms":0})");
}

TEST_F(Collection, AHelperThatNeverAnswersIsNotedAfterThreeSeconds)
{
    native.hold("helperStatus");
    const EnvReport r = collectOverTime(10s, 5s);
    ASSERT_TRUE(r.mac);
    EXPECT_EQ(r.notes, QStringList{"helper: не уложилась в 3с"});
    EXPECT_EQ(r.elapsedMs, 3000);
    EXPECT_EQ(r.mac->helper, "unknown");
    EXPECT_EQ(r.freeMb, 10);
    EXPECT_TRUE(r.toLogLine().endsWith("note=helper: не уложилась в 3с in 3000ms")) << r.toLogLine().toStdString();
}

TEST_F(Collection, ACollectionOverItsBudgetGivesThePartialReport)
{
    native.hold("helperStatus");
    os.clear();
    const EnvReport r = collectOverTime(1s, 2s);
    EXPECT_FALSE(r.mac);
    EXPECT_FALSE(r.conclusive());
    ASSERT_EQ(r.notes.size(), 2);
    EXPECT_EQ(r.notes[0], "версия системы не прочиталась");
    EXPECT_TRUE(r.notes[1].startsWith("сбор не завершён: TimeLimitExceeded")) << r.notes[1].toStdString();
    EXPECT_TRUE(r.checkedAt);
    const QString local = r.toLogLine();
    EXPECT_TRUE(local.startsWith("env: os=? elevated=unknown wintunDll=unknown wintunDriver=unknown core=unknown webview2=unknown "
                                 "conflicts=unknown note=версия системы не прочиталась "
                                 "note=сбор не завершён: "))
        << local.toStdString();
    EXPECT_EQ(r.toLogLine(true), "env: os=? elevated=unknown wintunDll=unknown wintunDriver=unknown core=unknown webview2=unknown "
                                 "conflicts=unknown notes=2 in 1000ms");
    EXPECT_EQ(r.toJson().dump(),
              R"({"elev":"?","dll":"?","drv":"?","core":"?","wv2":"?","conf":"?","errs":2,"ms":1000})");
}

TEST(Administrator, RootOrAMemberOfAnAdministratorsGroup)
{
    const struct {
        uid_t uid;
        std::optional<QStringList> groups;
        Probe expected;
    } cases[] = {
        {0, std::nullopt, Probe::yes},
        {1000, QStringList{"anna", "sudo"}, Probe::yes},
        {1000, QStringList{"admin"}, Probe::yes},
        {1000, QStringList{"wheel", "users"}, Probe::yes},
        {1000, QStringList{"anna", "users", "sudoers", "netdev"}, Probe::no},
        {1000, QStringList{}, Probe::no},
        {1000, std::nullopt, Probe::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(userIsAdministrator(c.uid, c.groups), c.expected) << c.uid << " " << c.groups.value_or(QStringList{"?"}).join(',').toStdString();
    // polkit's own admin identities: a rules file's addAdminRule and the
    // local authority's AdminIdentities line; a rules file that only grants
    // an action names no administrator.
    TempFolder polkit;
    polkit.write(QStringLiteral("rules.d/40-site.rules"),
                 "polkit.addAdminRule(function(action, subject) {\n"
                 "    return [\"unix-group:netadmins\", \"unix-user:bob\"];\n});\n");
    polkit.write(QStringLiteral("rules.d/50-grant.rules"),
                 "polkit.addRule(function(action, subject) {\n"
                 "    if (subject.isInGroup(\"plugdev\")) return polkit.Result.YES; });\n"
                 "// unix-group:plugdev\n");
    polkit.write(QStringLiteral("localauthority.conf.d/51-admins.conf"),
                 "[Configuration]\nAdminIdentities=unix-group:staff;unix-user:0\n");
    const AdminIdentities identities = polkitAdminIdentities(
        {polkit.file(QStringLiteral("rules.d")), polkit.file(QStringLiteral("localauthority.conf.d")),
         polkit.file(QStringLiteral("absent"))});
    EXPECT_EQ(identities.groups, (QStringList{"netadmins", "staff"}));
    EXPECT_EQ(identities.users, (QStringList{"bob", "0"}));
    EXPECT_EQ(userIsAdministrator(1000, QStringList{"anna", "netadmins"}, "anna", identities), Probe::yes);
    EXPECT_EQ(userIsAdministrator(1000, QStringList{"staff"}, "anna", identities), Probe::yes);
    EXPECT_EQ(userIsAdministrator(1000, QStringList{"plugdev"}, "anna", identities), Probe::no);
    EXPECT_EQ(userIsAdministrator(1001, QStringList{"users"}, "bob", identities), Probe::yes);
    EXPECT_EQ(userIsAdministrator(1001, std::nullopt, "bob", identities), Probe::yes);
    // This process reads its own groups; as root it is an administrator whatever they are.
    if (::geteuid() == 0)
        EXPECT_EQ(userIsAdministrator(), Probe::yes);
    else
        EXPECT_NE(userIsAdministrator(), Probe::unknown);
}

TEST(EnvReportForms, ConflictsAndArchitecture)
{
    EnvReport r;
    r.mac = MacEnvFacts{};
    r.conflicts = QStringList{};
    EXPECT_TRUE(r.toLogLine().contains(" conflicts=none "));
    EXPECT_EQ(r.toJson()["conf"], "0");
    r.conflicts = QStringList{"Corp", "Home"};
    EXPECT_TRUE(r.toLogLine().contains(" conflicts=Corp,Home "));
    EXPECT_TRUE(r.toLogLine(true).contains(" conflicts=yes "));
    EXPECT_EQ(parseArch("14.5.0 arm64"), "arm64");
    EXPECT_EQ(parseArch(" 14.5.0 "), "");
    // Without the system's facts the service reads the other platform's
    // words: the constants stay "unknown" and the driver probe is "wintunDriver".
    EnvReport known;
    known.os = "12.1 x86_64";
    known.elevated = Probe::yes;
    known.freeMb = 2048;
    known.driver = Probe::no;
    known.core = Probe::yes;
    known.conflicts = QStringList{};
    known.elapsedMs = 7;
    EXPECT_EQ(known.toLogLine(true), "env: os=12.1 x86_64 elevated=yes freeMb=2048 wintunDll=unknown wintunDriver=no "
                                     "core=yes webview2=unknown conflicts=none in 7ms");
    EXPECT_EQ(EnvReport::placeholder().toLogLine(),
              "env: os=? elevated=unknown wintunDll=unknown wintunDriver=unknown core=unknown webview2=unknown "
              "conflicts=unknown in 0ms");
}

}  // namespace
