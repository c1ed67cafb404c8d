// What the sidebar promo slot decides before drawing: the mode for each plan
// card and place, the subline's end note, and the badge's tone.
#include "ui/promo/sidebar_promo_view.h"
#include "ui/strings.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace {

PlanBlockModel modelOf(PlanBlockKind kind, std::optional<int> daysLeft = std::nullopt)
{
    PlanBlockModel m;
    m.kind = kind;
    m.daysLeft = daysLeft;
    return m;
}

}  // namespace

TEST(SidebarPromoMode, EachPlanKindAndPlace)
{
    using P = SidebarPromoPlace;
    using M = SidebarSlotMode;
    struct Case {
        const char* name;
        std::optional<PlanBlockModel> model;
        M home, profile, plans, other;
    };
    const Case cases[] = {
        {"no model", std::nullopt, M::slides, M::slides, M::slides, M::slides},
        {"active", modelOf(PlanBlockKind::a1), M::slides, M::slides, M::slides, M::slides},
        {"trial ended e2", modelOf(PlanBlockKind::e2), M::empty, M::empty, M::empty, M::system},
        {"paywall e4", modelOf(PlanBlockKind::e4), M::empty, M::empty, M::empty, M::system},
        {"expired e1", modelOf(PlanBlockKind::e1), M::empty, M::empty, M::empty, M::system},
        {"denied e3", modelOf(PlanBlockKind::e3), M::empty, M::empty, M::empty, M::system},
        {"trial last day t3", modelOf(PlanBlockKind::t3), M::slides, M::system, M::slides, M::system},
        {"a3 with 1 day", modelOf(PlanBlockKind::a3, 1), M::slides, M::system, M::slides, M::system},
        {"a3 with 2 days", modelOf(PlanBlockKind::a3, 2), M::slides, M::slides, M::slides, M::slides},
        {"a3 with unknown days", modelOf(PlanBlockKind::a3), M::slides, M::slides, M::slides, M::slides},
    };
    for (const Case& c : cases) {
        const auto tile = sidebarSystemTileOf(c.model);
        EXPECT_EQ(sidebarSlotModeOf(tile, P::home), c.home) << c.name;
        EXPECT_EQ(sidebarSlotModeOf(tile, P::profile), c.profile) << c.name;
        EXPECT_EQ(sidebarSlotModeOf(tile, P::plans), c.plans) << c.name;
        EXPECT_EQ(sidebarSlotModeOf(tile, P::other), c.other) << c.name;
        EXPECT_EQ(sidebarPromoShowsSystem(c.model, P::other), c.other == M::system) << c.name;
        EXPECT_EQ(sidebarPromoShowsSystem(c.model, P::profile), c.profile == M::system) << c.name;
    }
}

TEST(SidebarPromoSubline, TextAndEndNote)
{
    const Strings en(AppLanguage::en);
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    SidebarPromoSlide slide;
    EXPECT_FALSE(promoSubline(slide, en, now));
    slide.text = QStringLiteral("Two months free");
    EXPECT_EQ(promoSubline(slide, en, now), "Two months free");

    struct Case {
        qint64 aheadS;
        std::optional<QString> note;
    };
    const Case cases[] = {
        {23 * 3'600 + 59 * 60, en.get("promo_ends_today")},
        {0, en.get("promo_ends_today")},
        {6 * 86'400 + 23 * 3'600, en.fill("promo_ends_days", "days", en.daysLabelIn(6))},
        {7 * 86'400, std::nullopt},
        {-1, std::nullopt},
    };
    for (const Case& c : cases) {
        slide.endsAt = now.addSecs(c.aheadS);
        const std::optional<QString> line = promoSubline(slide, en, now);
        ASSERT_TRUE(line) << c.aheadS;
        EXPECT_EQ(*line, c.note ? "Two months free · " + *c.note : QStringLiteral("Two months free")) << c.aheadS;
    }
}

TEST(SidebarPromoBadge, DiscountFormsAndWords)
{
    const std::pair<QString, bool> cases[] = {
        {QString(QChar(0x2212)) + "20%", true},
        {"- 20 %", true},
        {QString(QChar(0x2013)) + "5%", true},
        {" -5% ", true},
        {"20%", false},
        {"NEW", false},
        {"-20% off", false},
    };
    for (const auto& [text, discount] : cases)
        EXPECT_EQ(isDiscountBadge(text), discount) << text.toStdString();
}

TEST(SidebarPromoTint, PrimaryOverTheCardByTheme)
{
    const AppThemeData& light = AppTheme::light();
    const QColor tint = promoTintedTile(light);
    const QColor card = light.card.toRgb();
    const QColor primary = light.scheme.primary.toRgb();
    EXPECT_NEAR(tint.redF(), card.redF() + (primary.redF() - card.redF()) * 0.07, 0.002);
    const AppThemeData& dark = AppTheme::dark();
    const QColor darkTint = promoTintedTile(dark);
    EXPECT_NEAR(darkTint.blueF(),
                dark.card.toRgb().blueF() + (dark.scheme.primary.toRgb().blueF() - dark.card.toRgb().blueF()) * 0.16,
                0.002);
}
