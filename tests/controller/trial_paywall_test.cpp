// Trial notices and the automatic paywall on the controller: the last-day
// toast and its limits, the clock skip, the paywall at the trial's end (by
// the shell when the window is visible, by a toast click when it is hidden),
// the start-up gate, the update hand-over across launches, failed toasts,
// the retry and stale clicks, the wait for a pulse's notices and the one
// queued re-run.
#include "core/one_shot_signal.h"

#include "support/controller_harness.h"
#include "support/offer_fixtures.h"
#include "support/session_seed.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<SystemToastResult> toastAnswer(bool shown)
{
    SystemToastResult r;
    r.shown = shown;
    co_return r;
}

QCoro::Task<bool> visibleAnswer(bool visible)
{
    co_return visible;
}

// The Dock flash answers once `gate` fired (at once without a gate).
QCoro::Task<TaskbarFlashResult> flashAfter(std::shared_ptr<OneShotSignal> gate)
{
    if (gate)
        co_await gate->wait();
    co_return TaskbarFlashResult{false, QStringLiteral("test")};
}

// A support reply nobody has read: the pulse-notices run toasts it and then
// flashes the Dock icon.
HeartbeatNotices supportReply()
{
    HeartbeatNotices n;
    n.supportUnread = 1;
    n.supportLastMessageId = 7;
    return n;
}

// A trial account on a server-owned subscription, with the toast port
// recording every toast and its click, and the shell's paywall listener.
struct Trial {
    explicit Trial(bool windowVisible = true, std::optional<QString> settings = std::nullopt)
        : visible(std::make_shared<bool>(windowVisible)), h(options(std::move(settings)))
    {
        restoreSessionWithoutAccount(h, QStringLiteral("tok"), QStringLiteral("https://panel.example/sub"));
        QObject::connect(&h->trialPaywallSignal(), &ValueNotifier::changed, [this] {
            ++raises;
            if (!shellTakes)
                return;
            h->takeTrialPaywallRequest();
            h->setTrialPaywallOutcome(shellAnswer);
        });
    }

    ControllerHarness::Options options(std::optional<QString> settings)
    {
        ControllerHarness::Options o;
        o.settings = std::move(settings);
        o.ports = [this](AppControllerPorts& p) {
            p.showSystemToastPort = [this](QString title, QString, std::function<void()> onClick) {
                toasts << title;
                clicks << onClick;
                return toastAnswer(toastShown);
            };
            p.isWindowVisiblePort = [this] { return visibleAnswer(*visible); };
            p.flashTaskbarPort = [this] { return flashAfter(flashGate); };
        };
        return o;
    }

    void account(AccountStatus status, const QDateTime& end, int daysLeft)
    {
        AccountInfo a;
        a.accountId = QStringLiteral("1001");
        a.status = status;
        a.expiry = end;
        a.daysLeft = daysLeft;
        h.setAccount(a);
    }
    // The trial the app saw has ended: its key is held and the account is expired; the
    // start-up decision (`settled`) found no offer before.
    void ended(bool settled = true)
    {
        if (settled)
            h.settleStartup();
        const QDateTime end = h.clock.wall()().addSecs(-3600);
        h.rememberTrial(end);
        account(AccountStatus::expired, end, 0);
    }
    void tick()
    {
        h.tickTrialNotices();
        h.settleNow();
        h.drain();
    }

    std::shared_ptr<bool> visible;
    QStringList toasts;
    QList<std::function<void()>> clicks;
    bool toastShown = true;
    bool shellTakes = true;
    TrialPaywallOutcome shellAnswer{true, QStringLiteral("sheet"), std::nullopt};
    int raises = 0;
    // Holds the Dock flash (and with it a pulse-notices run) until fired.
    std::shared_ptr<OneShotSignal> flashGate;
    ControllerHarness h;
};

}  // namespace

TEST(TrialNotice, ALastDayToastOncePerTrial)
{
    Trial t;
    t.account(AccountStatus::trial, t.h.clock.wall()().addSecs(23 * 3600), 0);
    t.tick();
    ASSERT_EQ(t.toasts.size(), 1);
    EXPECT_EQ(t.toasts[0], "Последний день пробного доступа");
    EXPECT_TRUE(t.h.notices().trialNotices().lastDay);
    t.h.advance(30s);
    t.tick();
    t.h.advance(10min);
    t.tick();
    EXPECT_EQ(t.toasts.size(), 1);
}

TEST(TrialNotice, AClockTwoHoursOffSkipsOncePerRun)
{
    Trial t;
    t.h.serverClock.observe(t.h.clock.wall()().addSecs(2 * 3600));
    t.account(AccountStatus::trial, t.h.clock.wall()().addSecs(23 * 3600), 0);
    t.tick();
    t.tick();
    EXPECT_TRUE(t.toasts.isEmpty());
    EXPECT_EQ(t.h.logTexts().count("trial_notice skip kind=last_day reason=clock"), 1);
}

TEST(TrialPaywall, AVisibleWindowGetsTheSheetOnceAndLaterTicksAreSilent)
{
    Trial t;
    t.ended();
    t.tick();
    EXPECT_EQ(t.raises, 1);
    EXPECT_TRUE(t.h.logged("paywall_auto shown=1 source=block target=sheet"));
    EXPECT_TRUE(t.h.notices().trialNotices().ended);
    EXPECT_TRUE(t.h.notices().trialNotices().paywall);
    const QString key = TrialNoticeState::isoOf(*t.h.notices().trialNotices().key);
    EXPECT_TRUE(t.h.logged("trial_notice kind=ended shown=false reason=paywall key=" + key));
    EXPECT_EQ(t.h.logTexts().count("funnel step=trial_blocked key=" + key), 1);
    t.tick();
    EXPECT_EQ(t.raises, 1);
    EXPECT_TRUE(t.toasts.isEmpty());
    EXPECT_EQ(t.h.logTexts().count("funnel step=trial_blocked key=" + key), 1);
}

TEST(TrialPaywall, AHiddenWindowGetsAToastWhoseClickOpensThePaywall)
{
    Trial t(false);
    t.ended();
    t.tick();
    EXPECT_EQ(t.raises, 0);
    ASSERT_EQ(t.toasts.size(), 1);
    EXPECT_EQ(t.toasts[0], "Пробный доступ закончился");
    t.clicks[0]();
    t.h.drain();
    EXPECT_TRUE(t.h.logged("trial_notice_click kind=ended"));
    EXPECT_EQ(t.raises, 1);
    EXPECT_TRUE(t.h.logged("paywall_auto shown=1 source=toast target=sheet"));

    // After sign-out the same click does nothing.
    Trial late(false);
    late.ended();
    late.tick();
    ASSERT_EQ(late.clicks.size(), 1);
    late.h.run(late.h->signOut());
    late.clicks[0]();
    late.h.drain();
    EXPECT_EQ(late.raises, 0);
    EXPECT_FALSE(late.h.logged("trial_notice_click kind=ended"));
}

TEST(TrialPaywall, WaitsForTheStartupDecision)
{
    Trial t;
    t.ended(false);
    t.tick();
    EXPECT_TRUE(t.h.logged("trial_notice skip kind=ended reason=startup"));
    EXPECT_EQ(t.raises, 0);
    t.h.run(t.h->maybeShowStartupOffer());
    t.h.settleNow();
    t.h.drain();
    EXPECT_EQ(t.raises, 1);
    EXPECT_TRUE(t.h.logged("paywall_auto shown=1 source=block target=sheet"));
}

TEST(TrialPaywall, AMandatoryUpdateHoldsItAndTheNextLaunchesOweItUntilShown)
{
    std::optional<Json> stored;
    {
        Trial t;
        // The update is armed before the account answer that ends the trial.
        t.h->updateManager().armSilentAutoInstall(QStringLiteral("test"));
        t.ended();
        t.tick();
        EXPECT_EQ(t.raises, 0);
        EXPECT_TRUE(t.toasts.isEmpty());
        EXPECT_TRUE(t.h.logged("paywall_auto: отложен — update"));
        EXPECT_EQ(t.h->paywallHeldForUpdate(), "block");
        t.h.drain();
        stored = t.h.storedSettings();
        ASSERT_TRUE(stored);
        EXPECT_EQ((*stored)["trialPaywallAfterUpdate"], true);
        // As if the trial-ended notice had been given before the update.
        (*stored)["trialNotices"]["ended"] = true;
    }
    // The next launch starts hidden: it cannot show the paywall and keeps owing it.
    {
        Trial t(false, QString::fromStdString(stored->dump()));
        t.h.ensureSettingsRestored();
        t.h.settleStartup();
        t.account(AccountStatus::expired, t.h.clock.wall()().addSecs(-3600), 0);
        t.tick();
        EXPECT_EQ(t.raises, 0);
        t.h.saveSettings();
        stored = t.h.storedSettings();
        ASSERT_TRUE(stored);
        EXPECT_EQ((*stored)["trialPaywallAfterUpdate"], true);
    }
    // A visible launch shows it, although the ended notice was given before.
    {
        Trial t(true, QString::fromStdString(stored->dump()));
        t.h.ensureSettingsRestored();
        ASSERT_TRUE(t.h.notices().trialNotices().ended);
        t.h.settleStartup();
        t.account(AccountStatus::expired, t.h.clock.wall()().addSecs(-3600), 0);
        t.tick();
        EXPECT_EQ(t.raises, 1);
        t.h.drain();
        stored = t.h.storedSettings();
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->contains("trialPaywallAfterUpdate"));
    }
}

TEST(TrialPaywall, AToastClickUnderTheUpdateDialogHoldsItForTheUpdate)
{
    Trial t(false);
    t.ended();
    t.tick();
    ASSERT_EQ(t.clicks.size(), 1);
    t.shellAnswer = TrialPaywallOutcome{false, std::nullopt, QStringLiteral("update")};
    t.clicks[0]();
    t.h.drain();
    EXPECT_TRUE(t.h.logged("paywall_auto shown=0 source=toast reason=update"));
    EXPECT_EQ(t.h->paywallHeldForUpdate(), "toast");
}

TEST(TrialNotice, TwoFailedToastsThenAttemptsAndTheBusyRetryAtThreeSeconds)
{
    Trial t(false);
    t.toastShown = false;
    t.account(AccountStatus::trial, t.h.clock.wall()().addSecs(23 * 3600), 0);
    for (int i = 0; i < 3; ++i) {
        t.tick();
        t.h.advance(61s);
    }
    EXPECT_EQ(t.toasts.size(), 3);
    const QString key = TrialNoticeState::isoOf(*t.h.notices().trialNotices().key);
    EXPECT_EQ(t.h.logTexts().count("trial_notice kind=last_day shown=false reason=unconfirmed key=" + key), 2);
    EXPECT_TRUE(t.h.logged("trial_notice kind=last_day shown=false reason=attempts key=" + key));
    EXPECT_TRUE(t.h.notices().trialNotices().lastDay);

    // A subscription notice's toast is up and its run waits for the Dock flash: the balloon is busy.
    Trial busy(false);
    busy.flashGate = std::make_shared<OneShotSignal>();
    ServiceNotice paidSoon;
    paidSoon.id = QStringLiteral("s1");
    paidSoon.kind = ServiceNoticeKind::subscriptionExpiring;
    paidSoon.createdAt = busy.h.clock.wall()();
    paidSoon.accessUntil = paidSoon.createdAt->addDays(2);
    busy.h.receiveServiceNotices({paidSoon});
    ASSERT_EQ(busy.toasts.size(), 1);
    busy.account(AccountStatus::trial, busy.h.clock.wall()().addSecs(23 * 3600), 0);
    busy.tick();
    EXPECT_TRUE(busy.h.logged("trial_notice skip kind=last_day reason=busy"));
    // Busy past the toasts' 30 s gap: the retry comes every three seconds meanwhile.
    busy.h.clock.advanceStepwise(30s);
    EXPECT_EQ(busy.toasts.size(), 1);
    busy.flashGate->fire();
    busy.h.settleNow();
    busy.h.advance(2999ms);
    busy.h.drain();
    EXPECT_EQ(busy.toasts.size(), 1);
    busy.h.advance(1ms);
    busy.h.settleNow();
    busy.h.drain();
    EXPECT_EQ(busy.toasts.size(), 2) << busy.h.logTexts().join('\n').toStdString();
}

TEST(TrialNotice, AnOrphanClickOpensThePaywallOnlyForAnEndedTrialWithoutIt)
{
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended);
        Trial t;
        TrialNoticeState remembered;
        remembered.key = 1;
        remembered.ended = ended;
        t.h.restoreTrialNotices(remembered);
        t.h.onUnknownBalloonClick();
        t.h.drain();
        EXPECT_EQ(t.h.logged("trial_notice_click kind=ended settled=1"), ended);
        EXPECT_EQ(t.h.logged("balloon click: обработчика нет (осевший балун) — окно развёрнуто"), !ended);
        EXPECT_EQ(t.raises, ended ? 1 : 0);
    }
}

TEST(TrialNotice, ATickWaitsForThePulseNoticesInFlightAndAsksMeanwhileRunItOnceMore)
{
    Trial t;
    // The shell defers every request, so each run asks it once.
    t.shellAnswer = TrialPaywallOutcome{false, std::nullopt, QStringLiteral("payment")};
    // The account answer that ends the trial ticks at once, before any notice is in flight.
    t.ended();
    t.h.drain();
    const int asked = t.raises;
    t.flashGate = std::make_shared<OneShotSignal>();
    t.h->handlePulseNotices(supportReply(), QStringLiteral("пульс"));
    t.h.drain();
    ASSERT_EQ(t.toasts.size(), 1);   // the reply's toast; its run still waits for the flash

    t.h.tickTrialNotices();
    t.h.drain();
    EXPECT_EQ(t.raises, asked);
    for (int i = 0; i < 3; ++i)
        t.h.tickTrialNotices();
    t.h.drain();
    EXPECT_EQ(t.raises, asked);

    t.flashGate->fire();
    t.h.settleNow();
    t.h.drain();
    EXPECT_EQ(t.raises, asked + 2);
    EXPECT_TRUE(t.h.logged("paywall_auto: отложен — payment"));

    // Nothing queued is left: the next ask runs once.
    t.tick();
    EXPECT_EQ(t.raises, asked + 3);
}

TEST(TrialPaywall, TheStartupOfferOrABroadcastModalOfTheCampaignCountsAsThePaywall)
{
    const struct {
        const char* name;
        bool startupShown;
        const char* modalCampaign;
        int raises;
        const char* line;
    } cases[] = {
        {"start-up offer shown", true, nullptr, 0, "paywall_auto shown=1 source=offer target=offer"},
        {"modal of the campaign", false, "c1", 0, "paywall_auto shown=1 source=broadcast target=broadcast"},
        {"modal of another campaign", false, "c2", 1, "paywall_auto shown=1 source=block target=sheet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Trial t;
        t.h.settleStartup();
        // An offer the start-up decision shows whatever the account did before.
        OfferFixture offer = testOfferFixture(QStringLiteral("c1"));
        OfferPolicy policy = kDefaultOfferPolicy;
        policy.screen.requireExpiredSubscription = false;
        policy.screen.requirePlansViewed = false;
        offer.policy = policy.toJson();
        t.h.loadOffer(offer.body());
        if (c.startupShown)
            t.h.run(t.h->maybeShowStartupOffer());
        ASSERT_EQ(t.h.offers().startupOfferShown(), c.startupShown);
        if (c.modalCampaign) {
            // The shell showed a broadcast modal that offers this campaign.
            BroadcastNotice modal;
            modal.id = QStringLiteral("b1");
            BroadcastButton button;
            button.action = BroadcastAction::offer;
            button.campaignId = QString::fromLatin1(c.modalCampaign);
            modal.button = button;
            t.h->noteBroadcastModalShown(modal);
        }
        // Then the account answer ends the trial.
        t.ended(false);
        t.tick();
        EXPECT_EQ(t.raises, c.raises);
        EXPECT_TRUE(t.h.logged(QString::fromLatin1(c.line)));
        EXPECT_TRUE(t.h.notices().trialNotices().paywall);
        EXPECT_TRUE(t.h.notices().trialNotices().ended);
        EXPECT_TRUE(t.toasts.isEmpty());
    }
}
