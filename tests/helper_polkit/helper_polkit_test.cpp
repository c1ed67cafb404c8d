// The root helper as an installed system runs it, deciding who is served
// with polkit: inside this process's private mount namespace (overlays over
// the system folders, see tests/package/installed_system.h) with a system bus
// and a polkitd of its own, two throw-away users, and rules files as an
// administrator would write them. Every client runs the program at the
// installed window program's path, as the genuine one would.
#include "HelperCore/release_signature.h"
#include "helper/helper_harness.h"
#include "helper/test_keys.h"
#include "package/installed_system.h"
#include "tarnwick/build_settings.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <csignal>
#include <sys/stat.h>
#include <vector>

using helper_test::Json;
using helper_test::UserClient;
using package_test::InstalledSystem;

namespace {

const QString kProgram = QStringLiteral(TARNWICK_INSTALL_DIR_TEXT "/Tarnwick");
const QString kCore = QStringLiteral(TARNWICK_INSTALL_DIR_TEXT "/tarnwick-core");
const QString kSocket = QStringLiteral("/var/run/ru.tarnwick.mac.helper.sock");
const QString kLog = QStringLiteral("/var/log/tarnwick/helper.log");
const QStringList kUsers{QStringLiteral("twpk-first"), QStringLiteral("twpk-second")};

// The machine of the test: users, bus, polkitd with the package's action and
// the given rules, and the root helper with its unit's command line.
class PolkitMachine {
public:
    explicit PolkitMachine(const QByteArray& rules)
    {
        if (!system_.problem().isEmpty()) {
            problem = system_.problem();
            return;
        }
        for (const QString& name : kUsers) {
            users_.push_back(std::make_unique<package_test::LocalUser>(name));
            if (!users_.back()->problem().isEmpty()) {
                problem = users_.back()->problem();
                return;
            }
            uids.push_back(users_.back()->uid());
        }
        if (!package_test::writeFile(QStringLiteral("/usr/share/polkit-1/actions/ru.tarnwick.mac.helper.policy"),
                       package_test::readFile(QStringLiteral(TARNWICK_POLKIT_POLICY)), 0644) ||
            !package_test::writeRules(QStringLiteral("60-tarnwick-test.rules"), rules)) {
            problem = QStringLiteral("cannot write the polkit files");
            return;
        }
        bus_ = std::make_unique<package_test::PolkitBus>(system_);
        if (!bus_->problem().isEmpty()) {
            problem = bus_->problem();
            return;
        }
        const package_test::Ran action = bus_->action(QString::fromLatin1(package_test::kHelperAction));
        if (action.exitCode != 0) {
            problem = QStringLiteral("polkitd does not know the helper's action: ") + QString::fromUtf8(action.err);
            return;
        }
        actionDescription = QString::fromUtf8(action.out);
        installPrograms();
        startHelper();
    }

    ~PolkitMachine()
    {
        helper_.terminate();
        if (!helper_.waitForFinished(5000))
            helper_.kill();
        helper_.waitForFinished(2000);
    }

    qint64 polkitPid() const { return bus_->polkitdPid(); }
    QString helperLog() const { return QString::fromUtf8(package_test::readFile(kLog)); }
    bool waitForLog(const QString& needle) const
    {
        return package_test::waitFor([&] { return helperLog().contains(needle); }, 10'000);
    }
    // A client as the user, running the program at the window program's path.
    std::unique_ptr<UserClient> client(int user, QStringList environment = {}) const
    {
        return std::make_unique<UserClient>(uids.at(user), kSocket, kProgram, std::move(environment));
    }
    QString deniedLine(int user, qint64 pid, const QString& why) const
    {
        return QStringLiteral("peer denied: not_authorized (uid %1 pid %2: %3)").arg(uids.at(user)).arg(pid).arg(why);
    }

    QString problem;
    std::vector<int> uids;
    QString actionDescription;

private:
    void installPrograms()
    {
        // The installed core carries a release signature the helper checks;
        // the window program's path holds the stand-in client.
        const helper_test::TestKey key = helper_test::TestKey::generate();
        const QByteArray client = package_test::readFile(QStringLiteral(TARNWICK_TEST_CORE_BINARY));
        if (!package_test::writeFile(QStringLiteral(TARNWICK_RELEASE_KEY_PATH_TEXT), key.publicPem, 0644) ||
            !package_test::writeFile(kCore, helper::ReleaseSignature::sign(client, QStringLiteral("ru.tarnwick.mac.core"), key.privatePem), 0755) ||
            !package_test::writeFile(kProgram, client, 0755))
            problem = QStringLiteral("cannot install the programs");
    }

    void startHelper()
    {
        if (!problem.isEmpty())
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
        helper_.setProcessEnvironment(environment);
        helper_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper_.start(QStringLiteral(TARNWICK_HELPER_BINARY),
                      {QStringLiteral("--core"), kCore, QStringLiteral("--workdir"), QStringLiteral("/var/lib/tarnwick/helper"),
                       QStringLiteral("--log"), kLog, QStringLiteral("--no-dns-takeover")});
        if (!waitForLog(QStringLiteral("listening on ")))
            problem = QStringLiteral("the helper did not start: ") + helperLog();
    }

    // Declared in the order they are made: they end the other way round,
    // the helper first, the users last but before the namespace's overlays.
    InstalledSystem system_;
    std::vector<std::unique_ptr<package_test::LocalUser>> users_;
    std::unique_ptr<package_test::PolkitBus> bus_;
    QProcess helper_;
};

#define SKIP_WITHOUT(machine)                                                                         \
    if (!(machine).problem.isEmpty())                                                                 \
        GTEST_SKIP() << "the helper's polkit test cannot run here: " << (machine).problem.toStdString();

}  // namespace

TEST(HelperPolkit, OnlyTheUserTheRulesGrantIsServedByEveryRoute)
{
    PolkitMachine machine(package_test::grantHelperRules({kUsers[0]}));
    SKIP_WITHOUT(machine);
    EXPECT_TRUE(machine.actionDescription.contains(QStringLiteral("implicit active:   yes")));
    EXPECT_TRUE(machine.actionDescription.contains(QStringLiteral("implicit any:      auth_admin")));

    const auto first = machine.client(0);
    EXPECT_EQ(first->request({{"cmd", "hello"}})["protocol"], 1);
    EXPECT_TRUE(machine.waitForLog(QStringLiteral("client 1 connected pid=%1 uid=%2 (authorized for ru.tarnwick.mac.helper.control)")
                                       .arg(first->pid())
                                       .arg(machine.uids[0])));

    const QString refusedByPolkit =
        QStringLiteral("uid %1 not authorized for ru.tarnwick.mac.helper.control (polkit would ask for authentication)").arg(machine.uids[1]);
    struct Route {
        const char* name;
        std::unique_ptr<UserClient> client;
    };
    std::vector<Route> routes;
    // The genuine program, run by the second user.
    routes.push_back({"directly", machine.client(1)});
    // Connect, give the socket to a child, become the genuine program in the same process.
    routes.push_back({"connect-fork-exec",
                      std::make_unique<UserClient>(machine.uids[1], kSocket, QStringLiteral(TARNWICK_TEST_CORE_BINARY), QStringList{},
                                                   QStringList{QStringLiteral("forkexec"), kSocket, kProgram})});
    // The genuine program with a library of the user's choosing.
    routes.push_back({"LD_PRELOAD", machine.client(1, {QStringLiteral("LD_PRELOAD=" TARNWICK_TEST_PRELOAD_LIBRARY)})});
    for (Route& route : routes) {
        ASSERT_TRUE(route.client->connected()) << route.name;
        const qint64 pid = route.client->pid();
        const auto line = route.client->next();
        ASSERT_TRUE(line) << route.name << machine.helperLog().toStdString();
        EXPECT_EQ(*line, (Json{{"ev", "denied"}, {"reason", "not_authorized"}})) << route.name;
        EXPECT_TRUE(machine.waitForLog(machine.deniedLine(1, pid, refusedByPolkit))) << route.name << machine.helperLog().toStdString();
    }
    // The program check still stands behind the user: the granted user's
    // program with a preloaded library is not served either.
    const auto preloaded = machine.client(0, {QStringLiteral("LD_PRELOAD=" TARNWICK_TEST_PRELOAD_LIBRARY)});
    const qint64 preloadedPid = preloaded->pid();
    const auto refusal = preloaded->next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ((*refusal)["reason"], "requirement_failed:-67050");
    EXPECT_TRUE(machine.waitForLog(QStringLiteral("peer denied: requirement_failed:-67050 (uid %1 pid %2: not the expected program)")
                                       .arg(machine.uids[0])
                                       .arg(preloadedPid)));
    EXPECT_EQ(first->request({{"cmd", "status"}})["ok"], true);
}

TEST(HelperPolkit, GrantedUsersNeitherStopNorLockOutEachOther)
{
    PolkitMachine machine(package_test::grantHelperRules(kUsers));
    SKIP_WITHOUT(machine);
    const auto first = machine.client(0);
    const Json started = first->request(helper_test::startRequest("first-run", {{"mode", "wait"}}));
    ASSERT_EQ(started["ok"], true) << started.dump() << machine.helperLog().toStdString();

    // The second user's requests leave the first user's run as it was.
    const auto second = machine.client(1);
    EXPECT_EQ(second->request(helper_test::startRequest("second-run", {{"mode", "wait"}}))["error"], "busy");
    EXPECT_EQ(second->request({{"cmd", "stop"}})["error"], "not_permitted");
    EXPECT_EQ(second->request({{"cmd", "attach"}})["error"], "not_permitted");
    EXPECT_EQ(second->request({{"cmd", "flushDns"}})["error"], "not_permitted");
    const Json status = first->request({{"cmd", "status"}});
    EXPECT_EQ(status["runId"], "first-run");
    EXPECT_EQ(status["pid"], started["pid"]);
    for (const QString& line : {QStringLiteral("start refused: busy with run first-run of uid %1, client 2").arg(machine.uids[0]),
                                QStringLiteral("stop refused: run first-run belongs to uid %1, client 2 is uid %2").arg(machine.uids[0]).arg(machine.uids[1]),
                                QStringLiteral("attach refused: run first-run belongs to uid %1, client 2 is uid %2").arg(machine.uids[0]).arg(machine.uids[1]),
                                QStringLiteral("flushDns refused: client 2 uid %1 does not own the run").arg(machine.uids[1])})
        EXPECT_TRUE(machine.waitForLog(line)) << line.toStdString();

    // The second user holding all the connections a user may have leaves the first served.
    std::vector<std::unique_ptr<UserClient>> held;
    for (int i = 0; i < 7; ++i) {
        held.push_back(machine.client(1));
        ASSERT_EQ(held.back()->request({{"cmd", "status"}})["ok"], true) << i;
    }
    const auto overCap = machine.client(1);
    const auto turnedAway = overCap->next();
    ASSERT_TRUE(turnedAway);
    EXPECT_EQ((*turnedAway)["reason"], "too_many_connections");
    EXPECT_TRUE(machine.waitForLog(QStringLiteral("client refused: uid %1 has 8 connections open").arg(machine.uids[1])));
    const auto firstAgain = machine.client(0);
    EXPECT_EQ(firstAgain->request({{"cmd", "attach"}})["runId"], "first-run");
    held.clear();

    // A run the second user left behind, with no connection and (no logind
    // here) no session: the first user may stop it.
    EXPECT_EQ(first->request({{"cmd", "stop"}, {"graceMs", 100}})["wasRunning"], true);
    ASSERT_EQ(second->request(helper_test::startRequest("second-run", {{"mode", "wait"}}))["ok"], true);
    second->close();
    // Its connection ends on the closed socket or on a core line it could no
    // longer take; either way all eight of the user's connections are gone.
    ASSERT_TRUE(package_test::waitFor(
        [&] { return machine.helperLog().count(QStringLiteral(" gone: ")) >= 8; }, 10'000))
        << machine.helperLog().toStdString();
    const Json stopped = first->request({{"cmd", "stop"}, {"graceMs", 100}});
    EXPECT_EQ(stopped["runId"], "second-run") << stopped.dump();
    EXPECT_TRUE(machine.waitForLog(
        QStringLiteral("run second-run of uid %1 stopped by client 1 uid %2: its user has no connection and no active session")
            .arg(machine.uids[1])
            .arg(machine.uids[0])));
}

TEST(HelperPolkit, AnUnansweredCheckHoldsNothingUpAndEndsInARefusal)
{
    PolkitMachine machine(package_test::grantHelperRules({kUsers[0]}));
    SKIP_WITHOUT(machine);
    // polkitd stops answering: the granted user's connection waits unadmitted.
    ASSERT_EQ(::kill(static_cast<pid_t>(machine.polkitPid()), SIGSTOP), 0);
    const auto waiting = machine.client(0);
    ASSERT_TRUE(waiting->connected());
    const qint64 pid = waiting->pid();
    waiting->send({{"cmd", "status"}, {"id", 1}});
    // Meanwhile the helper serves whoever needs no answer from polkit.
    helper_test::Client root(kSocket);
    EXPECT_EQ(root.request({{"cmd", "status"}})["ok"], true);
    const auto refusal = waiting->next(30'000);
    ::kill(static_cast<pid_t>(machine.polkitPid()), SIGCONT);
    ASSERT_TRUE(refusal) << machine.helperLog().toStdString();
    EXPECT_EQ(*refusal, (Json{{"ev", "denied"}, {"reason", "authorization_timeout"}}));
    EXPECT_TRUE(machine.waitForLog(QStringLiteral("peer denied: authorization_timeout (uid %1 pid %2: no answer from polkit in 10000 ms)")
                                       .arg(machine.uids[0])
                                       .arg(pid)));
}
