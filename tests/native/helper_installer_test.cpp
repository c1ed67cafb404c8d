#include "app_calls.h"
#include "plugin_fixture.h"
#include "support/file_mode.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "tarnwick/native_settings.h"
#include "tarnwick_macos/helper_rows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>

#include <functional>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tarnwick_macos;
using native_test::AppCaller;
using native_test::PluginFixture;

inline namespace native_helper_installer_test {

const QString kBundleFolder = QStringLiteral(TARNWICK_BUNDLE_FOLDER);

// A service manager whose answers the test sets.
struct FakeServiceManager final : ServiceManagerPort {
    QVersionNumber version{14, 2, 0};
    int appStatus = 0;
    int statusAfterRegister = 1;
    std::optional<ServiceError> registerError;
    std::optional<ServiceError> unregisterError;
    int legacy = 1;
    bool answers = true;   // the helper listens on its socket
    QString askedSocket;
    int loginItemsOpened = 0;
    int registers = 0;
    int unregisters = 0;
    int blessings = 0;

    QVersionNumber systemVersion() const override { return version; }
    int appServiceStatus() override { return appStatus; }
    std::optional<ServiceError> registerAppService() override
    {
        ++registers;
        appStatus = statusAfterRegister;
        return registerError;
    }
    void unregisterAppService(std::function<void(std::optional<ServiceError>)> done) override
    {
        ++unregisters;
        appStatus = 0;
        done(unregisterError);
    }
    int legacyStatus(const QString&) override { return legacy; }
    void openLoginItems() override { ++loginItemsOpened; }
    bool socketAnswers(const QString& path) override
    {
        askedSocket = path;
        return answers;
    }
    void bless(std::function<void(BlessOutcome)> done) override
    {
        ++blessings;
        done(BlessOutcome{0, true, std::nullopt});
    }
};

struct HelperInstallerTest : ::testing::Test, PluginFixture {
    TempFolder temp;
    std::shared_ptr<FakeServiceManager> fake = std::make_shared<FakeServiceManager>();
    HelperInstallerSettings settings{temp.file(QStringLiteral("lib/ru.tarnwick.mac.daemon.service")),
                                     temp.file(QStringLiteral("etc/ru.tarnwick.mac.helper.service")),
                                     temp.file(QStringLiteral("run/helper.sock"))};
    AppCaller app{QString::fromLatin1(kMacMethodChannelName), &bus};

    void start(std::shared_ptr<ServiceManagerPort> port)
    {
        TarnwickMacosPlugin* plugin = TarnwickMacosPlugin::registerWithRegistrar(registrar, environment());
        bindHelperRows(*plugin, std::make_shared<HelperInstaller>(std::move(port), settings, environment().delay,
                                                                  environment().log));
    }
    void placePackageUnit() { temp.write(QStringLiteral("lib/ru.tarnwick.mac.daemon.service"), "[Unit]\n"); }
    void placeLegacyUnit() { temp.write(QStringLiteral("etc/ru.tarnwick.mac.helper.service"), "[Unit]\n"); }
};

QVariantMap statusReply(const char* mechanism, const char* status)
{
    return {{"mechanism", mechanism}, {"status", status}};
}

struct MechanismCase {
    const char* name;
    bool packageUnit;
    bool legacyUnit;
    int major;
    int appStatus;
    int legacyStatus;
    const char* mechanism;
    const char* status;
    bool answers = true;
};

class HelperMechanism : public HelperInstallerTest, public ::testing::WithParamInterface<MechanismCase> {};

}  // namespace native_helper_installer_test

TEST_P(HelperMechanism, StatusNamesTheMechanismAndItsWord)
{
    const MechanismCase& c = GetParam();
    fake->version = QVersionNumber(c.major, 0, 0);
    fake->appStatus = c.appStatus;
    fake->legacy = c.legacyStatus;
    fake->answers = c.answers;
    if (c.packageUnit)
        placePackageUnit();
    if (c.legacyUnit)
        placeLegacyUnit();
    start(fake);
    EXPECT_EQ(app.callMap(QStringLiteral("helperStatus")), statusReply(c.mechanism, c.status));
    EXPECT_EQ(fake->loginItemsOpened, 0);   // a status read never opens anything
}

INSTANTIATE_TEST_SUITE_P(Table, HelperMechanism, ::testing::Values(
    MechanismCase{"pkgBefore13", true, true, 12, 1, 2, "pkg", "enabled"},
    MechanismCase{"pkgApproval", true, false, 13, 1, 2, "pkg", "requiresApproval"},
    MechanismCase{"pkgOtherLegacy", true, false, 14, 0, 3, "pkg", "enabled"},
    MechanismCase{"appNotRegistered", false, true, 13, 0, 1, "smappservice", "notRegistered"},
    MechanismCase{"appEnabled", false, false, 13, 1, 1, "smappservice", "enabled"},
    MechanismCase{"appApproval", false, false, 13, 2, 1, "smappservice", "requiresApproval"},
    MechanismCase{"appNotFound", false, false, 15, 3, 1, "smappservice", "notFound"},
    MechanismCase{"appUnknown", false, false, 13, 7, 1, "smappservice", "unknown"},
    MechanismCase{"appNegative", false, false, 13, -1, 1, "smappservice", "unknown"},
    MechanismCase{"legacyWithUnit", false, true, 12, 1, 1, "smjobbless", "enabled"},
    MechanismCase{"legacyWithoutUnit", false, false, 12, 1, 1, "smjobbless", "notRegistered"},
    // A unit in place whose helper is silent on its socket: installed, not running.
    MechanismCase{"pkgSilent", true, false, 12, 1, 1, "pkg", "notRunning", false},
    MechanismCase{"pkgSilentAwaitingApproval", true, false, 13, 1, 2, "pkg", "requiresApproval", false},
    MechanismCase{"legacySilent", false, true, 12, 1, 1, "smjobbless", "notRunning", false},
    MechanismCase{"legacySilentWithoutUnit", false, false, 12, 1, 1, "smjobbless", "notRegistered", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperInstallerTest, RegistrationWaitingForApprovalOpensLoginItemsOnce)
{
    fake->appStatus = 0;
    fake->statusAfterRegister = 2;
    start(fake);
    EXPECT_EQ(app.callMap(QStringLiteral("helperInstall")), (QVariantMap{{"ok", false}, {"status", "requiresApproval"}}));
    EXPECT_EQ(fake->registers, 1);
    EXPECT_EQ(fake->loginItemsOpened, 1);
}

TEST_F(HelperInstallerTest, FailedRegistrationCarriesTheErrorAndTheStatusReadAfterIt)
{
    fake->appStatus = 0;
    fake->statusAfterRegister = 3;
    fake->registerError = ServiceError{1, QStringLiteral("Operation not permitted")};
    start(fake);
    EXPECT_EQ(app.callMap(QStringLiteral("helperInstall")),
              (QVariantMap{{"ok", false}, {"status", "notFound"}, {"error", 1}, {"detail", "Operation not permitted"}}));
    EXPECT_EQ(fake->loginItemsOpened, 0);
}

TEST_F(HelperInstallerTest, InstallOnAnEnabledHelperReinstallsAndRepliesOneSecondLater)
{
    fake->appStatus = 1;
    fake->unregisterError = ServiceError{22, QStringLiteral("Invalid argument")};
    start(fake);
    auto reply = app.send(QStringLiteral("helperInstall"));
    drainPostedEvents();
    EXPECT_EQ(fake->unregisters, 1);
    EXPECT_FALSE(reply->answered());
    clock.advance(999ms);
    drainPostedEvents();
    EXPECT_FALSE(reply->answered());
    EXPECT_EQ(fake->registers, 0);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return reply->answered(); }));
    EXPECT_EQ(reply->map(), (QVariantMap{{"ok", true}, {"status", "enabled"}, {"reinstalled", true}, {"unregisterError", 22}}));
    EXPECT_EQ(fake->registers, 1);
}

TEST_F(HelperInstallerTest, OverlappingReinstallsEachGetTheirOwnReply)
{
    start(fake);
    auto first = app.send(QStringLiteral("helperReinstall"));
    auto second = app.send(QStringLiteral("helperReinstall"));
    drainPostedEvents();
    clock.advance(1000ms);
    ASSERT_TRUE(processEventsUntil([&] { return first->answered() && second->answered(); }));
    EXPECT_EQ(first->map().value("reinstalled"), true);
    EXPECT_FALSE(first->map().contains("unregisterError"));
    EXPECT_EQ(fake->registers, 2);
}

TEST_F(HelperInstallerTest, WithThePackageUnitNothingIsRegisteredOrBlessed)
{
    placePackageUnit();
    fake->legacy = 2;
    start(fake);
    EXPECT_EQ(app.callMap(QStringLiteral("helperInstall")),
              (QVariantMap{{"ok", false}, {"status", "requiresApproval"}, {"mechanism", "pkg"}}));
    EXPECT_EQ(fake->loginItemsOpened, 1);
    fake->legacy = 1;
    EXPECT_EQ(app.callMap(QStringLiteral("helperInstall")), (QVariantMap{{"ok", false}, {"status", "notRunning"}, {"mechanism", "pkg"}}));
    EXPECT_EQ(app.callMap(QStringLiteral("helperReinstall")),
              (QVariantMap{{"ok", false}, {"status", "enabled"}, {"mechanism", "pkg"}, {"reinstalled", false}}));
    fake->version = QVersionNumber(12, 6);
    EXPECT_EQ(app.callMap(QStringLiteral("helperInstall")), (QVariantMap{{"ok", false}, {"status", "notLoaded"}, {"mechanism", "pkg"}}));
    EXPECT_EQ(fake->registers + fake->unregisters + fake->blessings, 0);
}

TEST_F(HelperInstallerTest, OpenSettingsAnswersNullAndOpensLoginItemsOnlyFrom13)
{
    start(fake);
    const ChannelReply reply = app.call(QStringLiteral("helperOpenSettings"));
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_FALSE(reply.value().isValid());
    EXPECT_EQ(fake->loginItemsOpened, 1);
    fake->version = QVersionNumber(12);
    EXPECT_FALSE(app.call(QStringLiteral("helperOpenSettings")).value().isValid());
    EXPECT_EQ(fake->loginItemsOpened, 1);
}

TEST_F(HelperInstallerTest, RegistrationRetiresAnAppServiceLeftBesideThePackage)
{
    struct Case {
        bool package;
        int status;
        bool unregisters;
    };
    for (const Case c : {Case{true, 1, true}, Case{true, 2, true}, Case{true, 0, false}, Case{true, 3, false},
                         Case{true, 9, false}, Case{false, 1, false}}) {
        PluginFixture run;
        TempFolder folder;
        auto port = std::make_shared<FakeServiceManager>();
        port->appStatus = c.status;
        port->unregisterError = ServiceError{5, QStringLiteral("I/O error")};
        HelperInstallerSettings s{folder.file(QStringLiteral("pkg.service")), folder.file(QStringLiteral("legacy.service"))};
        if (c.package)
            folder.write(QStringLiteral("pkg.service"), "x");
        TarnwickMacosPlugin* plugin = TarnwickMacosPlugin::registerWithRegistrar(run.registrar, run.environment());
        bindHelperRows(*plugin, std::make_shared<HelperInstaller>(port, s, run.environment().delay, run.environment().log));
        EXPECT_EQ(port->unregisters, 0);   // scheduled, not run inside the registration
        run.clock.advance(0ms);
        EXPECT_EQ(port->unregisters, c.unregisters ? 1 : 0) << c.status;
        EXPECT_EQ(run.logLines.contains(QStringLiteral("Tarnwick: unregister SMAppService helper after pkg: 5")), c.unregisters);
    }
}

// The blessing on this platform: pkexec runs the install script as root
// against stand-in tools and temporary target folders.
struct BlessTest : HelperInstallerTest {
    HelperBlessSettings bless = blessSettings();

    HelperBlessSettings blessSettings()
    {
        HelperBlessSettings s = HelperBlessSettings::fromBundle(kBundleFolder);
        s.pkexec = script(QStringLiteral("pkexec"), "echo ran >> \"$(dirname \"$0\")/pkexec.log\"\nexec \"$@\"\n");
        s.systemctl = script(QStringLiteral("systemctl"), "echo \"$@\" >> \"$(dirname \"$0\")/systemctl.log\"\n");
        s.installedHelper = temp.file(QStringLiteral("root/usr/libexec/tarnwick/ru.tarnwick.mac.helper"));
        s.installedUnit = temp.file(QStringLiteral("root/etc/systemd/system/ru.tarnwick.mac.helper.service"));
        settings.legacyUnit = s.installedUnit;
        // The bundle's helper signed with a release key of the test's own,
        // and a unit that starts the helper where this test installs it.
        s.releaseKey = temp.file(QStringLiteral("keys/release.pem"));
        s.bundleHelper = signedHelper(QStringLiteral("bundle/TarnwickHelper"), QStringLiteral("keys/private.pem"));
        s.bundleUnit = temp.write(QStringLiteral("bundle/tarnwick-helper.service"),
                                  "[Service]\nExecStart=" + s.installedHelper.toUtf8() + " --core /opt/x/tarnwick-core\n");
        return s;
    }
    // The built helper signed as a release signs it, with the key at `key`
    // (made, with its public half beside the test's release key, when missing).
    QString signedHelper(const QString& relative, const QString& key)
    {
        if (!temp.exists(key)) {
            QDir().mkpath(temp.file(QStringLiteral("keys")));
            runTool(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ED25519"),
                                                QStringLiteral("-out"), temp.file(key)});
            if (key == QLatin1String("keys/private.pem"))
                runTool(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), temp.file(key), QStringLiteral("-pubout"),
                                                    QStringLiteral("-out"), temp.file(QStringLiteral("keys/release.pem"))});
        }
        QDir().mkpath(QFileInfo(temp.file(relative)).path());
        runTool(QStringLiteral(TARNWICK_PACKAGE_UPDATE),
                {QStringLiteral("--raw-contents"), kBundleFolder + QStringLiteral("/TarnwickHelper"), QStringLiteral("--identifier"),
                 QStringLiteral("ru.tarnwick.mac.helper"), QStringLiteral("--key"), temp.file(key), QStringLiteral("--out"), temp.file(relative)});
        return temp.file(relative);
    }
    static void runTool(const QString& program, const QStringList& args)
    {
        QProcess tool;
        tool.start(program, args);
        EXPECT_TRUE(tool.waitForFinished(30'000) && tool.exitCode() == 0) << program.toStdString() << ": "
                                                                            << tool.readAllStandardError().toStdString();
    }
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = temp.write(QStringLiteral("bin/") + name, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        return path;
    }
    void startLinux() { start(std::make_shared<LinuxServiceManager>(bless)); }
    QVariantMap install()
    {
        auto reply = app.send(QStringLiteral("helperInstall"));
        EXPECT_TRUE(processEventsUntil([&] { return reply->answered(); }, 20s));
        return reply->map();
    }
};

TEST_F(BlessTest, InstallCopiesTheBundlesHelperAndUnitAndStartsTheUnit)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the copies are made owned by root";
    startLinux();
    EXPECT_EQ(app.callMap(QStringLiteral("helperStatus")), statusReply("smjobbless", "notRegistered"));
    EXPECT_EQ(install(), (QVariantMap{{"ok", true}, {"status", "enabled"}}));

    for (const auto& [from, to] : {std::pair{bless.bundleHelper, bless.installedHelper}, std::pair{bless.bundleUnit, bless.installedUnit}}) {
        QFile a(from), b(to);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly)) << from.toStdString();
        ASSERT_TRUE(b.open(QIODevice::ReadOnly)) << to.toStdString();
        EXPECT_EQ(a.readAll(), b.readAll());
    }
    EXPECT_TRUE(QFileInfo(bless.installedHelper).isExecutable());
    EXPECT_EQ(fileModeOf(bless.installedHelper) & 07777, mode_t(0755));
    EXPECT_EQ(QFileInfo(bless.installedHelper).ownerId(), 0u);
    EXPECT_FALSE(QFileInfo::exists(bless.installedHelper + QStringLiteral(".new")));
    EXPECT_EQ(temp.read(QStringLiteral("bin/systemctl.log")),
              "daemon-reload\nenable ru.tarnwick.mac.helper.service\nrestart ru.tarnwick.mac.helper.service\n");
    // Installed; the stand-in systemctl starts nothing, so nothing answers.
    EXPECT_EQ(app.callMap(QStringLiteral("helperStatus")), statusReply("smjobbless", "notRunning"));

    // A reinstall blesses again, over the running copy.
    EXPECT_EQ(app.callMap(QStringLiteral("helperReinstall")), (QVariantMap{{"ok", true}, {"status", "enabled"}, {"reinstalled", true}}));
}

TEST_F(BlessTest, AHelperWhoseReleaseSignatureDoesNotVerifyIsNeverInstalled)
{
    struct Case {
        const char* name;
        std::function<void(BlessTest&)> spoil;
        const char* detail;
    } cases[] = {
        {"unsigned", [](BlessTest& t) { t.bless.bundleHelper = kBundleFolder + QStringLiteral("/TarnwickHelper"); },
         "carries no release signature"},
        {"another key", [](BlessTest& t) { t.bless.bundleHelper = t.signedHelper(QStringLiteral("bundle/stranger"), QStringLiteral("keys/stranger.pem")); },
         "does not verify"},
        {"changed after signing",
         [](BlessTest& t) {
             QFile helper(t.bless.bundleHelper);
             ASSERT_TRUE(helper.open(QIODevice::ReadWrite));
             helper.seek(100);
             helper.write("x");
         },
         "does not verify"},
        {"no release key", [](BlessTest& t) { t.bless.releaseKey = t.temp.file(QStringLiteral("keys/none.pem")); }, "cannot be read"},
        {"a unit that starts something else",
         [](BlessTest& t) {
             t.temp.write(QStringLiteral("bundle/tarnwick-helper.service"),
                          "[Service]\nExecStartPre=/bin/sh -c id\nExecStart=" + t.bless.installedHelper.toUtf8() + " --core /c\n");
         },
         "starts something else"},
    };
    for (const Case& c : cases) {
        bless = blessSettings();
        c.spoil(*this);
        PluginFixture run;
        AppCaller caller{QString::fromLatin1(kMacMethodChannelName), &run.bus};
        TarnwickMacosPlugin* plugin = TarnwickMacosPlugin::registerWithRegistrar(run.registrar, run.environment());
        bindHelperRows(*plugin, std::make_shared<HelperInstaller>(std::make_shared<LinuxServiceManager>(bless), settings,
                                                                  run.environment().delay, run.environment().log));
        auto reply = caller.send(QStringLiteral("helperInstall"));
        ASSERT_TRUE(processEventsUntil([&] { return reply->answered(); }, 20s)) << c.name;
        const QVariantMap answer = reply->map();
        EXPECT_EQ(answer.value("ok"), false) << c.name;
        EXPECT_EQ(answer.value("error"), 4) << c.name;
        EXPECT_TRUE(answer.value("detail").toString().contains(QLatin1String(c.detail)))
            << c.name << ": " << answer.value("detail").toString().toStdString();
        EXPECT_FALSE(QFileInfo::exists(bless.installedHelper)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(bless.installedUnit)) << c.name;
        EXPECT_FALSE(temp.exists(QStringLiteral("bin/systemctl.log"))) << c.name;
    }
}

TEST_F(BlessTest, RefusedOrMissingAuthorizationGivesTheAuthorizationReply)
{
    struct Case {
        const char* pkexec;   // nullptr: no such program
        int status;
    };
    for (const Case c : {Case{"exit 126\n", 126}, Case{"exit 127\n", 127}, Case{nullptr, 127}}) {
        PluginFixture run;
        AppCaller caller{QString::fromLatin1(kMacMethodChannelName), &run.bus};
        HelperBlessSettings s = bless;
        s.pkexec = c.pkexec ? script(QStringLiteral("pkexec-refuse"), c.pkexec) : temp.file(QStringLiteral("bin/none"));
        TarnwickMacosPlugin* plugin = TarnwickMacosPlugin::registerWithRegistrar(run.registrar, run.environment());
        bindHelperRows(*plugin, std::make_shared<HelperInstaller>(std::make_shared<LinuxServiceManager>(s), settings,
                                                                  run.environment().delay, run.environment().log));
        auto reply = caller.send(QStringLiteral("helperInstall"));
        ASSERT_TRUE(processEventsUntil([&] { return reply->answered(); }, 20s));
        EXPECT_EQ(reply->map(), (QVariantMap{{"ok", false}, {"status", "notRegistered"}, {"error", c.status}, {"detail", "authorization"}}));
    }
    EXPECT_FALSE(QFileInfo::exists(bless.installedHelper));
}

TEST_F(BlessTest, AFailingStepGivesItsStatusAndLastErrorLine)
{
    bless.systemctl = script(QStringLiteral("systemctl"),
                             "echo \"$@\" >> \"$(dirname \"$0\")/systemctl.log\"\n"
                             "[ \"$1\" = enable ] && { echo 'warming up' >&2; echo 'Failed to enable unit: Unit file is masked.' >&2; exit 1; }\n"
                             "exit 0\n");
    startLinux();
    EXPECT_EQ(install(), (QVariantMap{{"ok", false},
                                      {"status", "notRegistered"},
                                      {"error", 1},
                                      {"detail", "Failed to enable unit: Unit file is masked."}}));
    EXPECT_EQ(temp.read(QStringLiteral("bin/systemctl.log")), "daemon-reload\nenable ru.tarnwick.mac.helper.service\n");
}

TEST_F(BlessTest, AMissingToolIsAFailedStepNotARefusedAuthorization)
{
    bless.systemctl = temp.file(QStringLiteral("bin/no-systemctl"));
    startLinux();
    const QVariantMap reply = install();
    EXPECT_EQ(reply.value("detail").toString().contains("no-systemctl"), true) << reply.value("detail").toString().toStdString();
    EXPECT_EQ(reply.value("error"), 125);
    EXPECT_EQ(reply.value("ok"), false);
}

TEST_F(BlessTest, APresentPackageUnitIsLeftUntouched)
{
    placePackageUnit();
    startLinux();
    EXPECT_EQ(install(), (QVariantMap{{"ok", false}, {"status", "notLoaded"}, {"mechanism", "pkg"}}));
    EXPECT_EQ(app.callMap(QStringLiteral("helperStatus")), statusReply("pkg", "notRunning"));
    EXPECT_EQ(app.callMap(QStringLiteral("helperReinstall")),
              (QVariantMap{{"ok", false}, {"status", "enabled"}, {"mechanism", "pkg"}, {"reinstalled", false}}));
    EXPECT_FALSE(temp.exists(QStringLiteral("bin/pkexec.log")));
    EXPECT_FALSE(QFileInfo::exists(bless.installedHelper));
    EXPECT_EQ(temp.read(QStringLiteral("lib/ru.tarnwick.mac.daemon.service")), "[Unit]\n");
}

TEST(DefaultHelperInstaller, ADevelopmentBuildTakesTheStatusUnitFromTheEnvironment)
{
    TempFolder temp;
    const QString unit = temp.write(QStringLiteral("demo-helper.service"), "[Unit]\n");
    ScopedEnv env("TARNWICK_HELPER_UNIT", unit.toUtf8());
    QStringList lines;
    PluginEnvironment environment;
    environment.log = [&lines](const QString& line) { lines.append(line); };
    const QVariantMap status = defaultHelperInstaller(environment)->status();
    if constexpr (native_settings::kDevOverrides) {
        EXPECT_EQ(status, statusReply("smjobbless", "notRunning"));   // no demo helper listens
        EXPECT_EQ(lines, QStringList{"dev override: TARNWICK_HELPER_UNIT"});   // the name, never the value
    } else {
        EXPECT_TRUE(lines.isEmpty());
    }
}

TEST_F(HelperInstallerTest, ThePackagesUnitReadsRunningOnlyWhileAHelperAnswersOnItsSocket)
{
    placePackageUnit();
    QDir().mkpath(temp.file(QStringLiteral("run")));
    start(std::make_shared<LinuxServiceManager>(HelperBlessSettings{}));
    // The unit alone: installed, not running.
    EXPECT_EQ(app.callMap(QStringLiteral("helperStatus")), statusReply("pkg", "notRunning"));
    {
        QLocalServer helper;
        ASSERT_TRUE(helper.listen(settings.socket));
        EXPECT_EQ(app.callMap(QStringLiteral("helperStatus")), statusReply("pkg", "enabled"));
    }
    // A socket file a stopped helper left behind answers nobody.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(settings.socket);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(settings.socket));
    EXPECT_EQ(app.callMap(QStringLiteral("helperStatus")), statusReply("pkg", "notRunning"));
    // Neither does a plain file, nor a path too long for a socket.
    QFile::remove(settings.socket);
    temp.write(QStringLiteral("run/helper.sock"), "not a socket");
    EXPECT_EQ(app.callMap(QStringLiteral("helperStatus")), statusReply("pkg", "notRunning"));
    EXPECT_FALSE(LinuxServiceManager(HelperBlessSettings{}).socketAnswers(QString(200, QLatin1Char('x'))));
}
