// The helper's checks and system changes through the real process: who may
// connect, which core may run, the DNS takeover with its crash-safe restore,
// and replacing its own executable.
#include "HelperCore/release_signature.h"

#include "helper_harness.h"
#include "test_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace helper_test;
namespace ReleaseSignature = helper::ReleaseSignature;

namespace {

QByteArray readCore()
{
    QFile core(QStringLiteral(TARNWICK_TEST_CORE_BINARY));
    core.open(QIODevice::ReadOnly);
    return core.readAll();
}

std::vector<Json> linesOf(const Finished& run)
{
    std::vector<Json> out;
    for (const QByteArray& line : run.out.split('\n'))
        if (!line.isEmpty())
            out.push_back(Json::parse(line.toStdString(), nullptr, false));
    return out;
}

}  // namespace

TEST(HelperPeerCheck, AdmitsTheExpectedProgramAndRefusesOthers)
{
    HelperFolder folder;
    const QString expected = folder.write(QStringLiteral("core/tarnwick-core"), readCore(), 0755);
    const QString other = folder.write(QStringLiteral("elsewhere/tarnwick-core"), readCore(), 0755);
    HelperProcess helper(folder,
                         {QStringLiteral("--insecure-skip-core-check"), QStringLiteral("--client-requirement"),
                          QStringLiteral("program \"%1\"").arg(expected)},
                         false);
    ASSERT_TRUE(helper.listening()) << helper.logText().toStdString();
    const QString hello = QStringLiteral("{\"cmd\":\"hello\",\"id\":1}");

    const auto admitted = linesOf(runAs(helperUid(), expected, {QStringLiteral("client"), helper.socketPath(), hello}));
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_EQ(admitted[0]["protocol"], 1);

    const Finished refusedRun = runAs(helperUid(), other, {QStringLiteral("client"), helper.socketPath(), hello});
    const auto refused = linesOf(refusedRun);
    ASSERT_EQ(refused.size(), 1u) << refusedRun.exitCode << refusedRun.err.toStdString() << helper.logText().toStdString();
    EXPECT_EQ(refused[0], (Json{{"ev", "denied"}, {"reason", "requirement_failed:-67050"}}));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("peer denied: requirement_failed:-67050")));

    if (testsRunAsRoot()) {
        // Root could do whatever the helper does: its program is not looked at.
        Client root(helper.socketPath());
        EXPECT_EQ(root.request({{"cmd", "hello"}})["protocol"], 1);
        EXPECT_TRUE(helper.logText().contains(QStringLiteral("uid=0 (root)")));
    }
}

TEST(HelperCoreCheck, OnlyACoreSignedForItsIdentifierStarts)
{
    HelperFolder folder;
    const TestKey key = TestKey::generate();
    const QString keyPath = folder.write(QStringLiteral("release.pem"), key.publicPem);
    folder.write(QStringLiteral("core/tarnwick-core"), readCore(), 0755);
    HelperProcess helper(folder, {QStringLiteral("--insecure-skip-peer-check"), QStringLiteral("--release-key"), keyPath}, false);
    ASSERT_TRUE(helper.listening());
    Client client(helper.socketPath());
    const Json rejected = client.request(startRequest("r1", {{"mode", "wait"}}));
    EXPECT_EQ(rejected["error"], "core_rejected");
    EXPECT_EQ(rejected["detail"], helper.corePath().toStdString());
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("work/config.json"))));

    folder.write(QStringLiteral("core/tarnwick-core"), ReleaseSignature::sign(readCore(), QStringLiteral("ru.tarnwick.mac.helper"), key.privatePem), 0755);
    EXPECT_EQ(client.request(startRequest("r2", {{"mode", "wait"}}))["error"], "core_rejected");

    folder.write(QStringLiteral("core/tarnwick-core"), ReleaseSignature::sign(readCore(), QStringLiteral("ru.tarnwick.mac.core"), key.privatePem), 0755);
    const Json started = client.request(startRequest("r3", {{"mode", "wait"}}));
    EXPECT_EQ(started["ok"], true) << started.dump();
    client.request({{"cmd", "stop"}, {"graceMs", 100}});
}

TEST(HelperDnsTakeover, RunRestoresTheResolverAndACrashIsRecoveredAtTheNextStart)
{
    HelperFolder folder;
    const QByteArray user = "search lan\nnameserver 10.0.0.1\n";
    const QString resolver = folder.write(QStringLiteral("etc/resolv.conf"), user);
    const QStringList options{QStringLiteral("--resolver-file"), resolver};
    {
        HelperProcess helper(folder, options);
        ASSERT_TRUE(helper.listening());
        Client client(helper.socketPath());
        EXPECT_EQ(client.request({{"cmd", "hello"}})["features"], Json::array({"dnsTakeover"}));
        Json request = startRequest("dns", {{"mode", "wait"}});
        request["dnsTakeover"] = true;
        const Json started = client.request(request);
        EXPECT_EQ(started["dns"], "takeover");
        EXPECT_EQ(folder.read(QStringLiteral("etc/resolv.conf")), "search lan\nnameserver 8.8.8.8\nnameserver 1.1.1.1\n");
        EXPECT_EQ(client.request({{"cmd", "status"}})["dnsTakeover"], true);
        client.request({{"cmd", "stop"}, {"graceMs", 100}});
        EXPECT_TRUE(client.waitEvent("exit"));
        EXPECT_EQ(folder.read(QStringLiteral("etc/resolv.conf")), user);
        EXPECT_TRUE(helper.waitForLog(QStringLiteral("dns takeover: released (core_exit) on 1 services")));
        EXPECT_EQ(client.request({{"cmd", "status"}})["dnsTakeover"], false);

        // Again, and this time the helper dies while the takeover is in force.
        request["runId"] = "crash";
        ASSERT_EQ(client.request(request)["dns"], "takeover");
        helper.kill9();
    }
    EXPECT_EQ(folder.read(QStringLiteral("etc/resolv.conf")), "search lan\nnameserver 8.8.8.8\nnameserver 1.1.1.1\n");
    HelperProcess restarted(folder, options);
    ASSERT_TRUE(restarted.listening());
    EXPECT_EQ(folder.read(QStringLiteral("etc/resolv.conf")), user);
    const QString log = restarted.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("dns takeover: leftover state found at startup — restoring")));
    EXPECT_TRUE(log.contains(QStringLiteral("dns takeover: released (startup) on 1 services")));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("work/dns-takeover.json"))));
}

TEST(HelperDnsTakeover, TheRemovalsRestoreStepUndoesALeftTakeoverAndExits)
{
    HelperFolder folder;
    const QByteArray user = "nameserver 10.0.0.1\n";
    const QString resolver = folder.write(QStringLiteral("etc/resolv.conf"), user);
    {
        HelperProcess helper(folder, {QStringLiteral("--resolver-file"), resolver});
        ASSERT_TRUE(helper.listening());
        Client client(helper.socketPath());
        Json request = startRequest("dns", {{"mode", "wait"}});
        request["dnsTakeover"] = true;
        ASSERT_EQ(client.request(request)["dns"], "takeover");
        helper.kill9();
    }
    ASSERT_NE(folder.read(QStringLiteral("etc/resolv.conf")), user);
    const QStringList restore{QStringLiteral("--restore-dns"), QStringLiteral("--workdir"), folder.file(QStringLiteral("work")),
                              QStringLiteral("--resolver-file"), resolver, QStringLiteral("--log"), folder.file(QStringLiteral("restore.log")),
                              QStringLiteral("--socket"), folder.file(QStringLiteral("restore.sock"))};
    // Twice: the second finds nothing left to undo.
    for (int run = 0; run < 2; ++run) {
        const Finished done = runAs(helperUid(), QStringLiteral(TARNWICK_HELPER_BINARY), restore);
        EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
        EXPECT_EQ(folder.read(QStringLiteral("etc/resolv.conf")), user);
        EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("work/dns-takeover.json"))));
        EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("restore.sock"))));   // it never serves
    }
    EXPECT_TRUE(QString::fromUtf8(folder.read(QStringLiteral("restore.log"))).contains(QStringLiteral("dns takeover: released (startup)")));
    // The killed helper's core still runs (on a real machine the service's
    // stop ends it with the unit): a helper started again stops what its
    // predecessor left, so the test leaves no process behind.
    HelperProcess cleanup(folder, {QStringLiteral("--resolver-file"), resolver});
    EXPECT_TRUE(cleanup.listening());
}

TEST(HelperDnsTakeover, LeftoversOfAnInterruptedRewriteAreRemovedAtStart)
{
    HelperFolder folder;
    const QString resolver = folder.write(QStringLiteral("etc/resolv.conf"), "nameserver 10.0.0.1\n");
    const QStringList leftovers{QStringLiteral("etc/resolv.conf.tarnwick-Ab12Cd"), QStringLiteral("etc/resolv.conf.tarnwick-XXXXXX")};
    // Names outside the pattern, and a link that looks like a leftover, stay.
    const QStringList kept{QStringLiteral("etc/resolv.conf.tarnwick-Ab12C"), QStringLiteral("etc/resolv.conf.tarnwick-Ab12Cd7"),
                           QStringLiteral("etc/resolv.conf.tarnwick-Ab_2Cd"), QStringLiteral("etc/hosts.tarnwick-Ab12Cd")};
    for (const QString& name : leftovers + kept)
        folder.write(name, "partial");
    ASSERT_TRUE(QFile::link(resolver, folder.file(QStringLiteral("etc/resolv.conf.tarnwick-Link00"))));
    HelperProcess helper(folder, {QStringLiteral("--resolver-file"), resolver});
    ASSERT_TRUE(helper.listening());
    for (const QString& name : leftovers) {
        EXPECT_FALSE(QFileInfo::exists(folder.file(name))) << name.toStdString();
        EXPECT_TRUE(helper.logText().contains(QStringLiteral("dns takeover: removed leftover ") + folder.file(name)));
    }
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(folder.file(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("etc/resolv.conf.tarnwick-Link00"))).isSymLink());
    EXPECT_EQ(folder.read(QStringLiteral("etc/resolv.conf")), "nameserver 10.0.0.1\n");
}

TEST(HelperDnsTakeover, UnprivilegedHelperWithoutAResolverFileOffersNone)
{
    HelperFolder folder;
    HelperProcess helper(folder);
    ASSERT_TRUE(helper.listening());
    Client client(helper.socketPath());
    Json request = startRequest("r", {{"mode", "wait"}});
    request["dnsTakeover"] = true;
    EXPECT_EQ(client.request(request)["dns"], "unsupported");
    client.request({{"cmd", "stop"}, {"graceMs", 100}});
}

TEST(HelperSelfUpgrade, SignedNewerCopyReplacesTheRunningHelper)
{
    HelperFolder folder;
    const TestKey key = TestKey::generate();
    const TestKey stranger = TestKey::generate();
    const QString keyPath = folder.write(QStringLiteral("release.pem"), key.publicPem);
    QFile built(QStringLiteral(TARNWICK_HELPER_BINARY));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    const QString installed = folder.write(QStringLiteral("tools/ru.tarnwick.mac.helper"), built.readAll(), 0755);
    const QString identifier = QStringLiteral("ru.tarnwick.mac.helper");
    const QByteArray newer = ReleaseSignature::sign(helperWithVersion("0.3.3"), identifier, key.privatePem);
    ASSERT_FALSE(newer.isEmpty());
    // The one place an upgrade may come from: the installed program's helper copy.
    const QString source = folder.file(QStringLiteral("bundle/TarnwickHelper"));
    const QString elsewhere = folder.write(QStringLiteral("candidates/good"), newer);

    HelperProcess helper(folder,
                         {QStringLiteral("--upgrade-dir"), folder.file(QStringLiteral("tools")), QStringLiteral("--release-key"), keyPath,
                          QStringLiteral("--upgrade-from"), source},
                         true, installed);
    ASSERT_TRUE(helper.listening()) << helper.logText().toStdString();
    Client client(helper.socketPath());
    Client bystander(helper.socketPath());
    EXPECT_EQ(client.request({{"cmd", "hello"}})["features"], Json::array({"upgrade"}));

    struct Case {
        std::optional<QByteArray> atSource;   // what the bundle's copy holds (none: a folder there)
        Json path;
        const char* error;
        const char* detail;
    } refusals[] = {
        {ReleaseSignature::sign(helperWithVersion("0.3.3"), identifier, stranger.privatePem), source.toStdString(), "bad_signature", ""},
        {ReleaseSignature::sign(helperWithVersion("0.3.2"), identifier, key.privatePem), source.toStdString(), "not_newer", "0.3.2 <= 0.3.2"},
        {std::nullopt, source.toStdString(), "bad_path", "not a regular file"},
        {newer, 5, "bad_path", "path missing"},
        {newer, elsewhere.toStdString(), "bad_path", "not the installed program's helper"},
    };
    for (const Case& c : refusals) {
        QFile::remove(source);
        QDir(source).removeRecursively();
        if (c.atSource)
            folder.write(QStringLiteral("bundle/TarnwickHelper"), *c.atSource);
        else
            QDir().mkpath(source);
        const Json reply = client.request({{"cmd", "upgrade"}, {"path", c.path}});
        EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(reply["detail"], c.detail);
    }
    QDir(source).removeRecursively();
    const QString good = folder.write(QStringLiteral("bundle/TarnwickHelper"), newer);
    const Json accepted = client.request({{"cmd", "upgrade"}, {"path", good.toStdString()}});
    EXPECT_EQ(accepted, (Json{{"id", accepted["id"]}, {"ok", true}, {"helper", "0.3.3"}}));
    EXPECT_EQ(bystander.request({{"cmd", "start"}, {"runId", "r"}, {"config", "{}"}})["detail"], "upgrading");
    EXPECT_EQ(helper.waitForExit(5000), 0);
    EXPECT_TRUE(helper.logText().contains(QStringLiteral("upgrade ok 0.3.2 → 0.3.3")));
    EXPECT_TRUE(helper.logText().contains(QStringLiteral("upgrade: exiting, the service manager starts the new helper")));
    EXPECT_EQ(folder.read(QStringLiteral("tools/ru.tarnwick.mac.helper")), newer);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(installed).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0544u);
    EXPECT_FALSE(QFileInfo::exists(helper.socketPath()));
}
