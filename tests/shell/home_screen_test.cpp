// The home screen's frame: the derived states, the home kind, the plan
// actions, the page sizing and the screen laid out over the harness.
#include "support/line_text.h"
#include "support/raise_count.h"
#include "support/account_states.h"
#include "support/tips_shown.h"
#include "home_fixture.h"

#include "ui/screens/home_screen.h"
#include "ui/theme.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/layout.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

// ---- sizing -----------------------------------------------------------------------------

struct SizingCase {
    const char* name;
    double height, width;
    bool gate, stripRoom;
    double dial, topGap;
    bool promoRoom;
};

class HomeSizingTable : public ::testing::TestWithParam<SizingCase> {};

TEST_P(HomeSizingTable, ChoosesTheDialAndTheTopGap)
{
    const SizingCase& c = GetParam();
    const HomeSizing s = homeSizing(c.height, c.width, ContentPane::horizontalPaddingFor(c.width), c.gate, c.stripRoom);
    EXPECT_EQ(s.dial, c.dial);
    EXPECT_EQ(s.topGap, c.topGap);
    EXPECT_EQ(s.promoRoom, c.promoRoom);
}

INSTANTIATE_TEST_SUITE_P(
    Home, HomeSizingTable,
    ::testing::Values(
        // avail 620: 620 - 216 - 130 - 138 = 136, gap round(61.2) = 61; 75 left is no room for the promo card.
        SizingCase{"wide_700", 700, 1000, false, true, 216, 61, false},
        // Narrow (w 468): the gap must be 180 at H 600; 520 - 216 - 268 = 36 and 68 for 184 both fail,
        // so 160 with rest 92 and gap round(41.4) = 41.
        SizingCase{"narrow_600", 600, 500, false, true, 160, 41, false},
        // The same height on a wide page needs only 48: 184 leaves 68, gap round(30.6) = 31.
        SizingCase{"wide_600", 600, 1000, false, true, 184, 31, false},
        // Narrow but tall: 216 fits once 330 is left; rest 536, gap 241, 295 left holds the promo card.
        SizingCase{"narrow_tall", 1100, 500, false, true, 216, 241, true},
        // Both sizes fail and rest goes negative: 160 and the floor gap of 8.
        SizingCase{"both_fail", 450, 1000, false, true, 160, 8, false},
        // The gate's taller block below the dial, no strip and no reserve: rest 295, gap 133, 162 left.
        SizingCase{"gate", 800, 1000, true, false, 216, 133, true},
        // No strip room: the fixed 86 px reserve; rest 188, gap 85, 103 left.
        SizingCase{"reserve", 700, 1000, false, false, 216, 85, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HomeSizing, ErrorTileWidthFollowsTheContentWidth)
{
    struct {
        double width;
        double tile;
    } cases[] = {
        {1000, 0.8 * (1000 - 64)},   // w 936: 748.8
        {1200, 0.8 * (1080 - 64)},   // the page stops at 1080: w 1016, 812.8
        {1400, 0.8 * (1080 - 64)},   // still w 1016
        {760, 648},                  // w 728: 0.8 w = 582.4 held up at 648
        {700, 648},                  // w 668: 534.4 held up at 648
        {600, 568},                  // w 568 is not above 648: w
    };
    for (const auto& c : cases) {
        const double hpad = ContentPane::horizontalPaddingFor(c.width);
        EXPECT_DOUBLE_EQ(homeSizing(700, c.width, hpad, false, false).tileWidth, c.tile) << c.width;
    }
    // The 820 cap is reached only by a content width above 1025, which the 1080 page never gives;
    // a wider content width passed straight in is held there.
    EXPECT_DOUBLE_EQ(homeSizing(700, 1080, 0, false, false).tileWidth, 820);
}

// A child whose height depends on its width, like wrapped text.
class WrappingChild : public QWidget {
public:
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return 42000 / std::max(width, 1); }
    QSize sizeHint() const override { return {900, 40}; }
};

TEST(SlotWidthCap, CapsTheChildAndAsksHeightAtTheCappedWidth)
{
    QWidget host;
    auto* cap = new SlotWidthCap(420, &host);
    auto* child = new WrappingChild;
    cap->addWidget(child);
    EXPECT_EQ(cap->sizeHint().width(), 420);
    EXPECT_EQ(cap->heightForWidth(1000), 100);   // asked at 420, not 1000
    EXPECT_EQ(cap->heightForWidth(300), 140);    // narrower than the cap: the given width
    host.resize(1000, 300);
    cap->setGeometry(QRect(0, 0, 1000, 300));
    EXPECT_EQ(child->geometry(), QRect(290, 0, 420, 100));
    SlotWidthCap empty(420);
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

// ---- derived states and the home kind ---------------------------------------------------------

TEST(HomeStates, ConnectPhaseAndPersistenceReadAsConnecting)
{
    HomeFixture f;
    EXPECT_EQ(visualState(f.h.controller()), VpnConnectionState::disconnected);
    f.h.session().setPhase(ConnectPhase::network);
    EXPECT_EQ(visualState(f.h.controller()), VpnConnectionState::connecting);
    EXPECT_EQ(subLineOf(f.h.controller(), std::nullopt, f.now).text, f.h->strings().get("connecting_network"));
    f.h.session().setPhase(ConnectPhase::idle);
    f.error();
    EXPECT_EQ(visualState(f.h.controller()), VpnConnectionState::error);
    f.persisting();
    EXPECT_EQ(visualState(f.h.controller()), VpnConnectionState::connecting);
}

TEST(HomeStates, GateOnlyWhileDisconnectedOrInError)
{
    HomeFixture f;
    f.setAccount(AccountStatus::expired, 0);
    ASSERT_TRUE(payGate(f.h.controller()));
    EXPECT_EQ(payGate(f.h.controller())->kind, PlanBlockKind::e1);
    f.connected();
    EXPECT_FALSE(payGate(f.h.controller()));
    EXPECT_EQ(dialState(f.h.controller()), VpnConnectionState::connected);
}

// The decision over its facts: each row holds alone and beats every later row.
struct KindRow {
    const char* name;
    std::function<void(HomeFacts&)> facts;
    ActionKind kind;
};

TEST(HomeKind, FifteenRowsInOrder)
{
    using S = VpnConnectionState;
    const KindRow rows[] = {
        {"error", [](HomeFacts& f) { f.visual = S::error; }, ActionKind::error},
        {"trialError", [](HomeFacts& f) { f.trialError = true; }, ActionKind::trialError},
        {"activating", [](HomeFacts& f) { f.activating = true; }, ActionKind::activating},
        {"subRefreshFailed", [](HomeFacts& f) { f.subRefreshFailed = true; }, ActionKind::subRefreshFailed},
        {"blocked", [](HomeFacts& f) { f.tunnelBlocked = true; }, ActionKind::blocked},
        {"adapterRetry", [](HomeFacts& f) { f.visual = S::connecting; f.adapterNotReady = true; },
         ActionKind::adapterRetry},
        {"first", [](HomeFacts& f) { f.visual = S::connecting; f.firstConnectDone = false; }, ActionKind::first},
        {"browserExt", [](HomeFacts& f) { f.visual = S::connected; f.browserHeld = true; }, ActionKind::browserExt},
        {"browserFixed", [](HomeFacts& f) { f.visual = S::connected; f.browserFixed = true; },
         ActionKind::browserFixed},
        {"telegramProxy", [](HomeFacts& f) { f.visual = S::connected; f.telegramProxy = true; },
         ActionKind::telegramProxy},
        {"telegramFixed", [](HomeFacts& f) { f.visual = S::connected; f.telegramFixed = true; },
         ActionKind::telegramFixed},
        {"locationFallback", [](HomeFacts& f) { f.locationNotice = true; }, ActionKind::locationFallback},
        {"subNotice", [](HomeFacts& f) { f.subNotice = true; }, ActionKind::subNotice},
        {"broadcast", [](HomeFacts& f) { f.broadcast = true; }, ActionKind::broadcast},
        {"none", [](HomeFacts&) {}, ActionKind::none},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        HomeFacts alone;
        alone.firstConnectDone = true;
        rows[i].facts(alone);
        EXPECT_EQ(ActionSlot::kindOf(alone), rows[i].kind) << rows[i].name;
        // Every later row's fact added on top changes nothing.
        for (size_t j = i + 1; j < std::size(rows); ++j) {
            HomeFacts both = alone;
            const S visual = both.visual;
            rows[j].facts(both);
            both.visual = visual;
            EXPECT_EQ(ActionSlot::kindOf(both), rows[i].kind) << rows[i].name << " over " << rows[j].name;
        }
    }
}

TEST(HomeKind, StateConditionsOfTheRows)
{
    using S = VpnConnectionState;
    HomeFacts f;
    f.firstConnectDone = true;
    f.trialError = f.activating = f.subRefreshFailed = f.tunnelBlocked = true;
    f.visual = S::connected;   // the disconnected rows do not apply
    EXPECT_EQ(ActionSlot::kindOf(f), ActionKind::none);
    f = {};
    f.visual = S::error;
    f.gate = true;
    f.locationNotice = true;   // no location notice in error either
    EXPECT_EQ(ActionSlot::kindOf(f), ActionKind::none);
    f.subNotice = true;
    f.subNoticeRepeatsBlock = true;
    EXPECT_EQ(ActionSlot::kindOf(f), ActionKind::none);
}

// The facts as the controller gives them.
struct KindCase {
    const char* name;
    std::function<void(HomeFixture&)> setup;
    ActionKind kind;
};

class HomeKindOverController : public ::testing::TestWithParam<KindCase> {};

TEST_P(HomeKindOverController, ReadsTheControllerFacts)
{
    HomeFixture f;
    GetParam().setup(f);
    EXPECT_EQ(ActionSlot::kindOf(f.h.controller(), f.now), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Home, HomeKindOverController,
    ::testing::Values(
        KindCase{"error", [](HomeFixture& f) { f.error(); }, ActionKind::error},
        KindCase{"trialError", [](HomeFixture& f) { refuseTrial(f.h); },
                 ActionKind::trialError},
        KindCase{"subRefreshFailed", [](HomeFixture& f) { f.h.failSubscription("503"); },
                 ActionKind::subRefreshFailed},
        KindCase{"blocked",
                 [](HomeFixture& f) {
                     EnvReport report;
                     report.checkedAt = f.now;
                     report.elevated = Probe::no;
                     f.h.collectEnv(report);
                 },
                 ActionKind::blocked},
        KindCase{"first", [](HomeFixture& f) { f.h.session().setPhase(ConnectPhase::core); },
                 ActionKind::first},
        KindCase{"browserExt",
                 [](HomeFixture& f) {
                     f.connected();
                     f.h.findBrowserHolder(BrowserProxyHolder::policy);
                 },
                 ActionKind::browserExt},
        KindCase{"browserFixed",
                 [](HomeFixture& f) {
                     f.connected();
                     // A holder seen while connected, then none on the recheck.
                     f.h.findBrowserHolder(BrowserProxyHolder::policy);
                     f.h.findBrowserVerdict(BrowserExtensionVerdict{.holder = BrowserProxyHolder::none}, true);
                 },
                 ActionKind::browserFixed},
        KindCase{"telegramFixed",
                 [](HomeFixture& f) {
                     f.connected();
                     f.h.clearTelegramForeignProxy();
                 },
                 ActionKind::telegramFixed},
        KindCase{"subNotice", [](HomeFixture& f) { f.h.rememberSubNotice(ServiceNotice{"s1", ServiceNoticeKind::subscriptionExpiring}); },
                 ActionKind::subNotice},
        KindCase{"broadcast",
                 [](HomeFixture& f) {
                     BroadcastNotice banner;
                     banner.id = QStringLiteral("b1");
                     banner.title = QStringLiteral("Title");
                     banner.spans = {BroadcastSpan{QStringLiteral("text")}};
                     f.h.storeBroadcast(banner, f.h.clock.wall()());
                 },
                 ActionKind::broadcast},
        KindCase{"none", [](HomeFixture&) {}, ActionKind::none},
        KindCase{"gateBeatsError",
                 [](HomeFixture& f) {
                     f.setAccount(AccountStatus::expired, 0);
                     f.error();
                 },
                 ActionKind::none},
        KindCase{"persistenceHidesError",
                 [](HomeFixture& f) {
                     f.h.run(f.h.markFirstConnectDone());
                     f.error();
                     f.persisting();
                 },
                 ActionKind::none},
        KindCase{"endedNoticeRepeatsGate",
                 [](HomeFixture& f) {
                     f.setAccount(AccountStatus::expired, 0);
                     f.h.rememberSubNotice(ServiceNotice{"s2", ServiceNoticeKind::subscriptionEnded});
                 },
                 ActionKind::none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HomeKind, ButtonsAndNoticeKinds)
{
    HomeFixture f;
    f.error();
    EXPECT_TRUE(ActionSlot::hasButton(f.h.controller(), f.now));
    int notices = 0;
    for (int k = 0; k <= int(ActionKind::none); ++k)
        notices += ActionSlot::isNotice(ActionKind(k)) ? 1 : 0;
    EXPECT_EQ(notices, 6);
    EXPECT_TRUE(ActionSlot::isNotice(ActionKind::locationFallback));
    EXPECT_FALSE(ActionSlot::isNotice(ActionKind::broadcast));
}

// ---- plan actions -------------------------------------------------------------------------------

// The tabs and the sheet one action raised.
struct Raised {
    int plans = 0;
    int sheets = 0;
    int support = 0;
};

struct ActionCase {
    PlanAction action;
    const char* word;   // nullptr: no click
    std::function<bool(HomeFixture&, const Raised&)> happened;
};

TEST(HomePlanActions, EachRecordsItsWordAndActs)
{
    const ActionCase cases[] = {
        {PlanAction::none, nullptr, [](HomeFixture& f, const Raised&) { return f.opened.isEmpty(); }},
        {PlanAction::plans, "choose_plan",
         [](HomeFixture& f, const Raised& r) { return r.plans == 1 && !f.h->plansRequestTopup(); }},
        {PlanAction::plansTopup, "upgrade",
         [](HomeFixture& f, const Raised& r) { return r.plans == 1 && f.h->plansRequestTopup(); }},
        {PlanAction::renew, "renew",
         [](HomeFixture& f, const Raised& r) { return r.plans == 1 && f.h->plansRequestRenew(); }},
        {PlanAction::checkout, "choose_plan", [](HomeFixture&, const Raised& r) { return r.sheets == 1; }},
        {PlanAction::auth, "sign_in", [](HomeFixture& f, const Raised&) { return f.opened == QStringList{"auth"}; }},
        {PlanAction::devices, "free_device",
         [](HomeFixture& f, const Raised&) { return f.opened == QStringList{"devices"}; }},
        {PlanAction::support, "support_open", [](HomeFixture&, const Raised& r) { return r.support == 1; }},
        {PlanAction::update, "update_app",
         [](HomeFixture& f, const Raised&) { return f.opened == QStringList{"updateCheck"}; }},
        {PlanAction::upgradeFamily, "upgrade",
         [](HomeFixture& f, const Raised& r) { return r.plans == 1 && !f.h->plansRequestTopup(); }},
    };
    for (const ActionCase& c : cases) {
        HomeFixture f;
        const RaiseCount plans(f.h->plansTabSignal());
        const RaiseCount support(f.h->supportTabSignal());
        // A shell listens for the sheet; the counter is that listener.
        const RaiseCount sheets(f.h->checkoutSheetSignal());
        onPlanAction(f.h.controller(), f.hooks(), c.action);
        EXPECT_EQ(f.clicks(), c.word ? QStringList{c.word} : QStringList{}) << int(c.action);
        for (const TelemetryEvent& e : f.h.events(TelemetryEventType::uiClick))
            EXPECT_EQ(e.data->value("screen", std::string()), "home");
        EXPECT_TRUE(c.happened(f, Raised{plans.count(), sheets.count(), support.count()})) << int(c.action);
    }
}

TEST(HomePlanActions, RenewOpensTheRenewalSheetWhenConnectNeedsIt)
{
    HomeFixture f;
    f.setAccount(AccountStatus::expired, 0);
    ASSERT_TRUE(f.h->connectNeedsRenewal());
    const RaiseCount plans(f.h->plansTabSignal());
    onPlanAction(f.h.controller(), f.hooks(), PlanAction::renew);
    EXPECT_EQ(f.opened, QStringList{"renewOrOffer"});
    EXPECT_EQ(plans.count(), 0);
}

// ---- the screen ------------------------------------------------------------------------------------

TEST(HomeScreenView, LaysOutTheDialAndTheErrorTile)
{
    HomeFixture f;
    HomeScreen screen(f.h.controller(), f.hooks(), nullptr, f.h.clock.timerFactory(), [&] { return f.now; });
    screen.resize(1000, 700 + 76);   // the plan block takes 76 of the height: a 64 px card and 12 below
    screen.show();
    // No session: plan kind n0, strip room.
    auto* dial = screen.findChild<ConnectButton*>("home_dial");
    auto* header = screen.findChild<QWidget*>("home_header");
    ASSERT_TRUE(dial && header);
    EXPECT_EQ(dial->size(), QSize(216, 216));
    EXPECT_EQ(dial->y() - header->geometry().bottom() - 1, 61) << "the gap above the dial";
    EXPECT_FALSE(screen.findChild<QWidget*>("home_error_tile"));

    f.error();
    f.h->notifyListeners();
    QApplication::processEvents();
    auto* tile = screen.findChild<ErrorTile*>("home_error_tile");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->width(), qRound(0.8 * (1000 - 64)));
    // The kind is error: no location plate and no strip.
    EXPECT_FALSE(screen.findChild<QWidget*>("home_location_chip")->isVisible());
    EXPECT_FALSE(screen.findChild<QWidget*>("home_services_strip"));
}

TEST(HomeScreenView, GateFormHidesTheStateLinesAndThePlanBlock)
{
    HomeFixture f;
    f.setAccount(AccountStatus::expired, 0);
    HomeScreen screen(f.h.controller(), f.hooks(), nullptr, f.h.clock.timerFactory(), [&] { return f.now; });
    screen.resize(1000, 800);
    screen.show();
    QApplication::processEvents();
    EXPECT_TRUE(screen.findChild<QWidget*>("home_gate"));
    EXPECT_FALSE(screen.findChild<QWidget*>("home_plan_bar"));
    EXPECT_FALSE(screen.findChild<QWidget*>("home_state_headline")->isVisible());
    // The dial takes the gate's look: a flat face in the card's colour, away from the glyph.
    auto* dial = screen.findChild<ConnectButton*>("home_dial");
    ASSERT_TRUE(dial);
    const QImage drawn = dial->grab().toImage();
    const QPoint face(drawn.width() / 2, drawn.height() / 2 + drawn.height() * 60 / 216);
    EXPECT_EQ(drawn.pixelColor(face).rgb(), AppTheme::of(dial).card.rgb());
}

TEST(HomeScreenView, TickerRebuildsEverySecondOfAVerifiedSession)
{
    HomeFixture f;
    f.connected();
    HomeScreen screen(f.h.controller(), f.hooks(), nullptr, f.h.clock.timerFactory(), [&] { return f.now; });
    screen.resize(1000, 800);
    // The ticker moves what is shown: a home behind another tab waits for its show.
    screen.show();
    QApplication::processEvents();
    auto* sub = screen.findChild<SubLine*>("home_sub_line");
    auto* headline = screen.findChild<FadingLine*>("home_state_headline");
    // The language changes without a notification: only a rebuild shows it.
    const QString russian = settledTextOf(headline);
    f.h.controller().setLanguage(AppLanguage::en);
    f.h.advance(1s);
    EXPECT_EQ(settledTextOf(headline), russian);   // no verified session yet: the tick went over nothing
    f.h.controller().setLanguage(AppLanguage::ru);
    f.h.run(f.h->disconnect());

    // A verified session an hour, two minutes and five seconds old.
    f.h.connectVerified();
    ASSERT_TRUE(f.h->connectedAt().has_value());
    f.now = f.h->connectedAt()->addSecs(3725);
    QApplication::processEvents();
    const QString verified = settledTextOf(headline);
    f.h.controller().setLanguage(AppLanguage::en);
    f.h.advance(1s);
    EXPECT_NE(settledTextOf(headline), verified);
    EXPECT_EQ(settledTextOf(sub), "1:02:05");
    f.now = f.now.addSecs(1);
    f.h.advance(1s);
    EXPECT_EQ(settledTextOf(sub), "1:02:06");
}

TEST(HomeScreenView, EmptyCatalogueHidesThePlate)
{
    HomeFixture f;
    HomeScreen screen(f.h.controller(), f.hooks(), nullptr, f.h.clock.timerFactory(), [&] { return f.now; });
    screen.resize(1000, 800);
    screen.show();
    auto* plate = screen.findChild<LocationPlate*>("home_location_chip");
    EXPECT_FALSE(plate->isVisible());
    f.h.restoreLocations(LocationsCatalog({ServerLocation{"nl", "Нидерланды"}}, false));
    f.h->notifyListeners();
    f.h.drain();
    EXPECT_TRUE(plate->isVisible());
    clickWidget(plate);
    EXPECT_EQ(f.opened, QStringList{"picker"});
}

TEST(HomeScreenView, TheSessionTimersTipRunsOnTheScreensTimers)
{
    HomeFixture f;
    f.h.connectVerified();
    ASSERT_TRUE(f.h->connectedAt().has_value());
    f.now = f.h->connectedAt()->addSecs(65);
    HomeScreen screen(f.h.controller(), f.hooks(), nullptr, f.h.clock.timerFactory(), [&] { return f.now; });
    screen.resize(1000, 800);
    screen.show();
    f.h.advance(1s);
    auto* sub = screen.findChild<SubLine*>("home_sub_line");
    ASSERT_TRUE(sub);
    ASSERT_FALSE(sub->toolTip().isEmpty());
    ASSERT_TRUE(waitingTipOf(sub));
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(sub, &enter);
    f.h.advance(399ms);
    EXPECT_FALSE(tipShownFor(sub));
    f.h.advance(1ms);
    EXPECT_TRUE(tipShownFor(sub));
    // The session timer's tip stands over the line, not under it.
    QWidget* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QTipLabel"))
            shown = w;
    ASSERT_TRUE(shown);
    EXPECT_LE(shown->frameGeometry().bottom(), sub->mapToGlobal(QPoint(0, 0)).y());
    EXPECT_TRUE(waitingTipOf(screen.findChild<LocationPlate*>("home_location_chip")));
}
