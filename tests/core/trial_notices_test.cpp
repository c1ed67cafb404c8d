// The trial-notice memory's keys and stored form, and the automatic-trial gate.
#include "core/trial_notices.h"

#include <QTimeZone>

#include <gtest/gtest.h>

TEST(TrialNoticeState, KeysAndMatching)
{
    EXPECT_EQ(TrialNoticeState::isoOf(1'700'000'000), QStringLiteral("2023-11-14T22:13:20Z"));
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(1'700'000'000'999, Qt::UTC);
    EXPECT_EQ(TrialNoticeState::keyOf(end), 1'700'000'000);

    TrialNoticeState state;
    EXPECT_FALSE(state.wasTrialFor(std::nullopt));
    EXPECT_FALSE(state.clear());
    EXPECT_TRUE(state.noteTrial(end));
    state.lastDay = true;
    EXPECT_FALSE(state.noteTrial(end));
    EXPECT_TRUE(state.lastDay);
    EXPECT_TRUE(state.wasTrialFor(std::nullopt));
    EXPECT_TRUE(state.matches(end));
    EXPECT_FALSE(state.wasTrialFor(end.addSecs(60)));
    // Another trial forgets the old one's flags.
    EXPECT_TRUE(state.noteTrial(end.addSecs(60)));
    EXPECT_FALSE(state.lastDay);
    EXPECT_TRUE(state.clear());
    EXPECT_TRUE(state.isEmpty());
}

TEST(TrialNoticeState, StoredForm)
{
    struct Case {
        const char* stored;
        std::optional<qint64> key;
        bool lastDay;
        bool ended;
    };
    for (const Case& c : {Case{R"({"key": 5, "lastDay": true, "ended": "yes"})", 5, true, false},
                          Case{R"({"key": 0, "lastDay": true})", std::nullopt, false, false},
                          Case{R"({"key": "t1", "ended": true})", std::nullopt, false, false},
                          Case{R"({"key": 5.5, "ended": true})", std::nullopt, false, false},
                          Case{R"([1])", std::nullopt, false, false}}) {
        SCOPED_TRACE(c.stored);
        TrialNoticeState state;
        state.restore(Json::parse(c.stored));
        EXPECT_EQ(state.key, c.key);
        EXPECT_EQ(state.lastDay, c.lastDay);
        EXPECT_EQ(state.ended, c.ended);
        EXPECT_FALSE(state.paywall);
    }
    TrialNoticeState state;
    state.key = 9;
    state.paywall = true;
    EXPECT_EQ(state.toJson().dump(), R"({"key":9,"lastDay":false,"ended":false,"paywall":true})");
    EXPECT_EQ(TrialNoticeState().toJson().dump(), R"({"key":null,"lastDay":false,"ended":false,"paywall":false})");
}

TEST(AutoTrialGate, RefusalHoldsUntilAGrant)
{
    AutoTrialGate gate;
    EXPECT_TRUE(gate.noteLeverRefusal());
    EXPECT_FALSE(gate.noteLeverRefusal());
    EXPECT_TRUE(gate.noteGranted());
    EXPECT_FALSE(gate.noteGranted());
}
