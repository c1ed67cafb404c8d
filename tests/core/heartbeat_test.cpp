// The heartbeat's schedule on a fake clock (normal beats, long polls, the key
// poll, failures) and the reading of its answer (levers, revisions, records),
// with scripted senders in place of the HTTP exchange.
#include "core/format_exception.h"
#include "core/heartbeat.h"
#include "core/time_limit.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace {

// One scripted answer of a sender.
struct Reply {
    std::optional<Json> answer = Json::object();
    std::exception_ptr error;
    Millis after{0};
    bool hang = false;

    static Reply with(Json answer, Millis after = 0ms) { return Reply{std::move(answer), nullptr, after}; }
    static Reply none() { return Reply{std::nullopt}; }
    template <typename E>
    static Reply failing(E error)
    {
        return Reply{std::nullopt, std::make_exception_ptr(std::move(error))};
    }
    static Reply hanging() { return Reply{std::nullopt, nullptr, 0ms, true}; }
};

QCoro::Task<std::optional<Json>> replyWith(Reply reply, TimerFactory timers)
{
    if (reply.hang)
        co_await waitFor(timers, 24h);
    if (reply.after > 0ms)
        co_await waitFor(timers, reply.after);
    if (reply.error)
        std::rethrow_exception(reply.error);
    co_return reply.answer;
}

struct Sent {
    Millis at;
    std::optional<HeartbeatWaitRequest> plan;   // none: a normal beat
    Json body;
};

struct PulseRig : ::testing::Test {
    FakeClock clock;
    QStringList log;
    QStringList answerKeys;
    QList<Sent> sent;
    std::deque<Reply> replies;
    Reply standing = Reply::with(Json::object());
    QList<std::optional<HeartbeatPush>> pushes;
    QList<HeartbeatSubRevChange> subRevs;
    QList<HeartbeatBypassRevChange> bypassRevs;
    QList<HeartbeatIpRangesRevChange> ipRangesRevs;
    QList<std::optional<QString>> offerIds;
    QList<std::pair<int, bool>> broadcasts;   // (count, fromPulse)
    QList<HeartbeatNotices> notices;
    QList<HeartbeatUpdateFlag> updates;
    int trialOfferChanges = 0;
    std::unique_ptr<HeartbeatPulse> pulse;

    void SetUp() override { pulse = std::make_unique<HeartbeatPulse>(callbacks(), "https://api.example.com"); }

    HeartbeatPulse::Callbacks callbacks()
    {
        HeartbeatPulse::Callbacks c;
        c.send = [this](Json body) { return next({clock.now(), std::nullopt, std::move(body)}); };
        c.wait = [this](HeartbeatWaitRequest plan, Json body) { return next({clock.now(), plan, std::move(body)}); };
        c.snapshot = [] {
            HeartbeatSnapshot s;
            s.launchSeq = 3;
            return s;
        };
        c.log = [this](const QString& line) { log.append(line); };
        c.logRepeat = [this](const QString& line, const QString& key) {
            log.append(line);
            answerKeys.append(key);
        };
        c.push = [this](const std::optional<HeartbeatPush>& p) { pushes.append(p); };
        c.subRev = [this](const HeartbeatSubRevChange& change) { subRevs.append(change); };
        c.bypassRev = [this](const HeartbeatBypassRevChange& change) { bypassRevs.append(change); };
        c.ipRangesRev = [this](const HeartbeatIpRangesRevChange& change) { ipRangesRevs.append(change); };
        c.offerId = [this](const std::optional<QString>& id, const QString&) { offerIds.append(id); };
        c.broadcasts = [this](const QList<BroadcastNotice>& list, bool fromPulse, const QString&) {
            broadcasts.append({int(list.size()), fromPulse});
        };
        c.pulseNotices = [this](const HeartbeatNotices& n) { notices.append(n); };
        c.updateFlag = [this](const HeartbeatUpdateFlag& f) { updates.append(f); };
        c.trialOfferChanged = [this] { ++trialOfferChanges; };
        c.sameBackend = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
        c.timers = clock.timerFactory();
        c.clock = clock.wall();
        return c;
    }

    QCoro::Task<std::optional<Json>> next(Sent request)
    {
        sent.append(request);
        Reply reply = standing;
        if (!replies.empty()) {
            reply = replies.front();
            replies.pop_front();
        }
        return replyWith(std::move(reply), clock.timerFactory());
    }

    void advance(Millis by)
    {
        clock.advanceStepwise(by);
        drainPostedEvents();
    }
    void startPulse()
    {
        pulse->start();
        drainPostedEvents();
    }
    // Sends one beat now (normal, or a long poll when a plan exists) and lets it end.
    void beatNow()
    {
        (void)watchTask(pulse->beat());
        drainPostedEvents();
    }
    // The long poll the pulse makes next once the app wants one ("" for none).
    QString nextLongPoll()
    {
        pulse->setWaiting(true);
        drainPostedEvents();
        advance(250ms);   // the gap between long polls
        return sent.last().plan ? sent.last().plan->toString() : QString();
    }
    QStringList logged(const QString& prefix) const { return log.filter(QRegularExpression("^" + prefix)); }
    QList<Millis> sendTimes() const
    {
        QList<Millis> out;
        for (const Sent& s : sent)
            out.append(s.at);
        return out;
    }
};

// ---- the normal schedule ----------------------------------------------------------

struct IntervalCase {
    double intervalS;
    Millis expected;
};

class PulseInterval : public PulseRig, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(PulseInterval, TheServersIntervalIsClampedAndPacesTheNextBeat)
{
    standing = Reply::with({{"intervalS", GetParam().intervalS}});
    startPulse();
    ASSERT_EQ(sent.size(), 1);
    advance(GetParam().expected - 1ms);
    EXPECT_EQ(sent.size(), 1);
    advance(1ms);
    EXPECT_EQ(sent.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Clamp, PulseInterval,
                         ::testing::Values(IntervalCase{10, 30s}, IntervalCase{5000, 1800s}, IntervalCase{30.9, 30s},
                                           IntervalCase{45, 45s}));

TEST_F(PulseRig, AStaleAnswerBringsTheNextBeatWithinAMinute)
{
    startPulse();   // 120 s interval
    replies.push_back(Reply::failing(HeartbeatStaleAnswer()));
    advance(120s);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(logged("пульс: ответ прежней сессии отброшен").size(), 1);
    advance(60s - 1ms);
    EXPECT_EQ(sent.size(), 2);
    advance(1ms);
    EXPECT_EQ(sent.size(), 3);
    // An answered beat goes back to the full interval.
    advance(119'999ms);
    EXPECT_EQ(sent.size(), 3);
    advance(1ms);
    EXPECT_EQ(sent.size(), 4);
}

TEST_F(PulseRig, AStaleAnswerWithAShorterIntervalKeepsTheInterval)
{
    standing = Reply::with({{"intervalS", 45}});
    startPulse();
    replies.push_back(Reply::failing(HeartbeatStaleAnswer()));
    advance(45s);
    ASSERT_EQ(sent.size(), 2);
    advance(45s);
    EXPECT_EQ(sendTimes().last(), 90s);
}

TEST_F(PulseRig, ABeatTheServerNeverAnswersFailsAfterAMinuteAndTheScheduleGoesOn)
{
    replies.push_back(Reply::hanging());
    startPulse();
    advance(60s - 1ms);
    EXPECT_TRUE(logged("пульс не ушёл: ").isEmpty());
    EXPECT_TRUE(pushes.isEmpty());
    advance(1ms);
    EXPECT_EQ(logged("пульс не ушёл: ").join('|'), "пульс не ушёл: TimeLimitExceeded");
    EXPECT_EQ(pushes.size(), 1);   // the failed beat clears the push address
    EXPECT_FALSE(pushes.last().has_value());
    advance(120s);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.last().at, 180s);
}

TEST_F(PulseRig, TheRequestBodyIsTheSnapshotAndAnswersAreLoggedWithTheirKeys)
{
    standing = Reply::with({{"subRev", 4}, {"zzz", 1}});
    startPulse();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body.dump(),
              R"({"state":"idle","sinceS":0,"uptimeS":0,"launchSeq":3,"sessionUp":0,"sessionDown":0,"keySource":"none"})");
    replies.push_back(Reply::none());
    advance(120s);
    EXPECT_TRUE(log.contains("пульс #1: ответ subRev,zzz"));
    EXPECT_TRUE(log.contains("пульс #2: ответ пустой (полей нет)"));
    EXPECT_EQ(answerKeys, (QStringList{"пульс: ответ subRev,zzz", "пульс: ответ пустой (полей нет)"}));
    EXPECT_TRUE(log.contains("пульс: subRev — → 4 (пульс)"));
}

TEST_F(PulseRig, SwitchedOffNothingIsSentAndThePushAddressIsNotKept)
{
    pulse->setEnabled(false);
    pulse->start();
    advance(600s);
    EXPECT_TRUE(sent.isEmpty());
    pulse->setEnabled(true);   // armed, no beat at once
    EXPECT_TRUE(sent.isEmpty());
    advance(120s);
    EXPECT_EQ(sent.size(), 1);
}

// ---- long polls --------------------------------------------------------------------

struct LongPolls : PulseRig {
    // A normal answer that allows long polls of 25 s and names subRev 7.
    Json levers{{"longPollS", 25}, {"subRev", 7}};

    void SetUp() override
    {
        PulseRig::SetUp();
        standing = Reply::with(levers);
        startPulse();
        pulse->setWaiting(true);
        drainPostedEvents();
    }
    int longPolls() const
    {
        return int(std::count_if(sent.cbegin(), sent.cend(), [](const Sent& s) { return s.plan.has_value(); }));
    }
    // After a failed wait the next beat is a normal one, on the interval.
    void expectNormalBeatNext()
    {
        const qsizetype before = sent.size();
        advance(120s);   // the normal interval
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_FALSE(sent.last().plan);
    }
};

TEST_F(LongPolls, ALongPollCarriesWaitSinceAndItsTimeLimit)
{
    ASSERT_EQ(sent.size(), 2);   // the normal start beat, then at once a long poll
    EXPECT_FALSE(sent[0].plan);
    ASSERT_TRUE(sent[1].plan);
    EXPECT_EQ(sent[1].plan->toString(), "wait=25 since=7");
    EXPECT_EQ(sent[1].plan->timeout, 40s);
    EXPECT_EQ(sent[1].plan->query(), (QList<std::pair<QString, QString>>{{"wait", "25"}, {"since", "7"}}));
}

TEST_F(LongPolls, HeldPollsRepeatAfter250msAndAreAbandonedAt40s)
{
    // The first long poll already came back at once; start over on a fresh pulse with held answers.
    sent.clear();
    log.clear();
    pulse = std::make_unique<HeartbeatPulse>(callbacks(), "https://api.example.com");
    standing = Reply::with(levers);
    startPulse();
    standing = Reply::with({{"subRev", 7}}, 20s);
    pulse->setWaiting(true);
    drainPostedEvents();
    ASSERT_EQ(longPolls(), 1);
    advance(20s);
    advance(249ms);
    EXPECT_EQ(longPolls(), 1);
    advance(1ms);
    ASSERT_EQ(longPolls(), 2);
    EXPECT_EQ(sent.last().at - sent[sent.size() - 2].at, 20'250ms);
    EXPECT_EQ(sent.last().plan->toString(), "wait=25 since=7");

    replies.push_back(Reply::hanging());   // the next one never comes back
    advance(20'250ms);
    ASSERT_EQ(longPolls(), 3);
    advance(40s - 1ms);
    EXPECT_TRUE(logged("пульс: длинное ожидание").isEmpty());
    advance(1ms);
    EXPECT_EQ(logged("пульс: длинное ожидание").join('|'),
              "пульс: длинное ожидание не сработало (TimeLimitExceeded) — обычное расписание");
    // The next three beats are normal ones at the interval.
    standing = Reply::with(levers);
    advance(360s);
    EXPECT_EQ(longPolls(), 3);
    EXPECT_EQ(sent.size(), 1 + 3 + 3);
    advance(250ms);
    EXPECT_EQ(longPolls(), 4);
}

TEST_F(LongPolls, ThreeFastAnswersWithoutNewsEndLongPollsForTheRun)
{
    // The first long poll (sent by SetUp) came back at once with the same subRev.
    ASSERT_EQ(longPolls(), 1);
    for (int round = 2; round <= 3; ++round) {
        advance(360s);   // three normal beats
        advance(250ms);
        ASSERT_EQ(longPolls(), round);
    }
    EXPECT_EQ(logged("пульс: длинное ожидание").join('|'),
              "пульс: длинное ожидание не сработало (ответ за 0 мс без изменений) — обычное расписание|"
              "пульс: длинное ожидание выключено до перезапуска");
    advance(3600s);
    EXPECT_EQ(longPolls(), 3);
}

TEST_F(LongPolls, AnAnswerJustUnderTwoSecondsIsAFailedWait)
{
    sent.clear();
    log.clear();
    pulse = std::make_unique<HeartbeatPulse>(callbacks(), "https://api.example.com");
    startPulse();
    standing = Reply::with(levers, 1999ms);
    pulse->setWaiting(true);
    advance(1999ms);
    EXPECT_EQ(logged("пульс: длинное ожидание").join('|'),
              "пульс: длинное ожидание не сработало (ответ за 1999 мс без изменений) — обычное расписание");
    expectNormalBeatNext();
}

TEST_F(LongPolls, FiveInstantRoundsWithNewsCountAsOneFailedWait)
{
    sent.clear();
    log.clear();
    pulse = std::make_unique<HeartbeatPulse>(callbacks(), "https://api.example.com");
    startPulse();
    for (int rev = 8; rev <= 12; ++rev)
        replies.push_back(Reply::with({{"subRev", rev}}, 500ms));
    pulse->setWaiting(true);
    for (int i = 0; i < 5; ++i)
        advance(750ms);
    EXPECT_EQ(longPolls(), 5);
    EXPECT_EQ(logged("пульс: длинное ожидание").join('|'),
              "пульс: длинное ожидание не сработало (5 мгновенных кругов подряд) — обычное расписание");
    expectNormalBeatNext();
}

// ---- the key poll ------------------------------------------------------------------

struct KeyPolls : PulseRig {
    void SetUp() override
    {
        PulseRig::SetUp();
        standing = Reply::with({{"subRev", 0}});
        startPulse();   // subRev 0: not issued yet
    }
    QString stopLine() const { return logged("key_poll stop").join('|'); }
};

TEST_F(KeyPolls, StartsOnlyWhileTheSubscriptionIsNotIssuedAndPollsEvery3s)
{
    ASSERT_TRUE(pulse->startKeyPoll("subrev0"));
    EXPECT_FALSE(pulse->startKeyPoll("again"));
    EXPECT_TRUE(log.contains("key_poll start reason=subrev0 step_ms=3000 max_s=360"));
    advance(3s);
    advance(3s);
    EXPECT_EQ(sendTimes(), (QList<Millis>{0s, 3s, 6s}));

    standing = Reply::with({{"subRev", 7}});
    advance(3s);
    EXPECT_EQ(stopLine(), "key_poll stop reason=subrev0 result=ready attempts=3 waited_ms=9000");
    EXPECT_FALSE(pulse->startKeyPoll("later"));   // subRev 7
    advance(119'999ms);
    EXPECT_EQ(sent.size(), 4);   // back to the normal interval
    advance(1ms);
    EXPECT_EQ(sent.size(), 5);
}

TEST_F(KeyPolls, AnAnswerWithoutSubRevEndsItWithNoRev)
{
    pulse->forgetSubRev();   // no revision known at all
    pulse->startKeyPoll("payment");
    standing = Reply::with({{"intervalS", 60}});
    advance(3s);
    EXPECT_EQ(stopLine(), "key_poll stop reason=payment result=no_rev attempts=1 waited_ms=3000");
}

TEST_F(KeyPolls, EndsAtItsCeiling)
{
    pulse->startKeyPoll("subrev0");
    advance(400s);
    const QString line = stopLine();
    // 3 s apart, the 360 s bound comes one request before the 120-request one.
    EXPECT_EQ(line, "key_poll stop reason=subrev0 result=ceiling attempts=119 waited_ms=357000");
    EXPECT_TRUE(pulse->startKeyPoll("again"));   // the ended poll no longer blocks a new one
}

TEST_F(KeyPolls, A401EndsItAndA429PausesThirtySeconds)
{
    pulse->startKeyPoll("subrev0");
    replies.push_back(Reply::failing(HeartbeatHttpError(429, std::nullopt)));
    advance(3s);
    EXPECT_TRUE(log.contains("пульс не ушёл: HTTP 429"));
    advance(30s - 1ms);
    EXPECT_EQ(sent.size(), 2);
    advance(1ms);
    EXPECT_EQ(sent.size(), 3);

    replies.push_back(Reply::failing(HeartbeatHttpError(401, std::nullopt)));
    advance(3s);
    EXPECT_EQ(stopLine(), "key_poll stop reason=subrev0 result=http_401 attempts=3 waited_ms=36000");
}

TEST_F(KeyPolls, Repeated503sBackOff6To30s)
{
    pulse->startKeyPoll("subrev0");
    for (int i = 0; i < 5; ++i)
        replies.push_back(Reply::failing(HeartbeatHttpError(503, std::nullopt)));
    advance(3s + 6s + 12s + 24s + 30s);
    QList<Millis> gaps;
    const QList<Millis> times = sendTimes();
    for (qsizetype i = 2; i < times.size(); ++i)
        gaps.append(times[i] - times[i - 1]);
    EXPECT_EQ(gaps, (QList<Millis>{6s, 12s, 24s, 30s}));
}

TEST_F(KeyPolls, SwitchingTelemetryOffStopsIt)
{
    pulse->startKeyPoll("subrev0");
    pulse->setEnabled(false);
    EXPECT_EQ(stopLine(), "key_poll stop reason=subrev0 result=stopped attempts=0 waited_ms=0");
    advance(600s);
    EXPECT_EQ(sent.size(), 1);
}

// ---- the levers --------------------------------------------------------------------

struct LeverCase {
    const char* name;
    Json before;   // a normal answer first
    Json answer;
    bool longPoll;   // the answer comes to a long poll
    std::function<void(PulseRig&)> check;
};

class Levers : public PulseRig, public ::testing::WithParamInterface<LeverCase> {};

TEST_P(Levers, AreReadAsTheServerMeansThem)
{
    const LeverCase& c = GetParam();
    Json first = c.before;
    if (c.longPoll)
        first["longPollS"] = 25;
    standing = Reply::with(first);
    startPulse();
    standing = Reply::with(c.answer);
    offerIds.clear();
    broadcasts.clear();
    subRevs.clear();
    log.clear();
    if (c.longPoll) {
        pulse->setWaiting(true);
        drainPostedEvents();
        ASSERT_TRUE(sent.last().plan);
    } else {
        beatNow();
    }
    c.check(*this);
}

const QString kLetters200(200, QLatin1Char('a'));

INSTANTIATE_TEST_SUITE_P(
    Table, Levers,
    ::testing::Values(
        LeverCase{"CoreLogResetByANormalAnswer", {{"coreLog", "full"}}, Json::object(), false,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->coreLog, CoreLogMode::redacted); }},
        LeverCase{"CoreLogKeptByALongPollAnswer", {{"coreLog", "full"}}, Json::object(), true,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->coreLog, CoreLogMode::full); }},
        LeverCase{"CoreLogUnknownWordKeeps", {{"coreLog", "stats"}}, {{"coreLog", "loud"}}, false,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->coreLog, CoreLogMode::stats); }},
        LeverCase{"DnsRemoteNullKeeps", {{"dnsRemote", "doh"}}, {{"dnsRemote", nullptr}}, false,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->dnsRemote, RemoteDnsMode::doh); }},
        LeverCase{"DnsRemoteAbsentResets", {{"dnsRemote", "doh"}}, Json::object(), false,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->dnsRemote, RemoteDnsMode::tcp); }},
        LeverCase{"DnsRemoteAbsentInALongPollKeeps", {{"dnsRemote", "doh"}}, Json::object(), true,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->dnsRemote, RemoteDnsMode::doh); }},
        LeverCase{"CoreLogRateClampedLow", Json::object(), {{"coreLogRate", 5}}, false,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->coreLogRate, 10); }},
        LeverCase{"CoreLogRateClampedHigh", Json::object(), {{"coreLogRate", 1000}}, false,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->coreLogRate, 600); }},
        LeverCase{"CoreLogRateResetByANormalAnswer", {{"coreLogRate", 300}}, Json::object(), false,
                  [](const PulseRig& r) { EXPECT_EQ(r.pulse->coreLogRate, 120); }},
        LeverCase{"LongPollZeroInANormalAnswerTurnsThemOff", {{"longPollS", 25}}, {{"longPollS", 0}}, false,
                  [](PulseRig& r) { EXPECT_EQ(r.nextLongPoll(), QString()); }},
        // The answer brings news, so the quick round is no failed wait.
        LeverCase{"LongPollZeroInALongPollAnswerChangesNothing", Json::object(), {{"longPollS", 0}, {"subRev", 1}},
                  true, [](PulseRig& r) { EXPECT_EQ(r.nextLongPoll(), "wait=25 since=1"); }},
        LeverCase{"LongPollClampedTo55s", Json::object(), {{"longPollS", 90}}, false,
                  [](PulseRig& r) { EXPECT_EQ(r.nextLongPoll(), "wait=55"); }},
        LeverCase{"NegativeSubRevIgnored", {{"subRev", 2}}, {{"subRev", -1}}, false,
                  [](const PulseRig& r) {
                      EXPECT_EQ(r.pulse->subRev, 2);
                      EXPECT_TRUE(r.subRevs.isEmpty());
                  }},
        LeverCase{"SubRevTruncated", {{"subRev", 2}}, {{"subRev", 3.9}}, false,
                  [](const PulseRig& r) {
                      ASSERT_EQ(r.subRevs.size(), 1);
                      EXPECT_EQ(r.subRevs[0].toString(), "subRev 2 → 3 (пульс)");
                      EXPECT_TRUE(r.log.contains("пульс: subRev 2 → 3 (пульс)"));
                  }},
        LeverCase{"RevisionsFromALongPollSaySo", {{"questRev", 1}}, {{"questRev", 2}, {"contentRev", 5}}, true,
                  [](const PulseRig& r) {
                      EXPECT_TRUE(r.log.contains("пульс: questRev 1 → 2 (ожидание)"));
                      EXPECT_TRUE(r.log.contains("пульс: contentRev — → 5 (ожидание)"));
                  }},
        LeverCase{"BypassRevTrimmed", Json::object(), {{"bypassRev", "  r-17 "}}, false,
                  [](const PulseRig& r) {
                      ASSERT_EQ(r.bypassRevs.size(), 1);
                      EXPECT_EQ(r.bypassRevs[0].newRev, QString("r-17"));
                      EXPECT_TRUE(r.log.contains("пульс: bypassRev — → r-17 (пульс)"));
                  }},
        LeverCase{"BypassRevWithABlankInsideIgnored", {{"bypassRev", "a"}}, {{"bypassRev", "a b"}}, false,
                  [](PulseRig& r) {
                      ASSERT_EQ(r.bypassRevs.size(), 1);
                      // The next change still names "a" as the revision it replaces.
                      r.replies.push_back(Reply::with({{"bypassRev", "c"}}));
                      r.beatNow();
                      ASSERT_EQ(r.bypassRevs.size(), 2);
                      EXPECT_EQ(r.bypassRevs[1].toString(), QString("bypassRev a → c (пульс)"));
                  }},
        LeverCase{"IpRangesRevOf65CharactersIgnored", Json::object(), {{"ipRangesRev", std::string(65, 'x')}}, false,
                  [](const PulseRig& r) { EXPECT_TRUE(r.ipRangesRevs.isEmpty()); }},
        LeverCase{"OfferIdMissingClearsInANormalAnswer", {{"offerId", "o1"}}, Json::object(), false,
                  [](const PulseRig& r) { EXPECT_EQ(r.offerIds, (QList<std::optional<QString>>{std::nullopt})); }},
        LeverCase{"OfferIdNullClears", {{"offerId", "o1"}}, {{"offerId", nullptr}}, true,
                  [](const PulseRig& r) { EXPECT_EQ(r.offerIds, (QList<std::optional<QString>>{std::nullopt})); }},
        LeverCase{"OfferIdMissingInALongPollChangesNothing", {{"offerId", "o1"}}, Json::object(), true,
                  [](const PulseRig& r) { EXPECT_TRUE(r.offerIds.isEmpty()); }},
        LeverCase{"OfferIdEmptyOrTooLongChangesNothing", Json::object(), {{"offerId", ""}}, true,
                  [](const PulseRig& r) { EXPECT_TRUE(r.offerIds.isEmpty()); }},
        LeverCase{"OfferIdOf129CharactersChangesNothing", Json::object(), {{"offerId", std::string(129, 'o')}}, true,
                  [](const PulseRig& r) { EXPECT_TRUE(r.offerIds.isEmpty()); }},
        LeverCase{"OfferIdTrimmed", Json::object(), {{"offerId", " o2 "}}, false,
                  [](const PulseRig& r) { EXPECT_EQ(r.offerIds, (QList<std::optional<QString>>{QString("o2")})); }},
        LeverCase{"PreviewCutTo119AndAnEllipsis", Json::object(),
                  {{"supportUnread", 2.7}, {"supportPreview", kLetters200.toStdString()}, {"supportLastMessageId", 0}},
                  false,
                  [](const PulseRig& r) {
                      ASSERT_EQ(r.notices.size(), 1);
                      EXPECT_EQ(r.notices[0].supportUnread, 2);
                      EXPECT_EQ(r.notices[0].supportPreview, QString(119, 'a') + QChar(0x2026));
                      EXPECT_FALSE(r.notices[0].supportLastMessageId);
                  }},
        LeverCase{"PreviewOfBlanksIsNone", Json::object(), {{"offerPending", true}, {"supportPreview", "  \n "}}, false,
                  [](const PulseRig& r) {
                      ASSERT_EQ(r.notices.size(), 1);
                      EXPECT_FALSE(r.notices[0].supportPreview);
                  }},
        LeverCase{"OnlyAPreviewGivesNoNotices", Json::object(), {{"supportPreview", "hi"}}, false,
                  [](const PulseRig& r) { EXPECT_TRUE(r.notices.isEmpty()); }},
        LeverCase{"EmptyNoticesGoToBroadcastsAfterANormalAnswer", Json::object(), {{"notices", Json::array()}}, false,
                  [](const PulseRig& r) { EXPECT_EQ(r.broadcasts, (QList<std::pair<int, bool>>{{0, true}})); }},
        LeverCase{"EmptyNoticesAfterALongPollGoNowhere", Json::object(), {{"notices", Json::array()}}, true,
                  [](const PulseRig& r) { EXPECT_TRUE(r.broadcasts.isEmpty()); }},
        LeverCase{"BroadcastsFromALongPoll", Json::object(),
                  {{"notices",
                    {{{"kind", "broadcast"}, {"id", "b1"}, {"data", {{"title", "T"}, {"spans", {{{"text", "x"}}}}}}},
                     {{"kind", "broadcast"}, {"id", "b1"}, {"data", {{"title", "T"}, {"spans", {{{"text", "y"}}}}}}},
                     {{"kind", "subscription_ended"}, {"id", "s1"}}}}},
                  true, [](const PulseRig& r) { EXPECT_EQ(r.broadcasts, (QList<std::pair<int, bool>>{{1, false}})); }},
        LeverCase{"TrialOfferFalseLogsOnce", Json::object(), {{"trialOffer", false}}, false,
                  [](const PulseRig& r) {
                      EXPECT_EQ(r.trialOfferChanges, 1);
                      EXPECT_TRUE(r.log.contains("пульс: trialOffer 0 (пульс)"));
                  }},
        LeverCase{"TrialOfferSameValueDoesNothing", {{"trialOffer", false}}, {{"trialOffer", false}}, false,
                  [](const PulseRig& r) { EXPECT_EQ(r.trialOfferChanges, 1); }},
        LeverCase{"UpdateFlagRead", Json::object(), {{"update", {{"version", " 0.2.0 "}, {"mandatory", true}}}}, false,
                  [](const PulseRig& r) {
                      ASSERT_EQ(r.updates.size(), 1);
                      EXPECT_EQ(r.updates[0].toString(), "update 0.2.0 (mandatory)");
                  }}),
    [](const ::testing::TestParamInfo<LeverCase>& info) { return std::string(info.param.name); });

TEST_F(PulseRig, AThrowingConsumerDoesNotStopTheLaterKeys)
{
    auto c = callbacks();
    c.subRev = [](const HeartbeatSubRevChange&) { throw std::runtime_error("consumer broke"); };
    c.offerId = [](const std::optional<QString>&, const QString&) { throw 7; };
    pulse = std::make_unique<HeartbeatPulse>(c, "https://api.example.com");
    standing = Reply::with({{"subRev", 3}, {"trialOffer", false}, {"offerId", "o"}, {"update", {{"version", "1.0.0"}}}});
    startPulse();
    EXPECT_EQ(pulse->subRev, 3);
    EXPECT_EQ(trialOfferChanges, 1);
    EXPECT_EQ(updates.size(), 1);
    EXPECT_EQ(pushes.size(), 1);
    EXPECT_TRUE(logged("пульс не ушёл").isEmpty());
}

TEST_F(PulseRig, ThePushAddressOfANormalAnswerIsHandedOnAfterTheBeat)
{
    standing = Reply::with({{"push", {{"ws", "wss://API.example.com/push"}}}});
    startPulse();
    ASSERT_EQ(pushes.size(), 1);
    ASSERT_TRUE(pushes[0]);
    EXPECT_EQ(pushes[0]->ws, QUrl("wss://API.example.com/push"));
    // A failed beat after an answer with a push address retries within a minute.
    replies.push_back(Reply::failing(std::runtime_error("reset")));
    advance(120s);
    EXPECT_EQ(logged("пульс не ушёл: ").join('|'), "пульс не ушёл: runtime_error");
    EXPECT_FALSE(pushes.last());
    advance(60s);
    EXPECT_EQ(sent.size(), 3);
}

TEST(HeartbeatPush, RefusedAddressesAreLoggedWithTheirReason)
{
    struct Case {
        const char* ws;
        const char* logLine;   // nullptr: accepted
    };
    const Case cases[] = {
        {"wss://api.example.com/push", nullptr},
        {"wss://api.example.com:443/push", nullptr},
        {"wss://reserve.example.net/push", nullptr},
        {"ws://api.example.com/push", "push: канал отклонён — схема ws, нужен wss"},
        {"wss://evil.example.org/push", "push: канал отклонён — чужой хост evil.example.org"},
        {"wss://api.example.com:8443/push", "push: канал отклонён — порт 8443, ждём 443"},
        {"   ", nullptr},
    };
    const auto sameBackend = [](const QString& a, const QString& b) {
        const QStringList builtIn{"api.example.com", "reserve.example.net"};
        return a == b || (builtIn.contains(a) && builtIn.contains(b));
    };
    for (const Case& c : cases) {
        QStringList log;
        const Json answer{{"push", {{"ws", c.ws}}}};
        const auto push = HeartbeatPush::parse(&answer, [&log](const QString& l) { log.append(l); },
                                               QUrl("https://api.example.com"), sameBackend);
        const bool blank = QString(c.ws).trimmed().isEmpty();
        EXPECT_EQ(push.has_value(), !c.logLine && !blank) << c.ws;
        EXPECT_EQ(log.join('|'), c.logLine ? QString(c.logLine) : QString()) << c.ws;
    }
    EXPECT_FALSE(HeartbeatPush::parse(nullptr, {}, QUrl("https://api.example.com"), sameBackend));
}

// ---- the wire pieces ---------------------------------------------------------------

TEST(HeartbeatWire, SnapshotKeysInOrderAndOptionalOnesLeftOut)
{
    HeartbeatSnapshot s{AppPulseState::connected, 12, 340, 5, QString("node.example"), 100, 200,
                        accessKeyFingerprint("  vless://key  "), AccessKeySource::server};
    EXPECT_EQ(s.keyFp.size(), 16);
    EXPECT_EQ(s.keyFp, accessKeyFingerprint("vless://key"));
    EXPECT_EQ(QString::fromStdString(s.toJson().dump()),
              QString(R"({"state":"connected","sinceS":12,"uptimeS":340,"launchSeq":5,"node":"node.example",)"
                      R"("sessionUp":100,"sessionDown":200,"keyFp":"%1","keySource":"server"})")
                  .arg(s.keyFp));
    s.node = QString();
    s.keyFp = accessKeyFingerprint("   ");
    EXPECT_EQ(s.toJson().dump().find("node"), std::string::npos);
    EXPECT_EQ(s.toJson().dump().find("keyFp"), std::string::npos);
}

TEST(HeartbeatWire, WaitRequestQueryAndUrl)
{
    const HeartbeatWaitRequest known{25s, 40s, 7};
    const HeartbeatWaitRequest unknown{25s, 40s, std::nullopt};
    EXPECT_EQ(heartbeatUrl("https://h", &known).toString(), "https://h/app/v1/heartbeat?wait=25&since=7");
    EXPECT_EQ(heartbeatUrl("https://h", &unknown).toString(), "https://h/app/v1/heartbeat?wait=25");
    EXPECT_EQ(unknown.toString(), "wait=25");
    EXPECT_EQ(heartbeatUrl("https://h").toString(), "https://h/app/v1/heartbeat");
}

TEST(HeartbeatWire, AnswersAndErrorsAreRead)
{
    EXPECT_FALSE(readHeartbeatAnswer(HttpResult{200, "", {}}));
    EXPECT_FALSE(readHeartbeatAnswer(HttpResult{200, "[1,2]", {}}));
    EXPECT_FALSE(readHeartbeatAnswer(HttpResult{200, "null", {}}));
    EXPECT_EQ(readHeartbeatAnswer(HttpResult{200, R"({"subRev":1})", {}}), Json({{"subRev", 1}}));
    EXPECT_THROW(readHeartbeatAnswer(HttpResult{200, "<html>", {}}), FormatException);

    const struct {
        QMap<QString, QString> headers;
        std::optional<Millis> retryAfter;
    } cases[] = {{{{"retry-after", " 30 "}}, 30s}, {{{"retry-after", "-1"}}, std::nullopt},
                 {{{"retry-after", "soon"}}, std::nullopt}, {{}, std::nullopt}};
    for (const auto& c : cases) {
        const HeartbeatHttpError e = HeartbeatHttpError::fromResponse(429, c.headers);
        EXPECT_EQ(e.retryAfter(), c.retryAfter);
        EXPECT_EQ(e.toString(), "heartbeat HTTP 429");
    }
}

TEST(HeartbeatWire, OfferIdField)
{
    EXPECT_FALSE(parseOfferIdField(Json::object()));
    EXPECT_EQ(parseOfferIdField({{"offerId", nullptr}})->offerId, std::nullopt);
    EXPECT_EQ(parseOfferIdField({{"offerId", " x "}})->offerId, QString("x"));
    EXPECT_FALSE(parseOfferIdField({{"offerId", 5}}));
    EXPECT_EQ(parseOfferIdField({{"offerId", std::string(128, 'x')}})->offerId, QString(128, 'x'));
}

TEST_F(PulseRig, ForgettingSubRevLogsTheOldValue)
{
    standing = Reply::with({{"subRev", 9}});
    startPulse();
    pulse->forgetSubRev();
    EXPECT_FALSE(pulse->subRev);
    EXPECT_TRUE(log.contains("пульс: subRev 9 забыт — сменилась сессия"));
    EXPECT_TRUE(pulse->startKeyPoll("subrev0"));
}

}  // namespace
