#include "core/node_rank.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct DelayReplyCase {
    int status;
    const char* body;
    NodeDelay expected;
};

void PrintTo(const DelayReplyCase& c, std::ostream* os)
{
    *os << c.status << " " << c.body;
}

constexpr NodeDelay kUnavailable{NodeDelayOutcome::unavailable, 0};

class DelayReply : public ::testing::TestWithParam<DelayReplyCase> {};

TEST_P(DelayReply, BecomesOneOutcome)
{
    const DelayReplyCase& c = GetParam();
    const NodeDelay got = parseNodeDelayResponse(c.status, QString::fromUtf8(c.body));
    EXPECT_EQ(got.outcome, c.expected.outcome);
    if (c.expected.outcome == NodeDelayOutcome::ok) {
        EXPECT_EQ(got.delay, c.expected.delay);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DelayReply,
    ::testing::Values(
        DelayReplyCase{200, R"({"delay":87})", {NodeDelayOutcome::ok, 87}},
        DelayReplyCase{200, R"({"delay":123.7})", {NodeDelayOutcome::ok, 123}},
        DelayReplyCase{200, R"({"delay":1e12})", {NodeDelayOutcome::ok, std::numeric_limits<int>::max()}},
        DelayReplyCase{200, R"({"delay":0})", kUnavailable},
        DelayReplyCase{200, R"({"delay":-5})", kUnavailable},
        DelayReplyCase{200, R"({"delay":"12"})", kUnavailable},
        DelayReplyCase{200, R"({})", kUnavailable},
        DelayReplyCase{200, R"([87])", kUnavailable},
        DelayReplyCase{200, "not json", kUnavailable},
        DelayReplyCase{503, R"({"message":"An error occurred in the delay test"})", {NodeDelayOutcome::error, 0}},
        DelayReplyCase{504, R"({"message":"Timeout"})", {NodeDelayOutcome::timeout, 0}},
        // The outcome comes from the status alone: a delay in an error reply means nothing.
        DelayReplyCase{504, R"({"delay":87})", {NodeDelayOutcome::timeout, 0}},
        DelayReplyCase{404, R"({"message":"Resource not found"})", kUnavailable},
        DelayReplyCase{500, "", kUnavailable},
        DelayReplyCase{502, R"({"delay":87})", kUnavailable},
        DelayReplyCase{401, R"({"message":"Unauthorized"})", kUnavailable}));

}  // namespace
