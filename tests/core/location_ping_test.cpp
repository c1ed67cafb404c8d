#include "core/adapter_inventory.h"
#include "core/location_ping.h"

#include <gtest/gtest.h>

namespace {

NodePing ok(int ms) { return NodePing{"h", ms, std::nullopt}; }
NodePing failed(PingError e) { return NodePing{"h", std::nullopt, e}; }

TEST(LocationPing, FastestNodeAndTheFirstRealError)
{
    CountryPing answered{"nl", {failed(PingError::dns), ok(80), ok(45), ok(45)}};
    EXPECT_EQ(answered.ms(), 45);
    EXPECT_EQ(answered.error(), std::nullopt);
    EXPECT_FALSE(answered.toJson().contains("error"));

    CountryPing broken{"de", {failed(PingError::intercepted), failed(PingError::dns), failed(PingError::timeout)}};
    EXPECT_EQ(broken.error(), PingError::dns);
    EXPECT_EQ(broken.toJson().dump(),
              R"({"code":"de","ms":null,"error":"dns","nodes":[{"host":"h","ms":null,"error":"other"},)"
              R"({"host":"h","ms":null,"error":"dns"},{"host":"h","ms":null,"error":"timeout"}]})");

    CountryPing intercepted{"fi", {failed(PingError::intercepted)}};
    EXPECT_EQ(intercepted.error(), PingError::intercepted);
    EXPECT_EQ(intercepted.toJson()["error"], "other");

    CountryPing empty{"se", {}};
    EXPECT_EQ(empty.error(), PingError::other);
    EXPECT_EQ(empty.toJson()["nodes"], Json::array());

    EXPECT_EQ(NodePing({"h", std::nullopt, std::nullopt}).toJson()["error"], "other");
    EXPECT_EQ(ok(12).toJson().dump(), R"({"host":"h","ms":12})");

    PingRound round{{answered}};
    EXPECT_EQ(round["nl"]->code, "nl");
    EXPECT_EQ(round["xx"], std::nullopt);
    EXPECT_EQ(round.at(QVariant(5)), std::nullopt);
    EXPECT_TRUE(round.at(QVariant("nl")).has_value());
}

TEST(TunNames, OnlyTheCanonicalForms)
{
    for (const char* good : {"tarnwick-tun", "tarnwick-tun 2", "tarnwick-tun 32"})
        EXPECT_TRUE(isSelectableTarnwickInterfaceName(good)) << good;
    for (const char* bad : {"tarnwick-tun2", "tarnwick-tun 1", "tarnwick-tun 02", "tarnwick-tun 33",
                            "Tarnwick-tun", "tarnwick-tun  2", "tarnwick-tun 2\n", "tarnwick-tun 999999999999", ""})
        EXPECT_FALSE(isSelectableTarnwickInterfaceName(bad)) << bad;
}

}  // namespace
