// The sidebar promo slot offscreen over the controller harness, with the
// promo center fed a scripted feed on the same fake clock: what it shows,
// when it moves on by itself and what holds it, the shown events, hiding,
// and where taps lead.
#include "promo_slot_center.h"
#include "support/animation_clock.h"
#include "support/controller_harness.h"
#include "support/motion_box.h"
#include "support/raise_count.h"
#include "support/tips_shown.h"
#include "support/glyph_ink.h"
#include "support/offer_fixtures.h"
#include "ui/promo/sidebar_promo_view.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/motion.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "ui/ui_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

inline namespace shell_sidebar_promo_slot_test {

QCoro::Task<bool> visibleWindow()
{
    co_return true;
}

// A shown window, and the controller's promo center over `promo`.
ControllerHarness::Options visibleOptions(const TestPromoCenter& promo)
{
    ControllerHarness::Options o;
    o.services = [&promo](AppControllerServices& services) { promo.buildIn(services); };
    o.ports = [](AppControllerPorts& ports) { ports.isWindowVisiblePort = [] { return visibleWindow(); }; };
    return o;
}

QString card(const QString& id, const QString& action = QStringLiteral(R"({"type":"screen","screen":"plans"})"))
{
    return QStringLiteral(R"({"id":"%1","title":"Title %1","action":%2})").arg(id, action);
}

QString feed(const QStringList& slides, int autoplayS = 0)
{
    return QStringLiteral(R"({"rev":2,"autoplayS":%1,"slides":[%2]})").arg(autoplayS).arg(slides.join(','));
}

struct SlotTest : ::testing::Test {
    TestPromoCenter promo;
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h{visibleOptions(promo)};
    bool reduced = false;
    MotionWindow window{h.clock, reduced};
    SidebarPromoSlot* slot = nullptr;

    void SetUp() override
    {
        window.resize(300, 900);
        new QVBoxLayout(&window);
    }
    void TearDown() override
    {
        delete slot;
    }

    void start(const QString& body, SidebarPromoPlace place = SidebarPromoPlace::home,
               std::optional<PlanBlockModel> model = std::nullopt)
    {
        promo.serve(body);
        slot = new SidebarPromoSlot(h.controller(), model, place, &window);
        window.layout()->addWidget(slot);
        window.show();
        h.drain();
        step(2'000ms);   // the center's first fetch
    }
    void step(Millis by)
    {
        h.clock.advanceStepwise(by);
        h.drain();
    }
    // The events sent once the center's pending upload fell due.
    QStringList sent()
    {
        step(TestPromoCenter::kUploadDelay);
        return promo.sentEvents();
    }
    // The slide whose tile is drawn, by the tile's name.
    QString shownId() const
    {
        const auto tiles = slot->findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^promo_tile_")));
        return tiles.size() == 1 ? tiles.front()->objectName().mid(QStringLiteral("promo_tile_").size()) : QString();
    }
    template <typename T = QAbstractButton>
    T* find(const QString& name) const
    {
        return slot->findChild<T*>(name);
    }
};

}  // namespace shell_sidebar_promo_slot_test

TEST_F(SlotTest, OneSlideHasNoDotsNoAutoplayAndIsReportedAfterASecondAndAHalf)
{
    start(feed({card("a")}, 5));
    EXPECT_EQ(shownId(), "a");
    EXPECT_TRUE(find("promo_tile_a"));
    EXPECT_FALSE(find("promo_dot_0"));
    // Noted after a second and a half, the event goes up 20 s later.
    step(1'499ms + TestPromoCenter::kUploadDelay);
    EXPECT_TRUE(promo.sentEvents().isEmpty());
    step(1ms);
    EXPECT_EQ(promo.sentEvents(), QStringList{"shown a auto 0"});
    // No autoplay comes round to show the one slide again.
    step(60'000ms);
    EXPECT_EQ(shownId(), "a");
    EXPECT_EQ(promo.sentEvents(), QStringList{"shown a auto 0"});
}

TEST_F(SlotTest, TwoSlidesAdvanceEveryAutoplayPeriodAndHoldWhileHovered)
{
    start(feed({card("a"), card("b", QStringLiteral(R"({"type":"modal","modal":{"title":"Deal"}})"))}, 5));
    ASSERT_TRUE(find("promo_dot_1"));
    EXPECT_EQ(shownId(), "a");
    step(4'999ms);
    EXPECT_EQ(shownId(), "a");
    step(1ms);
    EXPECT_EQ(shownId(), "b");
    step(5'000ms);
    EXPECT_EQ(shownId(), "a");

    // The pointer over the slot holds it; leaving starts a fresh countdown.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(slot, &enter);
    step(20'000ms);
    EXPECT_EQ(shownId(), "a");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(slot, &leave);
    step(4'999ms);
    EXPECT_EQ(shownId(), "a");
    step(1ms);
    EXPECT_EQ(shownId(), "b");

    // So do the open hide menu and the dialog the slide opens, until it closes.
    auto* menu = find<QMenu>("promo_hide_menu");
    ASSERT_TRUE(menu);
    emit menu->aboutToShow();
    step(20'000ms);
    EXPECT_EQ(shownId(), "b");
    emit menu->aboutToHide();
    find("promo_tile_b")->click();
    h.drain();
    auto* dialog = window.findChild<SidebarPromoDialog*>("promo_dialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    step(20'000ms);
    EXPECT_EQ(shownId(), "b");
    dialog->findChild<QAbstractButton*>("promo_dialog_x")->click();
    h.drain();
    step(4'999ms);
    EXPECT_EQ(shownId(), "b");
    step(1ms);
    EXPECT_EQ(shownId(), "a");
}

TEST_F(SlotTest, ADotPinsTheSlideUntilTheWindowIsFocusedAgain)
{
    start(feed({card("a"), card("b")}, 5));
    find("promo_dot_1")->click();
    h.drain();
    EXPECT_EQ(shownId(), "b");
    step(20'000ms);
    EXPECT_EQ(shownId(), "b");
    EXPECT_TRUE(sent().contains("shown b user 1"));
    h->windowFocusSignal().bump();
    h.drain();
    step(5'000ms);
    EXPECT_EQ(shownId(), "a");
}

TEST_F(SlotTest, KeyboardFocusInTheSlotHoldsTheAutoplayAndAClickedTileDoesNot)
{
    start(feed({card("a"), card("b")}, 5));
    QApplication::setActiveWindow(&window);
    // A click's focus (or the focus a closing dialog gives back to it) holds nothing.
    find("promo_tile_a")->setFocus(Qt::MouseFocusReason);
    h.drain();
    step(5'000ms);
    EXPECT_EQ(shownId(), "b");
    if (QApplication::focusWidget())
        QApplication::focusWidget()->clearFocus();
    h.drain();

    // Tab onto the tile holds the slide; the focus stays on the tile the slot made again.
    find("promo_tile_b")->setFocus(Qt::TabFocusReason);
    h.drain();
    step(20'000ms);
    EXPECT_EQ(shownId(), "b");
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "promo_tile_b");

    // Leaving the slot resumes it with a fresh countdown.
    QApplication::focusWidget()->clearFocus();
    h.drain();
    step(4'999ms);
    EXPECT_EQ(shownId(), "b");
    step(1ms);
    EXPECT_EQ(shownId(), "a");
}

TEST_F(SlotTest, NoAutoplayWithAPeriodOfZeroOrReducedMotion)
{
    start(feed({card("a"), card("b")}, 0));
    step(60'000ms);
    EXPECT_EQ(shownId(), "a");
}

TEST_F(SlotTest, ReducedMotionStopsAutoplay)
{
    reduced = true;
    start(feed({card("a"), card("b")}, 5));
    step(60'000ms);
    EXPECT_EQ(shownId(), "a");
}

TEST_F(SlotTest, HidingOnceTheSecondOfThreeShowsTheFirstRemaining)
{
    start(feed({card("a"), card("b"), card("c")}, 0));
    find("promo_dot_1")->click();
    h.drain();
    ASSERT_EQ(shownId(), "b");
    QAction* once = find<QMenu>("promo_hide_menu")->findChild<QAction*>("promo_hide_once");
    ASSERT_TRUE(once);
    once->trigger();
    h.drain();
    EXPECT_EQ(shownId(), "a");
    EXPECT_TRUE(sent().contains("hide_once b"));
    EXPECT_FALSE(find("promo_dot_2"));
}

TEST_F(SlotTest, TapsLeadToTheirScreens)
{
    struct Case {
        const char* screen;
        std::function<ValueNotifier&()> signal;
    };
    const Case cases[] = {
        {"plans", [&]() -> ValueNotifier& { return h->plansTabSignal(); }},
        {"friends", [&]() -> ValueNotifier& { return h->questTabSignal(); }},
        {"support", [&]() -> ValueNotifier& { return h->supportTabSignal(); }},
        {"tg", [&]() -> ValueNotifier& { return h->tgTabSignal(); }},
        {"offer", [&]() -> ValueNotifier& { return h->plansTabSignal(); }},
    };
    QStringList slides;
    for (const Case& c : cases)
        slides << card(QString::fromLatin1(c.screen),
                       QStringLiteral(R"({"type":"screen","screen":"%1"})").arg(QString::fromLatin1(c.screen)));
    h.quests().restoreQuestTab(true);
    start(feed(slides));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const QString id = shownId();
        if (id != QString::fromLatin1(cases[i].screen))
            continue;   // a screen this controller does not offer
        const RaiseCount raises(cases[i].signal());
        find(QStringLiteral("promo_tile_") + id)->click();
        h.drain();
        EXPECT_EQ(raises.count(), 1) << cases[i].screen;
        QAction* once = find<QMenu>("promo_hide_menu")->findChild<QAction*>("promo_hide_once");
        once->trigger();
        h.drain();
    }
    EXPECT_TRUE(sent().contains("click plans"));
}

TEST_F(SlotTest, AUrlTapLogsTheHostThenOpens)
{
    QStringList opened;
    SidebarPromoSlot::UrlOpener saved = SidebarPromoSlot::openExternal();
    SidebarPromoSlot::openExternal() = [&opened](QString url) -> QCoro::Task<bool> {
        opened << url;
        return visibleWindow();
    };
    start(feed({card("u", R"({"type":"url","url":"http://example.com/path?q=1"})")}));
    find("promo_tile_u")->click();
    h.drain();
    EXPECT_TRUE(h.logged("promo: открываю ссылку example.com"));
    EXPECT_EQ(opened, QStringList{"http://example.com/path?q=1"});
    SidebarPromoSlot::openExternal() = saved;
}

TEST_F(SlotTest, SystemTilesByPlanAndPlace)
{
    PlanBlockModel trialEnded;
    trialEnded.kind = PlanBlockKind::e2;
    start(feed({card("a")}), SidebarPromoPlace::other, trialEnded);
    // The system tile stands in place of the slides.
    auto* tile = find("promo_system_tile");
    ASSERT_TRUE(tile);
    EXPECT_FALSE(find("promo_tile_a"));
    // A shell listens for the sheet.
    QObject::connect(&h->checkoutSheetSignal(), &ValueNotifier::changed, &window, [](int) {});
    const RaiseCount sheets(h->checkoutSheetSignal());
    tile->click();
    h.drain();
    EXPECT_EQ(sheets.count(), 1);
}

TEST_F(SlotTest, TrialEndedOnTheHomeTabShowsNothing)
{
    PlanBlockModel trialEnded;
    trialEnded.kind = PlanBlockKind::e2;
    start(feed({card("a")}), SidebarPromoPlace::home, trialEnded);
    // Neither the system tile nor a slide.
    EXPECT_FALSE(find("promo_system_tile"));
    EXPECT_FALSE(find("promo_tile_a"));
}

TEST_F(SlotTest, CompactWindowsGetShortTilesWithoutSubline)
{
    window.resize(300, 700);
    start(feed({card("a")}));
    auto* tile = find("promo_tile_a");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->height(), 72);
    EXPECT_TRUE(SidebarPromoSlot::compactFor(slot));
}

// The ended plan's tile in a short window: a title that wraps grows the tile
// by its lines, each drawn above the action pill, in either language and
// width; a title on one line keeps the short tile.
TEST_F(SlotTest, TheSystemTilesTitleIsDrawnWholeWhenItWraps)
{
    PlanBlockModel paidEnded;
    paidEnded.kind = PlanBlockKind::e1;
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        for (const int width : {190, 300}) {
            SCOPED_TRACE(QStringLiteral("language %1 width %2").arg(int(language)).arg(width).toStdString());
            h->setLanguage(language);
            window.resize(width, 599);
            start(feed({card("a")}), SidebarPromoPlace::other, paidEnded);
            h.drain();
            auto* tile = find("promo_system_tile");
            auto* pill = find<QWidget>("promo_system_action");
            ASSERT_TRUE(tile && pill);
            ASSERT_TRUE(SidebarPromoSlot::compactFor(slot));
            QFont font;
            font.setPixelSize(14);
            font.setWeight(QFont::DemiBold);
            const QFontMetricsF metrics(font);
            const QString title = Strings(language).get("promo_sys_paid_ended");
            const int lines = int(std::lround(
                metrics.boundingRect(QRectF(0, 0, tile->width() - 24, 1000), Qt::TextWordWrap, title).height() /
                metrics.lineSpacing()));
            if (lines == 1) {
                EXPECT_EQ(tile->height(), 72);
            }
            const QImage image = tile->grab().toImage();
            const QRect textArea(0, 0, tile->width(), pill->y() - 2);
            const auto [top, bottom] = inkRowsOf(inkMask(image, textArea, QPoint(tile->width() / 2, 3)), textArea);
            ASSERT_GE(top, 0);
            // Every line leaves its ink: all but the last are a full line apart.
            EXPECT_GE(bottom - top + 1, int((lines - 1) * metrics.lineSpacing() + metrics.capHeight()))
                << lines << " lines";
            delete slot;
            slot = nullptr;
        }
    }
}

TEST(SlotCompactRule, ReadsTheWindowHeightInTheAppsUnits)
{
    struct Case {
        int windowHeight;
        bool compact;
    };
    // At the routes' scale of 0.875: 720 real pixels are 823 of the app's, 699 are 799.
    for (const Case c : {Case{720, false}, Case{700, false}, Case{699, true}, Case{600, true}}) {
        QWidget window;
        auto* inner = new QWidget;
        auto* box = new UiScaleBox(UiScaleBox::kRouteScale, inner, &window);
        window.resize(1100, c.windowHeight);
        box->setGeometry(window.rect());
        EXPECT_EQ(SidebarPromoSlot::compactFor(inner), c.compact) << c.windowHeight;
    }
}

// ---- the controller's promo offer -----------------------------------------------------------

inline namespace shell_sidebar_promo_slot_test {

// Gives the controller a personal offer of `campaign` with a discount of
// `percent` (and a session first, when `session`).
void seedOffer(ControllerHarness& h, int percent, bool session = true,
               const QString& campaign = QStringLiteral("spring"))
{
    OfferFixture fixture;
    fixture.campaign = campaign;
    Json reply = Json::object();
    reply["offer"] = fixture.offerJson();
    reply["offer"]["discountPercent"] = percent;
    const QString body = QString::fromStdString(reply.dump());
    if (session)
        h.seedSession(QStringLiteral("tok"), std::nullopt);
    h.api[QStringLiteral("/app/v1/offer")] = [body] {
        return AppControllerPorts::answer(HttpResult{200, body, {}});
    };
    h.run(h->refreshOffer());
}

const char* kOfferSlide = R"({"id":"o","kind":"offer","action":{"type":"screen","screen":"offer"}})";

}  // namespace shell_sidebar_promo_slot_test

TEST_F(SlotTest, AnOfferSlideShowsTheLiveOfferAndItsTapPromptsIt)
{
    seedOffer(h, 30);
    start(feed({QString::fromLatin1(kOfferSlide), card("a")}));
    EXPECT_EQ(shownId(), "o");
    // The tile says the offer's title and wears its discount as the badge.
    EXPECT_TRUE(find("promo_tile_o")->accessibleName().contains("Spring"));
    EXPECT_TRUE(find<QWidget>("promo_badge_discount"));
    const RaiseCount prompts(h->offerPromptSignal());
    const RaiseCount plans(h->plansTabSignal());
    find("promo_tile_o")->click();
    h.drain();
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(plans.count(), 0);
    EXPECT_TRUE(sent().contains("click o"));
}

TEST_F(SlotTest, WithoutAnOfferTheOfferSlideIsLeftOut)
{
    start(feed({QString::fromLatin1(kOfferSlide), card("a")}));
    EXPECT_EQ(shownId(), "a");
    EXPECT_FALSE(find("promo_tile_o"));
}

TEST_F(SlotTest, TheSystemTileNamesTheOfferAndOpensIt)
{
    seedOffer(h, 25);
    PlanBlockModel trialEnded;
    trialEnded.kind = PlanBlockKind::e2;
    start(feed({card("a")}), SidebarPromoPlace::other, trialEnded);
    auto* tile = find("promo_system_tile");
    ASSERT_TRUE(tile);
    const Strings strings(h->language());
    EXPECT_TRUE(tile->accessibleName().endsWith(
        strings.fill(QStringLiteral("promo_sys_offer_discount"), QStringLiteral("p"), 25)))
        << tile->accessibleName().toStdString();
    const RaiseCount prompts(h->offerPromptSignal());
    const RaiseCount sheets(h->checkoutSheetSignal());
    tile->click();
    h.drain();
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(sheets.count(), 0);
}

TEST_F(SlotTest, TheCenterFollowsTheControllersOfferCampaign)
{
    seedOffer(h, 30);
    start(feed({card("a")}));
    step(20'000ms);
    const int fetches = promo.feedFetches();
    // A new offer campaign is a reason to ask for the feed again.
    seedOffer(h, 30, false, QStringLiteral("summer"));
    step(5'000ms);
    EXPECT_EQ(promo.feedFetches(), fetches + 1);
}

// ---- motion and pixels ------------------------------------------------------------------------

inline namespace shell_sidebar_promo_slot_test {

QImage rendered(QWidget* w)
{
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// How wide a page dot's pill is drawn: the columns of its middle row that its
// ink covers (at least half its strongest), the dot rendered alone on nothing.
int dotInkWidth(QWidget* dot)
{
    QImage image(dot->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    dot->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int y = image.height() / 2;
    int strongest = 0;
    for (int x = 0; x < image.width(); ++x)
        strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
    int width = 0;
    for (int x = 0; x < image.width(); ++x)
        width += strongest > 0 && qAlpha(image.pixel(x, y)) * 2 > strongest ? 1 : 0;
    return width;
}

// The colour of most pixels: a pill's fill.
QColor mostOf(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// `c` laid over white, as the badge's fill shows on the white test image.
QColor overWhite(const QColor& c)
{
    const double a = c.alphaF();
    const auto ch = [a](double v) { return int(std::lround((v * a + (1 - a)) * 255)); };
    return QColor(ch(c.redF()), ch(c.greenF()), ch(c.blueF()));
}

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace shell_sidebar_promo_slot_test

TEST_F(SlotTest, BadgesByRenderedPixels)
{
    struct Case {
        const char* badge;
        bool discount;
    };
    const Case cases[] = {{"−20%", true}, {"- 20 %", true}, {"–5%", true}, {"Hit", false}};
    QStringList slides;
    for (int i = 0; i < 3; ++i)
        slides << QStringLiteral(R"({"id":"s%1","title":"T","badge":"%2","action":{"type":"screen","screen":"plans"}})")
                      .arg(i)
                      .arg(QString::fromUtf8(cases[i].badge));
    start(feed(slides));
    const AppThemeData& theme = AppTheme::of(slot);
    const StatusColors& tones = StatusColors::of(slot);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].badge);
        if (i == 3) {
            // The fourth case alone in the feed the server serves once the
            // first one's time to live has run out.
            promo.serve(feed({R"({"id":"w","title":"T","badge":"Hit","action":{"type":"screen","screen":"plans"}})"}));
            step(3'600'000ms);
            ASSERT_EQ(shownId(), "w");
        } else {
            find(QStringLiteral("promo_dot_%1").arg(i))->click();
            h.drain();
        }
        QWidget* badge = find<QWidget>(cases[i].discount ? "promo_badge_discount" : "promo_badge_word");
        ASSERT_TRUE(badge);
        EXPECT_FALSE(find<QWidget>(cases[i].discount ? "promo_badge_word" : "promo_badge_discount"));
        const QColor fill = mostOf(rendered(badge));
        const QColor wanted = cases[i].discount
                                  ? overWhite(tones.successBg)
                                  : overWhite(theme.scheme.primaryContainer.value_or(theme.scheme.secondaryContainer));
        EXPECT_TRUE(near(fill, wanted)) << fill.name().toStdString() << " vs " << wanted.name().toStdString();
    }
}

TEST_F(SlotTest, AChangeOfSlideCrossFadesOverAQuarterSecond)
{
    animations.setRuns(AnimationClock::Runs::held);
    start(feed({R"({"id":"g","title":"G","style":"gift","action":{"type":"screen","screen":"plans"}})", card("c")}));
    // The fade is a picture of the previous slide laid over the new one.
    EXPECT_FALSE(slot->findChild<QWidget*>("promo_crossfade"));
    find("promo_dot_1")->click();
    h.drain();
    ASSERT_EQ(shownId(), "c");
    EXPECT_TRUE(slot->findChild<QWidget*>("promo_crossfade"));
    auto* fade = slot->findChild<AnimationValue*>("promo_crossfade_value");
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->value(), 0);

    // Half way, a point of the tile's background is half the gift tint, half the card.
    auto* tile = find("promo_tile_c");
    const QPoint probe = tile->mapTo(slot, QPoint(tile->width() / 2, tile->height() - 4));
    const AppThemeData& theme = AppTheme::of(slot);
    const QColor gift = promoTintedTile(theme).toRgb();
    const QColor plain = theme.card.toRgb();
    fade->setValue(0.5);
    const QColor mid = rendered(slot).pixelColor(probe);
    EXPECT_NEAR(mid.red(), (gift.red() + plain.red()) / 2.0, 3);
    EXPECT_NEAR(mid.blue(), (gift.blue() + plain.blue()) / 2.0, 3);
    // A rebuild in between (the pointer arrives) keeps the fade going.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(slot, &enter);
    EXPECT_TRUE(slot->findChild<QWidget*>("promo_crossfade"));
    EXPECT_EQ(fade->value(), 0.5);
    EXPECT_TRUE(near(rendered(slot).pixelColor(probe), mid, 2));
    fade->setValue(1);
    EXPECT_FALSE(slot->findChild<QWidget*>("promo_crossfade"));
    EXPECT_TRUE(near(rendered(slot).pixelColor(probe), plain, 2));
}

TEST_F(SlotTest, ReducedMotionChangesSlidesAtOnce)
{
    animations.setRuns(AnimationClock::Runs::held);
    reduced = true;
    start(feed({card("a"), card("b")}));
    find("promo_dot_1")->click();
    h.drain();
    EXPECT_EQ(shownId(), "b");
    EXPECT_FALSE(slot->findChild<QWidget*>("promo_crossfade"));
    // The dots trade their look at once: the new one is the long lit pill, the old one the short dot.
    EXPECT_EQ(dotInkWidth(find("promo_dot_1")), 16);
    EXPECT_EQ(dotInkWidth(find("promo_dot_0")), 6);
}

TEST_F(SlotTest, TheHideButtonFadesToFullWhileHoveredAndTheTileIsRaised)
{
    animations.setRuns(AnimationClock::Runs::held);
    start(feed({card("a")}));
    auto* hideFade = slot->findChild<AnimationValue*>("promo_hide_fade_value");
    ASSERT_TRUE(hideFade);
    const auto effect = [this] {
        auto* wrapper = find<QWidget>("promo_hide_x_fade");
        return wrapper ? qobject_cast<QGraphicsOpacityEffect*>(wrapper->graphicsEffect()) : nullptr;
    };
    ASSERT_TRUE(effect());
    EXPECT_DOUBLE_EQ(effect()->opacity(), 0.5);
    auto* tile = find("promo_tile_a");
    const QPoint below = tile->mapTo(slot, QPoint(tile->width() / 2, tile->height() + 3));
    const QColor flat = rendered(slot).pixelColor(below);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(slot, &enter);
    EXPECT_DOUBLE_EQ(effect()->opacity(), 0.5);
    hideFade->setValue(0.5);
    EXPECT_DOUBLE_EQ(effect()->opacity(), 0.75);
    hideFade->setValue(1);
    EXPECT_DOUBLE_EQ(effect()->opacity(), 1);
    // The shadow under the hovered tile darkens the gap below it.
    EXPECT_LT(rendered(slot).pixelColor(below).lightness(), flat.lightness());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(slot, &leave);
    hideFade->setValue(0.5);
    EXPECT_DOUBLE_EQ(effect()->opacity(), 0.75);
    hideFade->setValue(1);
    EXPECT_DOUBLE_EQ(effect()->opacity(), 0.5);
}

TEST_F(SlotTest, PageDotsGrowAndShrinkOverTheirChange)
{
    animations.setRuns(AnimationClock::Runs::held);
    start(feed({card("a"), card("b")}));
    auto* dots = slot->findChild<AnimationValue*>("promo_dot_value");
    ASSERT_TRUE(dots);
    // The width of the bar drawn, in pixels that differ from the white ground.
    const auto barWidth = [this](int i) {
        const QImage image = rendered(find<QWidget>(QStringLiteral("promo_dot_%1").arg(i)));
        int columns = 0;
        for (int x = 0; x < image.width(); ++x)
            columns += image.pixel(x, 10) != qRgb(255, 255, 255);
        return columns;
    };
    EXPECT_NEAR(barWidth(0), 16, 1);
    EXPECT_NEAR(barWidth(1), 6, 1);
    find("promo_dot_1")->click();
    h.drain();
    EXPECT_NEAR(barWidth(0), 16, 1);
    dots->setValue(0.5);
    EXPECT_NEAR(barWidth(0), 11, 1);
    EXPECT_NEAR(barWidth(1), 11, 1);
    dots->setValue(1);
    EXPECT_NEAR(barWidth(0), 6, 1);
    EXPECT_NEAR(barWidth(1), 16, 1);
}

TEST_F(SlotTest, CompactTilesDropTheBadgeWhenTheTitleWraps)
{
    window.resize(300, 700);
    start(feed({R"({"id":"long","title":"A much longer title that surely needs two lines here","badge":"New","action":{"type":"screen","screen":"plans"}})",
                R"({"id":"short","title":"Short","badge":"New","action":{"type":"screen","screen":"plans"}})"}));
    QWidget* badge = find<QWidget>("promo_badge_word");
    ASSERT_TRUE(badge);
    EXPECT_FALSE(badge->isVisible());
    find("promo_dot_1")->click();
    h.drain();
    badge = find<QWidget>("promo_badge_word");
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->isVisible());
}

TEST_F(SlotTest, TheTipsOfADotAndOfTheHideButtonWaitTheirTime)
{
    start(feed({card("a"), card("b")}));
    const struct {
        QString name;
        Millis delay;
    } cases[] = {{QStringLiteral("promo_dot_1"), 600ms}, {QStringLiteral("promo_hide_x"), 500ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QWidget* target = find<QWidget>(c.name);
        ASSERT_TRUE(target);
        ASSERT_TRUE(waitingTipOf(target));
        EXPECT_FALSE(target->toolTip().isEmpty());
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(target, &enter);
        step(c.delay - 1ms);
        EXPECT_FALSE(tipShownFor(target));
        step(1ms);
        EXPECT_TRUE(tipShownFor(target));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(target, &leave);
        EXPECT_FALSE(QToolTip::isVisible());
    }
}

// The hide button is round and drawn by the app: at rest only its cross
// shows (no frame of the style's own around it, which read as a grey square
// in the dark theme); under the pointer a disc lights behind the cross, and
// its corners stay clear.
TEST_F(SlotTest, TheHideButtonIsARoundCrossWithoutAFrame)
{
    start(feed({card("a"), card("b")}));
    QWidget* hide = find<QWidget>("promo_hide_x");
    ASSERT_TRUE(hide);
    const auto alone = [hide] {
        QImage image(hide->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        hide->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const int mid = hide->height() / 2;
    const QImage rest = alone();
    for (const QPoint at : {QPoint(0, 0), QPoint(1, mid), QPoint(mid, 1), QPoint(hide->width() - 2, mid)})
        EXPECT_EQ(qAlpha(rest.pixel(at)), 0) << at.x() << "," << at.y();
    QEnterEvent enter(QPointF(mid, mid), QPointF(mid, mid), QPointF(mid, mid));
    QCoreApplication::sendEvent(hide, &enter);
    hide->setAttribute(Qt::WA_UnderMouse, true);
    const QImage hovered = alone();
    EXPECT_GT(qAlpha(hovered.pixel(3, mid)), 0);
    EXPECT_EQ(qAlpha(hovered.pixel(0, 0)), 0);
    hide->setAttribute(Qt::WA_UnderMouse, false);
}

// The pointer, the menu, a dialog and the pin change how the slide is lit or
// whether it plays, never what it is: the tile, its hide button and the dots
// stay the same widgets, so focus and a press in progress stay with them.
TEST_F(SlotTest, HoverMenuAndPinKeepTheSameWidgets)
{
    start(feed({card("a"), card("b")}, 5));
    const QList<QWidget*> before{find("promo_tile_a"), find("promo_hide_x"), find("promo_dot_0"), find("promo_dot_1")};
    ASSERT_FALSE(before.contains(nullptr));
    const auto same = [&] {
        return QList<QWidget*>{find("promo_tile_a"), find("promo_hide_x"), find("promo_dot_0"), find("promo_dot_1")} ==
               before;
    };

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(slot, &enter);
    h.drain();
    EXPECT_TRUE(same());
    auto* menu = find<QMenu>("promo_hide_menu");
    ASSERT_TRUE(menu);
    emit menu->aboutToShow();
    emit menu->aboutToHide();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(slot, &leave);
    h.drain();
    EXPECT_TRUE(same());
    // The dot of the slide on show pins it; the window's focus lets it go.
    find("promo_dot_0")->click();
    h.drain();
    EXPECT_TRUE(same());
    step(20'000ms);
    EXPECT_EQ(shownId(), "a");
    h->windowFocusSignal().bump();
    h.drain();
    EXPECT_TRUE(same());
    step(5'000ms);
    EXPECT_EQ(shownId(), "b");
}
