#include "mover_fixture.h"
#include "support/run_task.h"
#include "tarnwick_macos/install_rows.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

using namespace tarnwick_macos;
using native_test::PluginFixture;
using native_test::pumpUntil;

namespace {

QByteArray entry(const QByteArray& name, const QByteArray& exec, const QByteArray& extra = {})
{
    QByteArray text = "[Desktop Entry]\nType=Application\n";
    if (!name.isEmpty())
        text += "Name=" + name + "\n";
    return text + "Exec=" + exec + "\n" + extra;
}

QByteArray pngOf(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A user and a system data folder, a home and a mount table without disk images.
struct AppsFolders {
    TempFolder temp;
    InstalledAppsSettings settings;

    AppsFolders()
    {
        settings.roots = {temp.file(QStringLiteral("user/applications")), temp.file(QStringLiteral("system/applications"))};
        settings.iconFolders = {temp.file(QStringLiteral("user/icons")), temp.file(QStringLiteral("system/icons")),
                                temp.file(QStringLiteral("pixmaps"))};
        settings.home = temp.file(QStringLiteral("home"));
        settings.mountInfo = temp.write(QStringLiteral("mountinfo"), "27 1 254:0 / / rw - ext4 /dev/vda rw\n");
        settings.locale = QStringLiteral("ru_RU.UTF-8");
    }
    void user(const char* relative, const QByteArray& text) { temp.write(QStringLiteral("user/applications/") + QLatin1String(relative), text); }
    void system(const char* relative, const QByteArray& text) { temp.write(QStringLiteral("system/applications/") + QLatin1String(relative), text); }
    QString userPath(const char* relative) const { return temp.file(QStringLiteral("user/applications/") + QLatin1String(relative)); }
};

QStringList field(const QVariantList& list, const char* key)
{
    QStringList out;
    for (const QVariant& item : list)
        out << item.toMap().value(QString::fromLatin1(key)).toString();
    return out;
}

TEST(InstalledApps, ScansTwoLevelsInCharacterOrderAndSkipsWhatIsNoApplication)
{
    AppsFolders f;
    f.user("b.desktop", entry("b", "b"));
    f.user("B.desktop", entry("B", "B"));
    f.user("_u.desktop", entry("u", "u"));
    f.user("Caps.DESKTOP", entry("", "/opt/caps/bin/caps --new-window %U"));
    f.user("sub/one.desktop", entry("One", "one"));
    f.user("sub/deeper/two.desktop", entry("Two", "two"));
    f.user(".hidden.desktop", entry("Hidden file", "h"));
    f.user("notes.txt", "x");
    f.user("hidden.desktop", entry("Hidden", "h", "Hidden=true\n"));
    f.user("nodisplay.desktop", entry("NoDisplay", "n", "NoDisplay=true\n"));
    f.user("link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    f.user("shortcut.desktop", entry("Web app", "/opt/google/chrome/chrome --profile-directory=Default --app-id=abcdefghijklmnop"));
    f.user("ru.desktop", entry("Editor", "\"/opt/My Editor/editor\" %F", "Name[ru]=Редактор\nName[de]=Bearbeiter\n"));

    const QVariantList list = InstalledApps::gather(f.settings, {});
    EXPECT_EQ(field(list, "bundleId"),
              (QStringList{"B.desktop", "Caps.DESKTOP", "_u.desktop", "b.desktop", "ru.desktop", "sub-one.desktop"}));
    const QVariantMap caps = list.at(1).toMap();
    EXPECT_EQ(caps, (QVariantMap{{"path", f.userPath("Caps.DESKTOP")}, {"name", "Caps"}, {"running", false},
                                 {"bundleId", "Caps.DESKTOP"}, {"executable", "caps"}}));
    EXPECT_EQ(list.at(4).toMap().value("name"), QStringLiteral("Редактор"));
    EXPECT_EQ(list.at(4).toMap().value("executable"), "editor");
    EXPECT_EQ(list.at(5).toMap().value("path"), f.userPath("sub/one.desktop"));
}

TEST(InstalledApps, TheUsersEntryShadowsTheSystemOne)
{
    AppsFolders f;
    f.system("app.desktop", entry("System", "app"));
    f.system("other.desktop", entry("Other", "other"));
    f.user("app.desktop", entry("Mine", "app"));
    const QVariantList list = InstalledApps::gather(f.settings, {});
    EXPECT_EQ(field(list, "name"), (QStringList{"Mine", "Other"}));
    EXPECT_EQ(list.first().toMap().value("path"), f.userPath("app.desktop"));

    // A hidden user entry hides the system one too.
    f.user("app.desktop", entry("Mine", "app", "Hidden=true\n"));
    EXPECT_EQ(field(InstalledApps::gather(f.settings, {}), "name"), QStringList{"Other"});
}

TEST(InstalledApps, IconsAre64PixelPngsFromAFileOrTheThemeButNeverFromAVectorOnly)
{
    AppsFolders f;
    const QString absolute = f.temp.write(QStringLiteral("art/big.png"), pngOf(200));
    f.temp.write(QStringLiteral("system/icons/hicolor/48x48/apps/themed.png"), pngOf(48));
    f.temp.write(QStringLiteral("pixmaps/pix.png"), pngOf(32));
    f.temp.write(QStringLiteral("user/icons/hicolor/scalable/apps/vector.svg"), "<svg xmlns='http://www.w3.org/2000/svg'/>");
    f.user("a.desktop", entry("A", "a", "Icon=" + absolute.toUtf8() + "\n"));
    f.user("b.desktop", entry("B", "b", "Icon=themed\n"));
    f.user("c.desktop", entry("C", "c", "Icon=pix\n"));
    f.user("d.desktop", entry("D", "d", "Icon=vector\n"));
    f.user("e.desktop", entry("E", "e", "Icon=missing\n"));

    const QVariantList list = InstalledApps::gather(f.settings, {});
    ASSERT_EQ(list.size(), 5);
    for (int i = 0; i < 3; ++i) {
        const QByteArray png = list.at(i).toMap().value("icon").toByteArray();
        ASSERT_TRUE(png.startsWith("\x89PNG")) << i;
        const QImage image = QImage::fromData(png, "PNG");
        EXPECT_EQ(image.size(), QSize(64, 64)) << i;
        EXPECT_EQ(QColor(image.pixel(32, 32)), QColor(Qt::red)) << i;
    }
    EXPECT_FALSE(list.at(3).toMap().contains("icon"));
    EXPECT_FALSE(list.at(4).toMap().contains("icon"));
}

TEST(InstalledApps, AtMostSixHundredEntriesWithTheScannedOnesFirst)
{
    AppsFolders f;
    for (int i = 0; i < 598; ++i)
        f.user(QStringLiteral("app%1.desktop").arg(i, 3, 10, QLatin1Char('0')).toLatin1().constData(), entry("App", "app"));
    const QList<InstalledApps::Running> running{{f.settings.home + QStringLiteral("/bin/one"), QStringLiteral("one")},
                                                {f.settings.home + QStringLiteral("/bin/two"), QStringLiteral("two")},
                                                {f.settings.home + QStringLiteral("/bin/three"), QStringLiteral("three")}};
    const QVariantList list = InstalledApps::gather(f.settings, running);
    ASSERT_EQ(list.size(), 600);
    EXPECT_EQ(list.at(597).toMap().value("bundleId"), "app597.desktop");
    EXPECT_EQ(list.at(598).toMap(), (QVariantMap{{"path", running[0].path}, {"name", "one"}, {"running", true}, {"executable", "one"}}));
    EXPECT_EQ(list.at(599).toMap().value("name"), "two");

    f.user("app598.desktop", entry("App", "app"));
    f.user("app599.desktop", entry("App", "app"));
    f.user("app600.desktop", entry("App", "app"));
    const QVariantList full = InstalledApps::gather(f.settings, running);
    ASSERT_EQ(full.size(), 600);
    EXPECT_EQ(full.last().toMap().value("bundleId"), "app599.desktop");
}

// Programs run from the temp home: one listed as running, one already found by the scan.
TEST(InstalledApps, ProgramsRunningFromTheHomeAreListedOnceOverTheChannel)
{
    AppsFolders f;
    QFile sleepProgram(QStringLiteral("/bin/sleep"));
    ASSERT_TRUE(sleepProgram.open(QIODevice::ReadOnly));
    const QByteArray program = sleepProgram.readAll();
    const QString loose = f.temp.write(QStringLiteral("home/Downloads/loose-tool"), program);
    const QString scanned = f.temp.write(QStringLiteral("home/.local/bin/scanned-tool"), program);
    for (const QString& p : {loose, scanned})
        ::chmod(QFile::encodeName(p).constData(), 0755);
    f.user("scanned.desktop", entry("Scanned", "\"" + scanned.toUtf8() + "\" --flag"));

    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QString& p : {loose, loose, scanned}) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(p, {QStringLiteral("30")});
        ASSERT_TRUE(processes.back()->waitForStarted());
    }

    PluginFixture fx;
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(fx.registrar, fx.environment());
    bindInstallRows(*plugin, InstallSourceSettings{}, f.settings);
    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app, &fx.bus);
    const QVariantList list = runTask(mac.invokeMethod(QStringLiteral("installedApps"))).toList();
    for (auto& p : processes) {
        p->kill();
        p->waitForFinished();
    }
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toMap().value("path"), f.userPath("scanned.desktop"));
    EXPECT_EQ(list.at(0).toMap().value("running"), false);
    EXPECT_EQ(list.at(0).toMap().value("executable"), "scanned-tool");
    EXPECT_EQ(list.at(1).toMap(), (QVariantMap{{"path", loose}, {"name", "loose-tool"}, {"running", true}, {"executable", "loose-tool"}}));
}

TEST(InstalledApps, ProgramsOnADiskImageCountAsRunningFromElsewhere)
{
    AppsFolders f;
    const QString mount = f.temp.file(QStringLiteral("media/anna/Tools Disk"));
    QFile table(f.settings.mountInfo);
    table.open(QIODevice::Append);
    table.write("90 27 7:2 / " + QFile::encodeName(mount).replace(" ", "\\040") + " ro - iso9660 /dev/loop2 ro\n");
    table.close();
    f.settings.home = f.temp.file(QStringLiteral("elsewhere"));
    QFile sleepProgram(QStringLiteral("/bin/sleep"));
    ASSERT_TRUE(sleepProgram.open(QIODevice::ReadOnly));
    const QString tool = f.temp.write(QStringLiteral("media/anna/Tools Disk/tool"), sleepProgram.readAll());
    ::chmod(QFile::encodeName(tool).constData(), 0755);
    QProcess process;
    process.start(tool, {QStringLiteral("30")});
    ASSERT_TRUE(process.waitForStarted());
    const auto running = InstalledApps::runningPrograms(f.settings);
    process.kill();
    process.waitForFinished();
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().path, tool);
}

}  // namespace
