// The connect road: its gates and refusals, the waits before the machine
// (network, session restore, profiles, activation), the attempt record with
// its trace, the generation, disconnect and the reconnect to apply rules.
#include "support/account_states.h"
#include "support/raise_count.h"
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/session_seed.h"
#include "support/test_links.h"

#include "core/one_shot_signal.h"
#include "platform/core_location.h"
#include "platform/mac/helper_readiness.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/strings.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kUrl = QStringLiteral("https://panel.test/sub/abc");
// A /trial answer of an account that never paid and gets no trial: the paid entry.
const QString kPaidEntry = QStringLiteral(R"({"clientToken": "tok-2", "accountId": 2002, "status": "expired",
    "daysLeft": 0, "subUrl": "https://sub.example/s/x", "trial": {"granted": false, "reason": "trial_disabled"}})");
const QString kLinkC = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@c.example.com:443?security=tls#C");

// The attempts the machine begins from here on: each one takes it to
// connecting. Its states arrive queued, so a count lets queued work run first.
class MachineStarts {
public:
    explicit MachineStarts(ControllerHarness& h) : h_(h)
    {
        QObject::connect(&h->machine(), &ConnectionStateMachine::stateChanges, &receiver_, [this](VpnConnectionState s) {
            if (s == VpnConnectionState::connecting)
                ++count_;
        });
    }
    int count()
    {
        h_.drain();
        return count_;
    }

private:
    ControllerHarness& h_;
    QObject receiver_;
    int count_ = 0;
};

QStringList traces(const ControllerHarness& h, const QString& event)
{
    return h.logTexts().filter(QRegularExpression("^connect_trace id=\\S+ event=" + event + "( |$)"));
}

// Gives the controller a session and the links of `body`.
void subscribe(ControllerHarness& h, const QStringList& links)
{
    restoreSessionWithoutAccount(h, QStringLiteral("token-1"), kUrl);
    h.heartbeat().subRev = 7;
    h.panel = [links](const QUrl&) { return FetchResult{links.join(QLatin1Char('\n')), {}}; };
    try {
        h.run(h->refreshSubscription());
    } catch (const SubscriptionException&) {
    }
}

// A panel whose subscription is still being issued: every fetch answers
// "activating", and every fetch after the first holds until `hold` fires, so
// that the activation run it starts stays busy.
struct ActivatingPanel {
    std::shared_ptr<OneShotSignal> hold = std::make_shared<OneShotSignal>();
    int fetches = 0;
};

QCoro::Task<FetchResult> activatingFetch(std::shared_ptr<ActivatingPanel> panel)
{
    if (++panel->fetches > 1)
        co_await panel->hold->wait();
    throw SubscriptionActivating(503, std::nullopt);
}

// A controller with a session whose subscription is being activated after a payment.
ControllerHarness::Options activating(std::shared_ptr<ActivatingPanel> panel)
{
    ControllerHarness::Options options;
    options.fetchSubscription = [panel](QUrl, HttpHeaders, LogSink) { return activatingFetch(panel); };
    return options;
}

void startActivation(ControllerHarness& h)
{
    h.openSubscriptionActivation(QStringLiteral("payment"));
    subscribe(h, {});
}

// A start-up sequence that holds at the launch count: it has begun the
// session restore and not yet run it, so a connect waits for the restore.
QCoro::Task<qint64> heldLaunchCount(std::shared_ptr<OneShotSignal> hold)
{
    co_await hold->wait();
    co_return 1;
}

ControllerHarness::Options startupHeld(std::shared_ptr<OneShotSignal> hold)
{
    ControllerHarness::Options options;
    options.ports = [hold](AppControllerPorts& ports) { ports.bumpLaunchCount = [hold] { return heldLaunchCount(hold); }; };
    return options;
}

// Host probes that never resolve, recorded as "<limit ms>@<uptime ms>", and the uplink answer.
struct OfflineProbes {
    QStringList seen;
    bool uplink = false;
};

ControllerHarness::Options offline(std::shared_ptr<OfflineProbes> probes, std::optional<int64_t> bootS = 3600)
{
    ControllerHarness::Options options;
    options.secondsSinceBoot = bootS;
    options.ports = [probes](AppControllerPorts& ports) {
        ports.hasAnyUplinkPort = [probes] { return AppControllerPorts::answer(probes->uplink); };
        UptimeClock clock = ports.monotonicNowPort;
        ports.backendHostProbePort = [probes, clock](int limitMs) {
            probes->seen << QStringLiteral("%1@%2").arg(limitMs).arg(clock().count());
            return AppControllerPorts::answer(false);
        };
    };
    return options;
}

}  // namespace

TEST(ControllerConnect, GatesRefuseWithTheirLineCodeAndPaywall)
{
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> setUp;
        QString source;
        QString line;                 // the refusal's line; empty for none
        std::optional<QString> code;  // the attempt's error; nothing when no attempt finished
        std::optional<QString> paywall;
    };
    const auto serverOwned = [](ControllerHarness& h) { subscribe(h, {kLinkA}); };
    const QList<Case> cases{
        {"shutting down", [](ControllerHarness& h) { h.run(h->shutdown()); }, "manual",
         "connect ignored — application is shutting down", std::nullopt, std::nullopt},
        {"update installing", [](ControllerHarness& h) { h.updatesTopic().setUpdateInstalling(true); }, "manual",
         "connect ignored — идёт установка обновления", std::nullopt, std::nullopt},
        {"busy", [](ControllerHarness& h) { h.markConnected(); }, "manual", "connect ignored — state is connected",
         std::nullopt, std::nullopt},
        {"bootstrap", [](ControllerHarness& h) { h.session().setPhase(ConnectPhase::network); }, "manual",
         "connect ignored — bootstrap already in progress", std::nullopt, std::nullopt},
        {"gate refused", [](ControllerHarness& h) { h.connectGateAnswer = false; }, "manual", "", std::nullopt,
         std::nullopt},
        {"e-mail owed",
         [](ControllerHarness& h) {
             restoreSignedIn(h, QStringLiteral("token-1"),
                             R"({"accountId": 7, "status": "active", "daysLeft": 20, "payEmailAfter": true})");
         },
         "manual", "connect refused — email required after payment (manual)", std::nullopt, std::nullopt},
        {"no supported transports",
         [](ControllerHarness& h) {
             subscribe(h, {QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443"
                                          "?type=quic&security=none#A")});
         },
         "manual", "connect refused — no supported transports (", std::nullopt, std::nullopt},
        {"renewal",
         [&](ControllerHarness& h) {
             serverOwned(h);
             // A plan that ran out: the server names it beside the expired status.
             AccountInfo info;
             info.accountId = QStringLiteral("1001");
             info.status = AccountStatus::expired;
             info.planCode = QStringLiteral("m1");
             rereadAccount(h, info);
         },
         "manual", "connect refused — subscription expired, renewal required", "subscription_expired", "expired"},
        {"access denied",
         [&](ControllerHarness& h) {
             serverOwned(h);
             blockSubscription(h, SubscriptionBlockKind::trialEnded);
         },
         "manual", "connect refused — access denied by server (trialEnded)", "subscription_denied", "trial_ended"},
        {"access denied, automatic",
         [&](ControllerHarness& h) {
             serverOwned(h);
             blockSubscription(h, SubscriptionBlockKind::trialDisabled);
         },
         "autostart", "connect refused — access denied by server (trialDisabled)", "trial_disabled", std::nullopt},
        {"pre-connect denial",
         [&](ControllerHarness& h) {
             serverOwned(h);
             h.api["/app/v1/subscription"] = [] {
                 return AppControllerPorts::answer(HttpResult{
                     200, QStringLiteral(R"({"access":"denied","reason":"trial_ended","isTrial":true})"), {}});
             };
         },
         "manual", "", "subscription_denied", "trial_ended"},
        {"signed out", [](ControllerHarness& h) { restoreBarrier(h); }, "manual",
         "connect refused — signed-out barrier, sign-in required", "signed_out", std::nullopt},
        // A paid entry shut the automatic trial; the anonymous account was then revoked, which keeps no barrier.
        {"automatic trial refused",
         [](ControllerHarness& h) {
             answerApi(h, QStringLiteral("/app/v1/trial"), 200, kPaidEntry);
             h.run(h->startTrial());
             answerApi(h, QStringLiteral("/app/v1/me"), 401, QStringLiteral(R"({"code": "invalid_token"})"));
             h.run(h->refreshAccount());
             ASSERT_FALSE(h.accountTopic().session().clientToken.has_value());
             ASSERT_FALSE(h.accountTopic().session().signedOutBarrier);
         },
         "autostart", "trial_auto_skipped reason=trial_disabled source=autostart", "trial_disabled", std::nullopt},
        {"trial not obtained", [](ControllerHarness&) {}, "manual", "no profile yet — bootstrapping trial", "account",
         std::nullopt},
        {"paid entry only",
         [](ControllerHarness& h) {
             answerApi(h, QStringLiteral("/app/v1/trial"), 200, kPaidEntry);
         },
         "manual", "connect refused — платный вход: подписки нет, пробного не дают", "trial_disabled", "trial_disabled"},
        // The refetch for a session without profiles brings the block.
        {"subscription stub",
         [](ControllerHarness& h) {
             restoreSessionWithoutAccount(h, QStringLiteral("token-1"), kUrl);
             h.heartbeat().subRev = 7;
             h.panel = [](const QUrl&) { return FetchResult{QString(), {{"x-sub-state", "device_limit"}}}; };
         },
         "manual", "connect refused — subscription stub (deviceLimit)", "subscription_block", std::nullopt},
    };
    for (const Case& c : cases) {
        ControllerHarness h;
        c.setUp(h);
        const int attemptsBefore = traces(h, "start").size();
        // A set-up may end an attempt of its own (a shutdown ends the idle one).
        const qsizetype finishesBefore = traces(h, "finish").size();
        MachineStarts machineStarts(h);
        const RaiseCount emailGates(h->emailGateSignal());
        h.run(h->connect(c.source));
        const QStringList finishes = traces(h, "finish").mid(finishesBefore);
        if (!c.line.isEmpty()) {
            EXPECT_FALSE(h.logTexts().filter(c.line).isEmpty()) << c.name;
        }
        if (c.code) {
            ASSERT_EQ(finishes.size(), 1) << c.name;
            EXPECT_TRUE(finishes[0].contains(" outcome=error error=" + *c.code + " ")) << finishes[0].toStdString();
        } else {
            EXPECT_TRUE(finishes.isEmpty()) << c.name;
            EXPECT_EQ(traces(h, "start").size(), attemptsBefore) << c.name << ": no attempt";
        }
        if (QString(c.name) != "bootstrap") {
            EXPECT_EQ(h->connectPhase(), ConnectPhase::idle) << c.name;
        }
        const QStringList paywalls = h.logTexts().filter("paywall_plans reason=");
        EXPECT_EQ(paywalls, c.paywall ? QStringList{"paywall_plans reason=" + *c.paywall} : QStringList()) << c.name;
        EXPECT_EQ(machineStarts.count(), 0) << c.name << ": the machine was not asked";
        if (QString(c.name) == "e-mail owed") {
            EXPECT_EQ(h->emailGateSource(), QStringLiteral("connect"));
            EXPECT_EQ(emailGates.count(), 1);
        }
        if (QString(c.name) == "pre-connect denial") {
            EXPECT_EQ(h->lastError(), QStringLiteral("verify: subscription denied"));
            EXPECT_EQ(h.session().attempt().errorKey, "error_sub_trial_ended");
        }
    }
}

TEST(ControllerConnect, PassingEveryGateReachesTheMachine)
{
    ControllerHarness h;
    MachineStarts starts(h);
    subscribe(h, {kLinkA});
    // A press by the user ends the session's stand-by location.
    h.locations().fallBackForSession(QStringLiteral("nl"));
    h.run(h->connect());
    EXPECT_TRUE(h.logged("connect requested (manual)"));
    EXPECT_EQ(starts.count(), 1);
    EXPECT_TRUE(h.session().connectReachedMachine());
    EXPECT_FALSE(h.locations().sessionFallbackLocation());
    EXPECT_TRUE(h.logged("location_fallback cleared from=nl why=connect"));
    EXPECT_EQ(traces(h, "start").size(), 1);
}

TEST(ControllerConnect, AnErrorStatePassesTheBootstrapGate)
{
    ControllerHarness h;
    MachineStarts starts(h);
    subscribe(h, {kLinkA});
    h->machine().failBeforeStart(QStringLiteral("earlier failure"));
    ASSERT_EQ(h->connectionState(), VpnConnectionState::error);
    h.session().setPhase(ConnectPhase::network);
    h.run(h->connect());
    EXPECT_FALSE(h.logged("connect ignored — bootstrap already in progress"));
    EXPECT_EQ(starts.count(), 1);
}

TEST(ControllerConnect, OnlyTheNewerOfTwoInterleavedRoadsReachesTheMachine)
{
    const auto held = std::make_shared<OneShotSignal>();
    ControllerHarness h(startupHeld(held));
    MachineStarts starts(h);
    h.subscribe({kLinkA});
    const std::shared_ptr<OneShotSignal> restored = h.accountTopic().session().sessionRestoreDone;
    QCoro::Task<> startup = h->init();
    h.drain();
    QCoro::Task<> older = h->connect(QStringLiteral("autostart"));
    QCoro::Task<> newer = h->connect();
    h.drain();
    EXPECT_EQ(h.logTexts().filter("connect requested (").size(), 2);
    restored->fire();
    h.run(std::move(older));
    h.run(std::move(newer));
    EXPECT_EQ(starts.count(), 1);
    const QStringList finishes = traces(h, "finish");
    ASSERT_FALSE(finishes.isEmpty());
    EXPECT_TRUE(finishes[0].contains("outcome=superseded"));
}

TEST(ControllerConnect, DialDuringTheNetworkWaitCancelsIt)
{
    auto probes = std::make_shared<OfflineProbes>();
    ControllerHarness h(offline(probes));
    MachineStarts starts(h);
    subscribe(h, {kLinkA});
    QCoro::Task<> road = h->connect();
    h.drain();
    ASSERT_EQ(h->connectPhase(), ConnectPhase::network);
    ASSERT_EQ(h->connectionState(), VpnConnectionState::disconnected);
    h.run(h->toggleConnection());
    h.run(std::move(road), 0ms);
    EXPECT_TRUE(h.logged("disconnect requested"));
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^network_wait status=cancel waited_ms=0 attempts=1$")).size(), 1);
    const QStringList finishes = traces(h, "finish");
    ASSERT_EQ(finishes.size(), 1);
    EXPECT_TRUE(finishes[0].contains("outcome=cancelled"));
    EXPECT_EQ(starts.count(), 0);
}

// With no helper on its socket or no core file the press says so at once,
// in the system check's words, and no road starts.
TEST(ControllerConnect, DialWithTheHelperOrTheCoreMissingSaysSoAndStartsNothing)
{
    const Strings texts(AppLanguage::ru);
    const struct {
        MissingForConnect missing;
        CoreFailureKind kind;
        QString text;
        const char* line;
    } cases[] = {
        {MissingForConnect::helper, CoreFailureKind::driverUnsupported, texts.get("error_helper_not_running"),
         "connect refused — helper not answering on its socket (manual)"},
        {MissingForConnect::core, CoreFailureKind::coreMissing,
         texts.fill("error_core_not_installed", "path", expectedCorePath()),
         "connect refused — core not installed (manual)"},
    };
    for (const auto& c : cases) {
        ControllerHarness h;
        MachineStarts starts(h);
        subscribe(h, {kLinkA});
        h.core->missing = c.missing;
        QCoro::Task<> press = h->toggleConnection();
        QCoreApplication::processEvents();
        EXPECT_EQ(h->connectionState(), VpnConnectionState::error) << c.line;
        EXPECT_EQ(h->lastFailureKind(), c.kind) << c.line;
        EXPECT_EQ(h->connectFailureText(), c.text) << c.line;
        EXPECT_TRUE(h.logged(QString::fromUtf8(c.line))) << h.logTexts().join('\n').toStdString();
        EXPECT_FALSE(h.logged("connect requested (manual)")) << c.line;
        EXPECT_EQ(h->connectPhase(), ConnectPhase::idle) << c.line;
        h.run(std::move(press));
        EXPECT_TRUE(traces(h, "start").isEmpty()) << c.line;
        EXPECT_EQ(h.core->prepares, 0) << c.line;
        EXPECT_EQ(starts.count(), 0) << c.line;
        // Once the part is back the next press takes the road.
        h.core->missing.reset();
        QCoro::Task<> again = h->toggleConnection();
        h.drain();
        EXPECT_TRUE(h.logged("connect requested (manual)")) << c.line;
        h.run(h->disconnect());
        h.run(std::move(again));
    }
}

// A dial press while the stored session is behind a locked keyring asks the
// keyring again and, while it stays locked, starts nothing: no trial is
// bootstrapped over the user's account. Once it opens, the press connects
// with the stored session.
TEST(ControllerConnect, DialWithTheStoredSessionBehindALockedKeyringAsksItAndStartsNoTrial)
{
    ControllerHarness::Options options;
    options.stored = {{"clientToken", "tok"}, {"subUrl", "https://sub/1"}};
    ControllerHarness h(options);
    h.storage->locked = {QStringLiteral("read clientToken")};
    h.run(h.restoreSession());
    ASSERT_TRUE(facadeOf<AccountFacade>(h.controller()).storedSessionLocked());

    h.run(h->toggleConnection());
    EXPECT_TRUE(h.logged("keyring unlock asked again")) << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h.logged("connect refused — the stored session is behind a locked keyring (manual)"))
        << h.logTexts().join('\n').toStdString();
    EXPECT_FALSE(h.logged("no profile yet — bootstrapping trial"));
    EXPECT_TRUE(facadeOf<AccountFacade>(h.controller()).storedSessionLocked());
    EXPECT_FALSE(h->clientToken().has_value());
    EXPECT_EQ(h.storage->items.value("clientToken"), QStringLiteral("tok"));
    EXPECT_EQ(h->connectionState(), VpnConnectionState::disconnected);

    // The trial path alone refuses too while the keyring stays locked.
    EXPECT_FALSE(h.run(facadeOf<AccountFacade>(h.controller()).startTrial()));
    EXPECT_TRUE(h.logged("trial refused — the stored session is behind a locked keyring"));

    h.storage->locked.clear();
    QCoro::Task<> press = h->toggleConnection();
    h.drain();
    EXPECT_FALSE(facadeOf<AccountFacade>(h.controller()).storedSessionLocked());
    EXPECT_EQ(h->clientToken(), std::optional<QString>(QStringLiteral("tok")));
    EXPECT_TRUE(h.logged("connect requested (manual)"));
    EXPECT_FALSE(h.logged("no profile yet — bootstrapping trial"));
    h.run(h->disconnect());
    h.run(std::move(press));
}

TEST(ControllerNetworkWait, ProbesAndPausesUntilTheBudgetThenFailsTheConnect)
{
    auto probes = std::make_shared<OfflineProbes>();
    ControllerHarness h(offline(probes));
    subscribe(h, {kLinkA});
    h.run(h->connect());
    // Probes at 0, 0.5, 1.5, 3.5, 7.5, 15.5 s, then every 10 s; the last pause is cut to the 90 s budget.
    QStringList expected;
    for (qint64 at : {0, 500, 1500, 3500, 7500, 15500, 25500, 35500, 45500, 55500, 65500, 75500, 85500})
        expected << QStringLiteral("%1@%2").arg(std::min<qint64>(5000, 90'000 - at)).arg(at);
    EXPECT_EQ(probes->seen, expected);
    EXPECT_TRUE(h.logged("network_wait status=start source=manual budget_ms=90000 since_boot_s=3600 link=0"));
    EXPECT_TRUE(h.logged("network_wait status=timeout waited_ms=90000 attempts=13"));
    EXPECT_EQ(h.session().attempt().errorKey, "error_no_internet");
    EXPECT_EQ(h->lastError(), QStringLiteral("verify: no_internet"));
    EXPECT_TRUE(h.noInternetRetryArmed());
    const QStringList finishes = traces(h, "finish");
    ASSERT_EQ(finishes.size(), 1);
    EXPECT_TRUE(finishes[0].contains("outcome=error error=no_internet total_ms=90000"));
    EXPECT_EQ(h->connectPhase(), ConnectPhase::idle);
}

TEST(ControllerNetworkWait, BudgetBySourceBootAndUplink)
{
    struct Case {
        QString source;
        std::optional<int64_t> bootS;
        bool uplink;
        QString startLine;   // empty: no wait at all
    };
    const QList<Case> cases{
        {"autostart", 3600, true, "network_wait status=start source=autostart budget_ms=120000 since_boot_s=3600 link=?"},
        {"manual", 100, true, "network_wait status=start source=manual budget_ms=120000 since_boot_s=100 link=?"},
        {"manual", 3600, false, "network_wait status=start source=manual budget_ms=90000 since_boot_s=3600 link=0"},
        {"manual", std::nullopt, false, "network_wait status=start source=manual budget_ms=90000 since_boot_s=-1 link=0"},
        {"manual", 3600, true, ""},
    };
    for (const Case& c : cases) {
        auto probes = std::make_shared<OfflineProbes>();
        probes->uplink = c.uplink;
        ControllerHarness h(offline(probes, c.bootS));
        h.run(h->connect(c.source));
        const QStringList starts = h.logTexts().filter("network_wait status=start");
        const bool failedOffline = h->lastError() == QStringLiteral("verify: no_internet");
        if (c.startLine.isEmpty()) {
            // The road went straight on to the account.
            EXPECT_FALSE(failedOffline);
            EXPECT_TRUE(h.logged("no profile yet — bootstrapping trial"));
            EXPECT_TRUE(starts.isEmpty());
            EXPECT_TRUE(probes->seen.isEmpty());
            continue;
        }
        EXPECT_TRUE(failedOffline) << c.source.toStdString();
        // The uplink is asked after the first failed probe when the decision did not need it.
        QString line = c.startLine;
        if (c.source == "autostart" || (c.bootS && *c.bootS < 300))
            line.replace("link=?", c.uplink ? "link=1" : "link=0");
        EXPECT_EQ(starts, QStringList{line}) << c.source.toStdString();
    }
}

TEST(ControllerNetworkWait, DnsBlameOnlyAfterTwentySecondsAndANetworkChangeEndsAPause)
{
    // Early after boot the wait applies with an uplink present, and only then is the host blamed.
    auto probes = std::make_shared<OfflineProbes>();
    probes->uplink = true;
    ControllerHarness h(offline(probes, 100));
    const QString firstHost = h.endpoints.activeHost();
    QCoro::Task<> road = h->connect();
    h.drain();
    ASSERT_EQ(probes->seen.size(), 1);
    // A network change ends the 500 ms pause at once.
    h.network->onChange();
    h.drain();
    EXPECT_EQ(probes->seen.size(), 2);
    EXPECT_EQ(probes->seen[1], "5000@0");
    h.advance(19'999ms);
    h.drain();
    EXPECT_EQ(h.endpoints.activeHost(), firstHost) << "no dns blame before 20,000 ms";
    h.run(std::move(road));
    EXPECT_NE(h.endpoints.activeHost(), firstHost) << "dns failures moved the client to a reserve host";
}

TEST(ControllerConnect, SessionRestoreWaitEndsAtThirtySeconds)
{
    const auto held = std::make_shared<OneShotSignal>();
    ControllerHarness h(startupHeld(held));
    MachineStarts starts(h);
    h.subscribe({kLinkA});
    const std::shared_ptr<OneShotSignal> restored = h.accountTopic().session().sessionRestoreDone;
    QCoro::Task<> startup = h->init();
    h.drain();
    QCoro::Task<> road = h->connect();
    h.drain();
    h.advance(29'999ms);
    h.drain();
    EXPECT_EQ(starts.count(), 0);
    h.advance(1ms);
    h.run(std::move(road));
    EXPECT_TRUE(h.logged("session restore wait timed out (connect)"));
    EXPECT_EQ(starts.count(), 1);
}

TEST(ControllerConnect, ProfilesRefetchThreeTimesTwoAndFourSecondsApart)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("token-1"), kUrl);
    h.heartbeat().subRev = 7;
    QList<qint64> at;
    h.panel = [&](const QUrl&) {
        at << h.clock.now().count();
        return FetchResult{};
    };
    h.run(h.refreshProfilesWithRetry(true));
    EXPECT_EQ(at, (QList<qint64>{0, 2000, 6000}));
}

TEST(ControllerConnect, DisconnectReleasesTheActivationWait)
{
    auto panel = std::make_shared<ActivatingPanel>();
    ControllerHarness h(activating(panel));
    MachineStarts starts(h);
    startActivation(h);
    QCoro::Task<> road = h->connect();
    h.drain();
    ASSERT_EQ(h->connectPhase(), ConnectPhase::activating);
    h.run(h->disconnect());
    // The road ends at once, with the activation still running, and never reaches the machine.
    h.run(std::move(road), 0ms);
    EXPECT_EQ(starts.count(), 0);
    EXPECT_EQ(h->connectPhase(), ConnectPhase::idle);
    const QStringList finishes = traces(h, "finish");
    ASSERT_EQ(finishes.size(), 1);
    EXPECT_TRUE(finishes[0].contains("outcome=cancelled"));
    panel->hold->fire();
    h.drain();
}

TEST(ControllerConnect, ACredentialChangeEndsTheActivationWait)
{
    auto panel = std::make_shared<ActivatingPanel>();
    ControllerHarness h(activating(panel));
    MachineStarts starts(h);
    startActivation(h);
    QCoro::Task<> road = h->connect();
    h.drain();
    ASSERT_EQ(h->connectPhase(), ConnectPhase::activating);
    // Another account signs in: its commit replaces the credential.
    answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("2002"), QStringLiteral("https://sub.example/s/other"));
    QCoro::Task<bool> signIn = signInWithEmail(h);
    h.drain();
    // The activation itself is still held in a fetch: the end of its session
    // released the wait, and the connect went on to the machine.
    EXPECT_NE(h->connectPhase(), ConnectPhase::activating);
    panel->hold->fire();
    h.run(std::move(road));
    h.run(std::move(signIn));
    EXPECT_EQ(starts.count(), 1);
}

TEST(ControllerAttempt, FinishedOnceAndTracedUnderOneId)
{
    const auto held = std::make_shared<OneShotSignal>();
    ControllerHarness h(startupHeld(held));
    h.subscribe({kLinkA});
    AccountInfo expired;
    expired.accountId = QStringLiteral("1001");
    expired.status = AccountStatus::expired;
    expired.planCode = QStringLiteral("m1");
    rereadAccount(h, expired);
    h.advance(1s);
    // The attempt waits 250 ms for the session restore, is refused for the
    // renewal, and the disconnect that follows finds it finished.
    QCoro::Task<> startup = h->init();
    h.drain();
    QCoro::Task<> road = h->connect();
    h.drain();
    h.advance(250ms);
    h.accountTopic().session().sessionRestoreDone->fire();
    h.run(std::move(road), 0ms);
    h.run(h->disconnect());
    const QStringList finishes = traces(h, "finish");
    ASSERT_EQ(finishes.size(), 1);
    EXPECT_EQ(finishes[0],
              "connect_trace id=l0c1 event=finish outcome=error error=subscription_expired total_ms=250 tried=1");
    EXPECT_EQ(traces(h, "start"),
              QStringList{"connect_trace id=l0c1 event=start source=manual reconnect=false profiles=1 session=true"});
    EXPECT_EQ(h.events(TelemetryEventType::connectAttempt).size(), 1);
}

TEST(ControllerAttempt, ReconnectStreaksSendOnlyTheirFirstAndEveryTenthTraces)
{
    ControllerHarness h;
    h.heartbeat().debugLog = true;
    for (int n = 1; n <= 10; ++n)
        h.startAttempt(true, QStringLiteral("reconnect"));
    QStringList leaving;
    for (const TelemetryEvent& e : h.events(TelemetryEventType::appLog))
        if (e.message.contains(" event=start "))
            leaving << e.message.section(' ', 1, 1);
    EXPECT_EQ(leaving, (QStringList{"id=l0c1", "id=l0c2", "id=l0c3", "id=l0c10"}));
    // Every line is still in the local log.
    EXPECT_EQ(traces(h, "start").size(), 10);
}

TEST(ControllerAttempt, SafeMtuAndTheCircleResumeAfterABudgetStop)
{
    // The uptime clock the controller reads can run ahead of the fake clock's timers, as after a long stall.
    const auto ahead = std::make_shared<Millis>(0);
    ControllerHarness::Options options;
    options.ports = [ahead](AppControllerPorts& ports) {
        ports.monotonicNowPort = [uptime = ports.monotonicNowPort, ahead] { return uptime() + *ahead; };
    };
    ControllerHarness h(options);
    subscribe(h, {kLinkA, kLinkB, kLinkC});
    // The first node's tunnel never answers, and its verification fails past the circle's budget.
    h.beginConnect();
    EXPECT_EQ(h.session().attempt().tunMtu, 9000);
    h.coreRun().setTunMtuSafe(true);
    *ahead = Millis(100'000);
    for (int i = 0; i < 1'200 && h->machine().state() == VpnConnectionState::connecting; ++i)
        h.clock.advanceStepwise(Millis(100));
    // The circle stopped on its budget after the first node, the others untried.
    ASSERT_TRUE(h.session().attempt().stoppedOnBudget) << h.logTexts().join('\n').toStdString();
    ASSERT_EQ(h.session().attempt().failover.triedKeys(), QStringList{FailoverPolicy::nodeKey(h->profiles()[0])});
    h.startAttempt(false, QStringLiteral("manual"));
    EXPECT_EQ(h.session().attempt().tunMtu, 1420);
    EXPECT_EQ(h.session().attempt().tunMtuActive, 1420);
    EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), 1);
    EXPECT_TRUE(h.logged("circle resume after budget stop — starting with b.example.com"));
    EXPECT_EQ(h.session().attempt().presetTriedKeys, QSet<QString>{FailoverPolicy::nodeKey(h->profiles()[0])});
    EXPECT_FALSE(h.session().attempt().stoppedOnBudget);
}

TEST(ControllerAttempt, GenerationChangeWakesTheKicksAndTheSameValueWakesNobody)
{
    ControllerHarness h;
    std::shared_ptr<OneShotSignal> fastCheck = h.session().fastCheckKick();
    std::shared_ptr<OneShotSignal> nodeRank = h.session().nodeRankKick();
    h.setConnectGeneration(h.session().connectGeneration());
    EXPECT_FALSE(fastCheck->isDone());
    EXPECT_FALSE(nodeRank->isDone());
    h.setConnectGeneration(h.session().connectGeneration() + 1);
    EXPECT_TRUE(fastCheck->isDone());
    EXPECT_TRUE(nodeRank->isDone());
    EXPECT_FALSE(h.session().fastCheckKick()->isDone());
}

TEST(ControllerConnect, DisconnectStepsInOrder)
{
    ControllerHarness h;
    h.tunnelWatch().adoptSelfHeal(SelfHealTrack{});
    for (int retry = 0; retry < 3; ++retry)
        h.armNoInternetRetry();
    h.persistAfter(QStringLiteral("verify: all_nodes_failed"), QStringLiteral("all_nodes_failed"));
    ASSERT_TRUE(h.tunnelWatch().reconnect().reconnectPersistActive) << h.logTexts().join('\n').toStdString();
    h.startAttempt(false, QStringLiteral("manual"));
    h.session().setErrorKey(QStringLiteral("error_x"));
    h.locations().fallBackForSession(QStringLiteral("de"));
    const int generation = h.session().connectGeneration();
    h.run(h->disconnect());
    // The self-heal is dropped, persistence ends, then the stand-by location goes.
    const QStringList lines = h.logTexts();
    const qsizetype requested = lines.indexOf("disconnect requested");
    const qsizetype dropped = lines.indexOf(QString::fromUtf8("self_heal dropped — disconnect requested before a decision"));
    const qsizetype stop = lines.indexOf("auto_reconnect_stop: disconnect requested round=1");
    const qsizetype cleared = lines.indexOf("location_fallback cleared from=de why=disconnect");
    ASSERT_GE(requested, 0);
    ASSERT_GT(dropped, requested);
    ASSERT_GT(stop, dropped);
    ASSERT_GT(cleared, stop);
    EXPECT_FALSE(h.tunnelWatch().health().selfHeal);
    EXPECT_FALSE(h.tunnelWatch().reconnect().reconnectPersistActive);
    EXPECT_EQ(h.tunnelWatch().reconnect().persistRound, 0);
    EXPECT_FALSE(h.locations().sessionFallbackLocation());
    const QStringList finishes = traces(h, "finish");
    ASSERT_EQ(finishes.size(), 1);
    EXPECT_GT(lines.indexOf(finishes[0]), cleared);
    EXPECT_TRUE(finishes[0].contains("outcome=cancelled"));
    EXPECT_EQ(h.session().connectGeneration(), generation + 1);
    EXPECT_EQ(h.tunnelWatch().reconnect().noInternetRetry, 0);
    EXPECT_FALSE(h.session().attempt().errorKey);
    EXPECT_FALSE(h.session().autoSeriesActive());
    EXPECT_EQ(h->connectionState(), VpnConnectionState::disconnected);
}

TEST(ControllerConnect, ReconnectToApplyRulesOnlyWhenConnected)
{
    {
        ControllerHarness h;
        h.run(h->reconnectToApplyRules());
        EXPECT_TRUE(h.logged("reconnect-to-apply ignored — state is disconnected"));
    }
    {
        ControllerHarness h;
        subscribe(h, {kLinkA});
        h.markConnected();
        h.run(h->setSplitTunnel(h->splitTunnel()));
        ASSERT_TRUE(h->splitTunnelReconnectRequired());
        h.run(h->reconnectToApplyRules());
        const QStringList lines = h.logTexts();
        const qsizetype applying = lines.indexOf("reconnect to apply split tunnel rules");
        ASSERT_GE(applying, 0);
        EXPECT_GT(lines.indexOf("disconnect requested"), applying);
        EXPECT_GT(lines.indexOf("connect requested (manual)"), lines.indexOf("disconnect requested"));
        EXPECT_FALSE(h->splitTunnelReconnectRequired());
        // The run has ended: the next request is looked at again, not dropped as a repeat.
        const qsizetype before = h.logTexts().size();
        h.run(h->reconnectToApplyRules());
        EXPECT_GT(h.logTexts().size(), before);
    }
}

TEST(ControllerConnect, FirstConnectFlagReadAndWrittenOnce)
{
    ControllerHarness::Options options;
    options.stored = {{"firstConnectDone", "1"}};
    ControllerHarness restored(options);
    restored.run(restored.restoreFirstConnectFlag());
    EXPECT_TRUE(restored->firstConnectDone());

    ControllerHarness h;
    h.run(h.restoreFirstConnectFlag());
    EXPECT_FALSE(h->firstConnectDone());
    h.run(h.markFirstConnectDone());
    h.run(h.markFirstConnectDone());
    EXPECT_TRUE(h->firstConnectDone());
    EXPECT_EQ(h.storage->operations.filter("firstConnectDone").size(), 1);
    EXPECT_EQ(h.storage->items.value("firstConnectDone"), "1");
}

TEST(ControllerConnect, AnEmailIsOwedOnlyBySessionsWithoutOne)
{
    struct Case {
        const char* name;
        bool session;
        std::optional<QString> email;
        bool policy;
        std::optional<QString> noted;
        QString accountId;
        bool owed;
    };
    const QList<Case> cases{
        {"no session", false, std::nullopt, true, std::nullopt, "7", false},
        {"has an e-mail", true, QStringLiteral("a@b.c"), true, std::nullopt, "7", false},
        {"blank e-mail, policy", true, QStringLiteral("  "), true, std::nullopt, "7", true},
        {"nothing owed", true, std::nullopt, false, std::nullopt, "7", false},
        {"noted for this account", true, std::nullopt, false, QStringLiteral("7"), "7", true},
        {"noted for another account", true, std::nullopt, false, QStringLiteral("8"), "7", false},
        {"noted without an id", true, std::nullopt, false, QString(), "7", true},
        {"account without an id", true, std::nullopt, false, QStringLiteral("8"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What a start restores: the e-mail and the after-pay note from the secure store, the account and the
        // policy from /me.
        ControllerHarness h;
        QMap<QString, QString> stored;
        if (c.email)
            stored.insert(QStringLiteral("accountEmail"), *c.email);
        if (c.noted)
            stored.insert(QStringLiteral("emailAfterPayAccount"), *c.noted);
        const QString id = c.accountId.isEmpty() ? QString() : QStringLiteral(R"("accountId": %1, )").arg(c.accountId);
        const QString me = QStringLiteral(R"({%1"status": "active", "daysLeft": 20, "payEmailAfter": %2})")
                               .arg(id, c.policy ? QStringLiteral("true") : QStringLiteral("false"));
        if (c.session) {
            restoreSignedIn(h, QStringLiteral("token-1"), me, stored);
        } else {
            h.storage->items.insert(stored);
            h.run(h.restoreSession());
        }
        EXPECT_EQ(h->connectNeedsEmail(), c.owed);
    }
}

TEST(ConnectCleanup, NoHostLookupForTheNextConnectWhileTheMachineStillWaitsForAStop)
{
    ControllerHarness h;
    subscribe(h, {kLinkA});
    h.core->hangPrepare = true;
    startDetached(h->connect(), {}, QStringLiteral("test connect"));
    h.drain();
    ASSERT_EQ(h.core->prepares, 1);
    // The connect runs out of time while its start hangs; the helper gives
    // the start up, and the stop that follows hangs in the control-API client.
    auto gate = std::make_shared<OneShotSignal>();
    h.clash->stopGate = gate;
    h.advance(60s);
    h.core->cancelPendingStart();
    h.drain();
    ASSERT_EQ(h->connectionState(), VpnConnectionState::error);
    ASSERT_EQ(h.clash->stops, 1);
    ASSERT_FALSE(h.core->run.has_value());
    ASSERT_FALSE(h.core->starting.has_value());

    // The next connect reaches the machine, which waits for the stop; its
    // fast check leaves the node hosts alone until the old core is gone.
    const qsizetype lookups = h.nodeLookupHosts.size();
    startDetached(h->connect(), {}, QStringLiteral("test connect"));
    h.drain();
    ASSERT_EQ(h->connectionState(), VpnConnectionState::connecting);
    EXPECT_EQ(h.nodeLookupHosts.size(), lookups);

    gate->fire();
    h.drain();
    EXPECT_GT(h.nodeLookupHosts.size(), lookups);
    EXPECT_EQ(h.core->prepares, 2);
    h.run(h->disconnect());
}
