// Broadcasts on the controller: the one modal of a launch and what keeps it
// back, the complete and the waiting lists, offer broadcasts that must be
// proven or go, the account boundary, promotional ones with promo notices
// off, never-again, the button, and the offer toast a broadcast holds.
#include "support/controller_harness.h"
#include "support/raise_count.h"
#include "support/session_seed.h"
#include "support/offer_fixtures.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace controller_broadcasts_test {

BroadcastNotice broadcast(const QString& id, BroadcastDisplay display = BroadcastDisplay::modal,
                          BroadcastRepeat repeat = BroadcastRepeat::once)
{
    BroadcastNotice n;
    n.id = id;
    n.title = QStringLiteral("Title ") + id;
    n.spans = {BroadcastSpan{QStringLiteral("text")}};
    n.display = display;
    n.repeat = repeat;
    return n;
}

BroadcastNotice offerBroadcast(const QString& id, const QString& campaign)
{
    BroadcastNotice n = broadcast(id);
    BroadcastButton button;
    button.label = QStringLiteral("Скидка");
    button.action = BroadcastAction::offer;
    button.campaignId = campaign;
    n.button = button;
    return n;
}

QCoro::Task<bool> focusAnswer(bool focused)
{
    co_return focused;
}

QCoro::Task<SystemToastResult> shownToast()
{
    co_return SystemToastResult{true};
}

struct Launch {
    ControllerHarness h;
    QList<BroadcastNotice> prompted;

    explicit Launch(ControllerHarness::Options options = {}) : h(std::move(options))
    {
        h.ensureSettingsRestored();
        QObject::connect(&h->broadcastPromptSignal(), &ValueNotifier::changed, [this] {
            if (std::optional<BroadcastNotice> taken = h->takeBroadcastPrompt())
                prompted << *taken;
        });
    }
    void settle()
    {
        h.settleStartup();
    }
    void list(const QList<BroadcastNotice>& notices, bool complete = true)
    {
        h->handleBroadcastNotices(notices, complete, complete ? QStringLiteral("пульс") : QStringLiteral("ожидание"));
        h.drain();
    }
    QStringList stored()
    {
        QStringList ids;
        const BroadcastStore store = h.broadcastStore();
        for (const StoredBroadcast& e : store.entries())
            ids << e.notice.id;
        return ids;
    }
    void signIn(const QString& accountId)
    {
        AccountInfo info;
        info.status = AccountStatus::active;
        info.accountId = accountId;
        // After a sign-out the user signs in again by e-mail.
        if (h.accountTopic().session().signedOutBarrier) {
            answerNewSession(h, QStringLiteral("token-") + accountId, accountId, std::nullopt, AccountStatus::active);
            EXPECT_TRUE(h.run(signInWithEmail(h)));
        }
        rereadAccount(h, info);
    }
};

}  // namespace controller_broadcasts_test

TEST(BroadcastModal, OnePerLaunchAndNoneBeforeTheStartUpDecision)
{
    Launch first;
    first.list({broadcast(QStringLiteral("e1"), BroadcastDisplay::modal, BroadcastRepeat::everyLaunch),
                broadcast(QStringLiteral("o1"))});
    EXPECT_TRUE(first.prompted.isEmpty());
    first.settle();
    ASSERT_EQ(first.prompted.size(), 1);
    first.h->noteBroadcastModalShown(first.prompted[0]);
    EXPECT_TRUE(first.h.logged(QStringLiteral("broadcast_modal показано id=") + first.prompted[0].id +
                               QStringLiteral(" repeat=") + wire(first.prompted[0].repeat)));
    // Another answer, a focus: no second modal in this launch.
    first.list({broadcast(QStringLiteral("e1"), BroadcastDisplay::modal, BroadcastRepeat::everyLaunch),
                broadcast(QStringLiteral("o1"))});
    first.h->onWindowFocused();
    first.h.drain();
    EXPECT_EQ(first.prompted.size(), 1);

    // The next launch over the same memory: the every-launch modal comes again.
    Launch second;
    second.h.restoreNoticeSettings(first.h.noticeSettings());
    second.list({broadcast(QStringLiteral("e1"), BroadcastDisplay::modal, BroadcastRepeat::everyLaunch),
                 broadcast(QStringLiteral("o1"))});
    second.settle();
    ASSERT_EQ(second.prompted.size(), 1);
    const QString again = second.prompted[0].id;
    EXPECT_TRUE(again == QStringLiteral("e1") || again == QStringLiteral("o1"));
    if (first.prompted[0].id == QStringLiteral("o1")) {
        EXPECT_EQ(again, QStringLiteral("e1"));
    }
}

TEST(BroadcastModal, AnOfferBroadcastOfAnEarlierLaunchWaitsForTheOfferRead)
{
    struct Case {
        const char* name;
        std::optional<QString> offered;   // the campaign the offer read brought
        bool prompted;
    };
    for (const Case& c : {Case{"not offered", QStringLiteral("other"), false}, Case{"offered", QStringLiteral("c1"), true}}) {
        SCOPED_TRACE(c.name);
        Launch l;
        // Received a day before this launch began.
        l.h.storeBroadcast(offerBroadcast(QStringLiteral("b1"), QStringLiteral("c1")), l.h.clock.wall()().addDays(-1));
        l.settle();
        EXPECT_TRUE(l.prompted.isEmpty());
        EXPECT_TRUE(l.h.logged(QStringLiteral("broadcast_modal ждёт /offer id=b1 (кампания c1)")));

        l.h.loadOffer(testOfferBody(*c.offered));
        EXPECT_EQ(l.prompted.size(), c.prompted ? 1 : 0);
        EXPECT_EQ(l.h.logged(QStringLiteral("broadcast: со скидкой сняты (/offer): b1/c1")), !c.prompted);
        EXPECT_EQ(l.stored().contains(QStringLiteral("b1")), c.prompted);
    }
}

TEST(BroadcastList, CompleteListsDropUnlistedRepeatingOnesWaitAnswersKeepThem)
{
    Launch l;
    const BroadcastNotice daily = broadcast(QStringLiteral("d1"), BroadcastDisplay::banner, BroadcastRepeat::daily);
    const BroadcastNotice once = broadcast(QStringLiteral("o1"), BroadcastDisplay::banner);
    l.list({daily, once});
    EXPECT_TRUE(l.h.logged(QStringLiteral("broadcast (пульс): ") + daily.toString() + QStringLiteral("; ") +
                           once.toString()));
    l.list({}, false);
    EXPECT_EQ(l.stored(), (QStringList{QStringLiteral("d1"), QStringLiteral("o1")}));
    l.list({});
    EXPECT_EQ(l.stored(), QStringList{QStringLiteral("o1")});
    ASSERT_TRUE(l.h->homeBroadcast());
    EXPECT_EQ(l.h->homeBroadcast()->id, QStringLiteral("o1"));
}

TEST(BroadcastAccount, AnotherAccountDropsTheFirstsBroadcastsTheFirstBringsThemBack)
{
    Launch l;
    l.signIn(QStringLiteral("acc-1"));
    l.list({broadcast(QStringLiteral("b1"), BroadcastDisplay::banner)});
    ASSERT_TRUE(l.h->homeBroadcast());

    // Sign-out seals the store: the owned entry stays but is not shown.
    l.h.run(l.h->signOut());
    EXPECT_FALSE(l.h->homeBroadcast());
    // The account's answer adopts the store again.
    l.signIn(QStringLiteral("acc-1"));
    EXPECT_TRUE(l.h.logged(QStringLiteral("broadcast: хранилище после границы аккаунта — снова видно (1)")));
    ASSERT_TRUE(l.h->homeBroadcast());

    l.h.run(l.h->signOut());
    l.signIn(QStringLiteral("acc-2"));
    EXPECT_TRUE(l.stored().isEmpty());
    EXPECT_FALSE(l.h->homeBroadcast());
}

TEST(BroadcastPromo, AMarketingBroadcastWithPromoNoticesOffShowsAndHoldsNothing)
{
    Launch l;
    BroadcastNotice banner = broadcast(QStringLiteral("m1"), BroadcastDisplay::banner);
    banner.category = QStringLiteral("marketing");
    BroadcastNotice modal = offerBroadcast(QStringLiteral("m2"), QStringLiteral("c1"));
    modal.category = QStringLiteral("marketing");
    l.h.controller().setPromoNoticesEnabled(false);
    l.list({banner, modal});
    l.settle();
    EXPECT_FALSE(l.h->homeBroadcast());
    EXPECT_TRUE(l.prompted.isEmpty());

    // Promo notices on: the modal comes, and its campaign is held.
    Launch on;
    on.list({banner, modal});
    on.settle();
    ASSERT_EQ(on.prompted.size(), 1);
    EXPECT_EQ(on.prompted[0].id, QStringLiteral("m2"));
}

TEST(BroadcastNeverAgain, IgnoredForOnceFinalForDaily)
{
    Launch l;
    const BroadcastNotice once = broadcast(QStringLiteral("o1"));
    const BroadcastNotice daily = broadcast(QStringLiteral("d1"), BroadcastDisplay::modal, BroadcastRepeat::daily);
    l.h->noteBroadcastModalClosed(once, false, true);
    EXPECT_FALSE(l.h.broadcastLedger().toJson().contains("never"));
    EXPECT_TRUE(l.h.logged(QStringLiteral("broadcast_notice id=o1 display=modal shown=1 repeat=once")));
    l.h->noteBroadcastModalClosed(daily, false, true);
    EXPECT_EQ(l.h.broadcastLedger().toJson()["never"], Json::array({"d1"}));
    EXPECT_TRUE(l.h.logged(QStringLiteral("broadcast_notice id=d1 display=modal shown=1 repeat=daily never_again=1")));
    EXPECT_FALSE(l.h.broadcastLedger().modalDue(daily, l.h.clock.wall()().addDays(3)));
}

TEST(BroadcastButton, UsableAndWhereItLeads)
{
    struct Case {
        const char* name;
        std::optional<BroadcastAction> action;
        std::optional<BroadcastScreen> screen;
        bool usable;
        const char* line;   // the action line, when it runs
    };
    const Case cases[] = {
        {"no button", std::nullopt, std::nullopt, false, nullptr},
        {"plans", BroadcastAction::open, BroadcastScreen::plans, true,
         "broadcast_action id=b1 action=open screen=home"},
        {"friends without the quest tab", BroadcastAction::open, BroadcastScreen::friends, false, nullptr},
        {"tg without its document", BroadcastAction::open, BroadcastScreen::tg, false, nullptr},
        {"support", BroadcastAction::open, BroadcastScreen::support, true,
         "broadcast_action id=b1 action=open screen=home"},
        {"offer", BroadcastAction::offer, std::nullopt, true, "broadcast_action id=b1 action=offer screen=home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        BroadcastNotice n = broadcast(QStringLiteral("b1"), BroadcastDisplay::banner);
        if (c.action) {
            BroadcastButton button;
            button.label = QStringLiteral("Go");
            button.action = *c.action;
            button.screen = c.screen;
            if (*c.action == BroadcastAction::offer)
                button.campaignId = QStringLiteral("c1");
            n.button = button;
        }
        EXPECT_EQ(l.h->broadcastButtonUsable(n), c.usable);
        const RaiseCount plans(l.h->plansTabSignal());
        const RaiseCount support(l.h->supportTabSignal());
        l.h->runBroadcastAction(n, QStringLiteral("home"));
        l.h.drain();
        EXPECT_EQ(c.line != nullptr, l.h.logged(QString::fromUtf8(c.line ? c.line : "")));
        if (c.screen == BroadcastScreen::plans || c.action == BroadcastAction::offer) {
            EXPECT_EQ(plans.count(), 1);
        }
        if (c.screen == BroadcastScreen::support) {
            EXPECT_EQ(support.count(), 1);
        }
    }

    // The offer road reads the offer afresh: a live campaign prompts its offer instead of the plans tab.
    Launch l;
    OfferFixture live;
    live.campaign = QStringLiteral("c1");
    live.personal = false;
    l.h.api["/app/v1/offer/public"] = [body = live.body()] {
        return AppControllerPorts::answer(HttpResult{200, body, {}});
    };
    const RaiseCount offers(l.h->offerPromptSignal());
    const RaiseCount plans(l.h->plansTabSignal());
    l.h->runBroadcastAction(offerBroadcast(QStringLiteral("b2"), QStringLiteral("c1")), QStringLiteral("notices"));
    l.h.drain();
    EXPECT_EQ(offers.count(), 1);
    EXPECT_EQ(plans.count(), 0);
    EXPECT_TRUE(l.h.logged(QStringLiteral("broadcast_offer id=b2: кампания c1 жива — промо")));
}

TEST(BroadcastHeldToast, TheOfferToastWaitsForAnUnshownModalWhileTheWindowIsVisible)
{
    for (const bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "visible" : "hidden");
        auto titles = std::make_shared<QStringList>();
        ControllerHarness::Options options;
        options.ports = [titles, visible](AppControllerPorts& ports) {
            ports.showSystemToastPort = [titles](QString title, QString, std::function<void()>) {
                *titles << title;
                return shownToast();
            };
            ports.isWindowVisiblePort = [visible] { return focusAnswer(visible); };
        };
        Launch l(options);
        l.list({offerBroadcast(QStringLiteral("b1"), QStringLiteral("c1"))});
        HeartbeatNotices n;
        n.offerPending = true;
        n.offerCampaignId = QStringLiteral("c1");
        l.h->handlePulseNotices(n, QStringLiteral("пульс"));
        l.h.drain();
        EXPECT_EQ(titles->size(), visible ? 0 : 1);
        EXPECT_EQ(l.h.logged(QStringLiteral(
                      "notices: тост акции придержан — окно рассылки с той же кампанией (c1) в этом запуске")),
                  visible);
    }
}
