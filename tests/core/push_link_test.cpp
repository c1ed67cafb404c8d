// The push link over a scripted connector and hand-driven time.
#include "core/one_shot_signal.h"
#include "core/push_link.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

inline namespace core_push_link_test {

class HandshakeRefused : public std::runtime_error {
public:
    HandshakeRefused() : std::runtime_error("HandshakeRefused") {}
};

class StreamBroke : public std::runtime_error {
public:
    StreamBroke() : std::runtime_error("StreamBroke") {}
};

class FakePushSocket final : public PushSocket {
public:
    void listen(Listener l) override { listener = std::move(l); }
    void unlisten() override { listener = Listener{}; }
    std::optional<int> closeCode() const override { return code; }
    std::optional<QString> closeReason() const override { return reason; }
    QCoro::Task<> close() override
    {
        ++closes;
        co_return;
    }

    void frame(const QString& text)
    {
        const auto f = listener.frame;
        if (f)
            f(text);
    }
    void end(std::optional<int> c = std::nullopt, std::optional<QString> r = std::nullopt)
    {
        code = c;
        reason = std::move(r);
        const auto d = listener.done;
        if (d)
            d();
    }
    void fail()
    {
        const auto e = listener.error;
        if (e)
            e(std::make_exception_ptr(StreamBroke()));
    }

    Listener listener;
    std::optional<int> code;
    std::optional<QString> reason;
    int closes = 0;
};

// Each connect waits until the test lets it succeed or fail.
struct Attempt {
    QUrl url;
    QString token;
    OneShotSignal done;
    std::shared_ptr<FakePushSocket> socket;
};

struct ScriptedConnector {
    std::vector<std::shared_ptr<Attempt>> attempts;

    static QCoro::Task<std::shared_ptr<PushSocket>> connect(ScriptedConnector* self, QUrl url, QString token)
    {
        auto attempt = std::make_shared<Attempt>();
        attempt->url = url;
        attempt->token = token;
        self->attempts.push_back(attempt);
        co_await attempt->done.wait();
        if (!attempt->socket)
            throw HandshakeRefused();
        std::shared_ptr<PushSocket> socket = attempt->socket;
        co_return socket;
    }
    PushConnector connector()
    {
        return [this](QUrl url, QString token) { return connect(this, std::move(url), std::move(token)); };
    }
};

const QUrl kUrl(QStringLiteral("wss://api.example.test/app/v1/push"));
const QUrl kOtherUrl(QStringLiteral("wss://api.example.test/app/v1/push?v=2"));
const QString kToken = QStringLiteral("tok");

struct PushLinkTest : ::testing::Test {
    FakeClock clock;
    ScriptedConnector connector;
    QStringList log;
    QList<std::optional<QString>> offerIds;
    QList<HeartbeatNotices> notices;
    QStringList order;
    int pulses = 0;
    QList<qint64> revisions;
    QList<PushAccessFrame> access;
    std::unique_ptr<PushLink> link;

    void SetUp() override
    {
        PushLink::Options o;
        o.connector = connector.connector();
        o.onNotices = [this](const HeartbeatNotices& n) {
            notices << n;
            order << QStringLiteral("notices");
        };
        o.onPulse = [this] { ++pulses; };
        o.onSubscription = [this](const PushSubscriptionFrame& f) { revisions << f.subRev; };
        o.onAccess = [this](const PushAccessFrame& f) { access << f; };
        o.onOfferId = [this](const std::optional<QString>& id) {
            offerIds << id;
            order << QStringLiteral("offerId");
        };
        o.log = [this](const QString& line) { log << line; };
        o.timers = clock.timerFactory();
        o.clock = clock.wall();
        link = std::make_unique<PushLink>(std::move(o));
    }

    std::shared_ptr<Attempt> lastAttempt() { return connector.attempts.back(); }
    // Lets the latest handshake succeed; the socket it gave.
    std::shared_ptr<FakePushSocket> open()
    {
        drainPostedEvents();
        auto attempt = lastAttempt();
        attempt->socket = std::make_shared<FakePushSocket>();
        attempt->done.fire();
        drainPostedEvents();
        return attempt->socket;
    }
    void failHandshake()
    {
        drainPostedEvents();
        lastAttempt()->done.fire();
        drainPostedEvents();
    }
    void advance(Millis by)
    {
        clock.advance(by);
        drainPostedEvents();
    }
    std::shared_ptr<FakePushSocket> openLink()
    {
        link->setDesired(kToken, kUrl);
        return open();
    }
};

}  // namespace core_push_link_test

TEST_F(PushLinkTest, AnEmptyTokenClosesAnOpenLink)
{
    auto socket = openLink();
    EXPECT_EQ(log, QStringList{"push: канал открыт"});
    EXPECT_EQ(lastAttempt()->token, kToken);
    EXPECT_EQ(lastAttempt()->url, kUrl);

    link->setDesired(QString(), kUrl);
    drainPostedEvents();
    EXPECT_EQ(log.last(), "push: канал закрыт");
    EXPECT_EQ(socket->closes, 1);
    // Closed for good: no retry; the pair announced again connects at once.
    advance(Millis(300'000));   // the longest pause of the ladder
    EXPECT_EQ(connector.attempts.size(), 1u);
    link->setDesired(kToken, kUrl);
    drainPostedEvents();
    EXPECT_EQ(connector.attempts.size(), 2u);
}

TEST_F(PushLinkTest, TheSamePairTwiceDoesNothing)
{
    auto socket = openLink();
    link->setDesired(kToken, kUrl);
    drainPostedEvents();
    EXPECT_EQ(connector.attempts.size(), 1u);
    EXPECT_EQ(socket->closes, 0);
    EXPECT_EQ(log.size(), 1);
    socket->frame(R"({"type":"pulse"})");
    EXPECT_EQ(pulses, 1) << "the first socket still delivers";
}

TEST_F(PushLinkTest, FailedHandshakesClimbTheLadderAndStayAtItsTop)
{
    link->setDesired(kToken, kUrl);
    const int delays[] = {5, 15, 60, 300, 300};
    for (int i = 0; i < 5; ++i) {
        failHandshake();
        EXPECT_EQ(log.last(), QStringLiteral("push: рукопожатие не удалось (HandshakeRefused), переподключение через %1 с")
                                  .arg(delays[i]));
        advance(Millis(delays[i] * 1000 - 1));
        EXPECT_EQ(connector.attempts.size(), static_cast<size_t>(i + 1)) << "too early at step " << i;
        advance(1ms);
        EXPECT_EQ(connector.attempts.size(), static_cast<size_t>(i + 2));
    }
}

TEST_F(PushLinkTest, ADropRetriesQuietlyOnTheLadderUnlessTheLinkHadLasted)
{
    link->setDesired(kToken, kUrl);
    failHandshake();   // 5 s
    advance(5s);
    auto socket = open();
    EXPECT_EQ(log.last(), "push: канал открыт");

    // Open for 10 s only: the ladder goes on.
    advance(10s);
    socket->end();
    EXPECT_EQ(log.last(), "push: канал закрыт by=local code=- reason=- life_s=10, переподключение через 15 с");
    advance(15s);
    const int lines = static_cast<int>(log.size());
    socket = open();
    EXPECT_EQ(log.size(), lines) << "a reopen after a drop is not announced";

    // Open for 90 s: the ladder starts over.
    advance(90s);
    socket->end(1000);
    EXPECT_EQ(log.last(), "push: канал закрыт by=server code=1000 reason=- life_s=90, переподключение через 5 с");

    // A stream error is a drop too.
    advance(5s);
    socket = open();
    socket->fail();
    EXPECT_EQ(log.last(), "push: обрыв StreamBroke, переподключение через 15 с");
}

TEST_F(PushLinkTest, TheFailingPairAnnouncedAgainWaitsForItsRetry)
{
    link->setDesired(kToken, kUrl);
    failHandshake();
    advance(2s);
    link->setDesired(std::nullopt, std::nullopt);
    link->setDesired(kToken, kUrl);
    EXPECT_EQ(log.last(), "push: канал объявлен снова, попытка через 3 с");
    drainPostedEvents();
    EXPECT_EQ(connector.attempts.size(), 1u);
    advance(3s);
    EXPECT_EQ(connector.attempts.size(), 2u);

    // Another pair connects at once, from the bottom of the ladder.
    failHandshake();
    link->setDesired(kToken, kOtherUrl);
    drainPostedEvents();
    EXPECT_EQ(connector.attempts.size(), 3u);
    failHandshake();
    EXPECT_TRUE(log.last().endsWith("переподключение через 5 с"));
}

TEST_F(PushLinkTest, AHandshakeFinishedAfterANewerPairIsClosedQuietly)
{
    link->setDesired(kToken, kUrl);
    drainPostedEvents();
    auto stale = connector.attempts.front();
    link->setDesired(kToken, kOtherUrl);
    drainPostedEvents();
    stale->socket = std::make_shared<FakePushSocket>();
    stale->done.fire();
    drainPostedEvents();
    EXPECT_EQ(stale->socket->closes, 1);
    stale->socket->frame(R"({"type":"pulse"})");
    EXPECT_EQ(pulses, 0) << "the stale socket is not listened to";
    EXPECT_TRUE(log.isEmpty());
    auto socket = open();
    EXPECT_EQ(lastAttempt()->url, kOtherUrl);
    socket->frame(R"({"type":"pulse"})");
    EXPECT_EQ(pulses, 1);
    EXPECT_EQ(log, QStringList{"push: канал открыт"});
}

TEST_F(PushLinkTest, PulsesAreRateLimitedToOnePer30Seconds)
{
    auto socket = openLink();
    socket->frame(R"({"type":"pulse"})");
    advance(10s);
    socket->frame(R"({"type":"pulse"})");
    EXPECT_EQ(pulses, 1);
    advance(21s);
    socket->frame(R"({"type":"pulse"})");
    EXPECT_EQ(pulses, 2);
}

TEST_F(PushLinkTest, OfferIdReports)
{
    auto socket = openLink();
    socket->frame(R"({"type":"notices","supportUnread":1})");
    EXPECT_TRUE(offerIds.isEmpty()) << "no key, no report";
    EXPECT_EQ(notices.size(), 1);

    order.clear();
    socket->frame(R"({"type":"notices","supportUnread":2,"offerId":null})");
    EXPECT_EQ(offerIds, (QList<std::optional<QString>>{std::nullopt}));
    EXPECT_EQ(order, (QStringList{"offerId", "notices"}));

    socket->frame(QStringLiteral(R"({"type":"notices","supportUnread":3,"offerId":"%1"})").arg(QString(200, 'x')));
    socket->frame(R"({"type":"notices","supportUnread":3,"offerId":"  "})");
    EXPECT_EQ(offerIds.size(), 1);

    // An offer-only frame reports its id and is not logged as unparsed.
    socket->frame(R"({"type":"notices","offerId":" spring "})");
    EXPECT_EQ(offerIds.last(), "spring");
    EXPECT_EQ(notices.size(), 4);
    EXPECT_EQ(log.size(), 1);
}

TEST_F(PushLinkTest, FramesAreParsedOrLoggedAndBinaryFramesNeverArrive)
{
    auto socket = openLink();
    socket->frame(R"({"type":"subscription","subRev":12.7,"changedAt":"x"})");
    EXPECT_EQ(revisions, QList<qint64>{12});

    const QString textRev = R"({"type":"subscription","subRev":"12"})";
    socket->frame(textRev);
    EXPECT_EQ(log.last(), QStringLiteral("push: кадр не разобран (%1 символов)").arg(textRev.size()));
    socket->frame(R"({"type":"subscription"})");
    socket->frame(R"(["pulse"])");
    socket->frame(R"({"type":"weather"})");
    socket->frame("not json");
    EXPECT_EQ(log.size(), 6);
    EXPECT_EQ(revisions.size(), 1);

    socket->frame(R"({"type":"access","state":" revoked ","revokedAt":"2026-01-01T00:00:00Z","expireAt":" "})");
    ASSERT_EQ(access.size(), 1);
    EXPECT_EQ(access[0].state, "revoked");
    EXPECT_EQ(access[0].revokedAt, "2026-01-01T00:00:00Z");
    EXPECT_FALSE(access[0].expireAt);
    socket->frame(R"({"type":"access","state":"  "})");
    EXPECT_EQ(access.size(), 1);
}

TEST_F(PushLinkTest, AThrowingSubscriberIsLoggedAndTheNextFrameDelivered)
{
    PushLink::Options o;
    o.connector = connector.connector();
    int calls = 0;
    o.onNotices = [&](const HeartbeatNotices&) {
        if (++calls == 1)
            throw StreamBroke();
    };
    o.onOfferId = [](const std::optional<QString>&) { throw HandshakeRefused(); };
    o.log = [this](const QString& line) { log << line; };
    o.timers = clock.timerFactory();
    o.clock = clock.wall();
    link = std::make_unique<PushLink>(std::move(o));
    auto socket = openLink();
    socket->frame(R"({"type":"notices","supportUnread":1,"offerId":"a"})");
    socket->frame(R"({"type":"notices","supportUnread":2})");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(log.mid(1), (QStringList{"push: подписчик offerId упал (HandshakeRefused)",
                                       "push: подписчик notices упал (StreamBroke)"}));
    EXPECT_EQ(socket->closes, 0);
    EXPECT_EQ(log.size(), 3) << "the link stays open";
}

struct CloseCase {
    std::optional<int> code;
    std::optional<QString> reason;
    const char* source;
    const char* fields;
};

TEST(PushClose, SourceAndFields)
{
    const QString longReason = QStringLiteral("first\r\nline ") + QString(100, QChar(u'ж'));
    const CloseCase cases[] = {
        {1000, std::nullopt, "server", "code=1000 reason=-"},
        {std::nullopt, std::nullopt, "local", "code=- reason=-"},
        {1006, QStringLiteral("gone"), "local", "code=1006 reason=gone"},
        {1001, std::nullopt, "local", "code=1001 reason=-"},
        {1001, QStringLiteral("restart"), "server", "code=1001 reason=restart"},
        {1002, QStringLiteral(" \n "), "local", "code=1002 reason=-"},
        {4000, std::nullopt, "server", "code=4000 reason=-"},
    };
    for (const CloseCase& c : cases) {
        EXPECT_EQ(pushCloseSource(c.code, c.reason), c.source) << c.fields;
        EXPECT_EQ(pushCloseFields(c.code, c.reason), c.fields);
    }
    const QString fields = pushCloseFields(1000, longReason);
    const QString reason = fields.mid(QStringLiteral("code=1000 reason=").size());
    EXPECT_FALSE(reason.contains(QLatin1Char('\n')));
    EXPECT_TRUE(reason.startsWith(QStringLiteral("first line жж")));
    EXPECT_EQ(reason.toUcs4().size(), 80);
    // Letters outside the basic plane count as one code point each.
    const QString emoji = QString::fromUcs4(U"\U0001F600").repeated(100);
    EXPECT_EQ(pushCloseFields(1000, emoji).mid(QStringLiteral("code=1000 reason=").size()).toUcs4().size(), 80);
}
