// The pure rules of the update image and the installer log.
#include "core/dmg_update.h"
#include "core/installer_log.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentRange, ReadsStartAndTotalOrNothing)
{
    struct Case {
        std::optional<QString> value;
        bool parses;
        std::optional<qint64> start;
        std::optional<qint64> total;
    };
    const Case cases[] = {
        {QStringLiteral("bytes 100-199/1000"), true, 100, 1000},
        {QStringLiteral("  BYTES 0-0/1 "), true, 0, 1},
        {QStringLiteral("bytes */1000"), true, std::nullopt, 1000},
        {QStringLiteral("bytes 5-9/*"), true, 5, std::nullopt},
        {QStringLiteral("bytes 99999999999999999999-1/5"), false, std::nullopt, std::nullopt},
        {QStringLiteral("bytes 1-2"), false, std::nullopt, std::nullopt},
        {QStringLiteral("items 1-2/3"), false, std::nullopt, std::nullopt},
        {std::nullopt, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or(QStringLiteral("<none>")).toStdString());
        const auto cr = parseContentRange(c.value);
        ASSERT_EQ(cr.has_value(), c.parses);
        if (cr) {
            EXPECT_EQ(cr->start, c.start);
            EXPECT_EQ(cr->total, c.total);
        }
    }
}

TEST(DmgFileName, TakesOnlyAnImageNameFromTheLastSegment)
{
    EXPECT_EQ(dmgFileNameOf(QUrl(QStringLiteral("https://h/app/v1/update/blob/Tarnwick-1.2.3.dmg"))),
              QStringLiteral("Tarnwick-1.2.3.dmg"));
    EXPECT_EQ(dmgFileNameOf(QUrl(QStringLiteral("https://h/x/T.DMG?sig=1"))), QStringLiteral("T.DMG"));
    for (const char* bad : {"https://h/x/.hidden.dmg", "https://h/x/a b.dmg", "https://h/x/file.zip", "https://h/",
                            "https://h/x/-a.dmg"})
        EXPECT_EQ(dmgFileNameOf(QUrl(QString::fromLatin1(bad))), std::nullopt) << bad;
}

TEST(UdifTrailer, NeedsKolyVersionFourAndSize512)
{
    const auto trailer = [](quint32 version, quint32 size) {
        QByteArray t(512, '\0');
        t.replace(0, 4, "koly");
        for (int i = 0; i < 4; ++i) {
            t[4 + i] = static_cast<char>((version >> (8 * (3 - i))) & 0xff);
            t[8 + i] = static_cast<char>((size >> (8 * (3 - i))) & 0xff);
        }
        return t;
    };
    EXPECT_TRUE(hasUdifTrailer(QByteArray(100, 'x') + trailer(4, 512)));
    EXPECT_TRUE(hasUdifTrailer(trailer(4, 512)));
    EXPECT_FALSE(hasUdifTrailer(trailer(4, 512).left(511)));
    EXPECT_FALSE(hasUdifTrailer(trailer(3, 512)));
    EXPECT_FALSE(hasUdifTrailer(trailer(4, 1024)));
}

TEST(Versions, BundleMatchAndSystemMinimum)
{
    EXPECT_TRUE(macBundleVersionMatches(QStringLiteral("1.2.0"), QStringLiteral(" 1.2.0 ")));
    EXPECT_FALSE(macBundleVersionMatches(QStringLiteral("1.2"), QStringLiteral("1.2.0")));
    EXPECT_FALSE(macBundleVersionMatches(std::nullopt, QStringLiteral("1.2.0")));
    EXPECT_FALSE(macBundleVersionMatches(QStringLiteral("1.-2.0"), QStringLiteral("1.-2.0")));

    struct Case {
        const char* current;
        std::optional<QString> minimum;
        bool satisfied;
    };
    const Case cases[] = {
        {"12.0.0", QStringLiteral("12"), true},     {"12.0.5", QStringLiteral("12.1"), false},
        {"13.0.0", QStringLiteral("12.9.9"), true}, {"", QStringLiteral(""), true},
        {"", std::nullopt, true},                   {"", QStringLiteral("12"), false},
        {"x", QStringLiteral("12"), false},         {"12.1.0", QStringLiteral("12.1"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(macSystemSatisfies(QString::fromLatin1(c.current), c.minimum), c.satisfied)
            << c.current << " vs " << c.minimum.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(ToolTexts, MountPointFirstLineAndSystemVersion)
{
    EXPECT_EQ(parseHdiutilMountPoint(QStringLiteral("<key>mount-point</key>\n\t<string>/Volumes/A &amp; B</string>")),
              QStringLiteral("/Volumes/A & B"));
    EXPECT_EQ(parseHdiutilMountPoint(QStringLiteral("<key>mount-point</key><string></string>")), std::nullopt);
    EXPECT_TRUE(spctlSaysNotarized(0, QStringLiteral("a: accepted\nsource=Notarized Developer ID")));
    EXPECT_FALSE(spctlSaysNotarized(3, QStringLiteral("source=Notarized Developer ID")));

    EXPECT_EQ(firstLineOf(QStringLiteral("  tar: /home/anna/x: Cannot open\nsecond")), QStringLiteral("tar: ~/x: Cannot open"));
    EXPECT_EQ(firstLineOf(QStringLiteral("/Users/bob/a and /home/c")), QStringLiteral("~/a and ~"));
    EXPECT_EQ(firstLineOf(std::nullopt), QString());

    EXPECT_EQ(productVersionFromOsRelease(QStringLiteral("NAME=x\nVERSION_ID=\"12\"\n")), QStringLiteral("12.0.0"));
    EXPECT_EQ(productVersionFromOsRelease(QStringLiteral("VERSION_ID=22.04\n")), QStringLiteral("22.04.0"));
    EXPECT_EQ(productVersionFromOsRelease(QStringLiteral("VERSION_ID=1.2.3.4\n")), QStringLiteral("1.2.3"));
    EXPECT_EQ(productVersionFromOsRelease(QStringLiteral("VERSION_ID=rolling\n")), std::nullopt);
}

TEST(DmgOutcomes, WireWordsAndWhichOnesRejectTheRelease)
{
    const std::pair<DmgOutcome, const char*> rejecting[] = {
        {DmgOutcome::notDmg, "not_dmg"},           {DmgOutcome::noApp, "no_app"},
        {DmgOutcome::badSignature, "bad_signature"}, {DmgOutcome::notNotarized, "not_notarized"},
        {DmgOutcome::versionMismatch, "version_mismatch"}, {DmgOutcome::osTooOld, "os_too_old"},
        {DmgOutcome::notNewer, "not_newer"}};
    const std::pair<DmgOutcome, const char*> closing[] = {
        {DmgOutcome::mountFailed, "mount_failed"}, {DmgOutcome::notInApplications, "not_in_applications"},
        {DmgOutcome::noWriteAccess, "no_write_access"}, {DmgOutcome::stageFailed, "stage_failed"},
        {DmgOutcome::swapFailed, "swap_failed"}, {DmgOutcome::openFailed, "open_failed"}};
    for (const auto& [o, wire] : rejecting) {
        EXPECT_EQ(wireOf(o), QString::fromLatin1(wire));
        EXPECT_TRUE(rejectsRelease(o)) << wire;
    }
    for (const auto& [o, wire] : closing) {
        EXPECT_EQ(wireOf(o), QString::fromLatin1(wire));
        EXPECT_FALSE(rejectsRelease(o)) << wire;
    }
    EXPECT_STREQ(DmgDownloadRefused(12).what(), "DmgDownloadRefused: 12 bytes");
    EXPECT_STREQ(DmgDownloadHttpError(503).what(), "DmgDownloadHttpError: HTTP 503");
}

const QStringList kSwapLines{
    QStringLiteral("2026-01-01 10:00:00 tarnwick_mac_update swap from=0.1.10 to=0.1.12"),
    QStringLiteral("2026-01-01 10:00:00 Installation process succeeded. exe_replaced expected=0.1.12"),
};

TEST(RelaunchVerdict, ReadsHowTheNewVersionStarted)
{
    struct Case {
        const char* name;
        QStringList extra;
        bool loginLaunch;
        std::optional<QString> line;
        bool missing;
    };
    const Case cases[] = {
        {"open with wait", {QStringLiteral("t relaunch_open rc=0"), QStringLiteral("t relaunch_started waited_ms=840 old=gone")},
         false, QStringLiteral("update_relaunch ok via=open waited_ms=840 old=gone"), false},
        {"later start wins", {QStringLiteral("relaunch_started waited_ms=1 old=stuck"), QStringLiteral("relaunch_started waited_ms=20000 old=killed")},
         false, QStringLiteral("update_relaunch ok via=open waited_ms=20000 old=killed"), false},
        {"script", {QStringLiteral("t relaunch ok version=0.1.12")}, false, QStringLiteral("update_relaunch ok via=script"), false},
        {"okay is not ok", {QStringLiteral("t relaunch okay")}, false,
         QStringLiteral("update_relaunch missing launch=manual open=none"), true},
        {"open pending at login", {QStringLiteral("t relaunch_open start")}, true,
         QStringLiteral("update_relaunch missing launch=autostart open=pending"), true},
        {"nothing at login", {}, true, QStringLiteral("update_relaunch missing launch=autostart open=none"), true},
        {"open failed", {QStringLiteral("t relaunch_open start"), QStringLiteral("t relaunch_open rc=-1")}, false,
         QStringLiteral("update_relaunch missing launch=manual open=rc=-1"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verdict = macRelaunchVerdict(kSwapLines + c.extra, c.loginLaunch);
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->line, c.line);
        EXPECT_EQ(verdict->missing, c.missing);
    }
    EXPECT_EQ(macRelaunchVerdict({QStringLiteral("relaunch ok")}, false), std::nullopt);
}

TEST(InstallerLogClass, SuccessWinsOverFailurePhrasesAndTheVersionDecidesStaleness)
{
    const QString success = QStringLiteral("Installation process succeeded.");
    struct Case {
        const char* name;
        QStringList lines;
        const char* running;
        InstallerLogOutcome outcome;
    };
    const Case cases[] = {
        {"success with an error line", {success, QStringLiteral("Error: something")}, "0.1.10", InstallerLogOutcome::ok},
        {"error only", {QStringLiteral("Error: something")}, "0.1.10", InstallerLogOutcome::failed},
        {"russian denial", {QStringLiteral("Отказано в доступе")}, "0.1.10", InstallerLogOutcome::failed},
        {"neither", {QStringLiteral("hello")}, "0.1.10", InstallerLogOutcome::unknown},
        {"not replaced", {success, QStringLiteral("exe_not_replaced expected=0.1.12")}, "0.1.12", InstallerLogOutcome::okStale},
        {"older running", {success, QStringLiteral("exe_replaced expected=0.1.12")}, "0.1.10", InstallerLogOutcome::okStale},
        {"same running", {success, QStringLiteral("exe_replaced expected=0.1.12")}, "0.1.12", InstallerLogOutcome::ok},
        {"two parts are no version", {success, QStringLiteral("exe_replaced expected=1.2")}, "0.1.10", InstallerLogOutcome::ok},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyInstallerLog(c.lines, QString::fromLatin1(c.running)), c.outcome) << c.name;
    EXPECT_EQ(wireOf(InstallerLogOutcome::okStale), QStringLiteral("ok_stale"));
}

TEST(InstallerLogTarget, ExeLineFirstElseTheSetupFileName)
{
    EXPECT_EQ(installerLogTargetVersion({QStringLiteral("Original Setup EXE filename: TarnwickSetup-0.1.9.exe"),
                                         QStringLiteral("exe_replaced expected=0.1.12.7")}),
              QStringLiteral("0.1.12.7"));
    EXPECT_EQ(installerLogTargetVersion({QStringLiteral("original setup exe filename: setup.exe"),
                                         QStringLiteral("Original Setup EXE filename: tarnwicksetup-0.2.0.exe"),
                                         QStringLiteral("expected=0.3.0 without the marker")}),
              QStringLiteral("0.2.0"));
    EXPECT_EQ(installerLogTargetVersion({QStringLiteral("exe_replaced expected=1.2")}), std::nullopt);
}

TEST(InstallerLogTail, KeepsTheLastFortyTrimmedMaskedAndCutLines)
{
    QStringList lines;
    for (int i = 0; i < 100; ++i)
        lines << QStringLiteral("line %1  ").arg(i) << QStringLiteral("   ");
    QStringList tail = installerLogTail(lines);
    ASSERT_EQ(tail.size(), 40);
    EXPECT_EQ(tail.first(), QStringLiteral("line 60"));
    EXPECT_EQ(tail.last(), QStringLiteral("line 99"));

    tail = installerLogTail({QString(471, QLatin1Char('a')), QString(470, QLatin1Char('b')),
                             QStringLiteral(R"(Dest: c:\users\Ivan Petrov\AppData\x)")});
    EXPECT_EQ(tail.at(0), QString(470, QLatin1Char('a')) + QStringLiteral("…"));
    EXPECT_EQ(tail.at(1), QString(470, QLatin1Char('b')));
    EXPECT_EQ(tail.at(2), QStringLiteral(R"(Dest: c:\users\<user>\AppData\x)"));
}

TEST(InstallerLogDecode, Utf16AfterTheMarkElseUtf8)
{
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : QStringLiteral("ок\r\nb"))
        utf16 += QByteArray(1, static_cast<char>(c.unicode() & 0xff)) + QByteArray(1, static_cast<char>(c.unicode() >> 8));
    utf16 += 'z';   // an odd last byte
    EXPECT_EQ(splitLogLines(decodeInnoLog(utf16)), (QStringList{QStringLiteral("ок"), QStringLiteral("b")}));
    EXPECT_EQ(decodeInnoLog(QByteArray("\xFF", 1)), QString(QChar(0xFFFD)));
    EXPECT_EQ(splitLogLines(QStringLiteral("a\rb\n\nc\r\n")), (QStringList{"a", "b", "", "c"}));
}

}  // namespace
