// Installing a verified update image: may the program replace itself, the
// checked copy next to the installed bundle, the swap and its rollback, the
// relaunch (a detached start, else a shell script that runs for real), the
// removal of leftovers, and the hand-over to the new instance through the
// installer log.
#include "core/dmg_update.h"
#include "platform/mac/mac_dmg_update.h"
#include "platform/mac/mac_relaunch_wait.h"
#include "platform/mac/privileged_update.h"
#include "tarnwick/build_settings.h"
#include "platform/process_runner_io.h"
#include "platform/update_runner_io.h"
#include "support/fake_clock.h"
#include "support/fake_process_runner.h"
#include "support/run_task.h"
#include "support/spawned_process.h"
#include "support/temp_folder.h"
#include "update_image_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using update_image::packageUpdate;
using update_image::ImageSigningKey;
using update_image::writeBundle;

namespace {

using namespace std::chrono_literals;

// Runs tools for real, except where a stand-in answers; a hook runs after
// each real run.
class HookedRunner final : public ProcessRunner {
public:
    using Answer = std::function<std::optional<ProcessOutcome>(const QString&, const QStringList&)>;
    using After = std::function<void(const QString&, const QStringList&)>;

    QCoro::Task<ProcessOutcome> run(QString program, QStringList args, Millis limit, ProcessOptions options = {}) override
    {
        runs.append(QStringList{program} + args);
        if (answer)
            if (auto stood = answer(program, args))
                co_return *stood;
        auto running = real->run(program, args, limit, options);
        ProcessOutcome outcome = co_await std::move(running);
        if (after)
            after(program, args);
        co_return outcome;
    }

    std::shared_ptr<ProcessRunner> real = defaultProcessRunner();
    Answer answer;
    After after;
    QList<QStringList> runs;
};

// The real file operations, with chosen steps made to fail.
class ScriptedFileOps final : public DmgFileOps {
public:
    int rename(const QString& from, const QString& to) override
    {
        ++renames;
        return failingRenames.contains(renames) ? EACCES : DmgFileOps::rename(from, to);
    }
    int exchange(const QString& a, const QString& b) override
    {
        ++exchanges;
        return exchangeError != 0 ? exchangeError : DmgFileOps::exchange(a, b);
    }
    bool removeAll(const QString& path) override
    {
        for (const QString& prefix : undeletable)
            if (path.startsWith(prefix))
                return false;
        return DmgFileOps::removeAll(path);
    }

    int renames = 0;
    int exchanges = 0;
    int exchangeError = 0;
    QSet<int> failingRenames;
    QStringList undeletable;
};

ProcessOutcome exited(int code) { return FakeProcessRunner::exited(code); }

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class DmgInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key = new ImageSigningKey(ImageSigningKey::generate()); }
    static void TearDownTestSuite() { delete key; }
    static ImageSigningKey* key;

    TempFolder temp;
    QStringList log;
    std::shared_ptr<HookedRunner> runner = std::make_shared<HookedRunner>();
    std::shared_ptr<ScriptedFileOps> ops = std::make_shared<ScriptedFileOps>();
    QList<QStringList> starts;
    std::function<std::optional<QString>(const QString&, const QStringList&)> starter;
    int exits = 0;
    QString updateFolder = QStringLiteral("update");
    RelaunchScriptTools tools = linuxRelaunchTools();
    qint64 pid = 4242;

    QString opt() const { return temp.file(QStringLiteral("opt")); }
    QString installed() const { return temp.file(QStringLiteral("opt/tarnwick")); }
    QString updateDir() const { return temp.file(updateFolder); }
    QString setupLog() const { return updateDir() + QStringLiteral("/setup.log"); }

    // An installed bundle with a program that records its arguments.
    void install(const QString& marker = QStringLiteral("old"))
    {
        writeBundle(temp, QStringLiteral("opt/tarnwick"), QStringLiteral("1.1.0"));
        temp.write(QStringLiteral("opt/tarnwick/") + marker, marker.toUtf8());
        const QString program =
            temp.write(QStringLiteral("opt/tarnwick/Tarnwick"),
                       "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString image(const QStringList& extra = {})
    {
        const QString keyFile = temp.write(QStringLiteral("keys/release.pem"), key->privatePem);
        const QString bundle = writeBundle(temp, QStringLiteral("bundle"), QStringLiteral("1.2.0"), QStringLiteral("12"));
        QDir().mkpath(updateDir());
        const QString path = updateDir() + QStringLiteral("/Tarnwick-1.2.0.dmg");
        EXPECT_EQ(packageUpdate(QStringList{QStringLiteral("--bundle"), bundle, QStringLiteral("--out"), path,
                                            QStringLiteral("--key"), keyFile} +
                                extra)
                      .size(),
                  3);
        return path;
    }

    std::unique_ptr<MacDmgUpdate> platform(const QString& executable = {})
    {
        MacDmgUpdate::Options o;
        o.log = [this](const QString& line) { log.append(line); };
        o.releaseKeyPath = temp.write(QStringLiteral("keys/release.pub"), key->publicPem);
        o.productVersion = []() { return QStringLiteral("12.0.5"); };
        o.tempRoot = temp.file(QStringLiteral("tmp"));
        o.updateDir = updateDir();
        o.targetDir = opt();
        o.appName = QStringLiteral("tarnwick");
        o.runningExecutable = [executable]() { return executable; };
        o.runner = runner;
        o.fileOps = ops;
        o.pid = pid;
        o.startDetached = [this](const QString& program, const QStringList& args) -> std::optional<QString> {
            starts.append(QStringList{program} + args);
            return starter ? starter(program, args) : std::nullopt;
        };
        o.exitProcess = [this]() { ++exits; };
        o.relaunchTools = tools;
        QDir().mkpath(o.tempRoot);
        QDir().mkpath(opt());
        return std::make_unique<MacDmgUpdate>(std::move(o));
    }

    QStringList logLines() const
    {
        QFile file(setupLog());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

ImageSigningKey* DmgInstall::key = nullptr;

// --- installRoute ---------------------------------------------------------------

TEST_F(DmgInstall, InstallRouteAsksTheFileSystemOnlyForTheInstalledProgram)
{
    install();
    const QString inside = installed() + QStringLiteral("/Tarnwick");
    temp.write(QStringLiteral("elsewhere/bundle-info.json"), "{}");
    struct Case {
        const char* name;
        QString executable;
        std::optional<int> dirWritable, owned;   // a stand-in answer; none runs the real /bin/test
        std::optional<DmgOutcome> expected;
        int tests;
    };
    const QList<Case> cases{
        {"another bundle", temp.file(QStringLiteral("elsewhere/Tarnwick")), 0, 0, DmgOutcome::notInApplications, 0},
        {"no bundle at all", temp.file(QStringLiteral("Tarnwick")), 0, 0, DmgOutcome::notInApplications, 0},
        {"folder not writable", inside, 1, 0, DmgOutcome::noWriteAccess, 3},
        {"owned by another user", inside, 0, 1, DmgOutcome::noWriteAccess, 2},
        {"writable temp install", inside, std::nullopt, std::nullopt, std::nullopt, 3},
    };
    for (const Case& c : cases) {
        runner->runs.clear();
        runner->answer = [&c, this](const QString& program, const QStringList& args) -> std::optional<ProcessOutcome> {
            EXPECT_EQ(program, QStringLiteral("/bin/test"));
            if (args == QStringList{QStringLiteral("-w"), opt()} && c.dirWritable)
                return exited(*c.dirWritable);
            if (args.first() == QLatin1String("-O") && c.owned)
                return exited(*c.owned);
            return std::nullopt;
        };
        EXPECT_EQ(runTask(platform(c.executable)->installRoute()), c.expected) << c.name;
        EXPECT_EQ(runner->runs.size(), c.tests) << c.name;
    }
}

// --- stage ------------------------------------------------------------------------

TEST_F(DmgInstall, StageCopiesTheVerifiedBundleNextToTheInstalledOne)
{
    install();
    const QString path = image();
    const DmgStage stage = runTask(platform()->stage(path, QStringLiteral("1.2.0")));
    const QString staged = opt() + QStringLiteral("/.Tarnwick-update-1.2.0.app");
    EXPECT_EQ(stage.path, staged);
    EXPECT_EQ(stage.outcome, std::nullopt);
    EXPECT_EQ(stage.mountPoint, std::nullopt);
    EXPECT_EQ(temp.read(QStringLiteral("opt/.Tarnwick-update-1.2.0.app/lib/libApp.so")), QByteArray(4096, 'L'));
    EXPECT_TRUE(QFileInfo(staged + QStringLiteral("/Tarnwick")).isExecutable());
    EXPECT_TRUE(entriesOf(temp.file(QStringLiteral("tmp"))).isEmpty());
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    ASSERT_EQ(runner->runs.size(), 2);   // tar, then the copy
    EXPECT_EQ(runner->runs[1].mid(0, 5), (QStringList{QStringLiteral("/bin/cp"), QStringLiteral("-R"), QStringLiteral("-P"),
                                                      QStringLiteral("--preserve=mode,timestamps"), QStringLiteral("--")}));
}

TEST_F(DmgInstall, ACopyChangedBeforeItsCheckFailsTheStageAndLeavesNothing)
{
    install();
    const QString staged = opt() + QStringLiteral("/.Tarnwick-update-1.2.0.app");
    const QList<std::pair<const char*, std::function<void()>>> changes{
        {"a byte more", [&]() { temp.write(QStringLiteral("opt/.Tarnwick-update-1.2.0.app/lib/libApp.so"), QByteArray(4097, 'L')); }},
        {"same size, other bytes", [&]() { temp.write(QStringLiteral("opt/.Tarnwick-update-1.2.0.app/lib/libApp.so"), QByteArray(4096, 'M')); }},
        {"a mode", [&]() { QFile::setPermissions(staged + QStringLiteral("/bundle-info.json"), QFile::ReadOwner); }},
        {"an extra file", [&]() { temp.write(QStringLiteral("opt/.Tarnwick-update-1.2.0.app/extra"), "x"); }},
        {"a link out of the bundle", [&]() {
             QFile::remove(staged + QStringLiteral("/lib/libApp.so"));
             QFile::link(QStringLiteral("/etc/passwd"), staged + QStringLiteral("/lib/libApp.so"));
         }},
    };
    for (const auto& [name, change] : changes) {
        log.clear();
        runner->after = [&change](const QString& program, const QStringList&) {
            if (program == QLatin1String("/bin/cp"))
                change();
        };
        const QString path = image();
        const DmgStage stage = runTask(platform()->stage(path, QStringLiteral("1.2.0")));
        EXPECT_EQ(stage.outcome, DmgOutcome::stageFailed) << name;
        EXPECT_EQ(stage.path, std::nullopt) << name;
        EXPECT_EQ(log, QStringList{QStringLiteral("update: копия рядом с программой не прошла проверку (bad_signature)")}) << name;
        EXPECT_EQ(entriesOf(opt()), QStringList{QStringLiteral("tarnwick")}) << name;
        EXPECT_TRUE(entriesOf(temp.file(QStringLiteral("tmp"))).isEmpty()) << name;
    }
}

TEST_F(DmgInstall, StageFailuresAndAnImageThatStaysAttached)
{
    install();
    {
        // No "Tarnwick.app" in the image: the release itself is rejected.
        const QString path = image({QStringLiteral("--name"), QStringLiteral("Other.app")});
        const DmgStage stage = runTask(platform()->stage(path, QStringLiteral("1.2.0")));
        EXPECT_EQ(stage.outcome, DmgOutcome::noApp);
        EXPECT_EQ(entriesOf(opt()), QStringList{QStringLiteral("tarnwick")});
    }
    {
        // A version that is no plain name never reaches the file system.
        runner->runs.clear();
        const QString path = image();
        const DmgStage stage = runTask(platform()->stage(path, QStringLiteral("../../x")));
        EXPECT_EQ(stage.outcome, DmgOutcome::stageFailed);
        EXPECT_TRUE(runner->runs.isEmpty());
    }
    {
        // The unpack folder cannot be deleted: the stage stands, carrying it.
        ops->undeletable = {temp.file(QStringLiteral("tmp/tarnwick-dmg-"))};
        const QString path = image();
        const DmgStage stage = runTask(platform()->stage(path, QStringLiteral("1.2.0")));
        EXPECT_EQ(stage.path, opt() + QStringLiteral("/.Tarnwick-update-1.2.0.app"));
        ASSERT_TRUE(stage.mountPoint);
        EXPECT_TRUE(stage.mountPoint->startsWith(temp.file(QStringLiteral("tmp/tarnwick-dmg-"))));
        EXPECT_TRUE(QFileInfo::exists(*stage.mountPoint + QStringLiteral("/Tarnwick.app/bundle-info.json")));
    }
}

// --- swap -------------------------------------------------------------------------

class DmgSwap : public DmgInstall {
protected:
    DmgStage staged()
    {
        install();
        temp.write(QStringLiteral("opt/.Tarnwick-update-1.2.0.app/new"), "new");
        return DmgStage{opt() + QStringLiteral("/.Tarnwick-update-1.2.0.app"), std::nullopt, std::nullopt};
    }
};

TEST_F(DmgSwap, OneExchangeLeavesOnlyTheNewBundle)
{
    const DmgStage stage = staged();
    EXPECT_EQ(runTask(platform()->swap(stage, QStringLiteral("1.1.0"))), std::nullopt);
    EXPECT_EQ(entriesOf(opt()), QStringList{QStringLiteral("tarnwick")});
    EXPECT_TRUE(temp.exists(QStringLiteral("opt/tarnwick/new")));
    EXPECT_EQ(ops->exchanges, 1);
    EXPECT_EQ(ops->renames, 1);   // the old bundle to its ".Tarnwick-old-" name, then deleted
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(DmgSwap, WithoutTheExchangeTwoRenamesRollBackOnFailure)
{
    struct Case {
        const char* name;
        QSet<int> failing;
        std::optional<DmgOutcome> expected;
        QStringList notes;
        bool oldInPlace;
    };
    const QList<Case> cases{
        {"both renames work", {}, std::nullopt, {}, false},
        {"the old bundle does not move", {1}, DmgOutcome::swapFailed,
         {QStringLiteral("update: старую программу не отодвинуть: 13 Permission denied")}, true},
        {"the new bundle does not move", {2}, DmgOutcome::swapFailed,
         {QStringLiteral("update: новую программу не поставить на место: 13 Permission denied")}, true},
        {"the rollback fails too", {2, 3}, DmgOutcome::swapFailed,
         {QStringLiteral("update: новую программу не поставить на место: 13 Permission denied"),
          QStringLiteral("update: 🔴 откат не удался: 13")},
         false},
    };
    for (const Case& c : cases) {
        QDir(opt()).removeRecursively();
        log.clear();
        ops->renames = 0;
        ops->exchangeError = EINVAL;
        ops->failingRenames = c.failing;
        const DmgStage stage = staged();
        EXPECT_EQ(runTask(platform()->swap(stage, QStringLiteral("1.1.0"))), c.expected) << c.name;
        EXPECT_EQ(log, c.notes) << c.name;
        const QStringList left = entriesOf(opt());
        if (!c.expected) {
            EXPECT_EQ(left, QStringList{QStringLiteral("tarnwick")}) << c.name;
            EXPECT_TRUE(temp.exists(QStringLiteral("opt/tarnwick/new"))) << c.name;
        } else if (c.oldInPlace) {
            EXPECT_EQ(left, QStringList{QStringLiteral("tarnwick")}) << c.name;
            EXPECT_TRUE(temp.exists(QStringLiteral("opt/tarnwick/old"))) << c.name;
        } else {
            // Left for the user to restore, under its old-bundle name.
            ASSERT_EQ(left.size(), 1) << c.name;
            EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\.Tarnwick-old-1\.1\.0-\d{13}\.app$)")).match(left[0]).hasMatch())
                << left[0].toStdString();
            EXPECT_TRUE(QFileInfo::exists(opt() + QLatin1Char('/') + left[0] + QStringLiteral("/old")));
        }
    }
}

TEST_F(DmgSwap, ANonNumericRunningVersionNamesTheOldBundleUnknown)
{
    const DmgStage stage = staged();
    ops->exchangeError = EINVAL;
    ops->failingRenames = {2, 3};
    runTask(platform()->swap(stage, QStringLiteral("1.1.0-beta")));
    EXPECT_TRUE(entriesOf(opt()).value(0).startsWith(QLatin1String(".Tarnwick-old-unknown-")));
    EXPECT_EQ(runTask(platform()->swap(DmgStage{}, QStringLiteral("1.1.0"))), DmgOutcome::stageFailed);
}

// --- scheduleRelaunch ----------------------------------------------------------------

const QRegularExpression kStamped(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:\d{3})?Z) (.*)$)"));

TEST_F(DmgInstall, RelaunchWritesTheInstallerLogAndStartsTheNewVersion)
{
    install();
    QDir().mkpath(updateDir());
    temp.write(updateFolder + QStringLiteral("/setup.log"), "an earlier install\n");
    const QString mount = temp.write(QStringLiteral("tmp/tarnwick-dmg-1/Tarnwick.app/x"), "x").section('/', 0, -3);
    EXPECT_TRUE(runTask(platform()->scheduleRelaunch(QStringLiteral("/img.dmg"), QStringLiteral("1.1.0"), mount,
                                                     QStringLiteral("1.2.3-beta"))));
    EXPECT_EQ(starts, (QList<QStringList>{{installed() + QStringLiteral("/Tarnwick"), QStringLiteral("--installer-relaunch"),
                                           QStringLiteral("--wait-pid=4242")}}));
    const QStringList lines = logLines();
    QStringList texts;
    QStringList stamps;
    for (const QString& line : lines) {
        const auto m = kStamped.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        stamps.append(m.captured(1));
        texts.append(m.captured(2));
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("tarnwick_mac_update from=1.1.0 to=1.2.3-beta route=direct"),
                                  QStringLiteral("exe_replaced expected=1.2.3-beta"),
                                  QStringLiteral("Installation process succeeded."),
                                  QStringLiteral("relaunch_open start version=unknown"),
                                  QStringLiteral("relaunch_open rc=0 version=unknown"), QStringLiteral("dmg_detached rc=0")}));
    ASSERT_EQ(stamps.size(), 6);
    EXPECT_EQ(QSet<QString>(stamps.begin(), stamps.begin() + 4).size(), 1);   // one time stamp per write
    EXPECT_FALSE(QFileInfo::exists(mount));
    EXPECT_EQ(log, QStringList{QStringLiteral("update: новая версия поднята до выхода (open rc=0)")});
    EXPECT_EQ(exits, 0);
    platform()->exitProcess();
    EXPECT_EQ(exits, 1);
}

TEST_F(DmgInstall, TheDetachedStartRunsTheInstalledProgramWithItsArguments)
{
    install();
    starter = startDetachedProgram;
    EXPECT_TRUE(runTask(platform()->scheduleRelaunch(QStringLiteral("/img.dmg"), QStringLiteral("1.1.0"), std::nullopt,
                                                     QStringLiteral("1.2.0"))));
    EXPECT_TRUE(processEventsUntil([this]() { return temp.read(QStringLiteral("opt/tarnwick/args.txt")).endsWith('\n'); }));
    EXPECT_EQ(temp.read(QStringLiteral("opt/tarnwick/args.txt")), "--installer-relaunch\n--wait-pid=4242\n");
    EXPECT_EQ(startDetachedProgram(temp.file(QStringLiteral("missing")), {}), QString::fromLocal8Bit(std::strerror(ENOENT)));
}

TEST_F(DmgInstall, AFailedStartTakesTheScriptRouteWhichRunsForReal)
{
    // Folder names that would run a command if the script quoted them badly.
    updateFolder = QStringLiteral("up'date $(mkdir tarnwick-injected) x");
    // Another program named "Tarnwick" may run on this machine (other tests):
    // the script's look for a running instance is made to find none.
    tools.pgrep = QStringLiteral("'/bin/false'");
    install();
    QDir().mkpath(updateDir());
    const QString dmg = updateDir() + QStringLiteral("/Tarnwick-1.2.0.dmg");
    temp.write(updateFolder + QStringLiteral("/Tarnwick-1.2.0.dmg"), "image");
    temp.write(updateFolder + QStringLiteral("/Tarnwick-1.2.0.dmg.part"), "part");
    const QString mount =
        temp.write(QStringLiteral("tmp/tarnwick-dmg-'$(mkdir tarnwick-injected)/x"), "x").section('/', 0, -2);
    SpawnedProcess old(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    pid = old.pid();
    starter = [](const QString& program, const QStringList& args) -> std::optional<QString> {
        if (program != QLatin1String("/bin/sh"))
            return QStringLiteral("Permission denied");
        return startDetachedProgram(program, args);
    };
    EXPECT_TRUE(runTask(platform()->scheduleRelaunch(dmg, QStringLiteral("1.1.0"), mount, QStringLiteral("1.2.0"))));
    EXPECT_EQ(log, (QStringList{QStringLiteral("update: open не запустился: Permission denied"),
                                QStringLiteral("update: LaunchServices подъём не подтвердила (error) — запасной скрипт")}));
    ASSERT_EQ(starts.size(), 2);
    EXPECT_EQ(starts[1].mid(0, 2), (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c")}));

    // The script waits while the old process lives.
    EXPECT_FALSE(processEventsUntil([this]() { return logLines().size() > 5; }, 300ms));
    old.kill();
    EXPECT_TRUE(processEventsUntil([this]() { return logLines().value(8).endsWith(QLatin1String("dmg_removed")); }, 10s))
        << logLines().join('\n').toStdString();
    QStringList texts;
    for (const QString& line : logLines())
        texts.append(line.section(' ', 1));
    ASSERT_EQ(texts.size(), 9) << texts.join('\n').toStdString();
    EXPECT_EQ(texts[4], QStringLiteral("relaunch_open error version=1.2.0"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^relaunch_wait done ticks=[1-9][0-9]*$")).match(texts[5]).hasMatch())
        << texts[5].toStdString();
    EXPECT_EQ(texts.mid(6), (QStringList{QStringLiteral("relaunch ok version=1.2.0"), QStringLiteral("dmg_detached rc=0"),
                                        QStringLiteral("dmg_removed")}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )")).match(logLines()[5]).hasMatch());
    EXPECT_FALSE(QFileInfo::exists(dmg));
    EXPECT_FALSE(QFileInfo::exists(dmg + QStringLiteral(".part")));
    EXPECT_FALSE(QFileInfo::exists(mount));
    // The new version was started without a process to wait for.
    EXPECT_TRUE(processEventsUntil([this]() { return temp.read(QStringLiteral("opt/tarnwick/args.txt")).endsWith('\n'); }));
    EXPECT_EQ(temp.read(QStringLiteral("opt/tarnwick/args.txt")), "--installer-relaunch\n");
    // No quoted text ran.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("tarnwick-injected")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tarnwick-injected")));
}

TEST_F(DmgInstall, AScriptThatCannotStartFailsTheRelaunch)
{
    install();
    starter = [](const QString&, const QStringList&) -> std::optional<QString> { return QStringLiteral("No such file"); };
    EXPECT_FALSE(runTask(platform()->scheduleRelaunch(QStringLiteral("/img.dmg"), QStringLiteral("1.1.0"), std::nullopt,
                                                      QStringLiteral("1.2.0"))));
    EXPECT_EQ(log.last(), QStringLiteral("update: скрипт подъёма не запустился: No such file"));
}

// --- cleanupLeftovers and the manual route ------------------------------------------

TEST_F(DmgInstall, CleanupRemovesOnlyThisUsersLeftoverBundles)
{
    install();
    temp.write(QStringLiteral("opt/.Tarnwick-old-1.1.0-1700000000000.app/x"), "x");
    temp.write(QStringLiteral("opt/.Tarnwick-update-1.2.0.app/x"), "x");
    temp.write(QStringLiteral("opt/.Tarnwick-old-1.0.0-5.app/x"), "x");   // another user's
    temp.write(QStringLiteral("opt/.Tarnwick-old-file.app"), "a plain file");
    temp.write(QStringLiteral("opt/.Tarnwick-update-1.3.0.tmp/x"), "x");
    temp.write(QStringLiteral("elsewhere/x"), "x");
    QFile::link(temp.file(QStringLiteral("elsewhere")), opt() + QStringLiteral("/.Tarnwick-old-link.app"));
    runner->answer = [this](const QString&, const QStringList& args) -> std::optional<ProcessOutcome> {
        return exited(args.value(1).endsWith(QLatin1String("1.0.0-5.app")) ? 1 : 0);
    };
    runTask(platform()->cleanupLeftovers());
    EXPECT_EQ(entriesOf(opt()), (QStringList{QStringLiteral(".Tarnwick-old-1.0.0-5.app"), QStringLiteral(".Tarnwick-old-file.app"),
                                             QStringLiteral(".Tarnwick-old-link.app"), QStringLiteral(".Tarnwick-update-1.3.0.tmp"),
                                             QStringLiteral("tarnwick")}));
    EXPECT_TRUE(temp.exists(QStringLiteral("elsewhere/x")));
    EXPECT_EQ(log, (QStringList{QStringLiteral("update: убираем хвост прошлой установки .Tarnwick-old-1.1.0-1700000000000.app"),
                                QStringLiteral("update: убираем хвост прошлой установки .Tarnwick-update-1.2.0.app")}));
}

TEST_F(DmgInstall, TheManualRouteOpensTheDownloadPage)
{
    // The image is a signed archive no desktop opens: the new package is on the download page.
    struct Case {
        ProcessOutcome answer;
        bool expected;
    };
    for (const Case& c : {Case{exited(0), true}, Case{FakeProcessRunner::timedOut(), true}, Case{exited(1), false}}) {
        runner->runs.clear();
        runner->answer = [&c](const QString&, const QStringList&) -> std::optional<ProcessOutcome> { return c.answer; };
        auto p = platform();
        EXPECT_EQ(runTask(p->openForManualInstall(QStringLiteral("/u/T.dmg"))), c.expected);
        ASSERT_EQ(runner->runs.size(), 1);
        EXPECT_EQ(runner->runs[0].mid(1), QStringList{QString::fromUtf8(build_settings::kDownloadPage)});
    }
}

// --- The privileged route ------------------------------------------------------------

// A root-owned installer, which pkexec (a stand-in here) would run as root.
class DmgPrivileged : public DmgInstall {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the route takes only an installer owned by root";
        // Folders above the installer must be root's alone: the test folder lives in /tmp.
        installer = temp.write(QStringLiteral("libexec/tarnwick-update-install"), "#!/bin/sh\nexit 0\n");
        ::chmod(QFile::encodeName(installer).constData(), 0755);
        ::chmod(QFile::encodeName(temp.file(QStringLiteral("libexec"))).constData(), 0755);
        ::chmod(QFile::encodeName(temp.path()).constData(), 0755);
        pkexec = temp.write(QStringLiteral("bin/pkexec"), "#!/bin/sh\nexit 0\n");
        ::chmod(QFile::encodeName(pkexec).constData(), 0755);
    }
    std::unique_ptr<MacDmgUpdate> privileged(const QString& executable)
    {
        MacDmgUpdate::Options o;
        o.log = [this](const QString& line) { log.append(line); };
        o.releaseKeyPath = temp.write(QStringLiteral("keys/release.pub"), key->publicPem);
        o.updateDir = updateDir();
        o.targetDir = opt();
        o.appName = QStringLiteral("tarnwick");
        o.runningExecutable = [executable]() { return executable; };
        o.runner = runner;
        o.fileOps = ops;
        o.privilegedInstaller = installer;
        o.pkexec = pkexec;
        QDir().mkpath(opt());
        return std::make_unique<MacDmgUpdate>(std::move(o));
    }
    // The user may not write the install folder (as /bin/test says).
    void rootsInstallFolder()
    {
        runner->answer = [this](const QString& program, const QStringList& args) -> std::optional<ProcessOutcome> {
            if (program == QLatin1String("/bin/test"))
                return exited(args.first() == QLatin1String("-O") ? 1 : 1);
            if (program == pkexec)
                return pkexecAnswer;
            return std::nullopt;
        };
    }
    QString installer;
    QString pkexec;
    ProcessOutcome pkexecAnswer = exited(0);
};

TEST_F(DmgPrivileged, ARootOwnedInstallFolderIsReplacedThroughTheAdministratorsPrompt)
{
    install();
    rootsInstallFolder();
    const QString inside = installed() + QStringLiteral("/Tarnwick");
    EXPECT_EQ(runTask(privileged(inside)->installRoute()), std::nullopt);

    const QString path = image();
    auto platform = privileged(inside);
    const DmgStage stage = runTask(platform->stage(path, QStringLiteral("1.2.0")));
    EXPECT_EQ(stage.path, path);   // the image itself: the installer unpacks and checks it as root
    EXPECT_EQ(stage.mountPoint, std::nullopt);
    EXPECT_TRUE(entriesOf(opt()) == QStringList{QStringLiteral("tarnwick")});

    struct Case {
        const char* name;
        ProcessOutcome pkexec;
        std::optional<DmgOutcome> expected;
    };
    for (const Case& c : {Case{"installed", exited(0), std::nullopt}, Case{"prompt dismissed", exited(126), DmgOutcome::noWriteAccess},
                          Case{"not authorised", exited(127), DmgOutcome::noWriteAccess},
                          Case{"bad signature at root", exited(int(UpdateInstallerStatus::badSignature)), DmgOutcome::swapFailed},
                          Case{"rolled back", exited(int(UpdateInstallerStatus::swapFailed)), DmgOutcome::swapFailed},
                          Case{"not newer than the installed", exited(int(UpdateInstallerStatus::notNewer)), DmgOutcome::notNewer}}) {
        runner->runs.clear();
        pkexecAnswer = c.pkexec;
        EXPECT_EQ(runTask(platform->swap(stage, QStringLiteral("1.1.0"))), c.expected) << c.name;
        ASSERT_EQ(runner->runs.size(), 1) << c.name;
        EXPECT_EQ(runner->runs[0], (QStringList{pkexec, installer, QStringLiteral("--image"), path, QStringLiteral("--version"),
                                                QStringLiteral("1.2.0")}))
            << c.name;
    }
}

TEST_F(DmgPrivileged, AnInstallerAnybodyCouldHaveChangedIsNeverRun)
{
    install();
    rootsInstallFolder();
    const QString inside = installed() + QStringLiteral("/Tarnwick");
    const QList<std::pair<const char*, std::function<void()>>> spoils{
        {"group may write", [&] { ::chmod(QFile::encodeName(installer).constData(), 0775); }},
        {"not root's", [&] { ::chown(QFile::encodeName(installer).constData(), 65534, 0); }},
        {"its folder is not root's alone", [&] { ::chmod(QFile::encodeName(temp.file(QStringLiteral("libexec"))).constData(), 0777); }},
        {"missing", [&] { QFile::remove(installer); }},
    };
    for (const auto& [name, spoil] : spoils) {
        SetUp();
        spoil();
        EXPECT_FALSE(privilegedInstallerUsable(installer)) << name;
        EXPECT_EQ(runTask(privileged(inside)->installRoute()), DmgOutcome::noWriteAccess) << name;
    }
}

// --- The hand-over ----------------------------------------------------------------------

TEST_F(DmgInstall, TheNewInstanceAddsItsLineAndTheNextStartReadsTheVerdict)
{
    install();
    SpawnedProcess ended(QStringLiteral("/bin/true"), {});
    ended.reap();
    pid = ended.pid();
    ASSERT_TRUE(runTask(platform()->scheduleRelaunch(QStringLiteral("/img.dmg"), QStringLiteral("1.1.0"), std::nullopt,
                                                     QStringLiteral("1.2.0"))));
    ASSERT_EQ(starts.size(), 1);

    // The new instance, started with the recorded arguments.
    FakeClock clock;
    MacRelaunchWaitOptions wait;
    wait.timers = clock.timerFactory();
    wait.clock = clock.uptime();
    runTask(awaitMacPredecessor(starts[0].mid(1), setupLog(), wait));

    const auto taken = UpdateRunner().takeInstallerLog(setupLog(), QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->lines.size(), 6);
    EXPECT_TRUE(taken->lines[4].endsWith(QLatin1String(" relaunch_open rc=0 version=1.2.0")));
    EXPECT_TRUE(taken->lines[5].endsWith(QLatin1String(" relaunch_started waited_ms=0 old=gone")));
    const auto verdict = macRelaunchVerdict(taken->lines, false);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->line, QStringLiteral("update_relaunch ok via=open waited_ms=0 old=gone"));
    EXPECT_FALSE(verdict->missing);
}

}  // namespace
