// The client's edge against a broken or hostile backend, over real HTTPS
// with the backend double on loopback: answers nested past the JSON depth
// limit, bodies far past their caps (huge, one huge field, endless), an
// answer that trickles, a server that accepts and never answers, and a
// panel of 100,000 links. Each call fails with its error family, the reader
// never holds more than its cap, the event loop keeps turning while the
// answer arrives, the connection is closed, and the next normal answer works.
#include "backend_double/backend_double.h"
#include "backend_double/hostile_answers.h"
#include "backend_double/push_endpoint.h"
#include "backend_double/subscription_routes.h"
#include "core/server_time.h"
#include "core/subscription.h"
#include "core/trial_api.h"
#include "platform/api_http_io.h"
#include "platform/push_socket_io.h"
#include "platform/subscription_fetch_io.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/watched_http_clients.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::HostileMode;
using backend_double::TestCertificateAuthority;

inline namespace hostile_answers_test_local {

const QByteArray kMe = R"({"accountId":"a1","status":"trial","expireAt":"2026-12-31T00:00:00Z","daysLeft":3})";
const QByteArray kServedLinkA = "vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A";
const QByteArray kServedLinkB = "trojan://secret@b.example.com:443?type=ws#B";
// The double hands a streamed body to its socket a quarter megabyte at a
// time while less than a megabyte waits there, so the megabytes of a body
// that reaches a cap (or of the panel of 100,000 links) cannot all come on
// one turn of the loop.
constexpr int kLeastPiecesOfABodyAtTheCap = 2;

QCoro::Task<bool> online()
{
    co_return true;
}

// The turns of the event loop while an answer arrives, counted, not timed:
// a timer of no interval comes back on every turn, and a turn on which the
// server had sent more of the answer than on the turn before is a piece of
// the answer taken with the loop turning around it. An answer read in one
// go (or a reader that blocked until the end) would arrive on one turn.
class LoopTurns {
public:
    explicit LoopTurns(const BackendDouble& server) : server_(server), last_(server.streamedBytes())
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = server_.streamedBytes();
            if (now > last_)
                ++piecesOnTheirOwnTurn_;
            last_ = now;
        });
        timer_.start();
    }
    int piecesOnTheirOwnTurn() const { return piecesOnTheirOwnTurn_; }

private:
    const BackendDouble& server_;
    QTimer timer_;
    qint64 last_ = 0;
    int piecesOnTheirOwnTurn_ = 0;
};

QString textOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TrialApiException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("no failure");
}

template <typename T>
QString failureText(QCoro::Task<T> task, std::chrono::milliseconds limit = 30s)
{
    try {
        runTask(std::move(task), limit);
    } catch (...) {
        return textOf(std::current_exception());
    }
    return QStringLiteral("no failure");
}

// The size of the body one call of the pipeline brought back.
QCoro::Task<qint64> bodySize(ApiHttpIo* io, QString method, QUrl url, bool bytes)
{
    if (!bytes)
        co_return (co_await io->apiHttp(method, url)).body.size();
    const std::optional<QByteArray> upload =
        method == QLatin1String("POST") ? std::optional<QByteArray>("x") : std::nullopt;
    co_return (co_await io->apiHttpBytes(method, url, upload)).body.size();
}

struct Hostile : ::testing::Test {
    FakeClock clock;
    // The double's own timers are real: a trickle goes on while the test
    // moves only the client's time.
    BackendDouble server{TestCertificateAuthority::shared(), defaultTimerFactory()};
    QStringList log;
    std::shared_ptr<BackendEndpoints> endpoints;
    std::unique_ptr<ApiHttpIo> io;
    ServerClock serverClock{clock.wall()};
    std::unique_ptr<TrialApiClient> account;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        endpoints = std::make_shared<BackendEndpoints>(QStringList{"127.0.0.1"}, clock.wall(), server.port());
        ApiHttpIo::Options options{endpoints, std::make_shared<NetworkTransition>(clock.uptime()),
                                   clock.timerFactory(), online, []() { return newApiHttpClient(); },
                                   [this](const QString& line) { log.append(line); }};
        io = std::make_unique<ApiHttpIo>(std::move(options));
        account = std::make_unique<TrialApiClient>(
            io->httpFunction(),
            TrialApiClient::Config{endpoints->apiBase(), {},
                                   ClientIdentity{QStringLiteral("0.1.10"), QStringLiteral("macos-legacy")}},
            &serverClock, [this](Millis d) { return waitFor(clock.timerFactory(), d); }, clock.timerFactory());
    }

    QCoro::Task<MeResponse> me() { return account->me(QStringLiteral("token-1")); }

    // How many answers the pipeline logged as refused at the API JSON cap.
    qsizetype refusedAtTheApiCap() const
    {
        return log.filter(QStringLiteral("over the API JSON cap of 4194304 bytes — connection closed")).size();
    }

    void expectNormalAnswerAfterwards()
    {
        server.answer("GET", "/app/v1/me", Answer::json(200, kMe));
        const MeResponse answer = runTask(me(), 10s);
        EXPECT_EQ(answer.status, QStringLiteral("trial"));
    }
};

struct CapCase {
    HostileMode mode;
    const char* failure;   // the start of the error's text form
    bool overCap;          // refused at the cap: the connection is closed
};

class HostileBody : public Hostile, public ::testing::WithParamInterface<CapCase> {};

TEST_P(HostileBody, FailsAsUpstreamHoldsNoMoreThanTheCapKeepsTheLoopTurningAndClosesTheConnection)
{
    const CapCase& c = GetParam();
    server.answerOnce("GET", "/app/v1/me", backend_double::hostileAnswer(c.mode));
    QString failure;
    int pieces = 0;
    {
        LoopTurns loop(server);
        failure = failureText(me());
        pieces = loop.piecesOnTheirOwnTurn();
    }
    EXPECT_TRUE(failure.startsWith(QString::fromLatin1(c.failure))) << failure.toStdString();
    EXPECT_EQ(refusedAtTheApiCap(), c.overCap ? 1 : 0) << log.join('\n').toStdString();
    // A body refused at its cap was taken piece by piece as it came, the
    // loop turning between the pieces, and takes its connection with it;
    // nothing else is open. A whole answer that is malformed (the nested one
    // is refused by the flat depth pass before any parsing) leaves the
    // kept-alive connection for the next call.
    if (c.overCap) {
        EXPECT_GE(pieces, kLeastPiecesOfABodyAtTheCap) << "the answer was taken in one go";
        EXPECT_TRUE(processEventsUntil([this] { return server.openConnections() == 0; }));
    }
    expectNormalAnswerAfterwards();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HostileBody,
    ::testing::Values(
        // 100,000 levels: refused by the depth check before any parsing.
        CapCase{HostileMode::nested, "UpstreamError: invalid JSON (HTTP 200)", false},
        // 50 MB, 10 MB in one field, and a body without end: refused at 4 MiB.
        CapCase{HostileMode::huge, "UpstreamError: GET /app/v1/me: answer body over the API JSON cap of 4194304 bytes",
                true},
        CapCase{HostileMode::hugeField,
                "UpstreamError: GET /app/v1/me: answer body over the API JSON cap of 4194304 bytes", true},
        CapCase{HostileMode::endless,
                "UpstreamError: GET /app/v1/me: answer body over the API JSON cap of 4194304 bytes", true}),
    [](const ::testing::TestParamInfo<CapCase>& info) {
        return backend_double::hostileModeName(info.param.mode).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
    });

TEST_F(Hostile, AFiftyMegabyteBodyIsRefusedAtTheCapWhileTheServerKeepsSending)
{
    server.answerOnce("GET", "/app/v1/me", backend_double::hostileAnswer(HostileMode::huge));
    const QString failure = failureText(me());
    EXPECT_TRUE(failure.contains(QStringLiteral("over the API JSON cap"))) << failure.toStdString();
    EXPECT_EQ(refusedAtTheApiCap(), 1) << log.join('\n').toStdString();
    // The server had sent more than the cap when the client stopped it, and
    // far less than the whole 50 MB.
    EXPECT_GT(server.streamedBytes(), kApiJsonCapBytes);
    EXPECT_LT(server.streamedBytes(), 20'000'000);
}

struct SlowCase {
    HostileMode mode;
    int bytesBeforeTheLimit;   // what the server sends before the client gives up
};

class SlowAnswer : public Hostile, public ::testing::WithParamInterface<SlowCase> {};

// A body that trickles, or none at all: the API attempt gives up at its 20 s,
// and the exchange it left behind ends at the transfer limit, closing the
// connection.
TEST_P(SlowAnswer, EndsAtTheAttemptLimitAndTheConnectionAtTheTransferLimit)
{
    backend_double::HostileSizes sizes;
    sizes.trickleEvery = 5ms;
    server.answerOnce("GET", "/app/v1/me", backend_double::hostileAnswer(GetParam().mode, sizes));
    auto call = startTask(me());
    // Until the request is out and the connect limit is off: the attempt
    // limit is the next thing due.
    ASSERT_TRUE(processEventsUntil([this] {
        return server.count("GET", "/app/v1/me") == 1 && server.streamedBytes() >= GetParam().bytesBeforeTheLimit &&
               clock.nextDue() == kApiAttemptLimit;
    }));
    clock.advance(kApiAttemptLimit);
    ASSERT_TRUE(processEventsUntil([&] { return call->done; }));
    ASSERT_TRUE(call->error);
    EXPECT_EQ(textOf(call->error), QStringLiteral("ApiTimeout: GET %1/app/v1/me timed out").arg(endpoints->apiBase()));
    // The abandoned exchange still holds its connection until its own limit.
    EXPECT_EQ(server.openConnections(), 1);
    clock.advance(kApiTransferLimit - kApiAttemptLimit);
    EXPECT_TRUE(processEventsUntil([this] { return server.openConnections() == 0; }));
    EXPECT_EQ(log.filter(QStringLiteral("no whole answer within the transfer limit of 75 s")).size(), 1)
        << log.join('\n').toStdString();
    expectNormalAnswerAfterwards();
}

INSTANTIATE_TEST_SUITE_P(Modes, SlowAnswer,
                         ::testing::Values(SlowCase{HostileMode::trickle, 5}, SlowCase{HostileMode::silentAccept, 0}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                             return backend_double::hostileModeName(info.param.mode)
                                 .replace(QLatin1Char('-'), QLatin1Char('_'))
                                 .toStdString();
                         });

// The app quits while a call hangs on a server that never answers: the
// pipeline goes, the call keeps its client open, and nothing ends it before
// the application object goes. The client (and its worker thread) must be
// closed then, not outlive the application.
TEST_F(Hostile, AClientAHangingCallKeepsOpenIsClosedWhenTheApplicationGoes)
{
    server.answerUnscripted(backend_double::hostileAnswer(HostileMode::silentAccept));
    WatchedHttpClients clients;
    auto pipeline = std::make_unique<ApiHttpIo>(ApiHttpIo::Options{
        endpoints, std::make_shared<NetworkTransition>(clock.uptime()), clock.timerFactory(), online,
        clients.factory()});
    auto call = startTask(pipeline->apiHttp(QStringLiteral("GET"), QUrl(endpoints->apiBase() + "/app/v1/me")));
    ASSERT_TRUE(processEventsUntil([this] { return server.count("GET", "/app/v1/me") == 1; }));
    pipeline.reset();
    drainPostedEvents();
    ASSERT_EQ(clients.made(), 1);
    ASSERT_FALSE(clients.allReleased()) << "the hanging call holds its client";
    EXPECT_FALSE(call->done);

    // What the application runs as it goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    closeApiHttpClientsLeft();
    EXPECT_TRUE(clients.allReleased());
    EXPECT_FALSE(call->done) << "a call whose client went never resumes";
}

// Each kind of answer has its cap: exactly the cap is taken whole, one byte
// more is refused.
struct KindCase {
    const char* name;
    const char* method;
    const char* path;
    bool bytes;
    int64_t cap;
    const char* kind;
};

class KindCap : public Hostile, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindCap, TakesTheCapExactlyAndRefusesOneByteMore)
{
    const KindCase& c = GetParam();
    const auto answerOf = [](int64_t size) {
        Answer a = Answer::json(200, {});
        a.kind = Answer::Kind::stream;
        a.produce = backend_double::repeatedBody({}, "a", size, {});
        a.streamLength = size;
        return a;
    };
    const QUrl url(endpoints->apiBase() + QString::fromLatin1(c.path));
    const QString method = QString::fromLatin1(c.method);
    const auto call = [&]() { return bodySize(io.get(), method, url, c.bytes); };

    server.answerOnce(method, QString::fromLatin1(c.path), answerOf(c.cap));
    EXPECT_EQ(runTask(call(), 30s), c.cap);
    server.answerOnce(method, QString::fromLatin1(c.path), answerOf(c.cap + 1));
    EXPECT_EQ(failureText(call()), QStringLiteral("UpstreamError: %1 %2: answer body over the %3 cap of %4 bytes")
                                     .arg(method, QString::fromLatin1(c.path), QString::fromLatin1(c.kind))
                                     .arg(c.cap));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindCap,
    ::testing::Values(KindCase{"ApiJson", "GET", "/app/v1/plans", false, kApiJsonCapBytes, "API JSON"},
                      KindCase{"Content", "GET", "/app/v1/content", false, kContentCapBytes, "content document"},
                      KindCase{"PromoArt", "GET", "/art/slide.webp", true, kPromoArtCapBytes, "promo art"},
                      KindCase{"ChatAttachment", "GET", "/app/v1/chat/attachments/a1", true, kChatAttachmentCapBytes,
                               "chat attachment"},
                      KindCase{"UploadReply", "POST", "/app/v1/chat/attachments", true, kApiJsonCapBytes,
                               "API JSON"},
                      // The signed update channel's documents may be larger than the API's JSON.
                      KindCase{"UpdateDocument", "GET", "/app/v1/update/keys", false, kUpdateDocumentCapBytes,
                               "update document"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// --- The subscription panel ---------------------------------------------------------

struct Panel : Hostile {
    std::unique_ptr<SubscriptionService> service;
    QUrl url;

    void SetUp() override
    {
        Hostile::SetUp();
        url = QUrl(server.url(QStringLiteral("/sub/t1")));
        service = std::make_unique<SubscriptionService>(
            [this](QUrl target) {
                return fetchSubscription(target, HttpHeaders{}, [this](const QString& line) { log.append(line); },
                                         kSubscriptionFetchTimeout, io.get(), clock.timerFactory());
            },
            [this](const QString& line) { log.append(line); });
        backend_double::servePanelOnce(server, "/sub/t1", {.body = kServedLinkA + "\n" + kServedLinkB});
        ASSERT_EQ(runTask(service->refresh(url), 10s).links.size(), 2);
    }

    QString refreshFailure()
    {
        try {
            runTask(service->refresh(url), 30s);
        } catch (const SubscriptionException& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("no failure");
    }

    void expectTheTwoLinksKeptAndANormalAnswerWorks()
    {
        EXPECT_EQ(service->links().size(), 2);
        backend_double::servePanelOnce(server, "/sub/t1", {.body = kServedLinkB});
        EXPECT_EQ(runTask(service->refresh(url), 10s).links.size(), 1);
    }
};

TEST_F(Panel, TooManyLinksAreRefusedWholeAndThePreviousListStays)
{
    server.answerOnce("GET", "/sub/t1", backend_double::hostileAnswer(HostileMode::manyLinks));
    QString failure;
    int pieces = 0;
    {
        LoopTurns loop(server);
        failure = refreshFailure();
        pieces = loop.piecesOnTheirOwnTurn();
    }
    EXPECT_EQ(failure, QStringLiteral("SubscriptionException: too many links in subscription: 100000 (at most 2000)"));
    EXPECT_EQ(subscriptionFailureCode(failure.mid(QStringLiteral("SubscriptionException: ").size())),
              QStringLiteral("too_many_links"));
    EXPECT_EQ(log.filter(QStringLiteral("100000 links in the answer, more than the 2000 the client takes")).size(), 1);
    // The five megabytes came in pieces with the loop turning between them,
    // and the refusal cost one counting pass: not one of the links was parsed.
    EXPECT_GE(pieces, kLeastPiecesOfABodyAtTheCap) << "the answer was taken in one go";
    const ParsedBody counted =
        SubscriptionService::parseBodyDetailed(QString::fromLatin1(backend_double::manyLinksPanel(100'000)));
    EXPECT_EQ(counted.linkLines, 100'000);
    EXPECT_TRUE(counted.tooManyLinks());
    EXPECT_TRUE(counted.links.isEmpty());
    EXPECT_EQ(counted.stubLinks, 0);
    EXPECT_TRUE(counted.brokenSchemes.isEmpty());
    expectTheTwoLinksKeptAndANormalAnswerWorks();
}

TEST_F(Panel, AHugePanelIsRefusedAtItsCap)
{
    server.answerOnce("GET", "/sub/t1", backend_double::hostileAnswer(HostileMode::huge));
    int pieces = 0;
    QString failure;
    {
        LoopTurns loop(server);
        failure = refreshFailure();
        pieces = loop.piecesOnTheirOwnTurn();
    }
    EXPECT_EQ(failure, QStringLiteral("SubscriptionException: panel answer too large: over 8388608 bytes"));
    EXPECT_GE(pieces, kLeastPiecesOfABodyAtTheCap) << "the answer was taken in one go";
    EXPECT_EQ(log.filter(QStringLiteral("answer body over the subscription panel cap of 8388608 bytes — "
                                        "connection closed, the previous list is kept"))
                  .size(),
              1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(processEventsUntil([this] { return server.openConnections() == 0; }));
    expectTheTwoLinksKeptAndANormalAnswerWorks();
}

TEST_F(Panel, ATricklingPanelEndsAtTheFetchDeadline)
{
    backend_double::HostileSizes sizes;
    sizes.trickleEvery = 5ms;
    server.answerOnce("GET", "/sub/t1", backend_double::hostileAnswer(HostileMode::trickle, sizes));
    const qint64 before = server.streamedBytes();
    auto refresh = startTask(service->refresh(url));
    ASSERT_TRUE(processEventsUntil([&] { return server.streamedBytes() >= before + 5; }));
    clock.advance(kSubscriptionFetchTimeout);
    ASSERT_TRUE(processEventsUntil([&] { return refresh->done; }));
    ASSERT_TRUE(refresh->error);
    try {
        std::rethrow_exception(refresh->error);
    } catch (const SubscriptionException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("fetch timeout after 12s"));
    }
    EXPECT_TRUE(processEventsUntil([this] { return server.openConnections() == 0; }));
    expectTheTwoLinksKeptAndANormalAnswerWorks();
}

// --- The push link ------------------------------------------------------------------

TEST_F(Hostile, APushMessagePastItsCapClosesTheSocketWithTooMuchData)
{
    backend_double::PushEndpoint push(server, QStringLiteral("tok"));
    const QUrl pushUrl(QStringLiteral("wss://127.0.0.1:%1/app/v1/push").arg(server.port()));
    auto socket = runTask(connectPushSocket(pushUrl, QStringLiteral("tok"), clock.timerFactory(), endpoints.get()));
    QStringList frames;
    bool done = false;
    PushSocket::Listener listener;
    listener.frame = [&frames](const QString& text) { frames << text; };
    listener.done = [&done] { done = true; };
    socket->listen(std::move(listener));

    const QString atCap = QStringLiteral(R"({"type":"pulse","pad":")") +
                          QString(kPushMessageCapBytes - 25, QLatin1Char('a')) + QStringLiteral(R"("})");
    ASSERT_EQ(atCap.size(), kPushMessageCapBytes);
    ASSERT_TRUE(push.sendText(atCap));
    ASSERT_TRUE(processEventsUntil([&] { return frames.size() == 1; }));

    ASSERT_TRUE(push.sendText(atCap + QLatin1Char(' ')));
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
    EXPECT_EQ(frames.size(), 1);
    EXPECT_EQ(push.clientCloseCode(), 1009);
}

}  // namespace hostile_answers_test_local
