// The Debian package as a user installs it: its listing, then (as root, in
// this process's private mount namespace) installed from the package the
// test suite built out of this build's binaries, with the programs running
// exactly as installed: the helper with its unit's command line, the window
// program as an ordinary user, the core double as the signed proxy core.
#include "package/installed_system.h"

#include "tarnwick/build_settings.h"
#include "ui/widgets/service_icons.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sys/stat.h>

using namespace package_test;

inline namespace package_package_test {

const QString kInstallDir = QString::fromUtf8(build_settings::kInstallDir);
const QString kHelperDir = QString::fromUtf8(build_settings::kHelperInstallDir);
const QString kUnitFile = QStringLiteral("/usr/lib/systemd/system/ru.tarnwick.mac.daemon.service");
const QString kSocket = QStringLiteral("/var/run/ru.tarnwick.mac.helper.sock");
const QString kPackageN = QStringLiteral("tarnwick_1.0.0.deb");
const QString kImageN1 = QStringLiteral("Tarnwick-1.0.1.img");
// Where deb-systemd-helper enables the unit (the unit's WantedBy).
const QString kUnitEnabled = QStringLiteral("/etc/systemd/system/multi-user.target.wants/ru.tarnwick.mac.daemon.service");
const QString kAutostartEntry = QStringLiteral(".config/autostart/ru.tarnwick.mac.autostart.desktop");
const QString kPolkitActions = QStringLiteral("/usr/share/polkit-1/actions");
const QString kInstallerPolicy = kPolkitActions + QStringLiteral("/ru.tarnwick.mac.update.install.policy");
const QString kInstaller = kHelperDir + QStringLiteral("/tarnwick-update-install");
// The administrator's rules file granting the user the helper's action: theirs, not the package's.
const QString kAdministratorsRules = QStringLiteral("60-tarnwick-user.rules");

// One file of the package, as its listing has it.
QByteArray fileOfPackage(const QString& path)
{
    return run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("dpkg-deb --fsys-tarfile '%1' | tar -xO '.%2'")
                                                              .arg(packageFile(kPackageN), path)})
        .out;
}

// The value of `key` in a desktop entry's main group.
QString entryKey(const QByteArray& entry, const QString& key)
{
    static const QRegularExpression group(QStringLiteral("^\\[Desktop Entry\\]$(.*?)(?:^\\[|\\z)"),
                                          QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    const QString main = group.match(QString::fromUtf8(entry)).captured(1);
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(key) + QStringLiteral("=(.*)$"),
                              QRegularExpression::MultilineOption)
        .match(main)
        .captured(1);
}

// What a desktop's autostart does with an entry: an entry whose TryExec
// names no executable program (an absolute path, or a name on the PATH) is
// skipped; so is a hidden one.
bool autostartWouldRun(const QByteArray& entry)
{
    if (entryKey(entry, QStringLiteral("Hidden")) == QLatin1String("true"))
        return false;
    const QString tryExec = entryKey(entry, QStringLiteral("TryExec"));
    if (tryExec.isEmpty())
        return true;
    if (tryExec.startsWith(QLatin1Char('/')))
        return QFileInfo(tryExec).isExecutable() && QFileInfo(tryExec).isFile();
    return !QStandardPaths::findExecutable(tryExec).isEmpty();
}
constexpr int kConnectMs = 120'000;

// Every file of the installed bundle with its SHA-256.
QMap<QString, QString> bundleDigests()
{
    QMap<QString, QString> out;
    QDirIterator it(kInstallDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path.mid(kInstallDir.size()), sha256Of(path));
    }
    return out;
}

QString bundleVersion()
{
    static const QRegularExpression re(QStringLiteral("\"CFBundleShortVersionString\": *\"([^\"]*)\""));
    return re.match(QString::fromUtf8(readFile(kInstallDir + QStringLiteral("/bundle-info.json")))).captured(1);
}

// What is left beside the install folder by an install (work folders, staged or old bundles).
QStringList leftoversBesideTheInstallFolder()
{
    return QDir(QFileInfo(kInstallDir).path())
        .entryList({QStringLiteral(".tarnwick-install-*"), QStringLiteral(".Tarnwick-*")},
                   QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QStringList commandLineOf(qint64 pid)
{
    QStringList out;
    for (const QByteArray& word : readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0'))
        if (!word.isEmpty())
            out << QString::fromUtf8(word);
    return out;
}

// A program other than the installed one, run as `uid`, connecting to the
// helper: its pid and the first line it heard.
struct Stranger {
    qint64 pid = -1;
    QByteArray heard;
};
Stranger strangerConnects(int uid)
{
    const Ran ran = run(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid), QStringLiteral("--clear-groups"),
                         QStringLiteral("--"), QStringLiteral("perl"), QStringLiteral("-MIO::Socket::UNIX"), QStringLiteral("-e"),
                         QStringLiteral(R"($| = 1; print "$$\n"; my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or die "connect: $!\n"; )"
                                        R"(my $line = <$s>; print $line // "";)"),
                         kSocket});
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    const qsizetype end = ran.out.indexOf('\n');
    return Stranger{ran.out.left(end).toLongLong(), end < 0 ? QByteArray() : ran.out.mid(end + 1)};
}

class InstalledPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = namespaceProblem())
            GTEST_SKIP() << *why;
        ASSERT_TRUE(system.problem().isEmpty()) << system.problem().toStdString();
        // The resolver as the machine had it before the package came.
        QFile resolver(QStringLiteral("/etc/resolv.conf"));
        QFile::remove(resolver.fileName());
        ASSERT_TRUE(resolver.open(QIODevice::WriteOnly));
        resolver.write(kResolver);
        resolver.close();
        // The machine's polkit, which the package's pkexec dependency brings,
        // is running when the package comes. With no login manager here no
        // user has an active session (where the action grants itself), so
        // the administrator's rules file grants the user the window program
        // runs as.
        ASSERT_TRUE(writeRules(kAdministratorsRules, grantHelperRules({userName(kUserUid)})));
        startPolkit();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(system.install(packageFile(kPackageN))) << system.lastError.toStdString();
        // polkitd reads the package's action as the install puts it in place.
        const Ran action = polkit->action(QString::fromLatin1(kHelperAction), 20'000);
        ASSERT_EQ(action.exitCode, 0) << action.err.toStdString();
        ASSERT_TRUE(waitFor([&] { return system.helperLog().contains(QStringLiteral("listening on ")); }, 20'000))
            << system.helperLog().toStdString() << "\n---- maintainer scripts\n" << system.scriptOutput().toStdString()
            << "\n---- systemctl\n" << system.systemctlCalls().join('\n').toStdString();
        installed = bundleDigests();
        callsAfterInstall = system.systemctlCalls();
    }

    // Starts the window program and waits until the app says the tunnel through the helper is verified.
    std::unique_ptr<QProcess> connectedProgram(UserHome& home)
    {
        home.seedSession(true);
        auto program = home.startWindowProgram();
        EXPECT_TRUE(waitFor([&] { return home.appLog().contains(QStringLiteral("connected via ")); }, kConnectMs))
            << home.appLog().right(4000).toStdString() << "\n---- window program's errors\n"
            << home.windowErrors().right(2000).toStdString() << "\n---- helper\n" << system.helperLog().right(3000).toStdString();
        return program;
    }

    // polkitd (again, reading the rules as they are now) on a system bus of the test's own.
    void startPolkit()
    {
        polkit.reset();
        polkit.emplace(system);
        ASSERT_TRUE(polkit->problem().isEmpty()) << polkit->problem().toStdString();
    }

    static inline const QByteArray kResolver = "# the machine's own\nnameserver 192.0.2.53\n";
    InstalledSystem system;
    std::optional<PolkitBus> polkit;
    QMap<QString, QString> installed;
    QStringList callsAfterInstall;
};

}  // namespace package_package_test

TEST(PackageContents, ListsTheLayoutOwnedByRootWithNoGroupOrOtherWrite)
{
    const Ran listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), packageFile(kPackageN)});
    ASSERT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    QMap<QString, QString> modes;
    for (const QString& line : QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        ASSERT_GE(fields.size(), 6) << line.toStdString();
        EXPECT_EQ(fields[1], QStringLiteral("root/root")) << line.toStdString();
        const QString mode = fields[0];
        EXPECT_EQ(mode[5], QLatin1Char('-')) << "group may write: " << line.toStdString();
        EXPECT_EQ(mode[8], QLatin1Char('-')) << "others may write: " << line.toStdString();
        QString path = fields[5];
        path.remove(0, 1);   // "./x" → "/x"
        modes.insert(path, mode);
    }
    struct Expected {
        QString path;
        QString mode;
    };
    const Expected expected[] = {
        {kInstallDir + "/Tarnwick", "-rwxr-xr-x"},
        {kInstallDir + "/libApp.so", "-rw-r--r--"},
        {kInstallDir + "/libtarnwick_runtime.so", "-rw-r--r--"},
        {kInstallDir + "/bundle-info.json", "-rw-r--r--"},
        {kInstallDir + "/TarnwickHelper", "-rwxr-xr-x"},
        {kInstallDir + "/tarnwick-core", "-rwxr-xr-x"},
        {kHelperDir + "/ru.tarnwick.mac.helper", "-rwxr-xr-x"},
        {kHelperDir + "/tarnwick-update-install", "-rwxr-xr-x"},
        {kUnitFile, "-rw-r--r--"},
        {QString::fromUtf8(build_settings::kReleaseKeyPath), "-rw-r--r--"},
        {"/usr/share/applications/ru.tarnwick.mac.desktop", "-rw-r--r--"},
        {kInstallerPolicy, "-rw-r--r--"},
        {kInstallDir + "/", "drwxr-xr-x"},
    };
    for (const Expected& e : expected) {
        ASSERT_TRUE(modes.contains(e.path)) << e.path.toStdString() << " is not in the package";
        // A shared library may carry the execute bits or not.
        if (!e.path.endsWith(QLatin1String(".so"))) {
            EXPECT_EQ(modes.value(e.path), e.mode) << e.path.toStdString();
        }
    }

    // The unit starts the installed helper with the build's core, and nothing insecure.
    const Ran unit = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("dpkg-deb --fsys-tarfile '%1' | tar -xO '.%2'")
                                                                          .arg(packageFile(kPackageN), kUnitFile)});
    EXPECT_TRUE(unit.out.contains(("ExecStart=" + kHelperDir + "/ru.tarnwick.mac.helper --core " + kInstallDir +
                                   "/tarnwick-core ")
                                      .toUtf8()))
        << unit.out.toStdString();
    EXPECT_FALSE(unit.out.contains("--insecure"));
    const Ran desktop = run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                   QStringLiteral("dpkg-deb --fsys-tarfile '%1' | tar -xO ./usr/share/applications/ru.tarnwick.mac.desktop")
                                                       .arg(packageFile(kPackageN))});
    EXPECT_TRUE(desktop.out.contains("MimeType=x-scheme-handler/tarnwick;"));
    EXPECT_TRUE(desktop.out.contains(("Exec=" + kInstallDir + "/Tarnwick %u").toUtf8()));

    const Ran control = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), packageFile(kPackageN)});
    for (const char* field : {"Package: tarnwick", "Version: 1.0.0", "postinst", "prerm", "postrm", "conffiles", "md5sums"})
        EXPECT_TRUE(control.out.contains(field)) << field;

    // What the installed program draws and loads, by its packages; no
    // essential package is named (they are always there).
    const QString depends = QString::fromUtf8(
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), packageFile(kPackageN), QStringLiteral("Depends")}).out);
    QStringList names;
    for (const QString& alternative : depends.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts))
        names << alternative.trimmed().section(QLatin1Char(' '), 0, 0);
    for (const char* needed : {"fonts-fork-awesome", "fonts-inter", "qt6-image-formats-plugins", "init-system-helpers", "openssl"})
        EXPECT_TRUE(names.contains(QLatin1String(needed))) << needed << " missing from " << depends.toStdString();
    for (const char* essential : {"coreutils", "tar", "dpkg", "bash", "sed", "grep"})
        EXPECT_FALSE(names.contains(QLatin1String(essential))) << essential << " in " << depends.toStdString();
    // The libraries' packages carry the least version the programs need, so
    // apt refuses a system too old to load them; addgroup makes the group.
    for (const char* library : {"libc6 (>= ", "libqt6core6 (>= ", "libstdc++6 (>= "})
        EXPECT_TRUE(depends.contains(QLatin1String(library))) << library << " missing from " << depends.toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("adduser"))) << depends.toStdString();
    // md5sums names every file but the conffile, with its digest.
    const Ran sums = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("dpkg-deb --ctrl-tarfile '%1' | tar -xO ./md5sums")
                                                                          .arg(packageFile(kPackageN))});
    const QString installerSum = QStringLiteral("  ") + kInstaller.mid(1) + QLatin1Char('\n');
    EXPECT_TRUE(QString::fromUtf8(sums.out).contains(installerSum)) << sums.out.left(2000).toStdString();
    EXPECT_FALSE(sums.out.contains(QByteArray(build_settings::kReleaseKeyPath).mid(1)));
    // The release key is the administrator's (a conffile); the licences and the changelog are where Debian keeps them.
    const Ran conffiles = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("dpkg-deb --ctrl-tarfile '%1' | tar -xO ./conffiles")
                                                                              .arg(packageFile(kPackageN))});
    EXPECT_EQ(conffiles.out, QByteArray(build_settings::kReleaseKeyPath) + "\n");
    const QByteArray copyright = fileOfPackage(QStringLiteral("/usr/share/doc/tarnwick/copyright"));
    EXPECT_TRUE(copyright.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    for (const char* part : {"Files: assets/fonts/lucide/*", "License: ISC", "fonts-fork-awesome", "License: OFL-1.1",
                             "Files: app/resources/ru_ipv4_ranges.txt", "License: CC0-1.0", "CC BY 4.0"})
        EXPECT_TRUE(copyright.contains(part)) << part;
    const Ran changelog = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("dpkg-deb --fsys-tarfile '%1' | tar -xO ./usr/share/doc/tarnwick/changelog.gz | gunzip")
                                                                              .arg(packageFile(kPackageN))});
    EXPECT_TRUE(changelog.out.startsWith("tarnwick (1.0.0) ")) << changelog.out.toStdString();
}

TEST(PackageContents, LintianReportsNoHardeningTagAndNothingButTheOptLayoutTags)
{
    // A vendor package living in /opt, its programs finding their own
    // libraries there: those tags are the accepted form; nothing else is.
    const QStringList accepted{QStringLiteral("dir-or-file-in-opt"), QStringLiteral("custom-library-search-path")};
    // Every tag lintian knows, down to the pedantic and informational ones.
    const Ran lintian = run(QStringLiteral("lintian"), {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), QStringLiteral("--pedantic"),
                                                        QStringLiteral("-I"), packageFile(kPackageN)},
                            {}, 300'000);
    ASSERT_NE(lintian.exitCode, -1) << "lintian did not run: " << lintian.err.toStdString();
    // Built with Debian's hardening, every program and library of it.
    static const QRegularExpression hardening(QStringLiteral("^\\w: tarnwick[^:]*: hardening-.*$"), QRegularExpression::MultilineOption);
    QStringList unhardened;
    for (auto it = hardening.globalMatch(QString::fromUtf8(lintian.out)); it.hasNext();)
        unhardened << it.next().captured(0);
    EXPECT_TRUE(unhardened.isEmpty()) << unhardened.join(QLatin1Char('\n')).toStdString();
    QStringList findings;
    static const QRegularExpression line(QStringLiteral("^([EW]): tarnwick[^:]*: (\\S+)(.*)$"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromUtf8(lintian.out)); it.hasNext();) {
        const auto m = it.next();
        if (!accepted.contains(m.captured(2)))
            findings << m.captured(0);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(lintian.err.contains("error")) << lintian.err.toStdString();
}

TEST(PackageContents, TheHomeScreensLogosDrawWithTheFontThePackageDependsOn)
{
    // The brand-logo font the app loads, from the package named in Depends.
    const QString family = serviceLogoFamily();
    ASSERT_FALSE(family.isEmpty()) << "the brand-logo font is not installed";
    const Ran owner = run(QStringLiteral("dpkg"), {QStringLiteral("-S"), QStringLiteral("/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf")});
    EXPECT_TRUE(owner.out.startsWith("fonts-fork-awesome:")) << owner.out.toStdString();
    const QString depends = QString::fromUtf8(
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), packageFile(kPackageN), QStringLiteral("Depends")}).out);
    EXPECT_TRUE(depends.contains(QStringLiteral("fonts-fork-awesome")));

    QFont font(family);
    font.setPixelSize(32);
    const QRawFont raw = QRawFont::fromFont(font);
    for (const ServiceBrand& brand : serviceBrands()) {
        // In the font itself (a missing glyph would draw another font's empty box).
        EXPECT_TRUE(raw.supportsCharacter(brand.glyph.at(0))) << brand.name.toStdString();
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, brand.glyph);
        painter.end();
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(ink, 48 * 48 / 20) << brand.name.toStdString() << " draws no logo";
    }
}

TEST_F(InstalledPackage, TheUnitsHelperAdmitsOnlyTheInstalledProgramWhoseConnectIsVerified)
{
    // Enabled as Debian's packages enable their units, then started by systemd.
    EXPECT_EQ(system.systemctlCalls(),
              (QStringList{"preset ru.tarnwick.mac.daemon.service", "daemon-reload", "restart ru.tarnwick.mac.daemon.service"}));
    EXPECT_TRUE(QFileInfo(kUnitEnabled).isSymLink());
    const auto helper = system.helperPid();
    ASSERT_TRUE(helper);
    // Started with exactly its unit's command line, as root, with the signed core in place.
    QString unit = QString::fromUtf8(readFile(kUnitFile));
    const QString execStart = QRegularExpression(QStringLiteral("^ExecStart=(.*)$"), QRegularExpression::MultilineOption)
                                  .match(unit)
                                  .captured(1);
    EXPECT_EQ(commandLineOf(*helper), execStart.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    EXPECT_TRUE(system.helperLog().contains(QStringLiteral("TarnwickHelper 1.0.0 starting uid=0 core=%1/tarnwick-core from=argument")
                                                .arg(kInstallDir)))
        << system.helperLog().toStdString();
    EXPECT_FALSE(system.helperLog().contains(QStringLiteral("proxy core missing")));
    // The unit passes systemd's own check, sandboxed as a root network
    // service can live with, and the helper runs inside its capability
    // bounding set: CHOWN, DAC_OVERRIDE, FOWNER, KILL, NET_BIND_SERVICE,
    // NET_ADMIN, NET_RAW and SYS_PTRACE, nothing else.
    const Ran verify = run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), kUnitFile});
    EXPECT_EQ(verify.exitCode, 0) << verify.out.toStdString() << verify.err.toStdString();
    for (const char* directive : {"\nNoNewPrivileges=yes\n", "\nProtectSystem=strict\n", "\nProtectHome=read-only\n",
                                  "\nPrivateTmp=yes\n", "\nCapabilityBoundingSet=CAP_"})
        EXPECT_TRUE(unit.contains(QLatin1String(directive))) << directive;
    EXPECT_TRUE(readFile(QStringLiteral("/proc/%1/status").arg(*helper)).contains("\nCapBnd:\t000000000008342b\n"))
        << readFile(QStringLiteral("/proc/%1/status").arg(*helper)).toStdString();
    EXPECT_TRUE(readFile(QStringLiteral("/proc/%1/status").arg(*helper)).contains("\nNoNewPrivs:\t1\n"));
    // The system group whose members the helper admits where no polkit daemon runs.
    const Ran group = run(QStringLiteral("getent"), {QStringLiteral("group"), QStringLiteral("tarnwick")});
    ASSERT_EQ(group.exitCode, 0) << "the install made no group tarnwick";
    EXPECT_LT(group.out.split(':').value(2).toInt(), 1000) << group.out.toStdString();

    // Another program, even of the user the rules grant, is turned away
    // with the one "denied" line; so is an ordinary user the rules do not
    // grant, whatever program they run.
    const Stranger otherProgram = strangerConnects(kUserUid);
    EXPECT_TRUE(otherProgram.heard.startsWith(R"({"ev":"denied","reason":"requirement_failed:)")) << otherProgram.heard.toStdString();
    EXPECT_TRUE(waitFor([&] {
        return system.helperLog().contains(
            QStringLiteral("(uid %1 pid %2: not the expected program)").arg(kUserUid).arg(otherProgram.pid));
    },
                        10'000))
        << system.helperLog().toStdString();
    LocalUser ungranted(QStringLiteral("twpk-stranger"));
    ASSERT_TRUE(ungranted.problem().isEmpty()) << ungranted.problem().toStdString();
    const Stranger otherUser = strangerConnects(ungranted.uid());
    EXPECT_EQ(otherUser.heard, QByteArray(R"({"ev":"denied","reason":"not_authorized"})" "\n"));
    const QString refused = QStringLiteral("peer denied: not_authorized (uid %1 pid %2: uid %1 not authorized for %3 "
                                           "(polkit would ask for authentication))")
                                .arg(ungranted.uid())
                                .arg(otherUser.pid)
                                .arg(QLatin1String(kHelperAction));
    EXPECT_TRUE(waitFor([&] { return system.helperLog().contains(refused); }, 10'000))
        << refused.toStdString() << " not in:\n" << system.helperLog().toStdString();

    Backend backend(system);
    ASSERT_TRUE(backend.up());
    UserHome home(system, backend);
    auto program = connectedProgram(home);
    const QList<qint64> windows = system.windowPrograms();
    ASSERT_EQ(windows.size(), 1);
    const QString log = system.helperLog();
    EXPECT_TRUE(log.contains(QStringLiteral("connected pid=%1 uid=%2 (authorized for %3)").arg(windows[0]).arg(kUserUid).arg(QLatin1String(kHelperAction))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("core started run="))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("config rejected")));
    // The helper took the resolver over for the tunnel.
    EXPECT_NE(readFile(QStringLiteral("/etc/resolv.conf")), kResolver);

    // The program's quit ends its run, and with it the takeover.
    quitWindowProgram(windows[0]);
    program->waitForFinished(5000);
    EXPECT_TRUE(waitFor([&] { return readFile(QStringLiteral("/etc/resolv.conf")) == kResolver; }, 20'000));
}

TEST_F(InstalledPackage, AnUpdateInstallsThroughTheAdministratorsPromptAndItsHelperReplacesTheRunningOne)
{
    const QString image = packageFile(kImageN1);
    const qint64 helperBefore = system.helperPid().value_or(-1);
    {
        Backend backend(system, {"--update-image", image, "--update-version", "1.0.1", "--update-mandatory"});
        ASSERT_TRUE(backend.up());
        UserHome home(system, backend);
        home.seedSession(false);
        auto program = home.startWindowProgram();
        const qint64 first = program->processId();
        // The mandatory update installs silently, then the new version starts and the old one ends.
        ASSERT_TRUE(waitFor([&] { return home.appLog().contains(QStringLiteral("app_start Tarnwick 1.0.1")); }, kConnectMs))
            << home.appLog().right(5000).toStdString();
        EXPECT_TRUE(program->waitForFinished(20'000));
        EXPECT_TRUE(home.appLog().contains(QStringLiteral("app_start Tarnwick 1.0.0")));
        // The new version reports the installer log of its own update, once, as it starts.
        const QRegularExpression report(QStringLiteral(R"(installer_log outcome=ok lines=\d+ age_s=\d+ bytes=\d+ version=1\.0\.1\n)"));
        EXPECT_TRUE(waitFor([&] { return home.appLog().contains(report); }, 20'000)) << home.appLog().right(5000).toStdString();
        EXPECT_EQ(home.appLog().count(QStringLiteral("installer_log ")), 1);
        EXPECT_TRUE(home.appLog().contains(QStringLiteral("update_relaunch ok via=open ")));
        EXPECT_TRUE(home.setupLog().contains(QStringLiteral("relaunch_started")) &&
                    home.setupLog().contains(QStringLiteral("exe_replaced expected=1.0.1")))
            << home.setupLog().toStdString();
        const QStringList prompts = system.promptCalls();
        ASSERT_EQ(prompts.size(), 1) << prompts.join('\n').toStdString();
        EXPECT_EQ(prompts[0], QStringLiteral("uid=%1 %2/tarnwick-update-install --image %3 --version 1.0.1")
                                  .arg(kUserUid)
                                  .arg(kHelperDir, home.path(QStringLiteral(".local/share/Tarnwick/update/Tarnwick-1.0.1.dmg"))));
        EXPECT_EQ(bundleVersion(), QStringLiteral("1.0.1"));
        EXPECT_TRUE(leftoversBesideTheInstallFolder().isEmpty()) << leftoversBesideTheInstallFolder().join(' ').toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(kInstallDir).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        const QList<qint64> running = system.windowPrograms();
        ASSERT_EQ(running.size(), 1);
        EXPECT_NE(running[0], first);
        killWindowProgram(running[0]);
    }

    // The update brought helper 1.0.1 in the bundle; the running one is the
    // package's 1.0.0. The next connect has it replace itself, no reinstall.
    Backend backend(system);
    UserHome home(system, backend);
    auto program = connectedProgram(home);
    const QString log = system.helperLog();
    EXPECT_TRUE(log.contains(QStringLiteral("upgrade ok 1.0.0 → 1.0.1"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("TarnwickHelper 1.0.1 starting uid=0"))) << log.toStdString();
    EXPECT_EQ(system.helperStarts(), 2);
    EXPECT_NE(system.helperPid().value_or(helperBefore), helperBefore);
    EXPECT_EQ(sha256Of(kHelperDir + QStringLiteral("/ru.tarnwick.mac.helper")), sha256Of(kInstallDir + QStringLiteral("/TarnwickHelper")));
    EXPECT_EQ(system.promptCalls().size(), 1);   // no second prompt: nothing was reinstalled
    EXPECT_EQ(system.systemctlCalls(), callsAfterInstall);
    EXPECT_FALSE(home.appLog().contains(QStringLiteral("helper_reinstall")));
}

TEST_F(InstalledPackage, TheUpdateInstallerHasItsOwnPolkitActionLoadsNothingFromTheBundleAndNeverGoesBack)
{
    // A rule as an administrator writes one: this action granted to everyone, every other refused.
    ASSERT_TRUE(writeRules(QStringLiteral("10-tarnwick-test.rules"),
                           "polkit.addRule(function(action, subject) {\n"
                           "    if (action.id == \"ru.tarnwick.mac.update.install\") return polkit.Result.YES;\n"
                           "    return polkit.Result.NO;\n"
                           "});\n"));
    // Every action of the package's policy files, as polkit reads them.
    startPolkit();
    if (HasFatalFailure())
        return;
    const PolkitBus& bus = *polkit;
    static const QRegularExpression actionId(QStringLiteral("<action id=\"([^\"]+)\""));
    QStringList ids;
    for (const QFileInfo& policy : QDir(kPolkitActions).entryInfoList({QStringLiteral("ru.tarnwick.*.policy")}, QDir::Files))
        for (auto it = actionId.globalMatch(QString::fromUtf8(readFile(policy.filePath()))); it.hasNext();)
            ids << it.next().captured(1);
    ASSERT_TRUE(ids.contains(QStringLiteral("ru.tarnwick.mac.update.install"))) << ids.join(' ').toStdString();
    QString installerAction;
    for (const QString& id : ids) {
        const Ran action = run(QStringLiteral("pkaction"), {QStringLiteral("--verbose"), QStringLiteral("--action-id"), id}, {bus.busEnvironment()});
        EXPECT_EQ(action.exitCode, 0) << id.toStdString() << ": " << action.err.toStdString();
        if (id == QLatin1String("ru.tarnwick.mac.update.install"))
            installerAction = QString::fromUtf8(action.out);
    }
    // Only an administrator, always, and pkexec picks the action by the installer's path.
    QStringList lines;
    for (const QString& line : installerAction.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.simplified();
    for (const QString& expected :
         {QStringLiteral("implicit any: auth_admin"), QStringLiteral("implicit inactive: auth_admin"),
          QStringLiteral("implicit active: auth_admin"), QStringLiteral("description: Install a Tarnwick update"),
          QStringLiteral("annotation: org.freedesktop.policykit.exec.path -> ") + kInstaller})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << " not in:\n" << installerAction.toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QLatin1String("message: Install the Tarnwick update: ")); }))
        << installerAction.toStdString();
    EXPECT_TRUE(QString::fromUtf8(readFile(kInstallerPolicy)).contains(QStringLiteral("<message xml:lang=\"ru\">Установка обновления Tarnwick")));


    // pkexec asks polkit about this action for the installer: an ordinary
    // user's pkexec runs it (which then stops at its missing image), where
    // the generic action is refused.
    {
        const QStringList asUser{QStringLiteral("--reuid=%1").arg(kUserUid), QStringLiteral("--regid=%1").arg(kUserUid),
                                 QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/pkexec"), QStringLiteral("--disable-internal-agent")};
        const QString missing = system.scratch(QStringLiteral("no-such.img"));
        const Ran granted = run(QStringLiteral("setpriv"), asUser + QStringList{kInstaller, QStringLiteral("--image"), missing,
                                                                                 QStringLiteral("--version"), QStringLiteral("9.0.0")});
        EXPECT_EQ(granted.exitCode, 5) << granted.out.toStdString() << granted.err.toStdString();   // it ran: the image cannot be read
        EXPECT_TRUE(granted.err.contains("installer: the image cannot be read")) << granted.err.toStdString();
        const Ran other = run(QStringLiteral("setpriv"), asUser + QStringList{QStringLiteral("/usr/bin/true")});
        EXPECT_EQ(other.exitCode, 127) << other.err.toStdString();   // any other program: the generic action, refused
    }

    // Run as root, it finds no library in the folder it replaces.
    const Ran dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), kInstaller});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err.toStdString();
    EXPECT_FALSE(dynamic.out.contains("RPATH") || dynamic.out.contains("RUNPATH")) << dynamic.out.toStdString();
    EXPECT_FALSE(dynamic.out.contains(QFile::encodeName(kInstallDir))) << dynamic.out.toStdString();
    const Ran loads = run(QStringLiteral("ldd"), {kInstaller});
    EXPECT_FALSE(loads.out.contains(QFile::encodeName(kInstallDir))) << loads.out.toStdString();

    // Signed by the release key, yet not newer than the installed 1.0.0: refused, nothing moved.
    for (const char* version : {"1.0.0", "0.9.0"}) {
        const Ran refused = run(kInstaller, {QStringLiteral("--image"), packageFile(QStringLiteral("Tarnwick-%1.img").arg(version)),
                                             QStringLiteral("--version"), QString::fromLatin1(version)});
        EXPECT_EQ(refused.exitCode, 8) << version << ": " << refused.err.toStdString();
        EXPECT_EQ(refused.err, QByteArray("installer: version ") + version + " is not newer than the installed 1.0.0; nothing was changed\n");
        EXPECT_EQ(bundleDigests(), installed) << version;
        EXPECT_TRUE(leftoversBesideTheInstallFolder().isEmpty()) << version;
    }

    // The installed files check out against the package's md5sums (what
    // debsums reads; this installed system has no dpkg database), and a
    // changed file is caught.
    const QStringList check{QStringLiteral("-c"), QStringLiteral("dpkg-deb --ctrl-tarfile '%1' | tar -xO ./md5sums | (cd / && md5sum -c --quiet)")
                                                       .arg(packageFile(kPackageN))};
    const Ran sums = run(QStringLiteral("sh"), check);
    EXPECT_EQ(sums.exitCode, 0) << sums.out.toStdString() << sums.err.toStdString();
    QFile changed(kInstaller);
    ASSERT_TRUE(changed.open(QIODevice::Append));
    changed.write("x");
    changed.close();
    const Ran caught = run(QStringLiteral("sh"), check);
    EXPECT_NE(caught.exitCode, 0);
    EXPECT_TRUE(caught.out.contains(QFile::encodeName(kInstaller.mid(1)) + ": FAILED")) << caught.out.toStdString();
}

struct FailedUpdate {
    const char* name;
    const char* prompt;       // how the administrator's prompt ends
    const char* promptEnv;    // extra environment of the installer
    bool tamper;              // the served image's signed bytes are changed
    const char* appLogLine;   // what the app says
    int prompts;              // how often the prompt was shown
    const char* installedAs = "1.0.0";   // the installed bundle's version (another user's update may have raised it)
};

class FailedUpdateLeavesVersionN : public InstalledPackage, public ::testing::WithParamInterface<FailedUpdate> {};

TEST_P(FailedUpdateLeavesVersionN, InstalledAndWorking)
{
    const FailedUpdate& c = GetParam();
    QString image = packageFile(kImageN1);
    if (c.tamper) {
        QByteArray bytes = readFile(image);
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
        image = system.scratch(QStringLiteral("tampered.img"));
        QFile out(image);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    if (QLatin1String(c.installedAs) != QLatin1String("1.0.0")) {
        const QString info = kInstallDir + QStringLiteral("/bundle-info.json");
        QByteArray text = readFile(info);
        text.replace("\"1.0.0\"", QByteArray("\"") + c.installedAs + '"');
        QFile file(info);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        installed = bundleDigests();
    }
    system.setPrompt(QString::fromLatin1(c.prompt), c.promptEnv[0] ? QStringList{QString::fromLatin1(c.promptEnv)} : QStringList{});
    {
        Backend backend(system, {"--update-image", image, "--update-version", "1.0.1", "--update-mandatory"});
        ASSERT_TRUE(backend.up());
        UserHome home(system, backend);
        home.seedSession(false);
        auto program = home.startWindowProgram();
        ASSERT_TRUE(waitFor([&] { return home.appLog().contains(QString::fromUtf8(c.appLogLine)); }, kConnectMs))
            << home.appLog().right(5000).toStdString();
        EXPECT_EQ(system.promptCalls().size(), c.prompts);
        // Nothing moved: the same files, no leftovers, and the program did not quit.
        EXPECT_EQ(bundleDigests(), installed);
        EXPECT_EQ(bundleVersion(), QString::fromLatin1(c.installedAs));
        EXPECT_TRUE(leftoversBesideTheInstallFolder().isEmpty()) << leftoversBesideTheInstallFolder().join(' ').toStdString();
        EXPECT_TRUE(processAlive(program->processId()));
        EXPECT_FALSE(home.appLog().contains(QStringLiteral("app_start Tarnwick 1.0.1")));
        killWindowProgram(program->processId());
        program->waitForFinished(5000);
    }
    // Version N still works: it starts again and connects through the helper
    // (for a user without the failed download, which would be retried).
    Backend backend(system);
    UserHome home(system, backend, QStringLiteral("another-home"));
    auto program = connectedProgram(home);
    EXPECT_TRUE(home.appLog().contains(QStringLiteral("app_start Tarnwick 1.0.0")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedUpdateLeavesVersionN,
    ::testing::Values(FailedUpdate{"BadSignature", "allow", "", true, "update rejected: bad_signature", 0},
                      FailedUpdate{"DismissedPrompt", "dismiss", "", false, "update: установка отменена", 1},
                      FailedUpdate{"FailureInTheMiddleOfTheSwap", "allow", "TARNWICK_INSTALL_FAULT=swap", false,
                                   "update: установщик с правами администратора не справился", 1},
                      // The running 1.0.0 offers 1.0.1, but 1.0.2 is in place already: the installer refuses, the app says why.
                      FailedUpdate{"InstalledVersionIsNewer", "allow", "", false, "update rejected: not_newer (1.0.1)", 1, "1.0.2"}),
    [](const ::testing::TestParamInfo<FailedUpdate>& info) { return std::string(info.param.name); });

TEST_F(InstalledPackage, EveryLibraryOfTheInstalledProgramsIsFound)
{
    QStringList programs;
    for (const QString& folder : {kInstallDir, kHelperDir}) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (readFile(path).startsWith("\x7f" "ELF"))
                programs << path;
        }
    }
    ASSERT_GE(programs.size(), 5) << programs.join(' ').toStdString();
    for (const QString& program : programs) {
        const Ran ldd = run(QStringLiteral("ldd"), {program});
        EXPECT_EQ(ldd.exitCode, 0) << program.toStdString() << ": " << ldd.err.toStdString();
        EXPECT_FALSE(ldd.out.contains("not found")) << program.toStdString() << ":\n" << ldd.out.toStdString();
    }
}

TEST_F(InstalledPackage, RemovalStopsTheHelperRestoresTheResolverAndAPurgeLeavesNothing)
{
    Backend backend(system);
    UserHome home(system, backend);
    auto program = connectedProgram(home);
    ASSERT_NE(readFile(QStringLiteral("/etc/resolv.conf")), kResolver);   // taken over while the tunnel runs
    const qint64 helper = system.helperPid().value_or(-1);
    const int callsBefore = int(system.systemctlCalls().size());

    // The app's per-user entries: the login start, which names the program to
    // try, and the link handler through the package's own menu entry.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(home.path(kAutostartEntry)); }, 20'000));
    const QByteArray autostart = readFile(home.path(kAutostartEntry));
    EXPECT_EQ(entryKey(autostart, QStringLiteral("TryExec")), kInstallDir + QStringLiteral("/Tarnwick"));
    EXPECT_EQ(entryKey(autostart, QStringLiteral("Icon")), QStringLiteral("ru.tarnwick.mac"));   // the package's hicolor icon
    EXPECT_TRUE(autostartWouldRun(autostart));
    EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral(".local/share/applications/ru.tarnwick.mac.desktop"))));
    EXPECT_TRUE(readFile(home.path(QStringLiteral(".config/mimeapps.list"))).contains("x-scheme-handler/tarnwick=ru.tarnwick.mac.desktop"));

    ASSERT_TRUE(system.remove(packageFile(kPackageN))) << system.lastError.toStdString();
    EXPECT_EQ(system.systemctlCalls().mid(callsBefore).join(QStringLiteral(" | ")).toStdString(),
              // The removed unit is masked (deb-systemd-helper reloads for that), then forgotten.
              "stop ru.tarnwick.mac.daemon.service | daemon-reload | daemon-reload");
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(helper)) &&
                 !readFile(QStringLiteral("/proc/%1/stat").arg(helper)).contains(") Z"));
    EXPECT_FALSE(system.helperPid());
    EXPECT_EQ(readFile(QStringLiteral("/etc/resolv.conf")), kResolver);
    EXPECT_TRUE(system.helperLog().contains(QStringLiteral("signal 15: shutting down"))) << system.helperLog().toStdString();
    for (const QString& gone : {kUnitFile, kInstallDir, kHelperDir})
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kSocket));
    // Removed, not purged: the administrator's key stays, as does the unit's enablement.
    EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(build_settings::kReleaseKeyPath)));

    ASSERT_TRUE(system.purge()) << system.lastError.toStdString();
    // The administrator's own files stay, as a purge leaves them.
    QStringList left = system.leftovers();
    left.removeAll(QStringLiteral("/etc/polkit-1/rules.d/") + kAdministratorsRules);
    EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
    // The system group stays, as Debian leaves its packages' system groups.
    EXPECT_EQ(run(QStringLiteral("getent"), {QStringLiteral("group"), QStringLiteral("tarnwick")}).exitCode, 0);
    // The login entry outlives the package in the user's home, and is skipped from now on.
    EXPECT_FALSE(autostartWouldRun(readFile(home.path(kAutostartEntry))));
}

TEST(InstalledWithoutSystemd, TheHelperIsEnabledForTheNextBootAndTheUserIsToldHowToStartIt)
{
    if (const auto why = namespaceProblem())
        GTEST_SKIP() << *why;
    InstalledSystem system;
    ASSERT_TRUE(system.problem().isEmpty()) << system.problem().toStdString();
    system.setSystemdRunning(false);
    ASSERT_TRUE(system.install(packageFile(kPackageN))) << system.lastError.toStdString();
    EXPECT_TRUE(QFileInfo(kUnitEnabled).isSymLink());
    // Enabled offline, as systemctl does without a running manager; nothing is started.
    EXPECT_EQ(system.systemctlCalls(), QStringList{"preset ru.tarnwick.mac.daemon.service"});
    EXPECT_FALSE(system.helperPid());
    const QString said = system.scriptOutput();
    EXPECT_TRUE(said.contains(QStringLiteral("systemd is not running, so the network helper (ru.tarnwick.mac.daemon.service) was "
                                             "enabled for the next boot but not started")))
        << said.toStdString();
    // The command it gives is the unit's own.
    const QString execStart = QRegularExpression(QStringLiteral("^ExecStart=(.*)$"), QRegularExpression::MultilineOption)
                                  .match(QString::fromUtf8(readFile(kUnitFile)))
                                  .captured(1);
    ASSERT_FALSE(execStart.isEmpty());
    EXPECT_TRUE(said.contains(QStringLiteral("tarnwick:   ") + execStart + QStringLiteral(" &"))) << said.toStdString();

    ASSERT_TRUE(system.remove(packageFile(kPackageN))) << system.lastError.toStdString();
    ASSERT_TRUE(system.purge()) << system.lastError.toStdString();
    EXPECT_TRUE(system.leftovers().isEmpty()) << system.leftovers().join('\n').toStdString();
}
