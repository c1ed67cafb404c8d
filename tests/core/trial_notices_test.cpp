// The trial notice decision over each of its cases, the memory of which
// trial it belongs to, and the automatic trial gate.
#include "core/trial_notices.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
const QDateTime kEnd = kNow.addSecs(23 * 3600);

TrialNoticeInputs trialInputs(QDateTime end = kEnd, std::optional<qint64> daysLeft = 1)
{
    TrialNoticeInputs in;
    in.isTrial = true;
    in.trialEnd = end;
    in.daysLeft = daysLeft;
    in.now = kNow;
    return in;
}

TrialNoticeInputs expiredInputs(QDateTime end = kEnd)
{
    TrialNoticeInputs in;
    in.isExpired = true;
    in.trialEnd = end;
    in.now = kNow;
    return in;
}

TrialNoticeState keyedTo(const QDateTime& end)
{
    TrialNoticeState s;
    s.noteTrial(end);
    return s;
}

TrialNoticeDecision decision(std::optional<TrialNoticeKind> kind, const char* reason, bool changed,
                             bool endedPhase = false)
{
    return TrialNoticeDecision{kind, reason ? std::optional<QString>(reason) : std::nullopt, changed, endedPhase};
}

struct PlanCase {
    const char* name;
    TrialNoticeState state;
    TrialNoticeInputs inputs;
    TrialNoticeDecision expected;
};

TrialNoticeState withFlag(TrialNoticeState s, bool TrialNoticeState::*flag)
{
    s.*flag = true;
    return s;
}

template <typename F>
TrialNoticeInputs with(TrialNoticeInputs in, F change)
{
    change(in);
    return in;
}

TEST(PlanTrialNotice, EveryCase)
{
    const TrialNoticeState known = keyedTo(kEnd);
    const PlanCase cases[] = {
        {"new trial, last day", {}, trialInputs(), decision(TrialNoticeKind::lastDay, nullptr, true)},
        {"same trial, last day", known, trialInputs(), decision(TrialNoticeKind::lastDay, nullptr, false)},
        {"new trial, manual key", {}, with(trialInputs(), [](auto& i) { i.manualKey = true; }),
         decision(std::nullopt, "manual_key", true)},
        {"paid with a remembered trial", known, with(TrialNoticeInputs{}, [](auto& i) { i.isActive = true; }),
         decision(std::nullopt, "active", true)},
        {"paid, nothing remembered", {}, with(TrialNoticeInputs{}, [](auto& i) { i.isActive = true; }),
         decision(std::nullopt, "active", false)},
        {"expired, the remembered trial", known, expiredInputs(), decision(TrialNoticeKind::ended, nullptr, false, true)},
        {"expired, already shown", withFlag(known, &TrialNoticeState::ended), expiredInputs(),
         decision(std::nullopt, "shown", false, true)},
        {"expired while connecting", known, with(expiredInputs(), [](auto& i) { i.connecting = true; }),
         decision(std::nullopt, "connecting", false, true)},
        {"refused access, end unknown", known,
         with(TrialNoticeInputs{}, [](auto& i) { i.accessRefused = true; }),
         decision(TrialNoticeKind::ended, nullptr, false, true)},
        {"expired, no key", {}, expiredInputs(), decision(std::nullopt, "no_key", false)},
        {"expired, another trial", keyedTo(kEnd.addDays(3)), expiredInputs(),
         decision(std::nullopt, "key_mismatch", false)},
        {"two days left", known, trialInputs(kEnd, 2), decision(std::nullopt, nullptr, false)},
        {"days unknown", known, trialInputs(kEnd, std::nullopt), decision(std::nullopt, nullptr, false)},
        {"last day already shown", withFlag(known, &TrialNoticeState::lastDay), trialInputs(),
         decision(std::nullopt, "shown", false)},
        {"25 h to the end", {}, trialInputs(kNow.addSecs(25 * 3600)), decision(std::nullopt, "window", true)},
        {"exactly 24 h to the end", {}, trialInputs(kNow.addSecs(24 * 3600)),
         decision(TrialNoticeKind::lastDay, nullptr, true)},
        {"end 1 s ago", {}, trialInputs(kNow.addSecs(-1)), decision(std::nullopt, "window", true)},
        {"end 1 s ahead", {}, trialInputs(kNow.addSecs(1)), decision(TrialNoticeKind::lastDay, nullptr, true)},
        {"end now", {}, trialInputs(kNow), decision(std::nullopt, "window", true)},
        {"clock off by 3,601 s", known, with(trialInputs(), [](auto& i) { i.clockOffset = -3601s; }),
         decision(std::nullopt, "clock", false)},
        {"clock off by 3,600 s", known, with(trialInputs(), [](auto& i) { i.clockOffset = 3600s; }),
         decision(TrialNoticeKind::lastDay, nullptr, false)},
    };
    for (const PlanCase& c : cases) {
        TrialNoticeState state = c.state;
        EXPECT_EQ(planTrialNotice(state, c.inputs), c.expected) << c.name;
    }
}

TEST(PlanTrialNotice, ANewTrialForgetsTheOldFlagsAndPaidClearsOnce)
{
    TrialNoticeState state = withFlag(keyedTo(kEnd), &TrialNoticeState::lastDay);
    state.ended = true;
    const QDateTime next = kEnd.addDays(30);
    planTrialNotice(state, trialInputs(next, 30));
    EXPECT_EQ(state.key, TrialNoticeState::keyOf(next));
    EXPECT_FALSE(state.lastDay);
    EXPECT_FALSE(state.ended);

    TrialNoticeInputs paid;
    paid.isActive = true;
    EXPECT_TRUE(planTrialNotice(state, paid).changed);
    EXPECT_FALSE(planTrialNotice(state, paid).changed);
    EXPECT_TRUE(state.isEmpty());
}

TEST(TrialNoticeStateTest, KeysAndTheirText)
{
    EXPECT_EQ(TrialNoticeState::isoOf(1'700'000'000), "2023-11-14T22:13:20Z");
    EXPECT_EQ(TrialNoticeState::keyOf(QDateTime::fromMSecsSinceEpoch(1'700'000'000'999, Qt::UTC)), 1'700'000'000);
    const TrialNoticeState s = keyedTo(kEnd);
    EXPECT_TRUE(s.matches(kEnd.addMSecs(500)));
    EXPECT_FALSE(s.matches(kEnd.addSecs(1)));
    EXPECT_TRUE(s.wasTrialFor(std::nullopt));
    EXPECT_FALSE(TrialNoticeState().wasTrialFor(std::nullopt));
    EXPECT_EQ(wire(TrialNoticeKind::lastDay), "last_day");
    EXPECT_EQ(wire(TrialNoticeKind::ended), "ended");
}

TEST(TrialNoticeStateTest, RestoreCases)
{
    struct Case {
        const char* stored;
        std::optional<qint64> key;
        bool lastDay;
        bool ended;
    };
    const Case cases[] = {
        {R"({"key":0,"lastDay":true})", std::nullopt, false, false},
        {R"({"key":5,"ended":"yes","lastDay":true})", 5, true, false},
        {R"({"key":5.5,"lastDay":true})", std::nullopt, false, false},
        {R"({"key":null,"lastDay":true})", std::nullopt, false, false},
        {R"([5])", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        TrialNoticeState s;
        s.restore(Json::parse(c.stored));
        EXPECT_EQ(s.key, c.key) << c.stored;
        EXPECT_EQ(s.lastDay, c.lastDay) << c.stored;
        EXPECT_EQ(s.ended, c.ended) << c.stored;
    }
    TrialNoticeState full = withFlag(keyedTo(kEnd), &TrialNoticeState::paywall);
    EXPECT_EQ(jsonCompact(full.toJson()),
              QString(R"({"key":%1,"lastDay":false,"ended":false,"paywall":true})").arg(TrialNoticeState::keyOf(kEnd)));
    TrialNoticeState back;
    back.restore(full.toJson());
    EXPECT_EQ(back, full);
}

TEST(AutoTrialGateTest, EachWayReportsOnlyAChange)
{
    AutoTrialGate gate;
    EXPECT_TRUE(gate.noteLeverRefusal());
    EXPECT_FALSE(gate.noteLeverRefusal());
    EXPECT_TRUE(gate.refused);
    EXPECT_TRUE(gate.noteGranted());
    EXPECT_FALSE(gate.noteGranted());
}

}  // namespace
