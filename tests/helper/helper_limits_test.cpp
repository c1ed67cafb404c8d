// The helper under hostile load through the real process: caps on
// connections and buffered requests, the descriptor limit, deep documents.
#include "helper_harness.h"


#include <gtest/gtest.h>
#include <memory>

using namespace helper_test;

inline namespace helper_helper_limits_test {

class HelperLimits : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(helper.listening()) << helper.logText().toStdString(); }
    HelperFolder folder;
    HelperProcess helper{folder};
};

constexpr qint64 kMemoryBoundKb = 200 * 1024;

}  // namespace helper_helper_limits_test

TEST_F(HelperLimits, ManyConnectionsHoldingPartialRequestsAreCapped)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; ++i)
        clients.push_back(std::make_unique<Client>(helper.socketPath()));
    // Each one sends most of an 8 MiB request and never ends the line.
    const QByteArray partial(8'388'608 - 1, 'x');
    for (auto& client : clients)
        client->sendRaw(partial);
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("gone: buffered requests over the limit")));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("client refused: 64 connections open")));
    EXPECT_EQ(helper.logText().count(QStringLiteral("client refused:")), 1);
    // Those past the connection cap were told so before they were closed.
    const auto refusal = clients.back()->next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, (Json{{"ev", "denied"}, {"reason", "too_many_connections"}}));
    EXPECT_LT(peakMemoryKb(helper.pid()), kMemoryBoundKb);
    clients.clear();
    Client later(helper.socketPath());
    EXPECT_EQ(later.request({{"cmd", "status"}})["ok"], true);
}

TEST_F(HelperLimits, DeepConfigIsRefusedWithMemoryBounded)
{
    Client client(helper.socketPath());
    // An otherwise acceptable document with 10,000 levels of objects in it.
    Json request = startRequest("deep", {{"mode", "wait"}});
    std::string config = Json::parse(request["config"].get<std::string>()).dump();
    config.pop_back();
    std::string deep = ",\"a\":";
    for (int i = 0; i < 10'000; ++i)
        deep += "{\"a\":";
    config += deep + "0" + std::string(10'000, '}') + "}";
    request["config"] = config;
    const Json reply = client.request(request);
    // Refused by the flat depth pass before anything walks the tree (the
    // reason is that pass's own), so the cost does not grow with the depth;
    // what it costs against a flat document is tools/bench/helper_deep_config_bench.
    EXPECT_EQ(reply["error"], "config_rejected");
    EXPECT_EQ(reply["detail"], "config nests deeper than 256 levels");
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("config rejected: config nests deeper than 256 levels")));
    EXPECT_EQ(client.request({{"cmd", "status"}})["running"], false);
    EXPECT_LT(peakMemoryKb(helper.pid()), kMemoryBoundKb);
}

TEST(HelperDescriptorLimit, NewClientsAreTurnedAwayAndTheConditionLoggedOnce)
{
    HelperFolder folder;
    HelperProcess helper(folder, {}, true, QString(), 32);
    ASSERT_TRUE(helper.listening());
    // Clients take the descriptors that are left until one is turned away.
    std::vector<std::unique_ptr<Client>> admitted;
    std::optional<Json> refusal;
    for (int i = 0; i < 40 && !refusal; ++i) {
        auto client = std::make_unique<Client>(helper.socketPath());
        const Json reply = client->request({{"cmd", "status"}}, 3000);
        if (reply.value("ok", false))
            admitted.push_back(std::move(client));
        else if (!client->events.empty())
            refusal = client->events.front();
    }
    ASSERT_FALSE(admitted.empty());
    ASSERT_TRUE(refusal) << helper.logText().toStdString();
    EXPECT_EQ(*refusal, (Json{{"ev", "denied"}, {"reason", "too_many_open_files"}}));
    for (int i = 0; i < 3; ++i) {
        Client turnedAway(helper.socketPath());
        const auto line = turnedAway.next();
        ASSERT_TRUE(line) << i;
        EXPECT_EQ((*line)["reason"], "too_many_open_files");
        EXPECT_TRUE(turnedAway.closedByPeer());
    }
    // A storm of clients at the limit: each is turned away as it comes, so
    // none is left waiting in the listener's queue to wake it again and again
    // (what the listener costs meanwhile is tools/bench/helper_descriptor_limit_bench).
    constexpr int kStorm = 60;
    int turnedAway = 0;
    for (int i = 0; i < kStorm; ++i) {
        Client client(helper.socketPath());
        const auto line = client.next(5000);
        if (line && (*line)["reason"] == "too_many_open_files" && client.closedByPeer())
            ++turnedAway;
    }
    EXPECT_EQ(turnedAway, kStorm);
    // Still serving, and the condition was logged once.
    EXPECT_EQ(admitted.front()->request({{"cmd", "status"}})["ok"], true);
    EXPECT_EQ(helper.logText().count(QStringLiteral("accept: errno 24")), 1) << helper.logText().toStdString();
    // A descriptor given back makes room for the next client.
    admitted.back()->close();
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("gone: closed")));
    Client later(helper.socketPath());
    EXPECT_EQ(later.request({{"cmd", "status"}})["ok"], true);
}
