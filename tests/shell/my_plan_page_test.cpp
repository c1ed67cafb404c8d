// The my-plan page of an active account and its top-up page: the texts the
// plan card and the includes card show, where the card's parts go on a
// narrow card and in a low window, and the packs with their savings, the
// chosen pack and the pay button.
#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/content_reply.h"
#include "support/session_seed.h"
#include "support/controller_harness.h"
#include "support/glyph_ink.h"
#include "support/http_answers.h"
#include "support/paint_recorder.h"
#include "support/purchase_steps.h"

#include "over_https.h"

#include "backend_double/billing_endpoints.h"
#include "core/locations_api.h"
#include "core/one_shot_signal.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/g1/g1_money_views.h"
#include "ui/screens/my_plan_view.h"
#include "ui/screens/payment_screen.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/styled_text.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kGb = 1'000'000'000;

AccountInfo activeAccount(int daysLeft = 20)
{
    AccountInfo account;
    account.status = AccountStatus::active;
    account.daysLeft = daysLeft;
    account.planCode = QStringLiteral("personal_1m");
    return account;
}

TopupItem pack(QString code, int gb, qint64 price)
{
    TopupItem item;
    item.code = std::move(code);
    item.gb = gb;
    item.priceRub = price;
    return item;
}

// ---- the status of the plan card -------------------------------------------------------------

TEST(MyPlanStatus, EndingUnlessRenewingThenTrafficAndDevices)
{
    const Strings s;
    struct Case {
        const char* name;
        int days;
        bool autoRenew;
        std::optional<qint64> usedGb;   // of a 100 GB limit
        std::optional<int> devicesUsed;   // of 3 seats
        bool hasEmail;
        G1PlanStatus status;
    };
    const G1PlanStatus active{G1PlanState::active, s.get("account_status_active"), G1Tone::success};
    const G1PlanStatus out{G1PlanState::problem, s.get("notice_traffic_out_t"), G1Tone::error};
    const Case cases[] = {
        {"renewing with 2 days", 2, true, std::nullopt, std::nullopt, true, active},
        {"renewing with 2 days, traffic out", 2, true, 100, std::nullopt, true, out},
        {"last day", 0, false, std::nullopt, std::nullopt, true,
         {G1PlanState::ending, s.get("home_pill_last_day"), G1Tone::error}},
        {"3 days beat traffic out", 3, false, 100, std::nullopt, true,
         {G1PlanState::ending, s.daysLeftStatus(3), G1Tone::error}},
        {"4 days", 4, false, std::nullopt, std::nullopt, true, {G1PlanState::ending, s.daysLeftStatus(4), G1Tone::warn}},
        {"6 days", 6, false, std::nullopt, std::nullopt, true, active},
        {"traffic out beats 5 days", 5, false, 100, std::nullopt, true, out},
        {"5 days beat devices over", 5, false, std::nullopt, 4, true,
         {G1PlanState::ending, s.daysLeftStatus(5), G1Tone::warn}},
        {"devices over with an e-mail", 20, false, std::nullopt, 4, true,
         {G1PlanState::problem, g1s(s, "g1_myplan_devices_over"), G1Tone::warn}},
        {"devices over without an e-mail", 20, false, std::nullopt, 4, false, active},
        {"devices at the limit", 20, false, std::nullopt, 3, true, active},
        {"low traffic", 20, false, 90, std::nullopt, true,
         {G1PlanState::problem, s.get("notice_traffic_low_t"), G1Tone::warn}},
        {"devices over beat low traffic", 20, false, 95, 4, true,
         {G1PlanState::problem, g1s(s, "g1_myplan_devices_over"), G1Tone::warn}},
        {"just above a tenth left", 20, false, 89, std::nullopt, true, active},
    };
    for (const Case& c : cases) {
        AccountInfo account = activeAccount(c.days);
        account.autoRenew = c.autoRenew;
        if (c.usedGb) {
            account.trafficLimitGb = 100;
            account.trafficUsedBytes = *c.usedGb * kGb;
        }
        account.deviceLimit = 3;
        account.devicesUsed = c.devicesUsed;
        EXPECT_EQ(myPlanStatus(s, account, c.hasEmail), c.status) << c.name;
    }
}

// ---- the texts of the includes and the upgrade ---------------------------------------------------

QList<ServerLocation> countries(int n)
{
    QList<ServerLocation> list;
    for (int i = 0; i < n; ++i) {
        ServerLocation location;
        location.code = QStringLiteral("c%1").arg(i);
        location.nameRu = QStringLiteral("Страна %1").arg(i);
        location.nameEn = QStringLiteral("Country %1").arg(i);
        list << location;
        // A second city of the same country counts once.
        location.code += QStringLiteral("b");
        list << location;
    }
    return list;
}

TEST(MyPlanIncludes, ServersTakeTheOneFormByTheLanguagesRule)
{
    const struct {
        AppLanguage language;
        int n;
        const char* key;
    } cases[] = {
        {AppLanguage::ru, 1, "g1_myplan_servers_one"},  {AppLanguage::ru, 11, "g1_myplan_servers_many"},
        {AppLanguage::ru, 12, "g1_myplan_servers_many"}, {AppLanguage::ru, 21, "g1_myplan_servers_one"},
        {AppLanguage::en, 1, "g1_myplan_servers_one"},  {AppLanguage::en, 2, "g1_myplan_servers_many"},
    };
    for (const auto& c : cases) {
        const Strings s(c.language);
        const QList<G1Include> includes = myPlanIncludes(s, std::nullopt, countries(c.n), std::nullopt, std::nullopt);
        ASSERT_EQ(includes.size(), 1) << c.n;
        EXPECT_EQ(includes[0].id, QStringLiteral("servers"));
        EXPECT_EQ(includes[0].text, g1s(s, c.key, {{"n", c.n}})) << c.n;
    }
    const Strings en(AppLanguage::en);
    EXPECT_EQ(myPlanIncludes(en, std::nullopt, countries(2), std::nullopt, std::nullopt)[0].hint,
              QStringLiteral("Country 0, Country 1"));
}

TEST(MyPlanIncludes, FactsThenServersThenTheTelegramPageWhenItHasATitle)
{
    const Strings s;
    const QList<G1Include> all = myPlanIncludes(s, 3, countries(1), QStringLiteral("  Telegram "), 50);
    QStringList ids;
    for (const G1Include& include : all)
        ids << include.id;
    EXPECT_EQ(ids, (QStringList{"devices", "traffic", "servers", "tg"}));
    EXPECT_EQ(all[3].text, QStringLiteral("Telegram"));
    EXPECT_EQ(all[0].hint, std::nullopt);
    EXPECT_TRUE(myPlanIncludes(s, 0, {}, QStringLiteral("  "), 0).isEmpty());
}

TEST(UpgradeCtaLabel, TheFeminineTitleTakesTheAccusativeInRussian)
{
    const Strings ru;
    const Strings en(AppLanguage::en);
    const struct {
        const Strings* strings;
        QString title;
        QString label;
    } cases[] = {
        {&ru, "Семейная", ru.fill("upgrade_card_cta", "plan", QStringLiteral("Семейную"))},
        {&ru, "Личный", ru.fill("upgrade_family_title", "plan", QStringLiteral("Личный"))},
        {&ru, "ая", ru.fill("upgrade_family_title", "plan", QStringLiteral("ая"))},
        {&en, "Семейная", en.fill("upgrade_card_cta", "plan", QStringLiteral("Семейная"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upgradeCtaLabel(*c.strings, c.title), c.label) << c.title.toStdString();
}

Plan planWith(std::optional<int> devices, std::optional<int> gb, QString subtitle = {})
{
    Plan plan;
    plan.code = QStringLiteral("family_1m");
    plan.deviceLimit = devices;
    plan.trafficGb = gb;
    plan.subtitle = std::move(subtitle);
    return plan;
}

TEST(UpgradeFactsLine, ComparesWithTheCurrentPlanOnlyWhereItDiffers)
{
    const Strings s;
    const QString devicesVs = s.fillAll("upgrade_devices_vs", {{"n", s.devicesLabel(10)}, {"was", QStringLiteral("5")}});
    const QString trafficVs = s.fillAll("upgrade_traffic_vs", {{"gb", QStringLiteral("200")}, {"was", QStringLiteral("100")}});
    const QString perMonth = s.fill("traffic_per_month", "gb", QStringLiteral("200"));
    const struct {
        const char* name;
        QList<Plan> plans;
        std::optional<int> devices;
        std::optional<int> gb;
        std::optional<QString> line;
    } cases[] = {
        {"10 vs 5 devices", {planWith(std::nullopt, std::nullopt), planWith(10, std::nullopt)}, 5, std::nullopt, devicesVs},
        {"equal limits", {planWith(10, std::nullopt)}, 10, std::nullopt, s.devicesLabel(10)},
        {"unknown current", {planWith(10, std::nullopt)}, std::nullopt, std::nullopt, s.devicesLabel(10)},
        {"both differ", {planWith(10, 200)}, 5, 100, devicesVs + QStringLiteral(" · ") + trafficVs},
        {"traffic equal", {planWith(std::nullopt, 200)}, 5, 200, perMonth},
        {"subtitle only", {planWith(std::nullopt, std::nullopt, "Для всей семьи")}, 5, 100, QStringLiteral("Для всей семьи")},
        {"nothing", {planWith(std::nullopt, std::nullopt)}, 5, 100, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upgradeFactsLine(s, c.plans, c.devices, c.gb), c.line) << c.name;
}

TEST(MyPlanDevicesValue, TheLimitAloneUsedOfLimitOrOver)
{
    const Strings s;
    EXPECT_EQ(myPlanDevicesValue(s, 3, std::nullopt), s.devicesLabel(3));
    EXPECT_EQ(myPlanDevicesValue(s, 3, 2), s.fillAll("devices_used_of", {{"n", 2}, {"m", 3}}));
    EXPECT_EQ(myPlanDevicesValue(s, 3, 3), s.fillAll("devices_used_of", {{"n", 3}, {"m", 3}}));
    EXPECT_EQ(myPlanDevicesValue(s, 3, 5), s.fillAll("myplan_devices_over", {{"n", 5}, {"m", 3}}));
}

TEST(MyPlanTexts, RenewLabelUpgradePriceAndFits)
{
    const Strings s;
    EXPECT_EQ(myPlanRenewLabel(s, std::nullopt), g1s(s, "g1_myplan_renew_pick"));
    EXPECT_EQ(myPlanRenewLabel(s, G1RenewOffer{3, 840}),
              g1s(s, "g1_myplan_renew", {{"period", s.monthsLabel(3)}, {"p", formatRub(840)}}));
    EXPECT_EQ(myPlanUpgradePrice(s, G1RenewOffer{1, 499}), g1s(s, "g1_myplan_price_month", {{"p", formatRub(499)}}));
    EXPECT_EQ(myPlanUpgradePrice(s, G1RenewOffer{12, 4990}),
              g1s(s, "g1_myplan_price_period", {{"period", s.monthsLabel(12)}, {"p", formatRub(4990)}}));

    AccountInfo account = activeAccount();
    account.deviceLimit = 3;
    account.devicesUsed = 5;
    EXPECT_EQ(myPlanUpgradeFits(s, account, true, 6), g1s(s, "g1_myplan_family_fits", {{"devices", s.devicesLabel(5)}}));
    EXPECT_EQ(myPlanUpgradeFits(s, account, true, 5), g1s(s, "g1_myplan_family_fits", {{"devices", s.devicesLabel(5)}}));
    EXPECT_EQ(myPlanUpgradeFits(s, account, true, 4), std::nullopt);
    EXPECT_EQ(myPlanUpgradeFits(s, account, false, 6), std::nullopt);
    EXPECT_EQ(myPlanUpgradeFits(s, account, true, std::nullopt), std::nullopt);
}

// ---- the plan card's layout ------------------------------------------------------------------------

struct MyPlanView : ::testing::Test {
    QWidget window;
    G1MyPlanView* view = nullptr;

    void show(G1MyPlanView::Inputs in, QSize size = {900, 900})
    {
        window.resize(size);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new G1MyPlanView(std::move(in));
        layout->addWidget(view);
        window.show();
        QApplication::processEvents();
    }
    static G1MyPlanView::Inputs inputs()
    {
        G1MyPlanView::Inputs in{.strings = Strings(), .account = activeAccount()};
        in.account.expiry = QDateTime(QDate(2027, 3, 1), QTime(12, 0), Qt::UTC);
        in.title = QStringLiteral("Личная");
        in.hasEmail = true;
        in.onRenew = [] {};
        in.onDevices = [] {};
        in.renew = G1RenewOffer{1, 299};
        return in;
    }
    QWidget* find(const char* key) const { return findShown(view, QString::fromLatin1(key)); }
    int yIn(const QWidget* w, const QWidget* card) const { return w->mapTo(card, QPoint(0, 0)).y(); }
};

TEST_F(MyPlanView, ANarrowCardPutsTheChipUnderTheExpiryAndTheSecondButtonBelow)
{
    show(inputs());
    QWidget* card = find("myplan_card");
    ASSERT_TRUE(card);
    for (int content : {600, 399, 600}) {
        card->resize(content + 48, 400);   // 24 px of padding at each side
        card->layout()->activate();
        QWidget* chip = find("myplan_status");
        QWidget* until = find("myplan_until");
        QWidget* renew = find("myplan_renew");
        QWidget* other = find("myplan_renew_other");
        ASSERT_TRUE(chip && until && renew && other);
        if (content < 400) {
            EXPECT_GT(yIn(chip, card), yIn(until, card)) << content;
            EXPECT_GT(yIn(other, card), yIn(renew, card)) << content;
        } else {
            EXPECT_LT(yIn(chip, card), yIn(until, card)) << content;
            EXPECT_EQ(yIn(other, card) + other->height() / 2, yIn(renew, card) + renew->height() / 2) << content;
        }
    }
    EXPECT_TRUE(find("myplan_renew_note"));
}

TEST_F(MyPlanView, ANarrowerWindowGivesTheWrappedPartsTheirHeight)
{
    G1MyPlanView::Inputs in = inputs();
    in.title = QStringLiteral("Семейная расширенная с приоритетной поддержкой");
    in.account.trafficLimitGb = 60;
    in.account.trafficUsedBytes = 20 * kGb;
    in.planTrafficGb = 50;
    in.includes = myPlanIncludes(in.strings, 3, {}, std::nullopt, 50);
    in.onTopup = [] {};
    show(in, {700, 900});
    window.resize(420, 900);
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // The title wraps and the note moves under it: the page grows to hold both.
    auto* title = findShown<TextLabel>(view, "g1_myplan_title");
    auto* until = find("myplan_until");
    auto* note = findShown<TextLabel>(view, "myplan_include_traffic_note");
    auto* bar = find("myplan_traffic_bar");
    ASSERT_TRUE(title && until && note && bar);
    EXPECT_GT(title->heightForWidth(title->width()), title->heightForWidth(2000));
    EXPECT_GE(title->height(), title->heightForWidth(title->width()));
    EXPECT_GE(until->mapTo(view, QPoint()).y(), title->mapTo(view, QPoint()).y() + title->heightForWidth(title->width()));
    EXPECT_GE(bar->mapTo(view, QPoint()).y(), note->mapTo(view, QPoint()).y() + note->heightForWidth(note->width()));
}

TEST_F(MyPlanView, TheChipStandsBesideOnlyWhenTheCardIsWideAndBothFit)
{
    // Beside the title block the badge (44) and the gaps (16, 12) leave
    // content - 72 for the title, the chip and 4 between; under 400 the chip
    // goes under the title however short it is.
    for (const char* title : {"A", "Семейная подписка на двенадцать месяцев"}) {
        G1MyPlanView::Inputs in = inputs();
        in.title = QString::fromUtf8(title);
        show(in);
        QWidget* card = find("myplan_card");
        auto* titleLabel = findShown<TextLabel>(view, "g1_myplan_title");
        QWidget* chip = find("myplan_status");
        ASSERT_TRUE(card && titleLabel && chip);
        const double titleW = QFontMetricsF(titleLabel->style().font(1.0)).horizontalAdvance(titleLabel->text());
        const int fits = std::max(400, int(std::ceil(titleW + chip->sizeHint().width() + 4 + 72)));
        const auto beside = [&](int content) {
            card->resize(content + 48, 400);
            card->layout()->activate();
            return yIn(find("myplan_status"), card) < yIn(find("myplan_until"), card);
        };
        EXPECT_TRUE(beside(fits + 1)) << title;
        EXPECT_FALSE(beside(fits - 2)) << title;
        EXPECT_TRUE(beside(fits + 1)) << title;
        delete view;
        delete window.layout();
    }
}

TEST_F(MyPlanView, ALowWindowTakesTheCompactSpacingAndLeavesItWhenTallerAgain)
{
    // The column's gap between the cards: 12 compact, 16 otherwise.
    const auto gapAt = [&](int height) {
        window.resize(900, height);
        QApplication::processEvents();
        QWidget* column = find("g1_my_plan");
        return column ? column->layout()->spacing() : -1;
    };
    show(inputs(), {900, 700});
    EXPECT_EQ(gapAt(700), 12);
    EXPECT_EQ(gapAt(759), 12);
    EXPECT_EQ(gapAt(800), 16);
    EXPECT_TRUE(find("myplan_card"));
    EXPECT_EQ(gapAt(760), 16);
    EXPECT_EQ(gapAt(700), 12);
}

TEST_F(MyPlanView, TheTrafficRowNotesToppedUpGigabytesAndItsValue)
{
    G1MyPlanView::Inputs in = inputs();
    in.account.trafficLimitGb = 60;
    in.account.trafficUsedBytes = 20 * kGb;
    in.planTrafficGb = 50;
    in.includes = myPlanIncludes(in.strings, 3, {}, std::nullopt, 50);
    in.onTopup = [] {};
    show(in);
    auto* note = findShown<TextLabel>(view, "myplan_include_traffic_note");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), g1s(in.strings, "g1_myplan_topped_up", {{"gb", 10}}));
    // Beside the title while both fit, under it when they do not.
    auto* title = findShown<TextLabel>(view, "myplan_include_traffic");
    ASSERT_TRUE(title);
    QWidget* pair = note->parentWidget();
    ASSERT_EQ(title->parentWidget(), pair);
    for (int width : {500, 60, 500}) {
        pair->resize(width, pair->height());
        pair->layout()->activate();
        if (width > 100) {
            EXPECT_GT(note->x(), title->x() + title->width() - 1) << width;
            EXPECT_LT(note->y(), title->y() + title->height()) << width;
        } else {
            EXPECT_GE(note->y(), title->y() + title->height()) << width;
        }
    }
    auto* value = findShown<StyledTextLabel>(view, "myplan_traffic_left");
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->styledText().plain().contains(QStringLiteral("40"))) << value->styledText().plain().toStdString();
    EXPECT_TRUE(find("myplan_traffic_bar"));
    EXPECT_TRUE(find("myplan_topup_action"));

    // The plan's own traffic alone: no note.
    in = inputs();
    in.account.trafficLimitGb = 50;
    in.account.trafficUsedBytes = 20 * kGb;
    in.planTrafficGb = 50;
    in.includes = myPlanIncludes(in.strings, 3, {}, std::nullopt, 50);
    G1MyPlanView plain(in);
    EXPECT_FALSE(plain.findChild<QWidget*>("myplan_include_traffic_note"));
}

// Without counted usage the row still says what the plan gives, drawn under
// its title beside the top-up: a monthly allowance, or traffic without a limit.
TEST_F(MyPlanView, TheTrafficRowWithoutUsageSaysWhatThePlanGives)
{
    struct Case {
        const char* name;
        std::optional<qint64> limitGb;
        QString value;
        bool topup;   // traffic without a limit has nothing to top up
    };
    const Strings s;
    const Case cases[] = {
        {"no limit", std::nullopt, s.get("traffic_total"), false},
        {"a limit of 0", 0, s.get("traffic_total"), false},
        {"a monthly limit, nothing counted", 100, s.fill("traffic_per_month", "gb", 100), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        G1MyPlanView::Inputs in = inputs();
        in.account.trafficLimitGb = c.limitGb;
        in.onTopup = [] {};
        delete view;
        delete window.layout();
        show(in);
        auto* value = findShown<TextLabel>(view, "myplan_traffic_total");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->text(), c.value);
        QWidget* title = find("myplan_include_traffic");
        QWidget* action = find("myplan_topup_action");
        ASSERT_TRUE(title);
        EXPECT_EQ(action != nullptr, c.topup);
        // Drawn: under the title, left of the action, with ink of its own.
        const QRect valueBox(value->mapTo(&window, QPoint()), value->size());
        const QRect titleBox(title->mapTo(&window, QPoint()), title->size());
        EXPECT_GE(valueBox.top(), titleBox.bottom());
        if (action) {
            EXPECT_LT(valueBox.left() + value->sizeHint().width(), action->mapTo(&window, QPoint()).x());
        }
        const QImage shown = window.grab().toImage();
        EXPECT_GT(inkCount(inkMask(shown, valueBox, QPoint(valueBox.left() - 4, valueBox.top() + 1))), 20);
        EXPECT_FALSE(find("myplan_traffic_bar"));
    }

    // Counted usage shows the amount left and its bar instead.
    G1MyPlanView::Inputs in = inputs();
    in.account.trafficLimitGb = 100;
    in.account.trafficUsedBytes = 30 * kGb;
    in.onTopup = [] {};
    delete view;
    delete window.layout();
    show(in);
    EXPECT_FALSE(find("myplan_traffic_total"));
    EXPECT_TRUE(find("myplan_traffic_left"));
    EXPECT_TRUE(find("myplan_traffic_bar"));
}

TEST_F(MyPlanView, TheUpgradePriceGoesUnderTheTitleWhenBothDoNotFit)
{
    G1MyPlanView::Inputs in = inputs();
    G1UpgradeOffer offer;
    offer.familyTitle = QStringLiteral("Семейная");
    offer.price = G1RenewOffer{12, 4990};
    offer.facts = QStringLiteral("10 устройств вместо 5 · 200 ГБ в месяц");
    offer.open = [] {};
    in.upgrade = offer;
    show(in);
    auto* facts = findShown<TextLabel>(view, "upgrade_card_facts");
    ASSERT_TRUE(facts);
    // Only the separators between facts may break.
    EXPECT_EQ(facts->text(), QStringLiteral("10\u00A0устройств\u00A0вместо\u00A05 · 200\u00A0ГБ\u00A0в\u00A0месяц"));
    QWidget* price = find("upgrade_card_price");
    ASSERT_TRUE(price);
    // The sum among the words is drawn in tabular figures.
    QWidget* sum = price->findChild<QWidget*>(QStringLiteral("upgrade_card_sum"));
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->property("text").toString(), formatRub(4990));
    auto spaced = [](QString text) { return text.replace(QChar(0x00A0), QLatin1Char(' ')); };
    EXPECT_EQ(spaced(price->property("text").toString()), spaced(myPlanUpgradePrice(in.strings, G1RenewOffer{12, 4990})));
    QWidget* pair = price->parentWidget();
    pair->resize(600, pair->height());
    EXPECT_TRUE(pair->objectName().isEmpty());
    pair->resize(120, pair->height());
    EXPECT_EQ(pair->objectName(), QStringLiteral("upgrade_card_price_below"));
}

// ---- the page on the Plans tab ---------------------------------------------------------------------

const char* const kPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300, "deviceLimit": 5, "trafficGb": 50},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600, "deviceLimit": 10}
]})";

struct MyPlanPage : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    QWidget window;
    PaymentScreen* screen = nullptr;

    void serve(const QString& path, QString body)
    {
        h.api[path] = [body] { return answerNow(HttpResult{200, body, {}}); };
    }
    void signIn()
    {
        h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        AccountInfo account = activeAccount();
        account.expiry = h.clock.wall()().addDays(20);
        account.planTitle = QStringLiteral("Личная");
        rereadAccount(h, account);
        claimAccountEmail(h, QStringLiteral("user@example.com"));
    }
    // A fresh Plans tab in the window, in place of the one before.
    void open(QSize size = {900, 900})
    {
        window.resize(size);
        if (!window.layout()) {
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        delete screen;
        screen = new PaymentScreen(h.controller(), [] {}, true);
        window.layout()->addWidget(screen);
        window.show();
        h.drain();
        QApplication::processEvents();
        h.drain();
    }
    // The top-up page asked for from elsewhere in the app (a notice, the home screen).
    void requestTopup()
    {
        h->requestPlansTab(std::nullopt, false, std::nullopt, true);
        h.drain();
        QApplication::processEvents();
        h.drain();
    }
    void press(const char* key)
    {
        auto* button = qobject_cast<QAbstractButton*>(find(key));
        ASSERT_TRUE(button) << key;
        button->click();
        h.drain();
        QApplication::processEvents();
        h.drain();
    }
    // The code of the pack whose card is checked, or none.
    std::optional<QString> checkedPack() const
    {
        for (QAbstractButton* card : screen->findChildren<QAbstractButton*>())
            if (card->objectName().startsWith(QLatin1String("topup_")) && card->isCheckable() && card->isChecked() &&
                card->isVisibleTo(screen))
                return card->objectName().mid(6);
        return std::nullopt;
    }
    bool onTopup() const { return find("g1_topup") != nullptr; }
    bool onMyPlan() const { return find("plans_my_plan") != nullptr; }
    QWidget* find(const char* key) const { return findShown(screen, QString::fromLatin1(key)); }
};

TEST_F(MyPlanPage, NoTopupActionWithoutPacksNoTelegramRowWithoutItsPage)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    serve(QStringLiteral("/app/v1/topups"), R"({"topups": []})");
    open();
    ASSERT_TRUE(find("plans_my_plan"));
    EXPECT_TRUE(find("myplan_includes"));
    EXPECT_FALSE(find("myplan_topup_action"));
    EXPECT_FALSE(find("myplan_tg_row"));
    // The upgrade card names the bigger family in the accusative and compares the seats.
    auto* title = findShown<TextLabel>(screen, "upgrade_card_title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), upgradeCtaLabel(Strings(), h->strings().familyTitle("family", "Семейная")));
    auto* facts = findShown<TextLabel>(screen, "upgrade_card_facts");
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->text().contains(QStringLiteral("5"))) << facts->text().toStdString();

    // Packs on offer and a Telegram page: the traffic row offers a top-up, the Telegram row shows.
    const Json reply = {{"rev", 1},
                        {"docs", {{"tg", {{"id", "tg"}, {"ver", 1}, {"title", "Telegram"},
                                          {"blocks", Json::array({Json{{"kind", "text"}, {"text", "Page"}}})}}}}}};
    ASSERT_TRUE(adoptContentReply(h, QString::fromStdString(reply.dump())));
    serve(QStringLiteral("/app/v1/topups"), R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 199}]})");
    // The top-up page opened without packs reads them anew; back on my plan the row offers them.
    requestTopup();
    ASSERT_TRUE(find("topup_traffic_10"));
    press("topup_back");
    ASSERT_TRUE(onMyPlan());
    ASSERT_TRUE(find("myplan_topup_action"));
    ASSERT_TRUE(find("myplan_tg_row"));
    press("myplan_topup_action");
    EXPECT_TRUE(onTopup());
    EXPECT_TRUE(find("topup_traffic_10"));
}

// A paid pack raises the account's limit: once the account is read again the
// traffic row says so, also when no usage is counted; traffic without a
// limit offers no pack at all.
TEST_F(MyPlanPage, TheTrafficRowFollowsTheAccountAfterATopupAndUnlimitedOffersNone)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    serve(QStringLiteral("/app/v1/topups"), R"({"topups": [{"code": "traffic_50", "gb": 50, "priceRub": 299}]})");
    AccountInfo account = *h->account();
    account.trafficLimitGb = 50;
    rereadAccount(h, account);
    open();
    ASSERT_TRUE(find("myplan_topup_action"));
    EXPECT_FALSE(find("myplan_include_traffic_note"));

    account.trafficLimitGb = 100;
    rereadAccount(h, account);
    h.drain();
    QApplication::processEvents();
    auto* note = findShown<TextLabel>(screen, "myplan_include_traffic_note");
    ASSERT_TRUE(note) << "the bought 50 GB show on the row";
    EXPECT_EQ(note->text(), g1s(Strings(), "g1_myplan_topped_up", {{"gb", 50}}));
    auto* value = findShown<TextLabel>(screen, "myplan_traffic_total");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text(), Strings().fill("traffic_per_month", "gb", 100));

    // A plan without a traffic figure on an account without a limit.
    account.planCode = QStringLiteral("family_1m");
    account.trafficLimitGb.reset();
    rereadAccount(h, account);
    h.drain();
    QApplication::processEvents();
    ASSERT_TRUE(findShown<TextLabel>(screen, "myplan_traffic_total"));
    EXPECT_EQ(findShown<TextLabel>(screen, "myplan_traffic_total")->text(), Strings().get("traffic_total"));
    EXPECT_FALSE(find("myplan_topup_action"));
}

TEST_F(MyPlanPage, ThePacksAreAskedOnceForTheScreen)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    serve(QStringLiteral("/app/v1/topups"), R"({"topups": []})");
    open();
    h->notifyListeners();
    h.drain();
    QApplication::processEvents();
    h.drain();
    int asks = 0;
    for (const ControllerHarness::ApiCall& call : h.apiCalls)
        asks += call.url.path() == QStringLiteral("/app/v1/topups");
    EXPECT_EQ(asks, 1);
}

// ---- the top-up page -----------------------------------------------------------------------------

// What each pack card of a top-up page shows: its saving pill (none: empty)
// and its per-gigabyte line (none: null).
struct PackShown {
    QString saving;
    std::optional<QString> perGb;
    bool operator==(const PackShown&) const = default;
};

QList<PackShown> packsShown(const QList<TopupItem>& packs)
{
    G1TopupView view({.strings = Strings(AppLanguage::en), .account = activeAccount(), .packs = packs});
    view.resize(1000, 900);
    QList<PackShown> shown;
    for (const TopupItem& p : packs) {
        QWidget* card = view.findChild<QWidget*>(QStringLiteral("topup_") + p.code);
        if (!card)
            return {};
        auto* pill = card->findChild<PvSavingPill*>();
        auto* perGb = card->findChild<TextLabel*>(QStringLiteral("topup_per_gb"));
        shown << PackShown{pill ? paintedTextOf(pill) : QString(),
                           perGb && perGb->text().trimmed().size() ? std::optional(perGb->text()) : std::nullopt};
    }
    return shown;
}

QList<QString> savingsShown(const QList<TopupItem>& packs)
{
    QList<QString> out;
    for (const PackShown& p : packsShown(packs))
        out << p.saving;
    return out;
}

QString minus(int percent)
{
    return QChar(0x2212) + QString::number(percent) + QLatin1Char('%');
}

TEST(TopupSavings, AgainstTheDearestGigabyteFromFivePercent)
{
    const QList<TopupItem> packs{pack("a", 10, 199), pack("b", 50, 790), pack("c", 10, 149)};
    EXPECT_EQ(savingsShown(packs), (QList<QString>{QString(), minus(21), minus(25)}));
    // 10 a GB against 9.54 (4.6 %) and 9.56 (4.4 %).
    const QList<TopupItem> edge{pack("a", 10, 100), pack("b", 100, 954), pack("c", 100, 956)};
    EXPECT_EQ(savingsShown(edge), (QList<QString>{QString(), minus(5), QString()}));
    EXPECT_EQ(savingsShown({pack("a", 0, 100)}), (QList<QString>{QString()}));
    // A pack without gigabytes is no saving of 100 %.
    EXPECT_EQ(savingsShown({pack("a", 10, 100), pack("free", 0, 50)}), (QList<QString>{QString(), QString()}));
}

TEST(TopupPerGb, OneDecimalWithAnOrdinarySpaceOrWholeRoubles)
{
    const struct {
        qint64 price;
        int gb;
        std::optional<QString> text;
    } cases[] = {
        {158, 10, QStringLiteral("15,8 ₽")},
        {150, 10, formatRub(15)},
        {1496, 100, formatRub(15)},
        {1495, 100, formatRub(15)},   // 14.95 rounds up to a whole 15
        {1494, 100, QStringLiteral("14,9 ₽")},
        {199, 10, QStringLiteral("19,9 ₽")},
        {12345, 10, QStringLiteral("1234,5 ₽")},
        {100, 0, std::nullopt},   // no gigabytes: no line
    };
    const Strings en(AppLanguage::en);
    for (const auto& c : cases) {
        const QList<PackShown> shown = packsShown({pack("p", c.gb, c.price)});
        ASSERT_EQ(shown.size(), 1);
        const std::optional<QString> expected =
            c.text ? std::optional(g1s(en, "g1_topup_per_gb", {{"p", *c.text}})) : std::nullopt;
        EXPECT_EQ(shown[0].perGb, expected) << c.price << "/" << c.gb;
    }
}

TEST_F(MyPlanPage, TheCheapestSmallestPackIsChosenTheFirstOfEqualPacksStays)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    const char* const kTwoPacks =
        R"({"topups": [{"code": "t199", "gb": 10, "priceRub": 199}, {"code": "t790", "gb": 50, "priceRub": 790}]})";
    const struct {
        const char* name;
        const char* packs;
        const char* tapped;        // the card the user taps, if any
        const char* packsAfter;    // the packs read anew after the server no longer sells the tapped one
        const char* chosen;
    } cases[] = {
        {"fewest GB, then cheaper",
         R"({"topups": [{"code": "t199", "gb": 10, "priceRub": 199}, {"code": "t790", "gb": 50, "priceRub": 790},
                        {"code": "t149", "gb": 10, "priceRub": 149}]})",
         nullptr, nullptr, "t149"},
        {"full tie keeps the first",
         R"({"topups": [{"code": "first", "gb": 10, "priceRub": 199}, {"code": "second", "gb": 10, "priceRub": 199}]})",
         nullptr, nullptr, "first"},
        {"the user's pick", kTwoPacks, "topup_t790", nullptr, "t790"},
        {"a pick that is gone",
         R"({"topups": [{"code": "t199", "gb": 10, "priceRub": 199}, {"code": "t790", "gb": 50, "priceRub": 790},
                        {"code": "t5", "gb": 5, "priceRub": 990}]})",
         "topup_t5", kTwoPacks, "t199"},
    };
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    purchase->created = PurchaseAnswers::refusal(404, "topup_not_found");
    for (const auto& c : cases) {
        serve(QStringLiteral("/app/v1/topups"), QString::fromUtf8(c.packs));
        open();
        requestTopup();
        ASSERT_TRUE(onTopup()) << c.name;
        if (c.tapped)
            press(c.tapped);
        if (c.packsAfter) {
            serve(QStringLiteral("/app/v1/topups"), QString::fromUtf8(c.packsAfter));
            press("plans_pay");
            ASSERT_FALSE(find(c.tapped)) << c.name;
        }
        EXPECT_EQ(checkedPack(), QString::fromLatin1(c.chosen)) << c.name;
    }
}

TEST_F(MyPlanPage, TopupPageShowsSavingsThePickAndIgnoresTapsWhilePaying)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    serve(QStringLiteral("/app/v1/topups"),
          R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 199}, {"code": "traffic_50", "gb": 50, "priceRub": 790},
                         {"code": "traffic_10b", "gb": 10, "priceRub": 149}]})");
    // The pay request is held: the pay is being prepared until the gate opens.
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    const auto gate = std::make_shared<OneShotSignal>();
    h.api[QStringLiteral("/app/v1/topup")] = [gate, purchase] { return heldWith(gate, purchase->created); };
    open();
    requestTopup();
    auto card = [&](const char* code) { return qobject_cast<QAbstractButton*>(find(code)); };
    ASSERT_TRUE(card("topup_traffic_10b"));
    EXPECT_TRUE(card("topup_traffic_10b")->isChecked());
    EXPECT_FALSE(card("topup_traffic_10")->isChecked());
    auto pillOf = [&](const char* code) { return card(code)->findChild<PvSavingPill*>(); };
    EXPECT_FALSE(pillOf("topup_traffic_10"));
    ASSERT_TRUE(pillOf("topup_traffic_50"));
    EXPECT_TRUE(paintedTextOf(pillOf("topup_traffic_50")).contains(QStringLiteral("21")));
    EXPECT_TRUE(paintedTextOf(pillOf("topup_traffic_10b")).contains(QStringLiteral("25")));
    auto* perGb = card("topup_traffic_50")->findChild<TextLabel*>("topup_per_gb");
    ASSERT_TRUE(perGb);
    EXPECT_EQ(perGb->text(), g1s(h->strings(), "g1_topup_per_gb", {{"p", QStringLiteral("15,8 ₽")}}));
    auto* pay = qobject_cast<KitButton*>(find("plans_pay"));
    ASSERT_TRUE(pay);
    EXPECT_EQ(pay->text(), g1s(h->strings(), "g1_pay_sum", {{"p", formatRub(149)}}));
    EXPECT_TRUE(find("payment_legal"));
    EXPECT_TRUE(find("topup_note"));

    // A tap picks the pack.
    press("topup_traffic_50");
    EXPECT_EQ(checkedPack(), QStringLiteral("traffic_50"));
    EXPECT_EQ(qobject_cast<KitButton*>(find("plans_pay"))->text(), g1s(h->strings(), "g1_pay_sum", {{"p", formatRub(790)}}));

    // While a pay is being prepared a tap changes nothing and pay is off.
    press("plans_pay");
    press("topup_traffic_10");
    EXPECT_EQ(checkedPack(), QStringLiteral("traffic_50"));
    EXPECT_FALSE(card("topup_traffic_10")->isChecked());
    pay = qobject_cast<KitButton*>(find("plans_pay"));
    ASSERT_TRUE(pay);
    auto* payButton = qobject_cast<PvPayButton*>(pay);
    ASSERT_TRUE(payButton);
    EXPECT_TRUE(payButton->animation()->isVisibleTo(payButton));
    gate->fire();
    h.drain();
}

TEST_F(MyPlanPage, PacksStackCompactBelowSevenHundredPixels)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    serve(QStringLiteral("/app/v1/topups"),
          R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 199}, {"code": "traffic_50", "gb": 50, "priceRub": 790}]})");
    open({760, 1400});   // below 900 the page keeps 16 px at each side
    requestTopup();
    QWidget* packs = find("topup_packs");
    ASSERT_TRUE(packs);
    const int extra = window.width() - packs->width();
    for (int width : {699, 700, 699}) {
        window.resize(width + extra, 1400);
        QApplication::processEvents();
        packs = find("topup_packs");
        ASSERT_EQ(packs->width(), width);
        QWidget* first = find("topup_traffic_10");
        QWidget* second = find("topup_traffic_50");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->property("compact").toBool(), width < 700) << width;
        if (width < 700)
            EXPECT_GT(second->y(), first->y()) << width;
        else
            EXPECT_EQ(second->y(), first->y()) << width;
    }
}

TEST_F(MyPlanPage, WithoutPacksTheRingWhileLoadingThenTheUnavailableText)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    // The packs the my-plan page asks for are slow to come and then fail.
    const auto gate = std::make_shared<OneShotSignal>();
    h.api[QStringLiteral("/app/v1/topups")] = [gate] { return heldWith(gate, HttpResult{503, "{}", {}}); };
    open();
    // Opening while a load runs starts no second one.
    requestTopup();
    EXPECT_TRUE(find("topup_loading"));
    EXPECT_FALSE(find("topup_unavailable"));
    EXPECT_TRUE(find("topup_back"));
    int asks = 0;
    for (const ControllerHarness::ApiCall& call : h.apiCalls)
        asks += call.url.path() == QStringLiteral("/app/v1/topups");
    EXPECT_EQ(asks, 1);
    gate->fire();
    h.drain();
    QApplication::processEvents();
    EXPECT_FALSE(find("topup_loading"));
    auto* text = findShown<TextLabel>(screen, "topup_unavailable");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), h->strings().get("upgrade_topups_unavailable"));
}

// ---- the top-up page in place --------------------------------------------------------------------

const char* const kThreePacks =
    R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 199}, {"code": "traffic_50", "gb": 50, "priceRub": 790},
                   {"code": "traffic_10b", "gb": 10, "priceRub": 149}]})";

// How far a colour is from `target`, over the three channels.
int distance(const QColor& a, const QColor& target)
{
    return std::abs(a.red() - target.red()) + std::abs(a.green() - target.green()) + std::abs(a.blue() - target.blue());
}

TEST_F(MyPlanPage, APackTapKeepsThePageAndMovesTheChoiceOverItsRun)
{
    animations.setRuns(AnimationClock::Runs::held);
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    serve(QStringLiteral("/app/v1/topups"), kThreePacks);
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    open();
    requestTopup();
    const QPointer<QWidget> page = plansPageShown(*screen);
    const QPointer<QAbstractButton> picked = qobject_cast<QAbstractButton*>(find("topup_traffic_50"));
    const QPointer<QAbstractButton> was = qobject_cast<QAbstractButton*>(find("topup_traffic_10b"));
    const QPointer<QWidget> pay = find("plans_pay");
    ASSERT_TRUE(page && picked && was && pay);
    ASSERT_TRUE(was->isChecked());
    // The prices are drawn in tabular figures.
    QWidget* price = picked->findChild<QWidget*>(QStringLiteral("topup_price"));
    ASSERT_TRUE(price);
    EXPECT_FALSE(qobject_cast<TextLabel*>(price));
    EXPECT_EQ(price->property("text").toString(), formatRub(790));

    const QColor primary = AppTheme::of(screen).scheme.primary;
    auto border = [&](QAbstractButton* card) { return card->grab().toImage().pixelColor(1, card->height() / 2); };
    const QColor before = border(picked);
    picked->click();
    QApplication::processEvents();
    h.drain();
    QApplication::processEvents();

    // The same page and the same cards, the choice moved to the tapped pack.
    ASSERT_TRUE(page && picked && was && pay);
    EXPECT_EQ(plansPageShown(*screen), page.data());
    EXPECT_EQ(find("topup_traffic_50"), picked.data());
    EXPECT_EQ(checkedPack(), QStringLiteral("traffic_50"));
    EXPECT_TRUE(picked->isChecked());
    EXPECT_FALSE(was->isChecked());
    EXPECT_EQ(qobject_cast<KitButton*>(find("plans_pay")), qobject_cast<KitButton*>(pay.data()));
    EXPECT_EQ(qobject_cast<KitButton*>(pay.data())->text(), g1s(h->strings(), "g1_pay_sum", {{"p", formatRub(790)}}));

    // Both cards move over their run: the tapped one towards the primary border, the other away from it.
    auto* run = picked->findChild<AnimationValue*>(QString(), Qt::FindDirectChildrenOnly);
    auto* fade = was->findChild<AnimationValue*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(run && fade);
    EXPECT_TRUE(run->isRunning());
    EXPECT_TRUE(fade->isRunning());
    EXPECT_EQ(distance(border(picked), primary), distance(before, primary));
    run->setValue(0.5);
    const QColor halfway = border(picked);
    EXPECT_LT(distance(halfway, primary), distance(before, primary));
    run->setValue(1);
    fade->setValue(1);
    EXPECT_FALSE(run->isRunning());
    EXPECT_LT(distance(border(picked), primary), distance(halfway, primary));
    EXPECT_EQ(distance(border(was), primary), distance(before, primary));

    // A refresh from elsewhere keeps the page too; a changed pack list draws new cards on it.
    h->notifyListeners();
    h.drain();
    QApplication::processEvents();
    EXPECT_EQ(plansPageShown(*screen), page.data());
    EXPECT_EQ(find("topup_traffic_50"), picked.data());
    // The server no longer sells the price shown: the packs are read anew.
    serve(QStringLiteral("/app/v1/topups"),
          R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 199}, {"code": "traffic_50", "gb": 50, "priceRub": 690}]})");
    purchase->created = PurchaseAnswers::refusal(404, "topup_not_found");
    press("plans_pay");
    EXPECT_EQ(plansPageShown(*screen), page.data());
    ASSERT_TRUE(find("topup_traffic_50"));
    EXPECT_NE(find("topup_traffic_50"), picked.data());
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(find("topup_traffic_50"))->isChecked());
    EXPECT_EQ(qobject_cast<KitButton*>(find("plans_pay"))->text(), g1s(h->strings(), "g1_pay_sum", {{"p", formatRub(690)}}));
}

TEST_F(MyPlanPage, TheBannerAndTheFinePrintFollowInPlace)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
    serve(QStringLiteral("/app/v1/topups"), kThreePacks);
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    open();
    requestTopup();
    const QPointer<QWidget> page = plansPageShown(*screen);
    const QPointer<QWidget> legal = find("payment_legal");
    ASSERT_TRUE(page && legal);
    EXPECT_FALSE(find("plans_flash"));

    // The receipt note follows the account's e-mail.
    const QString receipt = h->strings().fill("pay_receipt_to", "email", QStringLiteral("new@example.com"));
    claimAccountEmail(h, QStringLiteral("new@example.com"));
    h->notifyListeners();
    h.drain();
    QApplication::processEvents();
    EXPECT_EQ(plansPageShown(*screen), page.data());
    bool shown = false;
    for (TextLabel* label : screen->findChildren<TextLabel*>())
        shown = shown || (label->isVisibleTo(screen) && label->text().contains(receipt));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(find("payment_legal"));

    // A refused pay puts the banner on the same page, over the same fine print.
    const QPointer<QWidget> receiptLegal = find("payment_legal");
    purchase->created = HttpResult{500, "{}", {}};
    press("plans_pay");
    EXPECT_EQ(plansPageShown(*screen), page.data());
    EXPECT_TRUE(find("plans_flash"));
    EXPECT_EQ(find("payment_legal"), receiptLegal.data());   // the same receipt note: the same fine print
    // The next try takes the banner away.
    const auto gate = std::make_shared<OneShotSignal>();
    h.api[QStringLiteral("/app/v1/topup")] = [gate, purchase] { return heldWith(gate, purchase->created); };
    press("plans_pay");
    EXPECT_EQ(plansPageShown(*screen), page.data());
    EXPECT_FALSE(find("plans_flash"));
    gate->fire();
    h.drain();
}

TEST_F(MyPlanPage, BackFromTopupReturnsToMyPlanOrLeavesThroughTheEnclosingScope)
{
    signIn();
    serve(QStringLiteral("/app/v1/plans"), kPlans);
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
    for (bool packs : {true, false}) {
        serve(QStringLiteral("/app/v1/topups"), packs ? kThreePacks : R"({"topups": []})");
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + (packs ? ", packs" : ", no packs");
            PaymentScreenInScope mounted(h, c.scopeEnabled, QSize(900, 900));
            // Asked for from elsewhere, the top-up page opens while the tab is hidden;
            // asked for on my plan, over the page shown.
            if (!c.fromMyPlan)
                mounted.screen->setTabVisible(false);
            h->requestPlansTab(std::nullopt, false, std::nullopt, true);
            h.drain();
            mounted.screen->setTabVisible(true);
            h.drain();
            QApplication::processEvents();
            ASSERT_TRUE(findShown(mounted.screen, QStringLiteral("g1_topup"))) << name;
            EXPECT_EQ(findShown(mounted.screen, QStringLiteral("topup_traffic_10")) != nullptr, packs) << name;
            const std::function<void()> step = mounted.host.step();
            ASSERT_TRUE(step) << name;
            step();
            h.drain();
            EXPECT_EQ(mounted.scopeBacks, c.leavesThroughScope ? 1 : 0) << name;
            EXPECT_EQ(findShown(mounted.screen, QStringLiteral("plans_my_plan")) != nullptr, !c.leavesThroughScope) << name;
        }
    }
}

// ---- over HTTPS ------------------------------------------------------------------------------------

struct MyPlanOverHttps : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    OverHttps wire;
    std::unique_ptr<backend_double::BillingEndpoints> billing;
    std::unique_ptr<ControllerHarness> h;
    QWidget window;
    PaymentScreen* screen = nullptr;

    void SetUp() override
    {
        if (!wire.start())
            GTEST_SKIP() << "the backend double cannot listen";
        billing = std::make_unique<backend_double::BillingEndpoints>(wire.backend.server);
        h = wire.harness();
        h->seedSession(billing->sessionToken, std::nullopt);
        AccountInfo account = activeAccount();
        account.expiry = h->clock.wall()().addDays(20);
        account.trafficLimitGb = 100;
        account.trafficUsedBytes = 95 * kGb;
        rereadAccount(*h, account);
    }
    void TearDown() override
    {
        delete screen;
        h.reset();
    }
    QWidget* find(const char* key) const { return findShown(screen, QString::fromLatin1(key)); }
};

TEST_F(MyPlanOverHttps, LowTrafficOffersTheServersPacksOnTheMyPlanPage)
{
    billing->topupItems = Json::parse(R"([{"code": "traffic_50", "title": "50 ГБ", "gb": 50, "priceRub": 149},
                                          {"code": "traffic_100", "title": "100 ГБ", "gb": 100, "priceRub": 249}])");
    window.resize(900, 900);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new PaymentScreen(h->controller(), [] {}, true);
    layout->addWidget(screen);
    window.show();
    ASSERT_TRUE(wire.until(*h, [&] { return find("myplan_topup_action") != nullptr; }));
    QApplication::processEvents();
    // A tenth or less left: the chip and the row warn, and the row's action is the top-up pill.
    auto* chip = find("myplan_status");
    ASSERT_TRUE(chip);
    auto* chipText = chip->findChild<TextLabel*>();
    ASSERT_TRUE(chipText);
    EXPECT_EQ(chipText->text(), (*h)->strings().get("notice_traffic_low_t"));
    auto* action = qobject_cast<KitButton*>(find("myplan_topup_action"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), (*h)->strings().get("upgrade_topup_title"));
    action->click();
    QApplication::processEvents();
    ASSERT_TRUE(find("topup_traffic_50"));
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(find("topup_traffic_50"))->isChecked());
    auto* pay = qobject_cast<KitButton*>(find("plans_pay"));
    ASSERT_TRUE(pay);
    EXPECT_EQ(pay->text(), g1s((*h)->strings(), "g1_pay_sum", {{"p", formatRub(149)}}));
    // Back leads to the my-plan page again.
    EXPECT_TRUE(find("g1_topup"));
    auto* back = qobject_cast<QAbstractButton*>(find("topup_back"));
    ASSERT_TRUE(back);
    back->click();
    QApplication::processEvents();
    EXPECT_TRUE(find("plans_my_plan"));
    EXPECT_TRUE(find("myplan_card"));
}

}  // namespace
