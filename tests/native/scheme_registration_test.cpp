#include "Runner/scheme_registration.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "tarnwick_macos/desktop_entry.h"
#include "tarnwick_macos/native_paths.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnwick_macos;

TEST(DesktopExec, QuotesByTheDesktopEntryRules)
{
    struct Case {
        QString argument;
        std::optional<QString> quoted;
    };
    const Case cases[] = {
        {"/opt/tarnwick/Tarnwick", QStringLiteral("/opt/tarnwick/Tarnwick")},
        {"/home/a b/Tarnwick", QStringLiteral("\"/home/a b/Tarnwick\"")},
        {"100%", QStringLiteral("100%%")},
        {"a\"b", QStringLiteral("\"a\\\\\"b\"")},
        {"$(rm -rf ~)", QStringLiteral("\"\\\\$(rm -rf ~)\"")},
        {"back\\slash", QStringLiteral("\"back\\\\\\\\slash\"")},
        {"`id`", QStringLiteral("\"\\\\`id\\\\`\"")},
        {"", QStringLiteral("\"\"")},
        {"line\nExec=evil", std::nullopt},
        {"tab\there", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntry::execLine({c.argument}), c.quoted) << c.argument.toStdString();
    EXPECT_EQ(DesktopEntry::execLine({"/p q/Tarnwick", "--minimized"}), QStringLiteral("\"/p q/Tarnwick\" --minimized"));
    EXPECT_EQ(DesktopEntry::execLine({"/p", "a\rb"}), std::nullopt);
}

TEST(SchemeRegistration, TheDesktopEntryHandsTheLinkToTheProgram)
{
    TempFolder temp;
    ScopedEnv env("TARNWICK_HOME", QFile::encodeName(temp.path()));
    ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(temp.file(QStringLiteral("system"))));
    const QString user = QStringLiteral(".local/share/applications/ru.tarnwick.mac.desktop");

    // A path that cannot go into an Exec value registers nothing.
    EXPECT_FALSE(SchemeRegistration::registerHandler(QStringLiteral("/bad\npath")));
    EXPECT_FALSE(QFile::exists(temp.file(user)));
    EXPECT_FALSE(QFile::exists(temp.file(QStringLiteral(".config/mimeapps.list"))));

    ASSERT_TRUE(SchemeRegistration::registerHandler(QStringLiteral("/opt/tarnwick/Tarnwick")));
    EXPECT_EQ(temp.read(user), QByteArray("[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=Tarnwick\n"
                                          "Exec=/opt/tarnwick/Tarnwick %u\n"
                                          "StartupWMClass=Tarnwick\n"
                                          "Terminal=false\n"
                                          "Categories=Network;\n"
                                          "MimeType=x-scheme-handler/tarnwick;\n"));

    // The bundle's rendered icon, when it ships one, is the entry's icon.
    const QString icon = temp.write(QStringLiteral("app/icons/512x512/apps/ru.tarnwick.mac.png"), "png");
    ASSERT_TRUE(SchemeRegistration::registerHandler(temp.file(QStringLiteral("app/Tarnwick"))));
    EXPECT_TRUE(temp.read(user).contains("\nIcon=" + QFile::encodeName(icon) + "\n")) << temp.read(user).toStdString();
    // Once the icon theme holds it (as the package installs it), the entry
    // names it by its theme name: the desktop picks the size it needs.
    temp.write(QStringLiteral("system/icons/hicolor/48x48/apps/ru.tarnwick.mac.png"), "png");
    ASSERT_TRUE(SchemeRegistration::registerHandler(temp.file(QStringLiteral("app/Tarnwick"))));
    EXPECT_TRUE(temp.read(user).contains("\nIcon=ru.tarnwick.mac\n")) << temp.read(user).toStdString();
}

TEST(SchemeRegistration, TheDefaultHandlerLineKeepsEveryOtherLine)
{
    const QByteArray line = "x-scheme-handler/tarnwick=ru.tarnwick.mac.desktop";
    struct Case {
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        {"", "[Default Applications]\n" + line + "\n"},
        {"[Added Associations]\ntext/html=firefox.desktop;\n",
         "[Added Associations]\ntext/html=firefox.desktop;\n\n[Default Applications]\n" + line + "\n"},
        {"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx-scheme-handler/tarnwick=other.desktop;\n",
         "[Default Applications]\ntext/html=firefox.desktop\n" + line +
             "\n\n[Added Associations]\nx-scheme-handler/tarnwick=other.desktop;\n"},
        {"# mine\n[Default Applications]\nx-scheme-handler/tarnwick = old.desktop\ntext/html=firefox.desktop",
         "# mine\n[Default Applications]\n" + line + "\ntext/html=firefox.desktop\n"},
        {"[Default Applications]\n" + line + "\n", "[Default Applications]\n" + line + "\n"},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        ScopedEnv env("TARNWICK_HOME", QFile::encodeName(temp.path()));
        ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(temp.file(QStringLiteral("system"))));
        if (!c.before.isEmpty())
            temp.write(QStringLiteral(".config/mimeapps.list"), c.before);
        ASSERT_TRUE(SchemeRegistration::registerHandler(QStringLiteral("/opt/tarnwick/Tarnwick")));
        EXPECT_EQ(temp.read(QStringLiteral(".config/mimeapps.list")), c.after) << c.before.toStdString();
        ASSERT_TRUE(SchemeRegistration::registerHandler(QStringLiteral("/opt/tarnwick/Tarnwick")));
        EXPECT_EQ(temp.read(QStringLiteral(".config/mimeapps.list")), c.after) << "a second run changes nothing";
    }
}

TEST(SchemeRegistration, TheRegisteredProgramIsTheInstalledOneWhenItExists)
{
    TempFolder temp;
    const QString installed = temp.write(QStringLiteral("opt/Tarnwick"), "#!/bin/sh\n");
    EXPECT_EQ(NativePaths::registeredProgram(temp.file(QStringLiteral("opt"))), NativePaths::runningProgram());   // not executable
    ::chmod(QFile::encodeName(installed).constData(), 0755);
    EXPECT_EQ(NativePaths::registeredProgram(temp.file(QStringLiteral("opt"))), installed);
    EXPECT_EQ(NativePaths::registeredProgram(temp.file(QStringLiteral("none"))), NativePaths::runningProgram());
}

TEST(SchemeRegistration, WritesBothFilesUnderTheUsersFoldersWhenNoSystemEntryServesTheProgram)
{
    TempFolder temp;
    ScopedEnv env("TARNWICK_HOME", QFile::encodeName(temp.path()));
    ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(temp.file(QStringLiteral("system"))));
    temp.write(QStringLiteral(".config/mimeapps.list"), "[Default Applications]\ntext/html=firefox.desktop\n");
    // Another program's entry of the same name serves nobody here.
    temp.write(QStringLiteral("system/applications/ru.tarnwick.mac.desktop"), "[Desktop Entry]\nExec=/elsewhere/Tarnwick %u\n");
    ASSERT_TRUE(SchemeRegistration::registerHandler(QStringLiteral("/opt/tarnwick/Tarnwick")));
    EXPECT_TRUE(temp.read(QStringLiteral(".local/share/applications/ru.tarnwick.mac.desktop"))
                    .contains("Exec=/opt/tarnwick/Tarnwick %u\n"));
    EXPECT_EQ(temp.read(QStringLiteral(".config/mimeapps.list")),
              "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/tarnwick=ru.tarnwick.mac.desktop\n");
}

TEST(SchemeRegistration, ASystemEntryForTheProgramIsUsedAndAnEarlierUserCopyGoes)
{
    struct Case {
        const char* name;
        QByteArray systemEntry;   // in the second of two data folders
        QByteArray userEntry;     // left by an earlier run; empty: none
        bool userEntryStays;
    };
    const Case cases[] = {
        {"system entry, no copy", "[Desktop Entry]\nExec=/opt/tarnwick/Tarnwick %u\n", "", false},
        {"system entry, our old copy", "[Desktop Entry]\nExec=/opt/tarnwick/Tarnwick %u\n",
         "[Desktop Entry]\nExec=/opt/tarnwick/Tarnwick %u\nMimeType=x-scheme-handler/tarnwick;\n", false},
        {"quoted system entry", "[Desktop Entry]\nExec=\"/opt/tarnwick/Tarnwick\" %u\n", "", false},
        {"the user's own entry for another program", "[Desktop Entry]\nExec=/opt/tarnwick/Tarnwick %u\n",
         "[Desktop Entry]\nExec=/home/me/Tarnwick %u\n", true},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        ScopedEnv env("TARNWICK_HOME", QFile::encodeName(temp.path()));
        ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(temp.file(QStringLiteral("local")) + ":" + temp.file(QStringLiteral("usr"))));
        temp.write(QStringLiteral("usr/applications/ru.tarnwick.mac.desktop"), c.systemEntry);
        const QString user = QStringLiteral(".local/share/applications/ru.tarnwick.mac.desktop");
        if (!c.userEntry.isEmpty())
            temp.write(user, c.userEntry);
        ASSERT_TRUE(SchemeRegistration::registerHandler(QStringLiteral("/opt/tarnwick/Tarnwick"))) << c.name;
        EXPECT_EQ(QFile::exists(temp.file(user)), c.userEntryStays) << c.name;
        EXPECT_EQ(temp.read(QStringLiteral(".config/mimeapps.list")),
                  "[Default Applications]\nx-scheme-handler/tarnwick=ru.tarnwick.mac.desktop\n")
            << c.name;
    }
}
