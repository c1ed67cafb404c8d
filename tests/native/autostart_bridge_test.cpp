#include "app_calls.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "tarnwick_macos/autostart_bridge.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

using namespace tarnwick_macos;
using native_test::AppCaller;

inline namespace native_autostart_bridge_test {

const QString kProgram = QStringLiteral("/opt/tarnwick/Tarnwick");

struct AutostartTest : ::testing::Test {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};
    ChannelBus bus;
    AutostartBridge bridge{MethodChannel(QString::fromLatin1(kAutostartChannelName), ChannelSide::native, &bus), nullptr, kProgram};
    AppCaller app{QString::fromLatin1(kAutostartChannelName), &bus};

    QString entryPath() const { return home.file(QStringLiteral(".config/autostart/ru.tarnwick.mac.autostart.desktop")); }
    QStringList entryLines() const
    {
        QFile file(entryPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }
    QVariantMap query() { return app.callMap(QStringLiteral("query"), QVariantMap{{"task", "Tarnwick"}}); }
    QVariantMap create(const QVariant& args)
    {
        QVariantMap arguments{{"task", "Tarnwick"}, {"description", "Запуск Tarnwick при входе в систему"}};
        if (args.isValid())
            arguments.insert(QStringLiteral("args"), args);
        return app.callMap(QStringLiteral("create"), arguments);
    }
    QVariantMap remove() { return app.callMap(QStringLiteral("delete"), QVariantMap{{"task", "Tarnwick"}}); }
};

QVariantMap answer(bool ok, bool exists, int hr = 0, const char* step = "")
{
    return {{"ok", ok}, {"exists", exists}, {"hr", hr}, {"step", step}};
}

QStringList entryWithExec(const QString& exec)
{
    return {"[Desktop Entry]", "Type=Application", "Name=Tarnwick", "TryExec=" + kProgram, "Exec=" + exec, "Terminal=false",
            "X-GNOME-Autostart-enabled=true", ""};
}

}  // namespace native_autostart_bridge_test

TEST_F(AutostartTest, CreateWritesTheEntryKeyByKeyAndQueryFindsIt)
{
    EXPECT_EQ(query(), answer(true, false));
    EXPECT_FALSE(QDir(home.file(QStringLiteral(".config"))).exists());   // the missing folders are made by create

    EXPECT_EQ(create(QVariant()), answer(true, true));
    EXPECT_EQ(entryLines(), entryWithExec(kProgram + " --minimized"));
    EXPECT_EQ(query(), answer(true, true));
    EXPECT_FALSE(QFile::exists(entryPath() + ".tmp"));
}

TEST_F(AutostartTest, ArgumentsThatAreNotAListOfTextGetTheDefault)
{
    struct Case {
        QVariant args;
        QString exec;
    };
    const Case cases[] = {
        {QVariantList{}, kProgram},
        {QStringLiteral("--hidden"), kProgram + " --minimized"},
        {QVariantList{QStringLiteral("--a"), qint64(1)}, kProgram + " --minimized"},
        {qint64(3), kProgram + " --minimized"},
        {QVariantList{QStringLiteral("--lang=ru"), QStringLiteral("a b"), QStringLiteral("100%"), QStringLiteral("x\"$")},
         kProgram + " --lang=ru \"a b\" 100%% \"x\\\\\"\\\\$\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(create(c.args), answer(true, true));
        EXPECT_EQ(entryLines(), entryWithExec(c.exec)) << c.args.toString().toStdString();   // rewritten every time
    }
}

TEST_F(AutostartTest, AnArgumentWithAControlCharacterIsRefused)
{
    EXPECT_EQ(create(QVariantList{QStringLiteral("--a\nHidden=true")}), answer(false, false, EINVAL, "write"));
    EXPECT_FALSE(QFile::exists(entryPath()));
    ASSERT_EQ(create(QVariant()), answer(true, true));
    EXPECT_EQ(create(QVariantList{QStringLiteral("tab\there")}), answer(false, true, EINVAL, "write"));
    EXPECT_EQ(entryLines(), entryWithExec(kProgram + " --minimized"));   // the earlier entry stays
}

TEST_F(AutostartTest, AFolderThatCannotBeMadeFailsTheWriteWithItsErrno)
{
    home.write(QStringLiteral(".config"), "a file where the folder should be");
    EXPECT_EQ(create(QVariant()), answer(false, false, ENOTDIR, "write"));
}

TEST_F(AutostartTest, DeleteTwiceAnswersOkBothTimes)
{
    ASSERT_EQ(create(QVariant()), answer(true, true));
    EXPECT_EQ(remove(), answer(true, false));
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_EQ(remove(), answer(true, false));
    EXPECT_EQ(query(), answer(true, false));
}

TEST_F(AutostartTest, AnEntryThatCannotBeRemovedReportsTheRemoveStep)
{
    // Root may remove any file: a non-empty folder in the entry's place cannot be unlinked.
    home.write(QStringLiteral(".config/autostart/ru.tarnwick.mac.autostart.desktop/keep"), "x");
    EXPECT_EQ(remove(), answer(false, true, EISDIR, "remove"));
    EXPECT_TRUE(QFile::exists(entryPath() + "/keep"));
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopReadsAsAbsent)
{
    const QByteArray entries[] = {
        "[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nExec=/x\nX-GNOME-Autostart-enabled=false\n",
    };
    for (const QByteArray& text : entries) {
        home.write(QStringLiteral(".config/autostart/ru.tarnwick.mac.autostart.desktop"), text);
        EXPECT_EQ(query(), answer(true, false)) << text.toStdString();
    }
    // A key of that name in another group is no switch.
    home.write(QStringLiteral(".config/autostart/ru.tarnwick.mac.autostart.desktop"),
               "[Desktop Entry]\nExec=/x\n[Desktop Action off]\nHidden=true\n");
    EXPECT_EQ(query(), answer(true, true));
}

TEST_F(AutostartTest, UnknownMethodsAreNotImplemented)
{
    EXPECT_TRUE(app.notImplemented(QStringLiteral("enable")));
}

TEST(AutostartPath, FollowsTheConfigurationFolderRules)
{
    TempFolder temp;
    {
        ScopedEnv env("TARNWICK_HOME", std::nullopt);
        env.set("HOME", temp.path().toUtf8()).set("XDG_CONFIG_HOME", temp.file("cfg").toUtf8());
        EXPECT_EQ(AutostartBridge::plistPath(), temp.file("cfg/autostart/ru.tarnwick.mac.autostart.desktop"));
        env.set("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(AutostartBridge::plistPath(), temp.file(".config/autostart/ru.tarnwick.mac.autostart.desktop"));
    }
}

TEST(AutostartEntry, NamesTheProgramToTryAndTheIconBesideIt)
{
    TempFolder bundle;
    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", QFile::encodeName(home.path()));
    ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(home.file(QStringLiteral("system"))));   // no icon theme holds it
    const QString program = bundle.write(QStringLiteral("Tarnwick"), "#!/bin/sh\n");
    const QString icon = bundle.write(QStringLiteral("icons/256x256/apps/ru.tarnwick.mac.png"), "png");
    const auto entry = [] {
        QFile file(AutostartBridge::plistPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(AutostartBridge::create(program, {QStringLiteral("--minimized")}).value(QStringLiteral("ok")).toBool());
    const QByteArray text = entry();
    EXPECT_TRUE(text.contains("\nTryExec=" + QFile::encodeName(program) + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nIcon=" + QFile::encodeName(icon) + "\n")) << text.toStdString();
    // Without the icon file the entry names none (a desktop would show a broken one).
    QFile::remove(icon);
    ASSERT_TRUE(AutostartBridge::create(program, {}).value(QStringLiteral("ok")).toBool());
    EXPECT_FALSE(entry().contains("Icon="));
}
