#include "Runner/instance_link.h"
#include "support/run_task.h"
#include "support/file_mode.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "tarnwick_macos/native_paths.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick_macos;
using Handover = InstanceLink::Handover;

inline namespace native_instance_link_test {

// What a link told its owner.
struct Received {
    explicit Received(InstanceLink& link)
    {
        QObject::connect(&link, &InstanceLink::openRequested, &link, [this](const QList<QUrl>& urls) { opened.append(urls); });
        QObject::connect(&link, &InstanceLink::reopenRequested, &link, [this] {
            ++reopened;
            order << QStringLiteral("reopen");
        });
        QObject::connect(&link, &InstanceLink::activationTokenReceived, &link, [this](const QString& token) {
            tokens << token;
            order << QStringLiteral("token");
        });
    }
    QList<QList<QUrl>> opened;
    int reopened = 0;
    QStringList tokens;
    QStringList order;
};

}  // namespace native_instance_link_test

inline namespace native_instance_link_test {

struct HandoverCase {
    QStringList arguments;
    std::optional<Handover> handover;
};

class LaunchHandover : public ::testing::TestWithParam<HandoverCase> {};

}  // namespace native_instance_link_test

TEST_P(LaunchHandover, DependsOnTheArguments)
{
    const HandoverCase& c = GetParam();
    EXPECT_EQ(InstanceLink::handoverFor(c.arguments), c.handover) << c.arguments.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchHandover, ::testing::Values(
    HandoverCase{{}, Handover{{}, true}},
    HandoverCase{{"tarnwick://PAID/"}, Handover{{"tarnwick://PAID/"}, false}},
    HandoverCase{{"--minimized"}, Handover{{}, false}},
    HandoverCase{{"--minimized", "tarnwick://show"}, Handover{{"tarnwick://show"}, false}},
    HandoverCase{{"https://example.com/a", "/tmp/file", "tarnwick:paid"}, Handover{{"https://example.com/a", "tarnwick:paid"}, false}},
    HandoverCase{{"--verbose"}, Handover{{}, true}},
    HandoverCase{{"--wait-pid=4242"}, std::nullopt},
    HandoverCase{{"tarnwick://paid", "--wait-pid=1"}, std::nullopt},
    HandoverCase{{"--retention-offer"}, std::nullopt}));

TEST(InstanceLinkServe, RetentionOfferLaunchesServeNobody)
{
    EXPECT_TRUE(InstanceLink::servesLaunches({QStringLiteral("--minimized")}));
    EXPECT_TRUE(InstanceLink::servesLaunches({QStringLiteral("--wait-pid=12")}));
    EXPECT_FALSE(InstanceLink::servesLaunches({QStringLiteral("--retention-offer")}));
}

TEST(InstanceLinkServe, ALaunchHandsItsLinksAndReopensToTheRunningOne)
{
    TempFolder temp;
    const QString path = temp.file(QStringLiteral("instance.sock"));
    EXPECT_FALSE(InstanceLink::handToRunning(path, Handover{{}, true}));   // nobody runs yet

    InstanceLink link;
    ASSERT_TRUE(link.listen(path));
    Received received(link);

    ASSERT_TRUE(InstanceLink::handToRunning(path, Handover{{"tarnwick://PAID/", "https://x.test/"}, false}));
    ASSERT_TRUE(processEventsUntil([&] { return received.opened.size() == 1; }));
    EXPECT_EQ(received.opened.at(0),
              (QList<QUrl>{QUrl(QStringLiteral("tarnwick://PAID/")), QUrl(QStringLiteral("https://x.test/"))}));

    ASSERT_TRUE(InstanceLink::handToRunning(path, Handover{{}, false}));   // "--minimized": nothing
    ASSERT_TRUE(InstanceLink::handToRunning(path, Handover{{}, true}));
    ASSERT_TRUE(processEventsUntil([&] { return received.reopened == 1; }));
    EXPECT_EQ(received.opened.size(), 1);
}

// A launch's activation token reaches the running program before its
// reopen (so the window can be raised with it); a token that is no
// window-system token (too long, spaces or control characters) is dropped.
TEST(InstanceLinkServe, ALaunchHandsItsActivationTokenBeforeTheReopen)
{
    TempFolder temp;
    const QString path = temp.file(QStringLiteral("instance.sock"));
    InstanceLink link;
    ASSERT_TRUE(link.listen(path));
    Received received(link);

    ASSERT_TRUE(InstanceLink::handToRunning(path, Handover{{}, true, QStringLiteral("weston-7f3a_1")}));
    ASSERT_TRUE(processEventsUntil([&] { return received.reopened == 1; }));
    EXPECT_EQ(received.order, (QStringList{"token", "reopen"}));
    EXPECT_EQ(received.tokens, (QStringList{"weston-7f3a_1"}));

    for (const QString& bad : {QString(), QStringLiteral("a b"), QStringLiteral("x\ny"), QString(257, QLatin1Char('t'))}) {
        ASSERT_TRUE(InstanceLink::handToRunning(path, Handover{{}, true, bad}));
    }
    ASSERT_TRUE(processEventsUntil([&] { return received.reopened == 5; }));
    EXPECT_EQ(received.tokens, (QStringList{"weston-7f3a_1"}));
}

TEST(InstanceLinkServe, ASocketLeftByAGoneProgramIsTakenOver)
{
    TempFolder temp;
    const QString path = temp.file(QStringLiteral("instance.sock"));
    // A bound socket file whose owner is gone: connections to it are refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_FALSE(InstanceLink::handToRunning(path, Handover{{}, true}));

    InstanceLink link;
    ASSERT_TRUE(link.listen(path));
    Received received(link);
    ASSERT_TRUE(InstanceLink::handToRunning(path, Handover{{}, true}));
    ASSERT_TRUE(processEventsUntil([&] { return received.reopened == 1; }));
}

// A link says nothing about who sent it: only this user's processes may hand
// anything over, even when the socket itself could be reached by others.
TEST(InstanceLinkServe, ConnectionsOfAnotherUserAreRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    TempFolder temp;
    ::chmod(QFile::encodeName(temp.path()).constData(), 0777);
    const QString path = temp.file(QStringLiteral("instance.sock"));
    InstanceLink link;
    ASSERT_TRUE(link.listen(path));
    ::chmod(QFile::encodeName(path).constData(), 0777);
    Received received(link);

    const QByteArray native = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only plain system calls between fork and _exit.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(4);
        const char message[] = "{\"urls\":[\"tarnwick://paid\"],\"reopen\":false}\n";
        ::_exit(::write(fd, message, sizeof message - 1) == sizeof message - 1 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // This user's handover after it: the other one must not have come through.
    ASSERT_TRUE(InstanceLink::handToRunning(path, Handover{{"tarnwick://show"}, false}));
    ASSERT_TRUE(processEventsUntil([&] { return received.opened.size() >= 1; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.opened.size(), 1);
    EXPECT_EQ(received.opened.at(0), QList<QUrl>{QUrl(QStringLiteral("tarnwick://show"))});
}

TEST(InstanceLinkServe, TheSocketFolderIsPrivate)
{
    TempFolder temp;
    {
        ScopedEnv env("TARNWICK_HOME", QFile::encodeName(temp.path()));
        const auto path = InstanceLink::defaultSocketPath();
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, temp.path() + QStringLiteral("/ru.tarnwick.mac/instance.sock"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(temp.file(QStringLiteral("ru.tarnwick.mac"))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // A folder open to others is not used.
        ::chmod(QFile::encodeName(temp.file(QStringLiteral("ru.tarnwick.mac"))).constData(), 0755);
        EXPECT_FALSE(InstanceLink::defaultSocketPath());
    }
    {
        ScopedEnv env("TARNWICK_HOME", std::nullopt);
        env.set("XDG_RUNTIME_DIR", QFile::encodeName(temp.file(QStringLiteral("run"))));
        ::mkdir(QFile::encodeName(temp.file(QStringLiteral("run"))).constData(), 0700);
        EXPECT_EQ(InstanceLink::defaultSocketPath(), temp.path() + QStringLiteral("/run/ru.tarnwick.mac/instance.sock"));
    }
}

// Without a runtime folder the sockets go to the shared temporary folder,
// where another user can take the program's name first: a folder there that
// is not the user's alone is passed over for one in the user's cache folder.
TEST(InstanceLinkServe, ATemporaryFolderNotPrivateToTheUserGivesWayToTheCacheFolder)
{
    struct Case {
        const char* name;
        std::function<bool(const QString& folder, const TempFolder& temp)> plant;
    };
    const Case cases[] = {
        {"another owner",
         [](const QString& folder, const TempFolder&) {
             return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 &&
                    ::chown(QFile::encodeName(folder).constData(), 54321, 54321) == 0;
         }},
        {"a link to a private folder",
         [](const QString& folder, const TempFolder& temp) {
             ::mkdir(QFile::encodeName(temp.file(QStringLiteral("elsewhere"))).constData(), 0700);
             return QFile::link(temp.file(QStringLiteral("elsewhere")), folder);
         }},
        {"open to others",
         [](const QString& folder, const TempFolder&) {
             return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 &&
                    ::chmod(QFile::encodeName(folder).constData(), 0755) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another owner" && ::geteuid() != 0) {
            std::fprintf(stderr, "case skipped: giving a folder to another owner needs root\n");
            continue;
        }
        TempFolder temp;
        ::mkdir(QFile::encodeName(temp.file(QStringLiteral("tmp"))).constData(), 01777);
        ScopedEnv env("TARNWICK_HOME", std::nullopt);
        env.set("XDG_RUNTIME_DIR", std::nullopt).set("XDG_CACHE_HOME", std::nullopt);
        env.set("HOME", QFile::encodeName(temp.file(QStringLiteral("home"))));
        env.set("TMPDIR", QFile::encodeName(temp.file(QStringLiteral("tmp"))));
        const QString shared = temp.file(QStringLiteral("tmp/ru.tarnwick.mac-%1").arg(::getuid()));

        // The name in the temporary folder while it is the user's own.
        EXPECT_EQ(InstanceLink::defaultSocketPath(), shared + QStringLiteral("/instance.sock"));
        ASSERT_TRUE(QDir(shared).removeRecursively());

        ASSERT_TRUE(c.plant(shared, temp));
        EXPECT_EQ(InstanceLink::defaultSocketPath(), temp.path() + QStringLiteral("/home/.cache/ru.tarnwick.mac/instance.sock"));
        EXPECT_EQ(fileModeOf(temp.file(QStringLiteral("home/.cache/ru.tarnwick.mac"))), 0700u);
    }
}
