#include "mover_fixture.h"
#include "support/run_task.h"
#include "tarnwick/native_settings.h"
#include "support/file_mode.h"
#include "support/scoped_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace tarnwick_macos;
using namespace std::chrono_literals;
using native_test::BundleSpec;
using native_test::clickWhenShown;
using native_test::finishedPid;
using native_test::makeBundle;
using native_test::moverSettings;
using native_test::PluginFixture;
using native_test::pumpUntil;
using native_test::Unwritable;

namespace {

// A plugin on a private bus whose placing rows use `settings`, and App's end of "tarnwick/mac".
struct MoverPlugin : PluginFixture {
    TarnwickMacosPlugin* plugin = nullptr;
    MethodChannel mac{QStringLiteral("tarnwick/mac"), ChannelSide::app, &bus};

    void start(const AppMoverSettings& settings)
    {
        plugin = TarnwickMacosPlugin::registerWithRegistrar(registrar, environment());
        bindAppMoverRows(*plugin, settings);
    }
    QVariant call(const char* method, QVariant arguments = {})
    {
        return runTask(mac.invokeMethod(QString::fromLatin1(method), std::move(arguments)));
    }
};

QString mountLine(const QString& mountPoint, const char* options, const char* source)
{
    QString escaped = mountPoint;
    escaped.replace(QLatin1Char(' '), QStringLiteral("\\040"));
    return QStringLiteral("40 27 7:3 / %1 %2 shared:12 - ext4 %3 %2\n").arg(escaped, QLatin1String(options), QLatin1String(source));
}

// --- where the program lies -------------------------------------------------

struct LocationCase {
    const char* name;
    const char* bundle;        // inside the temp folder; "=" : the install folder itself
    const char* linkTo;        // the bundle is a link to this temp path
    const char* mountPoint;    // an extra mount in the table (inside the temp folder)
    const char* options;
    const char* source;
    bool inApplications;
    const char* volume;        // inside the temp folder, or ""
    bool readOnly;
    bool diskImage;
};

const LocationCase kLocationCases[] = {
    {"in_place", "=", nullptr, nullptr, nullptr, nullptr, true, "", false, false},
    {"through_a_link", "links/tarnwick", "opt/tarnwick", nullptr, nullptr, nullptr, true, "", false, false},
    {"removable_volume", "media/anna/USB Stick/tarnwick", nullptr, "media/anna/USB Stick", "rw,nosuid", "/dev/sdb1", false,
     "media/anna/USB Stick", false, false},
    {"read_only_volume", "run/media/anna/CD/tarnwick", nullptr, "run/media/anna/CD", "ro,nosuid", "/dev/sr0", false,
     "run/media/anna/CD", true, false},
    {"loop_backed_image", "media/anna/Tarnwick/tarnwick", nullptr, "media/anna/Tarnwick", "ro", "/dev/loop3", false,
     "media/anna/Tarnwick", true, true},
    {"home_folder", "home/anna/Applications/tarnwick", nullptr, "home", "rw", "/dev/vdb", false, "", false, false},
    {"mount_outside_media", "mnt/disk/tarnwick", nullptr, "mnt/disk", "ro", "/dev/loop1", false, "", true, false},
};

class AppLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(AppLocation, ReportsWhereTheBundleLiesAndOnWhatVolume)
{
    const LocationCase& c = GetParam();
    TempFolder temp;
    AppMoverSettings settings = moverSettings(temp);
    makeBundle(settings.destination);
    const bool inPlace = QLatin1String(c.bundle) == QLatin1String("=");
    settings.bundle = inPlace ? settings.destination : temp.file(QString::fromUtf8(c.bundle));
    if (c.linkTo) {
        QDir().mkpath(QFileInfo(settings.bundle).absolutePath());
        ASSERT_TRUE(QFile::link(temp.file(QString::fromLatin1(c.linkTo)), settings.bundle));
    } else if (!inPlace) {
        makeBundle(settings.bundle);
    }
    if (c.mountPoint) {
        QFile table(settings.mountInfo);
        table.open(QIODevice::Append);
        table.write(mountLine(temp.file(QString::fromUtf8(c.mountPoint)), c.options, c.source).toUtf8());
    }

    MoverPlugin fx;
    fx.start(settings);
    const QVariantMap reply = fx.call("appLocation").toMap();
    const QString expectedPath = inPlace || c.linkTo ? settings.destination : settings.bundle;
    EXPECT_EQ(reply.value("path"), expectedPath);
    EXPECT_EQ(reply.value("bundleName"), QFileInfo(expectedPath).fileName());
    EXPECT_EQ(reply.value("translocated"), false);
    EXPECT_EQ(reply.value("originalPath"), expectedPath);
    EXPECT_EQ(reply.value("inApplications"), c.inApplications);
    EXPECT_EQ(reply.value("volume"), *c.volume ? temp.file(QString::fromUtf8(c.volume)) : QString());
    EXPECT_EQ(reply.value("readOnlyVolume"), c.readOnly);
    EXPECT_EQ(reply.value("diskImage"), c.diskImage);
    EXPECT_EQ(reply.value("destination"), settings.destination);
    EXPECT_EQ(reply.value("destinationExists"), true);
    EXPECT_EQ(reply.value("needsAuthorization"), false);
    EXPECT_EQ(reply.size(), 11);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AppLocation, ::testing::ValuesIn(kLocationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppLocation, AnUnwritableInstallPlaceOrAUserProcessNeedsAuthorization)
{
    TempFolder temp;
    AppMoverSettings settings = moverSettings(temp);
    makeBundle(settings.bundle);
    EXPECT_FALSE(AppMover::needsAuthorization(settings, settings.destination));
    EXPECT_EQ(AppMover::location(settings).value("destinationExists"), false);

    // Without root the helper would refuse the copy, writable or not.
    AppMoverSettings user = settings;
    user.privileged = false;
    EXPECT_TRUE(AppMover::needsAuthorization(user, user.destination));

    makeBundle(settings.destination);
    {
        Unwritable locked(settings.destination);
        if (!locked.ok())
            GTEST_SKIP() << "this file system cannot make a folder unwritable for root";
        EXPECT_TRUE(AppMover::location(settings).value("needsAuthorization").toBool());
    }
    QDir(settings.destination).removeRecursively();
    Unwritable lockedParent(temp.file(QStringLiteral("opt")));
    EXPECT_TRUE(AppMover::location(settings).value("needsAuthorization").toBool());
}

TEST(AppLocation, TheTranslocationTextTestStandsInForTheSystemCheck)
{
    const auto mirrored = Translocation::check(QUrl::fromLocalFile(QStringLiteral("/private/var/folders/x/AppTranslocation/ABC/d/Tarnwick")));
    EXPECT_TRUE(mirrored.translocated);
    EXPECT_FALSE(mirrored.original.has_value());
    EXPECT_FALSE(Translocation::check(QUrl::fromLocalFile(QStringLiteral("/opt/tarnwick"))).translocated);

    TempFolder temp;
    AppMoverSettings settings = moverSettings(temp);
    settings.bundle = makeBundle(temp.file(QStringLiteral("AppTranslocation/X1/tarnwick")));
    const QVariantMap reply = AppMover::location(settings);
    EXPECT_EQ(reply.value("translocated"), true);
    EXPECT_EQ(reply.value("originalPath"), reply.value("path"));
}

#ifdef TARNWICK_DEV_OVERRIDES
TEST(AppLocation, ADevelopmentBuildTakesTheInstallFolderFromTheEnvironment)
{
    ScopedEnv env("TARNWICK_INSTALL_DIR", QByteArray("/work/demo/build/bundle/"));
    EXPECT_EQ(AppMoverSettings::defaults().destination, "/work/demo/build/bundle");
    env.set("TARNWICK_INSTALL_DIR", QByteArray("relative/bundle"));
    EXPECT_EQ(AppMoverSettings::defaults().destination, QString::fromUtf8(native_settings::kInstallFolder));
}
#endif

TEST(MountedImages, ListTheBackingFilesOfAttachedLoopDevicesInDeviceOrder)
{
    TempFolder root;
    root.write(QStringLiteral("sys/block/loop10/loop/backing_file"), "/home/anna/Downloads/Other.img\n");
    root.write(QStringLiteral("sys/block/loop2/loop/backing_file"), "/home/anna/Downloads/Tarnwick_aid_abcdefgh2345.iso\n");
    QDir().mkpath(root.file(QStringLiteral("sys/block/loop3")));   // detached: no backing file
    root.write(QStringLiteral("sys/block/sda/size"), "100\n");
    EXPECT_EQ(AppMover::mountedImagePaths(root.path()),
              (QStringList{"/home/anna/Downloads/Tarnwick_aid_abcdefgh2345.iso", "/home/anna/Downloads/Other.img"}));
    EXPECT_TRUE(AppMover::mountedImagePaths(root.file(QStringLiteral("missing"))).isEmpty());
}

// --- the command runner ------------------------------------------------------

QString script(const TempFolder& temp, const char* name, const QByteArray& body)
{
    const QString path = temp.write(QString::fromLatin1(name), "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

TEST(Execute, GivesTheStatusAndBothOutputsWithInputFromTheNullDevice)
{
    TempFolder temp;
    // `cat` ends at once only when its input is the null device.
    const QString tool = script(temp, "tool", "cat; printf 'out %s' \"$1\"; printf 'err %s' \"$2\" >&2; exit 3\n");
    const auto outcome = AppMover::execute(tool, {QStringLiteral("one two"), QStringLiteral("$(x)")}, 5);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->status, 3);
    EXPECT_EQ(outcome->output, "out one two");
    EXPECT_EQ(outcome->error, "err $(x)");

    EXPECT_FALSE(AppMover::execute(temp.file(QStringLiteral("missing")), {}, 5).has_value());
}

TEST(Execute, EndsAChildThatOutlivesTheLimit)
{
    TempFolder temp;
    const QString pidFile = temp.file(QStringLiteral("pid"));
    const QString tool = script(temp, "slow", "echo $$ > \"$1\"; exec sleep 30\n");
    EXPECT_FALSE(AppMover::execute(tool, {pidFile}, 0.2).has_value());
    const QString pid = QString::fromLatin1(temp.read(QStringLiteral("pid"))).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid); }));
}

// --- the move ---------------------------------------------------------------

QString marker(const QString& bundle)
{
    QFile f(bundle + QStringLiteral("/marker"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeMarker(const QString& bundle, const char* text)
{
    QFile f(bundle + QStringLiteral("/marker"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}

struct MoveFixture : ::testing::Test {
    TempFolder temp;
    ScopedEnv env{"XDG_DATA_HOME", {}};
    AppMoverSettings settings = moverSettings(temp);
    MoverPlugin fx;

    void SetUp() override
    {
        env.set("XDG_DATA_HOME", QFile::encodeName(temp.file(QStringLiteral("data"))));
        makeBundle(settings.bundle);
        writeMarker(settings.bundle, "new");
    }
    QString staging() const { return AppMover::stagingPath(settings, settings.destination); }
    QStringList trashed() const { return QDir(temp.file(QStringLiteral("data/Trash/files"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }
};

TEST_F(MoveFixture, ThePlainMoveTrashesTheOldCopyAndPutsTheNewOneInPlace)
{
    makeBundle(settings.destination);
    writeMarker(settings.destination, "old");
    fx.start(settings);
    const QVariantMap reply = fx.call("appMoveToApplications", QVariantMap{}).toMap();
    EXPECT_EQ(reply, (QVariantMap{{"ok", true}, {"authorized", false}, {"destination", settings.destination},
                                  {"original", settings.bundle}}));
    EXPECT_EQ(marker(settings.destination), "new");
    ASSERT_EQ(trashed(), QStringList{"tarnwick"});
    EXPECT_EQ(marker(temp.file(QStringLiteral("data/Trash/files/tarnwick"))), "old");
    EXPECT_FALSE(QFileInfo::exists(staging()));
    EXPECT_TRUE(QFileInfo(settings.bundle).isDir());   // the running copy stays until the relaunch
}

TEST_F(MoveFixture, ACopyWithoutItsProgramIsRejectedAsIncomplete)
{
    QFile::remove(settings.bundle + QStringLiteral("/Tarnwick"));
    makeBundle(settings.destination);
    writeMarker(settings.destination, "old");
    const QVariantMap reply = AppMover::plainCopy(settings, settings.bundle, settings.destination, AppMover::trashKeepingURL);
    EXPECT_EQ(reply, AppMover::copyFailed(QStringLiteral("copy incomplete")));
    EXPECT_EQ(marker(settings.destination), "old");
    EXPECT_FALSE(QFileInfo::exists(staging()));
    EXPECT_TRUE(trashed().isEmpty());
}

TEST_F(MoveFixture, AFailingFinalMoveBringsTheOldCopyBack)
{
    makeBundle(settings.destination);
    writeMarker(settings.destination, "old");
    settings.rename = [](const QString&, const QString&) { return std::optional<QString>(QStringLiteral("rename: No space left on device")); };
    const QVariantMap reply = AppMover::plainCopy(settings, settings.bundle, settings.destination, AppMover::trashKeepingURL);
    EXPECT_EQ(reply, AppMover::copyFailed(QStringLiteral("rename: No space left on device")));
    EXPECT_EQ(marker(settings.destination), "old");
    EXPECT_TRUE(trashed().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(staging()));
}

TEST_F(MoveFixture, AFailingTrashKeepsTheOldCopyAndLeavesNoStaging)
{
    makeBundle(settings.destination);
    const QVariantMap reply = AppMover::plainCopy(settings, settings.bundle, settings.destination,
                                                  [](const QString&) { return TrashOutcome{false, {}, QStringLiteral("no Trash")}; });
    EXPECT_EQ(reply, AppMover::copyFailed(QStringLiteral("no Trash")));
    EXPECT_FALSE(QFileInfo::exists(staging()));
}

TEST_F(MoveFixture, AProgramAlreadyInPlaceTouchesNothing)
{
    makeBundle(settings.destination);
    writeMarker(settings.destination, "installed");
    settings.bundle = settings.destination;
    fx.start(settings);
    EXPECT_EQ(fx.call("appMoveToApplications").toMap(), (QVariantMap{{"ok", false}, {"error", "already_in_place"}}));
    EXPECT_EQ(marker(settings.destination), "installed");
    EXPECT_TRUE(trashed().isEmpty());
}

struct IntactCase {
    const char* name;
    BundleSpec candidate;
    bool chmodOff;   // the program is there but not executable
    bool intact;
};

const IntactCase kIntactCases[] = {
    {"same", {}, false, true},
    {"other_identifier", {QStringLiteral("com.example.other")}, false, false},
    {"no_identifier", {QString()}, false, false},
    {"other_program", {QStringLiteral("ru.tarnwick.mac"), QStringLiteral("Other")}, false, false},
    {"program_missing", {QStringLiteral("ru.tarnwick.mac"), QStringLiteral("Tarnwick"), false}, false, false},
    {"program_not_executable", {}, true, false},
};

class IntactBundle : public ::testing::TestWithParam<IntactCase> {};

TEST_P(IntactBundle, WantsTheSameIdentifierAndAnExecutableProgram)
{
    const IntactCase& c = GetParam();
    TempFolder temp;
    const QString reference = makeBundle(temp.file(QStringLiteral("reference")));
    const QString candidate = makeBundle(temp.file(QStringLiteral("candidate")), c.candidate);
    if (c.chmodOff)
        ::chmod(QFile::encodeName(candidate + QStringLiteral("/Tarnwick")).constData(), 0644);
    EXPECT_EQ(AppMover::isIntactBundle(candidate, reference), c.intact);
}

INSTANTIATE_TEST_SUITE_P(Copies, IntactBundle, ::testing::ValuesIn(kIntactCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntactBundle, TwoCopiesWithoutIdentifierMatch)
{
    TempFolder temp;
    const QString reference = makeBundle(temp.file(QStringLiteral("reference")), {QString()});
    EXPECT_TRUE(AppMover::isIntactBundle(makeBundle(temp.file(QStringLiteral("candidate")), {QString()}), reference));
    EXPECT_FALSE(AppMover::isIntactBundle(temp.file(QStringLiteral("candidate")), temp.file(QStringLiteral("missing"))));
}

// --- the privileged path, against a stand-in pkexec that runs the real script unprivileged

struct PrivilegedCase {
    const char* name;
    QByteArray pkexec;
    bool removeProgram;
    QVariantMap expected;   // "detail" compared by its start
};

const PrivilegedCase kPrivilegedCases[] = {
    {"success", "exec \"$@\"\n", false, {{"ok", true}, {"authorized", true}}},
    {"failing_step", "exec \"$@\"\n", true, {{"ok", false}, {"error", "copy_failed"}, {"detail", "pkexec 3: "}}},
    {"dismissed", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126\n", false,
     {{"ok", false}, {"error", "auth_canceled"}}},
    {"refused", "echo 'Error executing command as another user: Not authorized' >&2\necho 'This incident has been reported.' >&2; exit 127\n",
     false,
     {{"ok", false}, {"error", "copy_failed"},
      {"detail", "pkexec 127: Error executing command as another user: Not authorized This incident has been reported."}}},
};

class PrivilegedMove : public MoveFixture, public ::testing::WithParamInterface<PrivilegedCase> {};

TEST_P(PrivilegedMove, RunsTheMoveScriptThroughPkexec)
{
    const PrivilegedCase& c = GetParam();
    settings.pkexec = script(temp, "pkexec", c.pkexec);
    settings.privileged = false;   // a user process: every move is privileged
    makeBundle(settings.destination);
    writeMarker(settings.destination, "old");
    // Group and other write are cleared in the copy.
    QFile::setPermissions(settings.bundle + QStringLiteral("/marker"), QFileDevice::Permissions(0x6666));
    if (c.removeProgram)
        QFile::remove(settings.bundle + QStringLiteral("/Tarnwick"));
    fx.start(settings);
    const QVariantMap reply = fx.call("appMoveToApplications", QVariantMap{{"prompt", "Move Tarnwick"}}).toMap();

    QVariantMap expected = c.expected;
    const bool ok = expected.value("ok").toBool();
    if (ok) {
        expected.insert("destination", settings.destination);
        expected.insert("original", settings.bundle);
    }
    if (expected.contains("detail")) {
        EXPECT_TRUE(reply.value("detail").toString().startsWith(expected.value("detail").toString())) << reply.value("detail").toString().toStdString();
        expected.insert("detail", reply.value("detail"));
    }
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(marker(settings.destination), ok ? "new" : "old");
    if (ok) {
        EXPECT_EQ(fileModeOf(settings.destination + QStringLiteral("/marker")) & 022, 0u);
    }
    EXPECT_FALSE(QFileInfo::exists(staging()));
    EXPECT_FALSE(QFileInfo::exists(AppMover::asidePath(settings, settings.destination)));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PrivilegedMove, ::testing::ValuesIn(kPrivilegedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a copy already running from the install folder --------------------------

class RunningCopy : public MoveFixture {
protected:
    QProcess copy;

    void startCopy(bool ignoresTerm)
    {
        QFile sleepProgram(QStringLiteral("/bin/sleep"));
        makeBundle(settings.destination, {QStringLiteral("ru.tarnwick.mac"), QStringLiteral("Tarnwick"), true, [&] {
                       sleepProgram.open(QIODevice::ReadOnly);
                       return sleepProgram.readAll();
                   }()});
        if (ignoresTerm)
            copy.setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
        copy.start(settings.destination + QStringLiteral("/Tarnwick"), {QStringLiteral("30")});
        ASSERT_TRUE(copy.waitForStarted());
        ASSERT_EQ(AppMover::runningCopy(settings, settings.destination), pid_t(copy.processId()));
    }
    void TearDown() override
    {
        if (copy.state() != QProcess::NotRunning) {
            copy.kill();
            copy.waitForFinished();
        }
    }
};

TEST_F(RunningCopy, ACopyThatQuitsOnTheSignalIsReplaced)
{
    startCopy(false);
    fx.start(settings);
    // Registration may leave timers of its own; the move's poll is one more.
    const auto pollArmed = [&, before = fx.clock.pendingTimers()] { return fx.clock.pendingTimers() == before + 1; };
    auto reply = startTask(fx.mac.invokeMethod(QStringLiteral("appMoveToApplications")));
    ASSERT_TRUE(pumpUntil(pollArmed));
    // The event loop runs meanwhile: another timer may have armed first, and
    // the move may still be on its way to the signal.
    ASSERT_TRUE(pumpUntil([&] { return copy.state() == QProcess::NotRunning; }));
    EXPECT_EQ(copy.exitStatus(), QProcess::CrashExit);   // ended by SIGTERM
    fx.clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return reply->done; }));
    EXPECT_EQ(reply->value->toMap().value("ok"), true);
    EXPECT_EQ(marker(settings.destination), "new");
}

TEST_F(RunningCopy, ACopyThatIgnoresTheSignalBlocksTheMoveAfterEightSeconds)
{
    startCopy(true);
    fx.start(settings);
    // Registration may leave timers of its own; the move's poll is one more.
    const auto pollArmed = [&, before = fx.clock.pendingTimers()] { return fx.clock.pendingTimers() == before + 1; };
    auto reply = startTask(fx.mac.invokeMethod(QStringLiteral("appMoveToApplications")));
    ASSERT_TRUE(pumpUntil(pollArmed));
    fx.clock.advance(7900ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(reply->done);
    fx.clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return reply->done; }));
    EXPECT_EQ(reply->value->toMap(), (QVariantMap{{"ok", false}, {"error", "destination_running"}}));
    EXPECT_EQ(copy.state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo(settings.destination + QStringLiteral("/Tarnwick")).isExecutable());
    EXPECT_TRUE(marker(settings.destination).isEmpty());
}

// --- the modal alert ---------------------------------------------------------

TEST(ShowAlert, AnswersTheIndexOfTheButtonPickedInListOrder)
{
    MoverPlugin fx;
    TempFolder temp;
    fx.start(moverSettings(temp));
    const QVariantList buttons{QStringLiteral("Переместить"), QStringLiteral("Не сейчас"), QStringLiteral("Выйти")};
    struct Pick { const char* text; bool critical; qint64 index; QMessageBox::Icon icon; };
    for (const Pick& pick : {Pick{"Переместить", false, 0, QMessageBox::Information}, Pick{"Не сейчас", true, 1, QMessageBox::Critical},
                             Pick{"Выйти", false, 2, QMessageBox::Information}}) {
        QMessageBox::Icon shown = QMessageBox::NoIcon;
        clickWhenShown(QString::fromUtf8(pick.text), &shown);
        const QVariant reply = fx.call("showAlert", QVariantMap{{"title", "Переместить Tarnwick?"}, {"buttons", buttons},
                                                                {"message", "m"}, {"critical", pick.critical}});
        EXPECT_EQ(reply, QVariant(pick.index)) << pick.text;
        EXPECT_EQ(shown, pick.icon) << pick.text;
    }
}

TEST(ShowAlert, NoButtonsShowNothingAndBadArgumentsAreRefused)
{
    MoverPlugin fx;
    TempFolder temp;
    fx.start(moverSettings(temp));
    EXPECT_EQ(fx.call("showAlert", QVariantMap{{"title", "T"}, {"buttons", QVariantList{}}}), QVariant(qint64(-1)));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    try {
        fx.call("showAlert", QVariantMap{{"title", "T"}, {"buttons", QVariantList{QStringLiteral("OK"), qint64(2)}}});
        ADD_FAILURE() << "a number among the buttons was accepted";
    } catch (const ChannelCallError& e) {
        EXPECT_EQ(e.error.code, "bad_args");
        EXPECT_EQ(e.error.message, "showAlert: не те аргументы");
    }
}

// --- the relaunch script -----------------------------------------------------

struct RelaunchCase {
    const char* name;
    bool trashOriginal;
    bool originalIsDestination;
    bool trashed;
};

const RelaunchCase kRelaunchCases[] = {
    {"trashes_when_asked", true, false, true},
    {"keeps_when_not_asked", false, false, false},
    {"never_trashes_the_destination", true, true, false},
};

class Relaunch : public ::testing::TestWithParam<RelaunchCase> {};

// Every value is data to the script: quotes, "$(…)" and blanks stay inert.
const char kTrickyName[] = "Tar nwick \"q\" 'x' $(touch pwned) `touch pwned2` $HOME";

TEST_P(Relaunch, WaitsStartsTheNewProgramAndTrashesOnlyWhenAllowed)
{
    const RelaunchCase& c = GetParam();
    TempFolder temp;
    ScopedEnv env("XDG_DATA_HOME", QFile::encodeName(temp.file(QStringLiteral("data"))));
    AppMoverSettings settings = moverSettings(temp);
    settings.pid = finishedPid();
    const QString started = temp.file(QStringLiteral("started"));
    const QString destination = temp.file(QStringLiteral("opt/") + QString::fromUtf8(kTrickyName));
    makeBundle(destination, {QStringLiteral("ru.tarnwick.mac"), QStringLiteral("Tarnwick"), true,
                             "#!/bin/sh\nprintf '%s' \"$0\" > '" + QFile::encodeName(started) + "'\n"});
    const QString original = c.originalIsDestination ? destination : makeBundle(temp.file(QStringLiteral("Down loads/") + QString::fromUtf8(kTrickyName)));

    TarnwickMacosPlugin* plugin = nullptr;
    PluginFixture fx;
    plugin = TarnwickMacosPlugin::registerWithRegistrar(fx.registrar, fx.environment());
    bindAppMoverRows(*plugin, settings);
    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app, &fx.bus);
    const QVariant reply = runTask(mac.invokeMethod(QStringLiteral("appRelaunch"),
                                                    QVariantMap{{"destination", destination}, {"originalPath", original},
                                                                {"trashOriginal", c.trashOriginal}}));
    EXPECT_EQ(reply, QVariant(true));
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(started); }));
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo(started).size() > 0; }));
    QFile startedFile(started);
    startedFile.open(QIODevice::ReadOnly);
    EXPECT_EQ(QString::fromUtf8(startedFile.readAll()), destination + QStringLiteral("/Tarnwick"));

    const QString trashFiles = temp.file(QStringLiteral("data/Trash/files"));
    const QStringList inTrash = QDir(trashFiles).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(QFileInfo(original).isDir(), !c.trashed);
    if (c.trashed) {
        ASSERT_EQ(inTrash.size(), 1);
        EXPECT_TRUE(inTrash.first().startsWith(QString::fromUtf8(kTrickyName) + QLatin1Char(' ')));
        QFile info(temp.file(QStringLiteral("data/Trash/info/")) + inTrash.first() + QStringLiteral(".trashinfo"));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        const QByteArray text = info.readAll();
        EXPECT_TRUE(text.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(original, "/") + "\nDeletionDate=")) << text.toStdString();
    } else {
        EXPECT_TRUE(inTrash.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned2")));
}

INSTANTIATE_TEST_SUITE_P(Cases, Relaunch, ::testing::ValuesIn(kRelaunchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
