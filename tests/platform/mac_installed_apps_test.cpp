// The installed applications: the filter, the conversion of the window
// program's scan, the time limit and the known-apps cache.
#include "platform/mac/mac_installed_apps.h"

#include "support/fake_clock.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QVariantMap entry(const QString& path, const QString& name = {}, QVariantMap extra = {})
{
    QVariantMap m{{"path", path}, {"name", name}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

QStringList keysOf(const QList<InstalledApp>& apps)
{
    QStringList keys;
    for (const InstalledApp& app : apps)
        keys << app.key;
    return keys;
}

}  // namespace

TEST(MacAppAllowed, DropsSystemSoftwareTheClientAndUninstallers)
{
    const struct {
        const char* id;
        const char* name;
        const char* path;
        bool allowed;
    } cases[] = {
        {"org.mozilla.firefox", "Firefox", "/Applications/Firefox.app", true},
        {"  COM.Apple.Safari ", "Safari", "/Applications/Safari.app", false},
        {"ru.tarnwick.mac", "Tarnwick", "/Applications/Other.app", false},
        {"ru.tarnwick.mac.desktop", "Tarnwick", "/usr/share/applications/ru.tarnwick.mac.desktop", false},
        {"", "Mail", "/System/Applications/Mail.app", false},
        {"", "Helper", "/Library/PrivilegedHelperTools/x", false},
        {"", "Foo", "/usr/bin/foo", false},
        {"firefox.desktop", "Firefox", "/usr/share/applications/firefox.desktop", true},
        {"gimp.desktop", "GIMP", "/usr/local/share/applications/GIMP.DESKTOP", true},
        {"", "Shell", "/bin/sh", false},
        {"", "X", "/Applications/TarnwickBeta.app", false},
        {"", "Foo Uninstaller", "/Applications/Foo.app", false},
        {"", "Foo", "/Applications/Удаление Foo.app", false},
        {"", "Деинсталлятор", "/Applications/D.app", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(macAppAllowed(c.id, QString::fromUtf8(c.name), QString::fromUtf8(c.path)), c.allowed) << c.path;
}

TEST(MacInstalledAppsFrom, ConvertsTheScanIntoCleanSortedApps)
{
    const QByteArray png("\x89PNG", 4);
    const QVariantList reply{
        entry("/Applications/Foo.app", "beta", {{"icon", png}}),
        entry("/home/ann/Applications/Foo.app", "Second Foo"),                // same key: the first wins
        entry("/Applications/Foo.app/Contents/Library/Bar.app", "Nested"),    // inside a listed bundle
        entry("/Applications/Foobar.app", "Alpha", {{"running", true}, {"icon", QByteArray()}}),
        entry("/opt/tool", "Tool", {{"executable", "  "}}),                   // no key at all
        entry("/Applications/Empty.app", "  ", {{"running", "yes"}}),
        entry("relative/Thing.app", "Thing"),
        QStringLiteral("not a map"),
        entry("/usr/share/applications/firefox.desktop", "Firefox", {{"executable", "firefox"}}),
        entry("/usr/share/applications/firefox-esr.desktop", "Firefox ESR", {{"executable", "firefox"}}),
        entry("/usr/bin/foo", "Foo Tool", {{"executable", "foo"}}),
        entry("/usr/share/applications/ru.tarnwick.mac.desktop", "Tarnwick",
              {{"executable", "Tarnwick"}, {"bundleId", "ru.tarnwick.mac.desktop"}}),
        entry("/home/ann/bin/sync", "Sync", {{"executable", "sync"}, {"running", true}}),
    };
    const QList<InstalledApp> apps = macInstalledAppsFrom(reply);
    ASSERT_EQ(keysOf(apps), (QStringList{"foobar.app", "foo.app", "empty.app", "firefox", "sync"}));
    EXPECT_EQ(apps[0].name, "Alpha");
    EXPECT_FALSE(apps[0].installedPath.has_value());   // known only as running
    EXPECT_FALSE(apps[0].icon.has_value());             // an empty icon is none
    EXPECT_EQ(apps[1].name, "beta");
    EXPECT_EQ(apps[1].installedPath, "/Applications/Foo.app");
    EXPECT_EQ(apps[1].icon, png);
    EXPECT_EQ(apps[2].name, "Empty");                   // blank name: the bundle's
    EXPECT_EQ(apps[2].installedPath, "/Applications/Empty.app");   // "running" not a boolean
    EXPECT_EQ(apps[3].name, "Firefox");
    EXPECT_EQ(apps[3].path, "/usr/share/applications/firefox.desktop");
    EXPECT_EQ(apps[4].toString(), "InstalledApp(Sync, sync)");

    EXPECT_TRUE(macInstalledAppsFrom(QVariantMap{}).isEmpty());
}

TEST(InstalledAppValue, EqualityLeavesTheIconOut)
{
    InstalledApp a = InstalledApp::fromKey("foo.app");
    InstalledApp b = a;
    b.icon = QByteArray("x");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.path = QStringLiteral("/Applications/Foo.app");
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.name, "foo.app");
}

TEST(ListMacInstalledApps, RemembersEachListingAndKeepsTheCacheWhenTheScanFails)
{
    ChannelBus bus;
    FakeClock clock;
    FakeNativeSide native(QStringLiteral("tarnwick/mac"), &bus);
    EXPECT_FALSE(knownInstalledApp("cachetest.app").has_value());

    native.answer("installedApps", QVariantList{entry("/Applications/CacheTest.app", "First")});
    EXPECT_EQ(runTask(listMacInstalledApps(clock.timerFactory(), &bus)).size(), 1);
    EXPECT_EQ(knownInstalledApp("cachetest.app")->name, "First");
    EXPECT_FALSE(knownInstalledApp("CacheTest.app").has_value());   // exactly the key

    native.answer("installedApps", QVariantList{entry("/Applications/CacheTest.app", "Later")});
    runTask(listMacInstalledApps(clock.timerFactory(), &bus));
    EXPECT_EQ(knownInstalledApp("cachetest.app")->name, "Later");

    native.fail("installedApps", "scan_failed", "no");
    EXPECT_TRUE(runTask(listMacInstalledApps(clock.timerFactory(), &bus)).isEmpty());
    EXPECT_EQ(knownInstalledApp("cachetest.app")->name, "Later");

    // No answer in 15 s: an empty list, the cache untouched.
    native.answer("installedApps", QVariantList{entry("/Applications/CacheTest.app", "Too late")});
    native.hold("installedApps");
    auto listed = watchTask(listMacInstalledApps(clock.timerFactory(), &bus));
    ASSERT_TRUE(processEventsUntil([&] { return native.count("installedApps") == 4; }));
    clock.advance(14'999ms);
    drainPostedEvents();
    EXPECT_FALSE(listed->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return listed->has_value(); }));
    EXPECT_TRUE((*listed)->isEmpty());
    native.release("installedApps");
    drainPostedEvents();
    EXPECT_EQ(knownInstalledApp("cachetest.app")->name, "Later");

}
