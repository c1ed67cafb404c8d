// Who the real helper admits when no authorization service answers, and how
// many connections one user may hold.
#include "helper_harness.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace helper_test;

TEST(HelperUsers, WithoutPolkitOnlyRootAndTheHelpersOwnUserAreAdmitted)
{
    HelperFolder folder;
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder.file(QStringLiteral("no-bus")).toUtf8());
    // As the program entry wires it: the peer check on, no debugging switch for users.
    HelperProcess helper(folder,
                         {QStringLiteral("--insecure-skip-core-check"), QStringLiteral("--client-requirement"),
                          QStringLiteral("program \"%1\"").arg(folder.file(QStringLiteral("core/tarnwick-core")))},
                         false);
    ASSERT_TRUE(helper.listening()) << helper.logText().toStdString();
    UserClient own(helperUid(), helper.socketPath(), helper.corePath());
    EXPECT_EQ(own.request({{"cmd", "hello"}})["protocol"], 1);
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("client 1 connected pid=%1 uid=%2 (the helper's own user)").arg(own.pid()).arg(helperUid())));
    if (!testsRunAsRoot())
        return;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UserClient other(kOtherUid, helper.socketPath(), helper.corePath());
        ASSERT_TRUE(other.connected());
        const qint64 pid = other.pid();
        const auto line = other.next();
        ASSERT_TRUE(line) << helper.logText().toStdString();
        EXPECT_EQ(*line, (Json{{"ev", "denied"}, {"reason", "not_authorized"}}));
        EXPECT_TRUE(other.closedByPeer());
        EXPECT_TRUE(helper.waitForLog(QStringLiteral("peer denied: not_authorized (uid %1 pid %2: uid %1 is not in group tarnwick and "
                                                     "polkit is not reachable)")
                                          .arg(kOtherUid)
                                          .arg(pid)));
    }
    // Said once, however many are refused.
    EXPECT_EQ(helper.logText().count(QStringLiteral("polkit not reachable (")), 1) << helper.logText().toStdString();
    EXPECT_TRUE(helper.logText().contains(QStringLiteral("admitting only root and members of group tarnwick")));
    Client root(helper.socketPath());
    EXPECT_EQ(root.request({{"cmd", "status"}})["ok"], true);
}

TEST(HelperUsers, OneUserAtItsCapLeavesAnotherServed)
{
    if (!testsRunAsRoot())
        GTEST_SKIP() << "needs root to act as two users";
    HelperFolder folder;
    HelperProcess helper(folder);
    ASSERT_TRUE(helper.listening());
    std::vector<std::unique_ptr<UserClient>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<UserClient>(kOtherUid, helper.socketPath()));
        ASSERT_EQ(held.back()->request({{"cmd", "status"}})["ok"], true) << i;
    }
    UserClient ninth(kOtherUid, helper.socketPath());
    const auto refusal = ninth.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, (Json{{"ev", "denied"}, {"reason", "too_many_connections"}}));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("client refused: uid %1 has 8 connections open").arg(kOtherUid)));

    UserClient another(kThirdUid, helper.socketPath());
    EXPECT_EQ(another.request({{"cmd", "status"}})["ok"], true);
    // A connection given back makes room for the same user again.
    held.front()->close();
    ASSERT_TRUE(helper.waitForLog(QStringLiteral("client 1 gone: closed")));
    UserClient again(kOtherUid, helper.socketPath());
    EXPECT_EQ(again.request({{"cmd", "status"}})["ok"], true);
}
