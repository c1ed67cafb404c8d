// The helper's socket protocol over a real socket: framing, every command's
// answers and error codes.
#include "helper_harness.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>

using namespace helper_test;

inline namespace helper_helper_protocol_test {

class HelperProtocol : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(helper.listening()) << helper.logText().toStdString(); }
    HelperFolder folder;
    HelperProcess helper{folder};
};

}  // namespace helper_helper_protocol_test

TEST_F(HelperProtocol, HelloReportsProtocolVersionCoreAndNoFeaturesWhenUnprivileged)
{
    Client client(helper.socketPath());
    const Json reply = client.request({{"cmd", "hello"}});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["protocol"], 1);
    EXPECT_EQ(reply["helper"], "0.3.2");
    EXPECT_EQ(reply["features"], Json::array());
    EXPECT_EQ(reply["core"]["path"], helper.corePath().toStdString());
    EXPECT_EQ(reply["core"]["present"], true);
    EXPECT_EQ(reply["uid"], helperUid());
    EXPECT_TRUE(helper.logText().contains(QStringLiteral("client 1 connected pid=")));
}

TEST_F(HelperProtocol, FramingRulesOfRequestLines)
{
    Client client(helper.socketPath());
    // Blank lines give nothing; "\r\n" ends a line; a request in pieces is assembled;
    // two requests in one write are answered in order.
    client.sendRaw("\n\r\n{\"cmd\":\"sta");
    client.sendRaw("tus\",\"id\":\"a/b\"}\r\n{\"cmd\":\"hello\",\"id\":7}\n");
    auto first = client.nextLine();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "{\"dnsTakeover\":false,\"id\":\"a\\/b\",\"ok\":true,\"running\":false}");
    auto second = client.next();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["id"], 7);
    EXPECT_EQ((*second)["protocol"], 1);

    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"[1,2]", "{\"error\":\"bad_json\",\"ok\":false}"},
        {"\"hello\"", "{\"error\":\"bad_json\",\"ok\":false}"},
        {"{\"cmd\":", "{\"error\":\"bad_json\",\"ok\":false}"},
        {"{\"cmd\":\"status\"}", "{\"dnsTakeover\":false,\"ok\":true,\"running\":false}"},
        {"{\"cmd\":\"Hello\",\"id\":1.5}", "{\"detail\":\"Hello\",\"error\":\"unknown_cmd\",\"id\":1.5,\"ok\":false}"},
        {"{\"id\":null}", "{\"detail\":\"\",\"error\":\"unknown_cmd\",\"id\":null,\"ok\":false}"},
        {"{\"cmd\":5,\"id\":[1]}", "{\"detail\":\"\",\"error\":\"unknown_cmd\",\"id\":[1],\"ok\":false}"},
        {"{\"cmd\":\"start\",\"runId\":\"\",\"config\":\"{}\",\"id\":2}",
         "{\"detail\":\"start needs runId and config\",\"error\":\"bad_request\",\"id\":2,\"ok\":false}"},
        {"{\"cmd\":\"start\",\"runId\":\"r\",\"id\":3}",
         "{\"detail\":\"start needs runId and config\",\"error\":\"bad_request\",\"id\":3,\"ok\":false}"},
        {"{\"cmd\":\"start\",\"runId\":\"r\",\"config\":\"[]\",\"id\":4}",
         "{\"detail\":\"config is not a JSON object\",\"error\":\"config_rejected\",\"id\":4,\"ok\":false}"},
        {"{\"cmd\":\"stop\",\"id\":5}", "{\"id\":5,\"ok\":true,\"wasRunning\":false}"},
        {"{\"cmd\":\"attach\",\"id\":6}", "{\"dnsTakeover\":false,\"id\":6,\"ok\":true,\"running\":false}"},
        {"{\"cmd\":\"upgrade\",\"path\":\"\\/x\",\"id\":8}",
         "{\"detail\":\"not in \\/usr\\/libexec\\/tarnwick\",\"error\":\"not_upgradable\",\"id\":8,\"ok\":false}"},
    };
    for (const Case& c : cases) {
        client.sendRaw(QByteArray(c.line) + "\n");
        const auto line = client.nextLine();
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(*line, QByteArray(c.reply)) << c.line;
    }
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("config rejected: config is not a JSON object")));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("upgrade refused: not_upgradable (not in /usr/libexec/tarnwick)")));
}

TEST_F(HelperProtocol, FlushDnsIsForTheUserOfTheRunAtMostOnceASecond)
{
    Client client(helper.socketPath());
    if (!testsRunAsRoot()) {
        // No run: nobody's tunnel to flush for.
        EXPECT_EQ(client.request({{"cmd", "flushDns"}})["error"], "not_permitted");
        EXPECT_TRUE(helper.waitForLog(QStringLiteral("flushDns refused: client 1 uid %1 does not own the run").arg(helperUid())));
    }
    ASSERT_EQ(client.request(startRequest("flush", {{"mode", "wait"}}))["ok"], true);
    // Three at once: the first runs (a tool that is missing counts -1 and
    // fails nothing), the others come while it does.
    client.sendRaw("{\"cmd\":\"flushDns\",\"id\":101}\n{\"cmd\":\"flushDns\",\"id\":102}\n{\"cmd\":\"flushDns\",\"id\":103}\n");
    std::map<int, Json> replies;
    while (replies.size() < 3) {
        const auto line = client.next(15'000);
        ASSERT_TRUE(line) << replies.size();
        if (line->contains("id"))
            replies[(*line)["id"].get<int>()] = *line;
    }
    EXPECT_EQ(replies[101]["ok"], true) << replies[101].dump();
    ASSERT_TRUE(replies[101]["codes"].is_array());
    EXPECT_EQ(replies[101]["codes"].size(), 2u);
    EXPECT_EQ(replies[102]["error"], "rate_limited");
    EXPECT_EQ(replies[103]["error"], "rate_limited");
    EXPECT_EQ(helper.logText().count(QStringLiteral("asked again within a second")), 1) << helper.logText().toStdString();
    if (testsRunAsRoot()) {
        UserClient other(kOtherUid, helper.socketPath());
        EXPECT_EQ(other.request({{"cmd", "flushDns"}})["error"], "not_permitted");
        EXPECT_TRUE(helper.waitForLog(QStringLiteral("flushDns refused: client 2 uid %1 does not own the run").arg(kOtherUid)));
    }
    client.request({{"cmd", "stop"}, {"graceMs", 100}});
}

TEST_F(HelperProtocol, OverlongRequestClosesTheConnection)
{
    Client client(helper.socketPath());
    QByteArray big(8'388'608 + 1, 'x');
    client.sendRaw(big);
    EXPECT_TRUE(client.closedByPeer(5000));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("client 1 gone: request too large")));
    // The helper goes on serving others.
    Client other(helper.socketPath());
    EXPECT_EQ(other.request({{"cmd", "status"}})["ok"], true);
}

TEST_F(HelperProtocol, StartFailuresOfTheSupervisor)
{
    Client client(helper.socketPath());
    const QByteArray core = folder.read(QStringLiteral("core/tarnwick-core"));
    const QString corePath = helper.corePath();

    QFile::remove(corePath);
    EXPECT_EQ(client.request({{"cmd", "hello"}})["core"]["present"], false);
    Json reply = client.request(startRequest("r", {{"mode", "wait"}}));
    EXPECT_EQ(reply["error"], "core_missing");
    EXPECT_EQ(reply["detail"], corePath.toStdString());

    // An executable file the kernel cannot run.
    folder.write(QStringLiteral("core/tarnwick-core"), "not a program", 0755);
    reply = client.request(startRequest("r", {{"mode", "wait"}}));
    EXPECT_EQ(reply["error"], "spawn_failed");
    EXPECT_EQ(reply["detail"], "spawnFailed(\"Exec format error\")");

    // The work folder cannot be made: a file stands in its place.
    folder.write(QStringLiteral("core/tarnwick-core"), core, 0755);
    QDir(folder.file(QStringLiteral("work"))).removeRecursively();
    folder.write(QStringLiteral("work"), "a file");
    reply = client.request(startRequest("r", {{"mode", "wait"}}));
    EXPECT_EQ(reply["error"], "config_write_failed");
    EXPECT_EQ(reply["detail"], "Not a directory");
    // Nothing of these failures made a run or an owner.
    EXPECT_EQ(client.request({{"cmd", "status"}})["running"], false);
}

TEST_F(HelperProtocol, RequestIdComesBackAsWrittenAndDeepNestingIsBadJson)
{
    Client client(helper.socketPath());
    // Numbers keep their digits, whatever a double would make of them.
    struct Case {
        const char* id;
        const char* echoed;
    } cases[] = {
        {"1e400", "1e400"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"1.50", "1.50"},
        {"[ 1 , \"a/b\" ]", "[1,\"a\\/b\"]"},
    };
    for (const Case& c : cases) {
        client.sendRaw(QByteArray("{\"cmd\":\"status\",\"id\":") + c.id + "}\n");
        const auto line = client.nextLine();
        ASSERT_TRUE(line) << c.id;
        EXPECT_EQ(*line, QByteArray("{\"dnsTakeover\":false,\"id\":") + c.echoed + ",\"ok\":true,\"running\":false}") << c.id;
    }
    // Text that only looks like a number is no JSON: refused, never echoed into a reply.
    for (const char* id : {"1e400e5", "1e400.5", "-1e400-"}) {
        client.sendRaw(QByteArray("{\"cmd\":\"status\",\"id\":") + id + "}\n");
        const auto line = client.nextLine();
        ASSERT_TRUE(line) << id;
        EXPECT_EQ(*line, "{\"error\":\"bad_json\",\"ok\":false}") << id;
    }
    // 100,000 levels of "[" in the id: refused as bad JSON, and the helper goes on.
    const QByteArray depth(100'000, '[');
    client.sendRaw("{\"cmd\":\"hello\",\"id\":" + depth + QByteArray(100'000, ']') + "}\n");
    const auto refused = client.nextLine();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "{\"error\":\"bad_json\",\"ok\":false}");
    EXPECT_EQ(client.request({{"cmd", "hello"}})["protocol"], 1);
    Client other(helper.socketPath());
    EXPECT_EQ(other.request({{"cmd", "status"}})["ok"], true);
}
