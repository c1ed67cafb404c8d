#include "Runner/native_startup_log.h"
#include "platform/app_paths.h"
#include "support/file_mode.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "tarnwick_macos/bundle_info.h"
#include "tarnwick_macos/native_log.h"
#include "tarnwick_macos/native_paths.h"
#include "tarnwick_macos/os_release.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick_macos;
namespace Log = tarnwick_macos::NativeStartupLog;

inline namespace native_native_startup_log_test {

// A descriptor the test owns; closed at the end.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

ino_t inodeOf(int fd)
{
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_ino;
}

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

void writeTo(int fd, const char* text)
{
    ASSERT_EQ(::write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
}

// umask 022 for a test, as a desktop session has it.
struct Umask022 {
    mode_t before = ::umask(022);
    ~Umask022() { ::umask(before); }
};

}  // namespace native_native_startup_log_test

TEST(StartupLogStderr, OnlyTheNullDeviceOrAnUnreadableDescriptorCountsAsDiscarded)
{
    TempFolder temp;
    Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    Fd zero(::open("/dev/zero", O_WRONLY | O_CLOEXEC));
    Fd file(::open(QFile::encodeName(temp.file(QStringLiteral("err.txt"))).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Fd readEnd(p[0]), writeEnd(p[1]);
    Fd terminal(::posix_openpt(O_RDWR | O_NOCTTY));
    Fd closed(::dup(null.fd));
    ::close(closed.fd);

    EXPECT_TRUE(Log::stderrIsDiscarded(null.fd));
    EXPECT_TRUE(Log::stderrIsDiscarded(closed.fd));
    EXPECT_FALSE(Log::stderrIsDiscarded(zero.fd));   // another character device
    EXPECT_FALSE(Log::stderrIsDiscarded(file.fd));
    EXPECT_FALSE(Log::stderrIsDiscarded(writeEnd.fd));
    if (terminal.fd >= 0) {
        EXPECT_FALSE(Log::stderrIsDiscarded(terminal.fd));
    }
    closed.fd = -1;
}

TEST(StartupLogRedirect, CreatesTheFolderAndAppendsToAPrivateNativeLog)
{
    Umask022 mask;
    TempFolder temp;
    const QString folder = temp.file(QStringLiteral("state/Tarnwick"));
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Fd readEnd(p[0]), target(p[1]);

    Log::redirectStderr(folder, target.fd);
    const QString log = folder + QStringLiteral("/native.log");
    EXPECT_EQ(inodeOf(target.fd), inodeOf(log));
    EXPECT_EQ(fileModeOf(log), 0600u);
    EXPECT_EQ(fileModeOf(folder), 0700u);
    EXPECT_EQ(::fcntl(target.fd, F_GETFD) & FD_CLOEXEC, 0);   // children keep writing here
    writeTo(target.fd, "one\n");

    // A later start appends, and narrows what an older version left open.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(log).constData(), 0644);
    Log::redirectStderr(folder, target.fd);
    writeTo(target.fd, "two\n");
    EXPECT_EQ(temp.read(QStringLiteral("state/Tarnwick/native.log")), "one\ntwo\n");
    EXPECT_EQ(fileModeOf(log), 0600u);
    EXPECT_EQ(fileModeOf(folder), 0700u);
}

TEST(StartupLogRedirect, AClosedDescriptorBecomesTheLogFile)
{
    TempFolder temp;
    Fd spare(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const int number = spare.fd;
    ::close(spare.fd);
    spare.fd = -1;
    Log::redirectStderr(temp.path(), number);
    Fd redirected(number);
    EXPECT_EQ(inodeOf(redirected.fd), inodeOf(temp.file(QStringLiteral("native.log"))));
}

TEST(StartupLogRedirect, RotatesOnlyAFileLargerThanTheLimit)
{
    struct Case {
        qint64 size;
        bool rotated;
    };
    for (const Case c : {Case{262'144, false}, Case{262'145, true}}) {
        TempFolder temp;
        const QByteArray old(c.size, 'x');
        temp.write(QStringLiteral("native.log"), old);
        temp.write(QStringLiteral("native.log.1"), "older generation");
        Fd target(::open("/dev/null", O_WRONLY | O_CLOEXEC));

        Log::redirectStderr(temp.path(), target.fd);
        writeTo(target.fd, "new\n");
        if (c.rotated) {
            EXPECT_EQ(temp.read(QStringLiteral("native.log.1")), old) << c.size;
            EXPECT_EQ(temp.read(QStringLiteral("native.log")), "new\n") << c.size;
        } else {
            EXPECT_EQ(temp.read(QStringLiteral("native.log.1")), "older generation") << c.size;
            EXPECT_EQ(temp.read(QStringLiteral("native.log")), old + "new\n") << c.size;
        }
    }
}

TEST(StartupLogRedirect, AFolderThatCannotBeMadeLeavesTheDescriptorAlone)
{
    TempFolder temp;
    temp.write(QStringLiteral("blocked"), "a file where the folder should be");
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Fd readEnd(p[0]), target(p[1]);
    const ino_t before = inodeOf(target.fd);
    Log::redirectStderr(temp.file(QStringLiteral("blocked/logs")), target.fd);
    EXPECT_EQ(inodeOf(target.fd), before);
}

inline namespace native_native_startup_log_test {

struct CheckCase {
    const char* name;
    enum { noFolder, emptyFolder, notALibrary, probe } bundle;
    QStringList symbols;
    QString expected;   // the message, or its beginning when it ends with "*"
    bool fault;
};

class SnapshotCheck : public ::testing::TestWithParam<CheckCase> {};

}  // namespace native_native_startup_log_test

TEST_P(SnapshotCheck, WritesOneLineWithTheOutcome)
{
    const CheckCase& c = GetParam();
    TempFolder bundle;
    std::optional<QString> frameworks = bundle.path();
    if (c.bundle == CheckCase::noFolder)
        frameworks.reset();
    if (c.bundle == CheckCase::notALibrary)
        bundle.write(QStringLiteral("libApp.so"), "not a library");
    if (c.bundle == CheckCase::probe) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SYMBOLS_LIBRARY), bundle.file(QStringLiteral("libApp.so"))));
    }

    const auto outcome = c.symbols.isEmpty() ? Log::snapshotCheck(frameworks) : Log::snapshotCheck(frameworks, c.symbols);
    if (c.expected.endsWith(QLatin1Char('*'))) {
        EXPECT_TRUE(outcome.message.startsWith(c.expected.chopped(1))) << outcome.message.toStdString();
        EXPECT_GT(outcome.message.size(), c.expected.size());
    } else {
        EXPECT_EQ(outcome.message, c.expected);
    }
    EXPECT_EQ(outcome.fault, c.fault);
}

INSTANTIATE_TEST_SUITE_P(Table, SnapshotCheck, ::testing::Values(
    CheckCase{"NoFrameworksFolder", CheckCase::noFolder, {}, "app_entry error=no_app_framework", true},
    CheckCase{"NoLibrary", CheckCase::emptyFolder, {}, "app_entry error=no_app_framework", true},
    CheckCase{"NotALibrary", CheckCase::notALibrary, {}, "app_entry error=dlopen dyld=*", true},
    CheckCase{"TwoMissing", CheckCase::probe, {"tw_probe_missing_one", "tw_probe_present", "tw_probe_missing_two"},
              "app_entry error=symbols_not_found missing=tw_probe_missing_one,tw_probe_missing_two", true},
    CheckCase{"AllPresent", CheckCase::probe, {}, "app_entry ok", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupLogLines, StartLineAndLineFormat)
{
    EXPECT_EQ(Log::startMessage(4242, QStringLiteral("1.2.3"), versionTriple(QStringLiteral("14.5"))),
              "native start pid=4242 app=1.2.3 os=14.5.0");
    const QDateTime at(QDate(2026, 12, 15), QTime(10, 3, 9, 123), QTimeZone(3 * 3600));
    EXPECT_EQ(formatNativeLogLine(at, QStringLiteral("app_entry ok")), "2026-12-15T07:03:09.123Z app_entry ok\n");
    EXPECT_EQ(Log::snapshotSymbols(), QStringList{"tarnwick_app_main"});
}

TEST(StartupLogLines, SystemVersionAsThreeNumbers)
{
    struct Case {
        QByteArray osRelease;
        QString triple;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12.0.0"},
        {"VERSION_ID=14.5\n", "14.5.0"},
        {"ID=ubuntu\nVERSION_ID='22.04'\n", "22.4.0"},
        {"VERSION_ID=\"3.19.1\"\n", "3.19.1"},
        {"VERSION_ID=\"2024.1.7.9\"\n", "2024.1.7"},
        {"ID=arch\nBUILD_ID=rolling\n", "0.0.0"},
        {"VERSION_ID=rolling\n", "0.0.0"},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        const QString path = temp.write(QStringLiteral("os-release"), c.osRelease);
        EXPECT_EQ(osVersionTriple(path), c.triple) << c.osRelease.toStdString();
    }
    EXPECT_EQ(osVersionTriple(temp.file(QStringLiteral("missing"))), "0.0.0");
}

TEST(StartupLogLines, BundleVersionIsATextOrNothing)
{
    TempFolder bundle;
    const QString key = QStringLiteral("CFBundleShortVersionString");
    EXPECT_EQ(BundleInfo::text(bundle.path(), key), std::nullopt);
    bundle.write(QStringLiteral("bundle-info.json"), R"({"CFBundleShortVersionString": 1.2})");
    EXPECT_EQ(BundleInfo::text(bundle.path(), key), std::nullopt);
    bundle.write(QStringLiteral("bundle-info.json"), "[not an object");
    EXPECT_EQ(BundleInfo::text(bundle.path(), key), std::nullopt);
    bundle.write(QStringLiteral("bundle-info.json"), R"({"CFBundleShortVersionString": "1.2.3"})");
    EXPECT_EQ(BundleInfo::text(bundle.path(), key), QStringLiteral("1.2.3"));
}

// "native.log" must sit beside App's "app.log": both folders follow one rule.
TEST(StartupLogFolder, IsAppsLogFolder)
{
    TempFolder temp;
    {
        ScopedEnv env("TARNWICK_HOME", QFile::encodeName(temp.path()));
        env.set("XDG_STATE_HOME", QByteArray("/elsewhere"));
        EXPECT_EQ(NativePaths::logFolder(), AppPaths::logs());
        EXPECT_EQ(NativePaths::logFolder(), temp.path() + QStringLiteral("/.local/state/Tarnwick"));
    }
    {
        ScopedEnv env("TARNWICK_HOME", std::nullopt);
        env.set("HOME", QFile::encodeName(temp.path()));
        env.set("XDG_STATE_HOME", QFile::encodeName(temp.file(QStringLiteral("state"))));
        EXPECT_EQ(NativePaths::logFolder(), AppPaths::logs());
        env.set("XDG_STATE_HOME", QByteArray("relative/state"));
        EXPECT_EQ(NativePaths::logFolder(), AppPaths::logs());
    }
}
