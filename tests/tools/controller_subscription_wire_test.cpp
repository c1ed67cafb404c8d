// The controller's subscription side over real HTTPS against the backend
// double: the panel fetch with its headers, refusals the panel states in its
// headers, the activation loop after a payment while the panel answers 503,
// and the access check. The panel listens on 127.0.0.1, the API on 127.0.0.2.
//
// Network answers arrive in real time while the controller's timers run on
// the harness's fake clock (the pipeline has a clock of its own), so these
// tests never let the harness move the clock on its own: they wait for the
// double and move the controller's time by hand.
#include "account_backend.h"
#include "backend_double/subscription_routes.h"
#include "platform/subscription_fetch_io.h"

#include "support/controller_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::PanelAnswer;

namespace {

const QByteArray kServedLinkA = "vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A";
const QString kPanelPath = QStringLiteral("/sub/t1");
const QString kAccessPath = QStringLiteral("/app/v1/subscription");
// A usable device id, as the storage cache hands it to the controller.
const QString kHwid = QStringLiteral("a1").repeated(32);

struct WireController {
    AccountBackend backend;
    BackendDouble& server = backend.server;
    std::unique_ptr<ControllerHarness> harness;

    // Listens and builds the controller; false when the double cannot listen.
    bool start()
    {
        if (!backend.start() || !server.listenAlso(QHostAddress("127.0.0.1")))
            return false;
        ControllerHarness::Options options;
        // The controller asks its own API host; the calls go to the double.
        options.apiHttp = [this](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            url.setHost(QStringLiteral("127.0.0.2"));
            url.setPort(server.port());
            return backend.io->apiHttp(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
        options.fetchSubscription = [this](QUrl url, HttpHeaders headers, LogSink log) {
            return fetchSubscription(std::move(url), std::move(headers), std::move(log), kSubscriptionFetchTimeout,
                                     backend.io.get(), harness->clock.timerFactory());
        };
        harness = std::make_unique<ControllerHarness>(std::move(options));
        ControllerHarness& h = *harness;
        h.seedSession(QStringLiteral("token-1"), server.url(kPanelPath));
        h.useDeviceId(kHwid);
        h.heartbeat().subRev = 7;
        return true;
    }

    ~WireController()
    {
        // The controller's pending work ends before the pipeline it calls.
        harness.reset();
    }

    // Lets real network events run until `done`, without moving fake time.
    static bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer real;
        real.start();
        while (!done() && real.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return done();
    }

    template <typename T>
    T finish(QCoro::Task<T> task)
    {
        // A zero limit: the harness waits for real events, never for its timers.
        return harness->run(std::move(task), 0ms);
    }

    void refresh()
    {
        try {
            finish(harness->controller().refreshSubscription());
        } catch (const SubscriptionException&) {
        }
    }

    int panelFetches() const { return server.count(QStringLiteral("GET"), kPanelPath); }
};

TEST(ControllerSubscriptionWire, PanelFetchSendsTheControllerHeadersInOrder)
{
    WireController w;
    ASSERT_TRUE(w.start());
    PanelAnswer panel;
    panel.body = kServedLinkA;
    backend_double::servePanel(w.server, kPanelPath, panel);
    w.refresh();
    const auto requests = w.server.requestsTo(QStringLiteral("GET"), kPanelPath);
    ASSERT_EQ(requests.size(), 1);
    // The controller's headers lead, in its order; the fetch adds its own after them.
    EXPECT_EQ(sentHeaders(requests[0]).mid(0, 4),
              (HeaderItems{{"x-hwid", kHwid},
                           {"X-Tw-App", "macos-legacy/0.1.10"},
                           {"X-Tw-Caps", "tcp,grpc,ws,h2,httpupgrade,reality,tls,vision,vmess,trojan,ss,hy2,tuic,"
                                         "anytls,sub202"},
                           {"X-Tw-Location", "auto"}}));
    ASSERT_EQ(w.harness->controller().profiles().size(), 1);
    EXPECT_TRUE(w.harness->storage->items.contains("subscription"));
}

TEST(ControllerSubscriptionWire, RefusalStatedByThePanelLocksTheCache)
{
    struct Case {
        QByteArray state;
        SubscriptionBlockKind kind;
    };
    for (const Case& c : {Case{"expired", SubscriptionBlockKind::expired},
                          Case{"device_limit", SubscriptionBlockKind::deviceLimit}}) {
        WireController w;
        ASSERT_TRUE(w.start());
        ControllerHarness& h = *w.harness;
        PanelAnswer links;
        links.body = kServedLinkA;
        backend_double::servePanel(w.server, kPanelPath, links);
        w.refresh();
        ASSERT_TRUE(h.storage->items.contains("subscription"));
        PanelAnswer refusal;
        refusal.subState = c.state;
        backend_double::servePanel(w.server, kPanelPath, refusal);
        w.refresh();
        ASSERT_TRUE(h->subscriptionBlock()) << c.state.constData();
        EXPECT_EQ(h->subscriptionBlock()->kind(), c.kind);
        EXPECT_FALSE(h.storage->items.contains("subscription"));
        EXPECT_EQ(h.events(TelemetryEventType::subFetchFail).size(), 1);
    }
}

TEST(ControllerSubscriptionWire, PaymentWhileThePanelAnswers503RetriesOnTheScheduleAndClosesOnLinks)
{
    WireController w;
    ASSERT_TRUE(w.start());
    ControllerHarness& h = *w.harness;
    PanelAnswer busy;
    busy.status = 503;
    // The payment's own fetch and four retries are refused; the fifth retry gets the links.
    for (int i = 0; i < 5; ++i)
        backend_double::servePanelOnce(w.server, kPanelPath, busy);
    PanelAnswer links;
    links.body = kServedLinkA;
    backend_double::servePanel(w.server, kPanelPath, links);

    w.finish(h.refreshSubscriptionAfterPayment());
    // Each pause starts once the fetch before it was answered; the clock then
    // moves by exactly that pause.
    QStringList pauses;
    for (int retry = 1; retry <= 5; ++retry) {
        const QString prefix = QStringLiteral("subscription_activation retry=%1 ").arg(retry);
        ASSERT_TRUE(w.waitUntil([&] { return !h.logTexts().filter(prefix).isEmpty(); })) << retry;
        const QString line = h.logTexts().filter(prefix).first();
        pauses << line.section(' ', 2, 3);
        h.advance(Millis(line.section(' ', 2, 2).section('=', 1).toLongLong()));
    }
    EXPECT_EQ(pauses, (QStringList{"in_ms=2000 after=http_503", "in_ms=4000 after=http_503",
                                   "in_ms=8000 after=http_503", "in_ms=15000 after=http_503",
                                   "in_ms=15000 after=http_503"}));
    ASSERT_TRUE(w.waitUntil([&] { return !h.logTexts().filter("subscription_activation ready").isEmpty(); }));
    EXPECT_TRUE(h.logged("subscription_activation ready reason=payment waited_ms=44000"));
    EXPECT_EQ(w.panelFetches(), 6);
    EXPECT_EQ(h->profiles().size(), 1);
}

TEST(ControllerSubscriptionWire, AccessCheckThatHangsYieldsTimeout)
{
    WireController w;
    ASSERT_TRUE(w.start());
    ControllerHarness& h = *w.harness;
    w.server.answer(QStringLiteral("GET"), kAccessPath, Answer::of(Answer::Kind::hang));
    QCoro::Task<AccessCheckResult> check = h.checkSubscriptionAccess(AccessStage::preconnect);
    ASSERT_TRUE(w.waitUntil([&] { return w.server.count(QStringLiteral("GET"), kAccessPath) == 1; }));
    h.advance(kPreconnectAccessTimeout - 1ms);
    h.drain();
    EXPECT_TRUE(h.logTexts().filter("sub_access_fail").isEmpty());
    h.advance(1ms);
    const AccessCheckResult result = w.finish(std::move(check));
    EXPECT_EQ(result.wire, "timeout");
    EXPECT_FALSE(result.denied);
    EXPECT_EQ(h.logTexts().filter("sub_access_fail stage=preconnect timeout: ").size(), 1);
}

TEST(ControllerSubscriptionWire, TrialEndedDenialBlocksAndErasesTheCacheWithoutThePanelPathInClear)
{
    WireController w;
    ASSERT_TRUE(w.start());
    ControllerHarness& h = *w.harness;
    PanelAnswer links;
    links.body = kServedLinkA;
    backend_double::servePanel(w.server, kPanelPath, links);
    w.refresh();
    ASSERT_TRUE(h.storage->items.contains("subscription"));
    backend_double::serveAccessCheck(
        w.server, 200, R"({"access":"denied","reason":"trial_ended","isTrial":true,"panelPath":"/p/secret-path"})");

    const AccessCheckResult result = w.finish(h.checkSubscriptionAccess(AccessStage::preconnect));
    ASSERT_EQ(result.wire, "denied");
    ASSERT_TRUE(result.denied);
    const auto sent = w.server.requestsTo(QStringLiteral("GET"), kAccessPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("Authorization"), QByteArray("Bearer token-1"));
    h.applyAccessDenied(*result.denied);
    h.drain();
    ASSERT_TRUE(h->subscriptionBlock());
    EXPECT_EQ(h->subscriptionBlock()->kind(), SubscriptionBlockKind::trialEnded);
    EXPECT_EQ(h.session().attempt().errorKey, "error_sub_trial_ended");
    EXPECT_TRUE(h->profiles().isEmpty());
    EXPECT_FALSE(h.storage->items.contains("subscription"));
    EXPECT_EQ(h.logTexts().filter("panel=#").size(), 1);
    for (const QString& line : h.logTexts() + h.fileLines)
        EXPECT_FALSE(line.contains("secret-path")) << line.toStdString();
    for (const TelemetryEvent& e : h.events())
        EXPECT_FALSE(e.message.contains("secret-path")) << e.message.toStdString();
    EXPECT_EQ(h.events(TelemetryEventType::subEmpty).size(), 1);
}

}  // namespace
