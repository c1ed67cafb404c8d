// The plan picker around its kit: the variants' step back, the legal line,
// the heading parts that follow the window, the paying rings that run only
// while the tab is shown, and what the picker draws (urgent suffix, the
// selected card's border).
#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/controller_harness.h"
#include "support/fill_recorder.h"
#include "support/http_answers.h"
#include "support/parts_made.h"
#include "support/purchase_steps.h"
#include "home_fixture.h"

#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/g1/g1_money_views.h"
#include "ui/ui_scale.h"
#include "ui/screens/legal_screen.h"
#include "ui/screens/payment_screen.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

inline namespace shell_plans_picker_steps_test {

const QString kPlansPath = QStringLiteral("/app/v1/plans");

// Family "personal" with 1, 3 and 12 months, "family" with 1 and 6.
const char* const kPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600},
    {"code": "family_6m", "title": "Семейная", "months": 6, "priceRub": 3000}
]})";

// `widget` drawn over white.
QImage renderedOnWhite(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget->render(&image);
    return image;
}

// Pixels of `image` in the hue of `color`: text edges blend it with the white
// below, so the channels that stand out in `color` must stand out here too.
int pixelsInHueOf(const QImage& image, const QColor& color)
{
    const int hue = color.hslHue();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.hslHue() - hue);
            n += c.hslSaturation() > 120 && c.lightness() < 200 && std::min(d, 360 - d) <= 12;
        }
    }
    return n;
}

// The back pill of the variant on screen (replaced pages may linger hidden until deleted).
BackPill* shownVariantPill(const QWidget* screen)
{
    for (BackPill* pill : screen->findChildren<BackPill*>(QStringLiteral("plans_variant_back")))
        if (pill->isVisible())
            return pill;
    return nullptr;
}

struct PlansPicker : ::testing::Test {
    ControllerHarness h;

    void SetUp() override
    {
        h.api[kPlansPath] = [] { return answerNow(HttpResult{200, kPlans, {}}); };
    }

    // The account as /me gives it: restored with the session at the first call, re-read after.
    void setAccount(AccountStatus status, int daysLeft)
    {
        AccountInfo a;
        a.status = status;
        a.daysLeft = daysLeft;
        a.accountId = "1001";
        a.planCode = QStringLiteral("personal_1m");
        a.planTitle = "Личная";
        a.expiry = h.clock.wall()().addDays(daysLeft);
        rereadAccount(h, a);
    }
    void paywall()
    {
        blockSubscription(h, SubscriptionBlockKind::trialDisabled);
    }
    // A shown top-level screen of the given size.
    // A press on the shown widget named `key`.
    void press(QWidget* screen, const char* key)
    {
        QWidget* target = findShown(screen, QString::fromLatin1(key));
        ASSERT_TRUE(target) << key;
        clickWidget(target);
        h.drain();
    }
    // The checkout the picker on screen draws, or null when another page shows.
    static const PvCheckout* checkout(QWidget* screen)
    {
        auto* pane = findShown<PvCenteredPane>(screen, QStringLiteral("plans_picker"));
        return pane ? &pane->body()->checkout() : nullptr;
    }
    // A tap on the term card of the plan `code`.
    void pickTerm(QWidget* screen, const QString& code)
    {
        for (PvTermCard* card : screen->findChildren<PvTermCard*>())
            if (card->isVisibleTo(screen) && card->objectName() == QStringLiteral("plan_") + code) {
                card->click();
                h.drain();
                return;
            }
        ADD_FAILURE() << "no card for " << code.toStdString();
    }
    // A trial account with an address for the receipt, whose pay request the
    // server holds until the returned gate opens (the pay button stays busy meanwhile).
    std::shared_ptr<OneShotSignal> trialWithHeldPay()
    {
        setAccount(AccountStatus::trial, 5);
        claimAccountEmail(h, QStringLiteral("a@b.c"));
        const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
        auto gate = std::make_shared<OneShotSignal>();
        h.api[QStringLiteral("/app/v1/pay")] = [gate, purchase] { return heldWith(gate, purchase->created); };
        return gate;
    }
    std::unique_ptr<PaymentScreen> mount(QSize size = {900, 800}, bool visible = true)
    {
        auto screen = std::make_unique<PaymentScreen>(h.controller(), [] {}, visible);
        screen->resize(size);
        screen->show();
        h.drain();
        return screen;
    }
};

// ---- the variants' step back --------------------------------------------------------------

TEST_F(PlansPicker, StepBackReturnsToMyPlanOrLeavesThroughTheEnclosingScope)
{
    setAccount(AccountStatus::active, 20);
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    purchase->created = HttpResult{500, "{}", {}};
    const struct {
        const char* name;
        bool fromMyPlan;
        bool scopeEnabled;
        bool leavesThroughScope;
    } cases[] = {
        {"opened on my plan", true, true, false},
        {"opened from elsewhere", false, true, true},
        {"no enabled scope above", false, false, false},
    };
    for (const auto& c : cases) {
        PaymentScreenInScope mounted(h, c.scopeEnabled);
        // Asked for from elsewhere, the renewal opens while the tab is hidden;
        // asked for on my plan, over the page shown.
        if (!c.fromMyPlan)
            mounted.screen->setTabVisible(false);
        h->requestPlansTab(std::nullopt, true);
        h.drain();
        mounted.screen->setTabVisible(true);
        h.drain();
        ASSERT_TRUE(findShown(mounted.screen, QStringLiteral("plans_picker"))) << c.name;
        // A refused pay leaves its banner on the picker.
        press(mounted.screen, "plans_pay");
        ASSERT_TRUE(findShown(mounted.screen, QStringLiteral("plans_flash"))) << c.name;

        // The pill above serves the variant's own step while the page shows.
        QWidget* page = plansPageShown(*mounted.screen);
        ASSERT_TRUE(page) << c.name;
        auto* sub = page->findChild<SubPageBack*>();
        if (!sub)
            sub = qobject_cast<SubPageBack*>(page);
        ASSERT_TRUE(sub) << c.name;
        // Under the host the variant draws no pill of its own.
        for (const BackPill* own : sub->findChildren<BackPill*>())
            EXPECT_FALSE(own->isVisible()) << c.name;
        const std::function<void()> step = mounted.host.step();
        ASSERT_TRUE(step) << c.name;
        step();
        h.drain();
        EXPECT_EQ(mounted.scopeBacks, c.leavesThroughScope ? 1 : 0) << c.name;
        EXPECT_EQ(findShown(mounted.screen, QStringLiteral("plans_my_plan")) != nullptr, !c.leavesThroughScope) << c.name;
        EXPECT_EQ(findShown(mounted.screen, QStringLiteral("plans_flash")) != nullptr, c.leavesThroughScope) << c.name;
    }
}

TEST_F(PlansPicker, OutsideAnyScopeTheVariantDrawsItsOwnPillTheShowcaseNone)
{
    setAccount(AccountStatus::active, 20);
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    purchase->created = HttpResult{500, "{}", {}};

    // The upgrade variant with a refused pay's banner, and the renewal as an
    // unavailable page when the plans could not be read.
    // First no plans can be read (and none are kept from before); then the
    // upgrade card offers the family with more devices.
    for (bool unavailable : {true, false}) {
        h.api[kPlansPath] = [unavailable] {
            return answerNow(unavailable ? HttpResult{503, "{}", {}} : HttpResult{200, R"({"plans": [
                {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300, "deviceLimit": 5},
                {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600, "deviceLimit": 10}]})", {}});
        };
        auto screen = mount();
        if (unavailable) {
            h->requestPlansTab(std::nullopt, true);
            h.drain();
            ASSERT_TRUE(findShown(screen.get(), QStringLiteral("plans_unavailable")));
        } else {
            press(screen.get(), "myplan_upgrade");
            press(screen.get(), "plans_pay");
            ASSERT_TRUE(findShown(screen.get(), QStringLiteral("plans_flash")));
        }
        BackPill* pill = shownVariantPill(screen.get());
        ASSERT_TRUE(pill) << unavailable;
        EXPECT_EQ(pill->text(), Strings().get("back"));
        pill->click();
        h.drain();
        EXPECT_TRUE(findShown(screen.get(), QStringLiteral("plans_my_plan"))) << unavailable;
        EXPECT_FALSE(findShown(screen.get(), QStringLiteral("plans_flash"))) << unavailable;
    }

    // The showcase of an account without a plan has no step back of its own.
    h.api[kPlansPath] = [] { return answerNow(HttpResult{200, kPlans, {}}); };
    setAccount(AccountStatus::expired, 0);
    auto screen = mount();
    ASSERT_TRUE(findShown(screen.get(), QStringLiteral("plans_picker")));
    QWidget* page = plansPageShown(*screen);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->findChild<SubPageBack*>());
    EXPECT_FALSE(qobject_cast<SubPageBack*>(page));
    EXPECT_FALSE(shownVariantPill(screen.get()));
}

TEST_F(PlansPicker, ThePickerMovesUnderAPillOfTheEnclosingScope)
{
    for (bool enabled : {false, true}) {
        PaymentScreenInScope mounted(h, enabled);
        auto* pane = findShown<PvCenteredPane>(mounted.screen, QStringLiteral("plans_picker"));
        ASSERT_TRUE(pane);
        QWidget* shift = pane->parentWidget();
        ASSERT_TRUE(shift);
        EXPECT_EQ(shift->layout()->contentsMargins().top(), enabled ? 56 : 0) << enabled;

        // The scope turns on or off under the same page (the shell leaving the home tab).
        mounted.scope.setEnabledScope(!enabled);
        h.drain();
        EXPECT_EQ(shift->layout()->contentsMargins().top(), enabled ? 0 : 56) << enabled;
    }
}

// ---- the legal line ------------------------------------------------------------------------

TEST_F(PlansPicker, TheLegalLineShowsUnlessTheOfferMustBeClaimedFirst)
{
    auto home = mount();
    PaymentScreen* screen = home.get();
    const PartsMade pickerBuilds{"PlansKassaBody", "PvHeading"};
    RouteStack stack(home.release());
    stack.resize(900, 800);
    stack.show();
    h.drain();
    ASSERT_TRUE(checkout(screen));
    PaymentLegalLine* legal = checkout(screen)->legal;
    ASSERT_TRUE(legal);
    EXPECT_EQ(legal->objectName(), QStringLiteral("payment_legal"));
    EXPECT_TRUE(legal->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(legal->isVisible());

    // A refresh keeps the same line (and the kit's parts).
    const int builds = pickerBuilds.count();
    h->notifyListeners();
    EXPECT_EQ(checkout(screen)->legal, legal);
    EXPECT_EQ(pickerBuilds.count(), builds);

    // The privacy link opens its document as a sub-page labelled "back".
    emit legal->linkActivated(QStringLiteral("legal:privacy"));
    h.drain();
    ASSERT_EQ(stack.depth(), 2);
    auto* route = qobject_cast<DetailRoute*>(stack.top());
    ASSERT_TRUE(route);
    // The route's back pill is labelled "back".
    auto* pill = route->findChild<BackPill*>(QStringLiteral("detail_back"));
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->text(), Strings().get("back"));
    EXPECT_TRUE(route->findChild<LegalScreen*>());
    stack.pop();
    h.drain();

    // A public offer discounting the picked term is claimed, not paid: no legal line.
    Json offer = {{"campaignId", "c-1"}, {"title", "Offer"}, {"text", "Offer text"}, {"claimToken", "claim-1"},
                  {"target", {{"planCode", "personal"}, {"planTitle", "Personal"}}},
                  {"targets", Json::array({{{"periodCode", "3m"}, {"code", "personal_3m"},
                                            {"regularPriceRub", 840}, {"priceRub", 700}}})}};
    h.loadShowcaseOffer(offer);
    ASSERT_TRUE(h.offers().offer());
    h->notifyListeners();
    h.drain();
    pickTerm(screen, QStringLiteral("personal_3m"));
    ASSERT_TRUE(checkout(screen));
    EXPECT_FALSE(checkout(screen)->legal);
    // The undiscounted term pays as usual and has the line again.
    pickTerm(screen, QStringLiteral("personal_1m"));
    ASSERT_TRUE(checkout(screen));
    EXPECT_TRUE(checkout(screen)->legal);
}

// ---- the heading caps follow the window --------------------------------------------------------

TEST_F(PlansPicker, ThePaywallCapFollowsTheWindowHeightWithoutRebuildingThePicker)
{
    paywall();
    // Without a list (no plans could be read, none kept from before) the plain
    // heading above the block is capped at 40 % of the pane (the tab's height
    // less the pane's 24 px above and below).
    {
        h.api[kPlansPath] = [] { return answerNow(HttpResult{503, "{}", {}}); };
        auto bare = mount({900, 1000});
        ASSERT_TRUE(findShown(bare.get(), QStringLiteral("plans_unavailable")));
        auto* heading = findShown<QScrollArea>(bare.get(), QStringLiteral("plans_heading_scroll"));
        ASSERT_TRUE(heading);
        EXPECT_EQ(heading->maximumHeight(), 380);
        bare->resize(900, 500);
        h.drain();
        EXPECT_EQ(heading->maximumHeight(), 180);
        h.api[kPlansPath] = [] { return answerNow(HttpResult{200, kPlans, {}}); };
    }
    const PartsMade pickerBuilds{"PlansKassaBody", "PvHeading"};
    auto screen = mount({900, 1048});
    ASSERT_TRUE(checkout(screen.get()));
    auto* box = qobject_cast<QScrollArea*>(checkout(screen.get())->header.extra);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->objectName(), QStringLiteral("plans_heading_scroll"));
    EXPECT_EQ(box->maximumHeight(), 300);   // 30 % of (1048 - 48)
    const int builds = pickerBuilds.count();

    const struct {
        int height;
        int cap;
    } cases[] = {{548, 150}, {1248, 360}, {1000, 285}};
    for (const auto& c : cases) {
        screen->resize(900, c.height);
        h.drain();
        EXPECT_EQ(box->maximumHeight(), c.cap) << c.height;
        h->notifyListeners();   // a refresh keeps the box and its cap
        EXPECT_EQ(checkout(screen.get())->header.extra, box) << c.height;
        EXPECT_EQ(box->maximumHeight(), c.cap) << c.height;
    }
    EXPECT_EQ(pickerBuilds.count(), builds);
}

// ---- the paying rings run only while the tab is shown ----------------------------------------

TEST_F(PlansPicker, ThePayButtonsRingRunsOnlyWhileTheTabIsShown)
{
    AnimationClock animations;
    const std::shared_ptr<OneShotSignal> gate = trialWithHeldPay();
    auto screen = mount();
    const auto payButton = [&]() -> PvPayButton* {
        auto* pane = findShown<PvCenteredPane>(screen.get(), QStringLiteral("plans_picker"));
        return pane ? pane->body()->payButton() : nullptr;
    };
    ASSERT_TRUE(payButton());
    press(screen.get(), "plans_pay");
    PvPayButton* pay = payButton();
    ASSERT_TRUE(pay);
    ASSERT_TRUE(pay->animation()->isVisibleTo(pay));
    EXPECT_TRUE(pay->animation()->findChild<AnimationValue*>()->isRunning());

    screen->setTabVisible(false);
    pay = payButton();
    ASSERT_TRUE(pay);
    EXPECT_TRUE(pay->animation()->isVisibleTo(pay));   // still busy, only resting
    EXPECT_FALSE(pay->animation()->findChild<AnimationValue*>()->isRunning());
    screen->setTabVisible(true);
    h.drain();
    pay = payButton();
    ASSERT_TRUE(pay);
    EXPECT_TRUE(pay->animation()->findChild<AnimationValue*>()->isRunning());
    gate->fire();
    h.drain();
}

TEST_F(PlansPicker, AWaitingPageMadeWhileHiddenStartsItsRingWhenTheTabShows)
{
    AnimationClock animations;
    const std::shared_ptr<OneShotSignal> gate = trialWithHeldPay();
    auto screen = mount();
    // The user pays and leaves the tab before the server answers: the waiting page is made hidden.
    press(screen.get(), "plans_pay");
    screen->setTabVisible(false);
    gate->fire();
    h.drain();
    ASSERT_TRUE(plansPageShown(*screen));
    auto* waiting = plansPageShown(*screen)->findChild<G1PayWaitingView*>();
    ASSERT_TRUE(waiting);
    auto* ring = waiting->findChild<PayingAnimation*>();
    ASSERT_TRUE(ring);
    const int side = qRound(UiScaleBox::px(ring, 56));
    EXPECT_EQ(ring->sizeHint(), QSize(side, side));
    EXPECT_FALSE(ring->findChild<AnimationValue*>()->isRunning());

    screen->setTabVisible(true);
    h.drain();
    ASSERT_EQ(plansPageShown(*screen)->findChild<G1PayWaitingView*>(), waiting);   // the same page, now running
    EXPECT_TRUE(ring->findChild<AnimationValue*>()->isRunning());
    screen->setTabVisible(false);
    EXPECT_FALSE(ring->findChild<AnimationValue*>()->isRunning());
}

// ---- what the picker draws -----------------------------------------------------------------

TEST_F(PlansPicker, TheUrgentSuffixIsDrawnInTheErrorColour)
{
    AnimationClock animations{AnimationClock::Runs::ended};
    const struct {
        int days;
        bool urgent;
    } cases[] = {{3, true}, {4, false}};
    for (const auto& c : cases) {
        setAccount(AccountStatus::trial, c.days);
        auto screen = mount();
        ASSERT_TRUE(checkout(screen.get()));
        auto* title = screen->findChild<QLabel*>(QStringLiteral("plans_title"));
        ASSERT_TRUE(title);
        EXPECT_TRUE(title->text().contains(Strings().pvTrialLeft(c.days).toHtmlEscaped())) << c.days;
        const int red = pixelsInHueOf(renderedOnWhite(title), StatusColors::of(title).error);
        if (c.urgent)
            EXPECT_GT(red, 20) << c.days;
        else
            EXPECT_EQ(red, 0) << c.days;
    }
}

TEST_F(PlansPicker, TheSelectedCardHasA2pxPrimaryBorder)
{
    AnimationClock animations{AnimationClock::Runs::ended};
    auto screen = mount();
    ASSERT_TRUE(checkout(screen.get()));
    pickTerm(screen.get(), QStringLiteral("personal_3m"));
    const QColor primary = AppTheme::of(screen.get()).scheme.primary;
    int selected = 0;
    for (PvTermCard* card : screen->findChildren<PvTermCard*>()) {
        ASSERT_GT(card->height(), 10);
        const QImage image = card->grab().toImage();
        const int mid = image.height() / 2;
        const bool isSelected = card->isChecked();
        selected += isSelected;
        // Both pixels of the stroke at the left edge; the third is inside the card.
        for (int x : {0, 1}) {
            const QColor c = image.pixelColor(x, mid);
            const bool isPrimary = c.alpha() > 200 && std::abs(c.red() - primary.red()) <= 8 &&
                                   std::abs(c.green() - primary.green()) <= 8 &&
                                   std::abs(c.blue() - primary.blue()) <= 8;
            EXPECT_EQ(isPrimary, isSelected) << card->objectName().toStdString() << " x=" << x;
        }
        const QColor inside = image.pixelColor(3, mid);
        EXPECT_FALSE(inside.alpha() > 200 && std::abs(inside.red() - primary.red()) <= 8 &&
                     std::abs(inside.green() - primary.green()) <= 8 && std::abs(inside.blue() - primary.blue()) <= 8)
            << card->objectName().toStdString();
    }
    EXPECT_EQ(selected, 1);
}

// ---- headings: the stamp and the collapsed header ---------------------------------------------
TEST_F(PlansPicker, ThePaywallWinsOverEveryPlanCardKindOfTheShowcase)
{
    const Strings s;
    // An active plan opens on my plan, and its renew and upgrade pickers carry
    // their own heading: the showcase is drawn for the others.
    const struct {
        const char* name;
        std::optional<AccountStatus> status;
        int days;
    } cases[] = {
        {"no account", std::nullopt, 0},
        {"urgent trial", AccountStatus::trial, 2},
        {"expired plan", AccountStatus::expired, 0},
    };
    // The cases without an account come first, before any session; the
    // refusal comes after the account's answer.
    for (const auto& c : cases) {
        if (c.status)
            setAccount(*c.status, c.days);
        ASSERT_EQ(h->account().has_value(), c.status.has_value()) << c.name;
        paywall();
        auto screen = mount({900, 1048});
        const PvCheckout* drawn = checkout(screen.get());
        ASSERT_TRUE(drawn) << c.name;
        const PvHeader& header = drawn->header;
        EXPECT_EQ(header.title, s.get("checkout_title_paywall")) << c.name;
        EXPECT_FALSE(header.suffix) << c.name;
        EXPECT_FALSE(header.urgent) << c.name;
        EXPECT_TRUE(header.lines.isEmpty()) << c.name;
        ASSERT_TRUE(header.extra) << c.name;
        EXPECT_EQ(header.extra->maximumHeight(), 300) << c.name;
        EXPECT_TRUE(header.extra->findChild<QWidget*>(QStringLiteral("plans_paywall_header"))) << c.name;
    }
}

TEST_F(PlansPicker, ACachedListPutsItsStampLastOnEveryHeadingVariant)
{
    // A live list is kept; then the server fails and the kept list answers.
    mount().reset();
    h.api[kPlansPath] = [] { return answerNow(HttpResult{503, {}, {}}); };
    const QString stampStart = Strings().get("plans_cached_at").section('{', 0, 0);

    enum class Step { none, renew, upgrade };
    const struct {
        const char* name;
        std::optional<AccountStatus> status;
        std::optional<SubscriptionBlockKind> block;
        Step step;
        int linesBeforeStamp;
    } cases[] = {
        {"no account", std::nullopt, std::nullopt, Step::none, 0},
        {"paywall", std::nullopt, SubscriptionBlockKind::trialDisabled, Step::none, 0},
        {"running trial", AccountStatus::trial, std::nullopt, Step::none, 0},
        {"plan expired", AccountStatus::expired, std::nullopt, Step::none, 1},
        {"trial ended", AccountStatus::expired, SubscriptionBlockKind::trialEnded, Step::none, 1},
        {"denied", AccountStatus::expired, SubscriptionBlockKind::denied, Step::none, -1},
        {"renewing", AccountStatus::active, std::nullopt, Step::renew, 0},
        {"upgrading", AccountStatus::active, std::nullopt, Step::upgrade, 0},
    };
    // The cases without an account come first, before any session.
    for (const auto& c : cases) {
        if (c.status)
            setAccount(*c.status, 10);
        ASSERT_EQ(h->account().has_value(), c.status.has_value()) << c.name;
        liftSubscriptionBlock(h);
        if (c.block)
            blockSubscription(h, *c.block);
        auto screen = mount();
        if (c.step == Step::renew) {
            h->requestPlansTab(std::nullopt, true);
            h.drain();
        } else if (c.step == Step::upgrade) {
            press(screen.get(), "myplan_upgrade");
        }
        const PvCheckout* drawn = checkout(screen.get());
        ASSERT_TRUE(drawn) << c.name;
        const PvHeader& header = drawn->header;
        ASSERT_FALSE(header.lines.isEmpty()) << c.name;
        EXPECT_TRUE(header.lines.last().startsWith(stampStart)) << c.name;
        if (c.linesBeforeStamp >= 0) {
            EXPECT_EQ(header.lines.size(), c.linesBeforeStamp + 1) << c.name;
        }
        for (qsizetype i = 0; i + 1 < header.lines.size(); ++i)
            EXPECT_FALSE(header.lines[i].startsWith(stampStart)) << c.name;
    }
}

TEST_F(PlansPicker, TheUnavailableHeadingCollapsesToAPlainHeaderWithNothingButTheTitle)
{
    const auto heading = [&](QWidget* screen) -> QWidget* {
        auto* box = findShown<QScrollArea>(screen, QStringLiteral("plans_heading_scroll"));
        return box ? box->widget() : nullptr;
    };
    // No plan to pick, no account, no offer: only the title, as a plain header with the Plans icon.
    const struct {
        const char* name;
        HttpResult answer;
    } plainCases[] = {
        {"the server sells nothing", HttpResult{200, R"({"plans": []})", {}}},
        {"offline with no kept list", HttpResult{503, {}, {}}},
    };
    for (const auto& c : plainCases) {
        h.api[kPlansPath] = [answer = c.answer] { return answerNow(answer); };
        auto screen = mount();
        QWidget* plain = heading(screen.get());
        ASSERT_TRUE(plain) << c.name;
        auto* header = dynamic_cast<ScreenHeader*>(plain);
        ASSERT_TRUE(header) << c.name;
        EXPECT_EQ(header->objectName(), QStringLiteral("plans_header")) << c.name;
        EXPECT_FALSE(findShown(screen.get(), QStringLiteral("plans_heading"))) << c.name;
    }

    // An ended plan adds its line: the full heading with the title and a line under it.
    setAccount(AccountStatus::expired, 0);
    auto screen = mount();
    QWidget* full = heading(screen.get());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->objectName(), QStringLiteral("plans_heading"));
    EXPECT_TRUE(full->findChild<QWidget*>(QStringLiteral("plans_title")));
    bool lineShown = false;
    for (TextLabel* label : full->findChildren<TextLabel*>())
        lineShown = lineShown || (label->objectName() != QStringLiteral("plans_title") && !label->text().isEmpty());
    EXPECT_TRUE(lineShown);
}

// ---- the waiting and success views are drawn with the g1 kit ------------------------------------

TEST(PayViewsKit, TheOrderLineIsANeutralPillCancelIsQuietTheMainButtonPrimary)
{
    G1PayWaitingView::Inputs waiting;
    waiting.title = QStringLiteral("Waiting");
    waiting.subtitle = QStringLiteral("Pay in the browser");
    waiting.orderLine = QStringLiteral("“Personal · 3 months” — 840 ₽");
    waiting.cancelLabel = QStringLiteral("Cancel");
    waiting.onCancel = [] {};
    G1PayWaitingView view(waiting, false);
    auto* pill = view.findChild<G1Pill*>(QStringLiteral("pay_order_line"));
    ASSERT_TRUE(pill);
    // Drawn in the neutral tint.
    const PaintedColours painted = paintedColours(pill);
    ASSERT_FALSE(painted.fills.isEmpty());
    ASSERT_FALSE(painted.inks.isEmpty());
    EXPECT_EQ(painted.fills.first(), DesignVariants::neutralSurface(AppTheme::of(pill).brightness));
    EXPECT_EQ(painted.inks.last(), DesignVariants::muted(AppTheme::of(pill)));
    EXPECT_TRUE(view.findChild<G1QuietButton*>(QStringLiteral("pay_waiting_cancel")));
    auto* title = view.findChild<TextLabel*>(QStringLiteral("pay_waiting_title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Waiting"));

    G1PaySuccessView::Inputs success;
    success.title = QStringLiteral("Paid");
    success.lines = {QStringLiteral("Until 1 May"), QStringLiteral("Personal")};
    success.buttonLabel = QStringLiteral("Done");
    success.buttonKey = QStringLiteral("pay_success_done");
    success.onButton = [] {};
    success.phoneLabel = QStringLiteral("Phone");
    success.onPhone = [] {};
    G1PaySuccessView done(success);
    EXPECT_TRUE(done.findChild<G1PrimaryButton*>(QStringLiteral("pay_success_done")));
    EXPECT_EQ(done.findChildren<TextLabel*>(QStringLiteral("pay_success_line")).size(), 2);
}

// The wait's checking and browser states change the texts of the same
// parts: the title, the pill and the buttons stay the widgets they were,
// and a button calls what the latest inputs give it.
TEST(PayViewsKit, TheWaitingPageTakesNewTextsInTheWidgetsItHas)
{
    int cancels = 0;
    G1PayWaitingView::Inputs waiting;
    waiting.title = QStringLiteral("Waiting");
    waiting.subtitle = QStringLiteral("Pay in the browser");
    waiting.orderLine = QStringLiteral("Personal — 840 ₽");
    waiting.notes = {QStringLiteral("Discount applied")};
    waiting.copyLabel = QStringLiteral("Copy");
    waiting.onCopy = [] {};
    waiting.cancelLabel = QStringLiteral("Cancel");
    waiting.onCancel = [] {};
    G1PayWaitingView view(waiting, false);
    const auto parts = [&view] {
        return QList<QWidget*>{view.findChild<TextLabel*>(QStringLiteral("pay_waiting_title")),
                               view.findChild<TextLabel*>(QStringLiteral("pay_waiting_sub")),
                               view.findChild<G1Pill*>(QStringLiteral("pay_order_line")),
                               view.findChild<TextLabel*>(QStringLiteral("pay_note_0")),
                               view.findChild<QAbstractButton*>(QStringLiteral("pay_copy_link")),
                               view.findChild<QAbstractButton*>(QStringLiteral("pay_waiting_cancel"))};
    };
    const QList<QWidget*> before = parts();
    ASSERT_FALSE(before.contains(nullptr));

    G1PayWaitingView::Inputs checking = waiting;
    checking.title = QStringLiteral("Checking");
    checking.subtitle = QStringLiteral("Asking the bank");
    checking.orderLine = QStringLiteral("Personal — 790 ₽");
    checking.onCancel = [&cancels] { ++cancels; };
    view.setInputs(checking);
    EXPECT_EQ(parts(), before);
    EXPECT_EQ(view.findChild<TextLabel*>(QStringLiteral("pay_waiting_title"))->text(), QStringLiteral("Checking"));
    EXPECT_EQ(view.findChild<TextLabel*>(QStringLiteral("pay_waiting_sub"))->text(), g1HeadingLine("Asking the bank"));
    EXPECT_EQ(paintedTextOf(view.findChild<G1Pill*>(QStringLiteral("pay_order_line"))), QStringLiteral("Personal — 790 ₽"));
    view.findChild<QAbstractButton*>(QStringLiteral("pay_waiting_cancel"))->click();
    EXPECT_EQ(cancels, 1);

    // Another set of parts (the copy button goes) is made anew.
    checking.onCopy = nullptr;
    view.setInputs(checking);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view.findChild<QAbstractButton*>(QStringLiteral("pay_copy_link")));
    EXPECT_NE(view.findChild<QAbstractButton*>(QStringLiteral("pay_waiting_cancel")), before.last());
}

}  // namespace shell_plans_picker_steps_test
