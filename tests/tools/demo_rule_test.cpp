// The demo check's rule: which look at the client counts as the verified
// connect to the location the user picked.
#include "demo_rule.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

ServerLocation located(const char* code, int port)
{
    ServerLocation location;
    location.code = QString::fromLatin1(code);
    location.nameRu = location.code;
    location.nodes = {LocationNode{QStringLiteral("127.0.0.1"), port}};
    return location;
}

// The demo's three locations, each a node of its own on 127.0.0.1.
const QList<ServerLocation> kDemo{located("de", 40001), located("nl", 40002), located("fi", 40003)};
const QDateTime kChosen = QDateTime(QDate(2026, 12, 18), QTime(2, 0), Qt::UTC);

// Connected on the "nl" node and verified a second after the pick.
DemoConnectFacts counted()
{
    DemoConnectFacts facts;
    facts.state = VpnConnectionState::connected;
    facts.activeNode = DemoNode{QStringLiteral("127.0.0.1"), 40002};
    facts.locations = kDemo;
    facts.chosenAt = kChosen;
    facts.verifiedAt = kChosen.addSecs(1);
    return facts;
}

}  // namespace

TEST(DemoRule, AVerifiedConnectOnTheWantedNodeAfterThePickCounts)
{
    EXPECT_EQ(demoConnectShortfall(counted(), QStringLiteral("nl")), std::nullopt);
}

TEST(DemoRule, EachMissingFactKeepsTheCheckWaiting)
{
    struct Case {
        const char* name;
        std::function<void(DemoConnectFacts&)> change;
        const char* why;
    };
    const Case cases[] = {
        // The location is chosen, but the node in use is still the earlier automatic one in "de".
        {"node in de", [](DemoConnectFacts& f) { f.activeNode->port = 40001; },
         "the node in use 127.0.0.1:40001 is in de, not nl"},
        {"node nobody lists", [](DemoConnectFacts& f) { f.activeNode->port = 40999; },
         "the node in use 127.0.0.1:40999 is in no known location, not nl"},
        {"same port, other host", [](DemoConnectFacts& f) { f.activeNode->host = QStringLiteral("127.0.0.2"); },
         "the node in use 127.0.0.2:40002 is in no known location, not nl"},
        {"no node", [](DemoConnectFacts& f) { f.activeNode.reset(); }, "no node in use"},
        {"connecting", [](DemoConnectFacts& f) { f.state = VpnConnectionState::connecting; }, "not connected"},
        {"error", [](DemoConnectFacts& f) { f.state = VpnConnectionState::error; }, "not connected"},
        // The verification of the earlier connect, before or at the pick, does not count.
        {"verified before the pick", [](DemoConnectFacts& f) { f.verifiedAt = kChosen.addMSecs(-1); },
         "no verification since the choice"},
        {"verified at the pick", [](DemoConnectFacts& f) { f.verifiedAt = kChosen; },
         "no verification since the choice"},
        {"never verified", [](DemoConnectFacts& f) { f.verifiedAt.reset(); }, "no verification since the choice"},
        {"never picked", [](DemoConnectFacts& f) { f.chosenAt = QDateTime(); }, "no verification since the choice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoConnectFacts facts = counted();
        c.change(facts);
        EXPECT_EQ(demoConnectShortfall(facts, QStringLiteral("nl")), QString::fromLatin1(c.why));
    }
}

TEST(DemoRule, TheNodesLocationIsFoundByHostAndPort)
{
    EXPECT_EQ(demoLocationOfNode(kDemo, DemoNode{QStringLiteral("127.0.0.1"), 40003}), QStringLiteral("fi"));
    EXPECT_EQ(demoLocationOfNode(kDemo, DemoNode{QStringLiteral("127.0.0.1"), 443}), std::nullopt);
    EXPECT_EQ(demoLocationOfNode({}, DemoNode{QStringLiteral("127.0.0.1"), 40003}), std::nullopt);
}
