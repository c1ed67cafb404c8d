// App's own ends of "tarnwick/autostart" and "tarnwick/mac" against the
// window program's real ends, registered on one channel bus in this program:
// the login item in a temp home's XDG autostart folder, the desktop entries
// of temp application folders, and a copy found in the download folder,
// moved into the install folder and relaunched from there.
#include "mover_fixture.h"
#include "support/run_task.h"
#include "support/scoped_env.h"

#include "platform/autostart_io.h"
#include "platform/mac/mac_app_mover.h"
#include "platform/mac/mac_installed_apps.h"
#include "tarnwick_macos/install_rows.h"
#include "tarnwick_macos/installed_apps.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace tarnwick_macos;
using native_test::PluginFixture;

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QCoro::Task<> raise(bool* flag)
{
    *flag = true;
    co_return;
}

}  // namespace

TEST(NativeRoundTrip, TheLoginItemIsWrittenAndRemovedByTheWindowProgram)
{
    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", home.path().toUtf8());
    PluginFixture fx;
    TarnwickMacosPlugin::registerWithRegistrar(fx.registrar, fx.environment());
    const AutostartChannel channel{&fx.bus, fx.clock.timerFactory(), Millis(10'000)};
    const QString entry = home.file(QStringLiteral(".config/autostart/ru.tarnwick.mac.autostart.desktop"));

    EXPECT_EQ(runTask(queryTaskViaApi(channel)), TaskProbe::missing);
    EXPECT_TRUE(runTask(setAutostartEnabled(true, channel)));
    const QStringList lines = readText(entry).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("[Desktop Entry]"))) << entry.toStdString();
    bool minimized = false;
    for (const QString& line : lines)
        minimized |= line.startsWith(QStringLiteral("Exec=")) && line.endsWith(QStringLiteral(" --minimized"));
    EXPECT_TRUE(minimized) << lines.join('|').toStdString();
    EXPECT_TRUE(runTask(autostartEnabled(channel)));
    EXPECT_EQ(autostartMechanism(), QStringLiteral("xdg-autostart"));

    EXPECT_TRUE(runTask(setAutostartEnabled(false, channel)));
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(runTask(autostartEnabled(channel)));
    EXPECT_EQ(autostartFailureDetail(), QString());
}

TEST(NativeRoundTrip, DesktopEntriesOfTheTempFoldersBecomeInstalledApps)
{
    TempFolder temp;
    ScopedEnv home("TARNWICK_HOME", temp.file(QStringLiteral("home")).toUtf8());
    ScopedEnv dirs("XDG_DATA_DIRS", temp.file(QStringLiteral("system")).toUtf8());
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    const QString iconPath = temp.file(QStringLiteral("editor.png"));
    QDir().mkpath(temp.path());
    ASSERT_TRUE(image.save(iconPath, "PNG"));
    temp.write(QStringLiteral("home/.local/share/applications/editor.desktop"),
               "[Desktop Entry]\nType=Application\nName=Editor\nExec=/opt/editor/bin/editor %F\nIcon=" +
                   iconPath.toUtf8() + "\n");
    temp.write(QStringLiteral("system/applications/viewer.desktop"),
               "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\n");
    // The client's own entry is never offered.
    temp.write(QStringLiteral("system/applications/ru.tarnwick.mac.desktop"),
               "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=/opt/tarnwick/Tarnwick\n");

    PluginFixture fx;
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(fx.registrar, fx.environment());
    // The folders of the temp home; no disk images in the mount table.
    InstalledAppsSettings apps = InstalledAppsSettings::defaults();
    apps.mountInfo = temp.write(QStringLiteral("mountinfo"), "27 1 254:0 / / rw - ext4 /dev/vda rw\n");
    ASSERT_EQ(apps.roots.first(), temp.file(QStringLiteral("home/.local/share/applications")));
    bindInstallRows(*plugin, InstallSourceSettings{}, apps);

    const QList<InstalledApp> listed = runTask(listMacInstalledApps(fx.clock.timerFactory(), &fx.bus));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name, QStringLiteral("Editor"));
    EXPECT_EQ(listed[0].key, QStringLiteral("editor"));
    EXPECT_EQ(listed[0].path, temp.file(QStringLiteral("home/.local/share/applications/editor.desktop")));
    EXPECT_EQ(listed[0].installedPath, listed[0].path);
    ASSERT_TRUE(listed[0].icon.has_value());
    EXPECT_EQ(QImage::fromData(*listed[0].icon).size(), QSize(64, 64));
    EXPECT_EQ(listed[1].name, QStringLiteral("Viewer"));
    EXPECT_EQ(listed[1].key, QStringLiteral("viewer"));
    EXPECT_FALSE(listed[1].icon.has_value());
    ASSERT_TRUE(knownInstalledApp(QStringLiteral("viewer")).has_value());
    EXPECT_EQ(knownInstalledApp(QStringLiteral("viewer"))->name, QStringLiteral("Viewer"));
}

TEST(NativeRoundTrip, ACopyInTheDownloadFolderIsMovedAndRelaunchedThroughTheWindowProgram)
{
    TempFolder temp;
    ScopedEnv data("XDG_DATA_HOME", temp.file(QStringLiteral("data")).toUtf8());
    tarnwick_macos::AppMoverSettings settings = native_test::moverSettings(temp);
    settings.pid = native_test::finishedPid();
    const QString started = temp.file(QStringLiteral("started"));
    settings.bundle = native_test::makeBundle(
        temp.file(QStringLiteral("home/Downloads/tarnwick")),
        {QStringLiteral("ru.tarnwick.mac"), QStringLiteral("Tarnwick"), true,
         "#!/bin/sh\nprintf '%s' \"$0\" > '" + QFile::encodeName(started) + "'\n"});

    PluginFixture fx;
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(fx.registrar, fx.environment());
    bindAppMoverRows(*plugin, settings);
    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app, &fx.bus);
    const AppMoveFolders folders{temp.file(QStringLiteral("home")), temp.file(QStringLiteral("home/Downloads"))};

    // Where the program lies, as App reads it.
    const std::optional<MacAppLocation> location =
        runTask(readMacAppLocationWithin(kAppLocationLimit, fx.clock.timerFactory(), &fx.bus));
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->path, settings.bundle);
    EXPECT_EQ(location->destination, settings.destination);
    EXPECT_TRUE(location->needsMove());
    EXPECT_FALSE(location->needsAuthorization);
    EXPECT_EQ(location->reasonCode(folders), QStringLiteral("elsewhere"));
    EXPECT_TRUE(location->trashOriginalAfterMove(folders));

    // The offer, answered "move", the move and the relaunch.
    MacAppMover::Options options;
    options.invoke = [&mac](QString method, QVariant arguments) { return mac.invokeMethod(method, arguments); };
    ChannelBus* bus = &fx.bus;
    TimerFactory timers = fx.clock.timerFactory();
    options.readLocation = [bus, timers] { return readMacAppLocationWithin(kAppLocationLimit, timers, bus); };
    options.folders = folders;
    QStringList log;
    bool exited = false;
    auto mover = std::make_shared<MacAppMover>([&log](const QString& line) { log << line; },
                                               [&exited] { return raise(&exited); },
                                               [](const QString& key) { return key; }, options);
    native_test::clickWhenShown(QStringLiteral("mac_move_button"));
    runTask(mover->offerAtStartup(), std::chrono::seconds(20));
    EXPECT_TRUE(exited);
    EXPECT_TRUE(log.contains(QStringLiteral("app_location move_offer trigger=startup reason=elsewhere")))
        << log.join('\n').toStdString();

    EXPECT_TRUE(QFileInfo(settings.destination + QStringLiteral("/Tarnwick")).isExecutable());
    ASSERT_TRUE(native_test::pumpUntil([&] { return QFileInfo(started).size() > 0; }));
    EXPECT_EQ(readText(started), settings.destination + QStringLiteral("/Tarnwick"));
    // The copy in the download folder goes to the Trash once the new one runs.
    EXPECT_TRUE(native_test::pumpUntil([&] { return !QFileInfo::exists(settings.bundle); }));
}
