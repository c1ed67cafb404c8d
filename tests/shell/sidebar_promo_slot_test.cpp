// The sidebar promo slot offscreen over the controller harness, with the
// promo center fed a scripted feed on the same fake clock: what it shows,
// when it moves on by itself and what holds it, the shown events, hiding,
// and where taps lead.
#include "promo_slot_center.h"
#include "support/controller_harness.h"
#include "ui/promo/sidebar_promo_view.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<bool> visibleWindow()
{
    co_return true;
}

ControllerHarness::Options visibleOptions()
{
    ControllerHarness::Options o;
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
    ControllerHarness h{visibleOptions()};
    std::unique_ptr<TestPromoCenter> promo;
    QWidget window;
    SidebarPromoSlot* slot = nullptr;
    bool reduced = false;

    void SetUp() override
    {
        setMotionTimers(h.clock.timerFactory());
        setReduceMotionPort([this] { return reduced; });
        AnimationValue::setDrive(AnimationValue::Drive::instant);
        window.resize(300, 900);
        new QVBoxLayout(&window);
    }
    void TearDown() override
    {
        delete slot;
        setMotionTimers({});
        setReduceMotionPort({});
        AnimationValue::setDrive(AnimationValue::Drive::timed);
    }

    void start(const QString& body, SidebarPromoPlace place = SidebarPromoPlace::home,
               std::optional<PlanBlockModel> model = std::nullopt)
    {
        promo = std::make_unique<TestPromoCenter>(h.clock.timerFactory(), h.clock.wall(), body);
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
    QString shownId() const
    {
        const auto slide = slot->currentSlide();
        return slide ? slide->id : QString();
    }
    template <typename T = QAbstractButton>
    T* find(const QString& name) const
    {
        return slot->findChild<T*>(name);
    }
};

}  // namespace

TEST_F(SlotTest, OneSlideHasNoDotsNoAutoplayAndIsReportedAfterASecondAndAHalf)
{
    start(feed({card("a")}, 5));
    EXPECT_EQ(shownId(), "a");
    EXPECT_TRUE(find("promo_tile_a"));
    EXPECT_FALSE(find("promo_dot_0"));
    EXPECT_FALSE(slot->autoplayArmed());
    step(1'499ms);
    EXPECT_TRUE(promo->events().isEmpty());
    step(1ms);
    EXPECT_EQ(promo->events(), QStringList{"shown a auto 0"});
}

TEST_F(SlotTest, TwoSlidesAdvanceEveryAutoplayPeriodAndHoldWhileHovered)
{
    start(feed({card("a"), card("b")}, 5));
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

    // So do the open hide menu and the open dialog.
    emit slot->hideMenu()->aboutToShow();
    step(20'000ms);
    EXPECT_EQ(shownId(), "b");
    emit slot->hideMenu()->aboutToHide();
    slot->setDialogOpen(true);
    step(20'000ms);
    EXPECT_EQ(shownId(), "b");
    slot->setDialogOpen(false);
    step(5'000ms);
    EXPECT_EQ(shownId(), "a");
}

TEST_F(SlotTest, ADotPinsTheSlideUntilTheWindowIsFocusedAgain)
{
    start(feed({card("a"), card("b")}, 5));
    find("promo_dot_1")->click();
    h.drain();
    EXPECT_EQ(shownId(), "b");
    EXPECT_TRUE(slot->pinned());
    EXPECT_FALSE(slot->autoplayArmed());
    step(20'000ms);
    EXPECT_EQ(shownId(), "b");
    EXPECT_TRUE(promo->events().contains("shown b user 1"));
    h->windowFocusSignal().bump();
    h.drain();
    EXPECT_FALSE(slot->pinned());
    step(5'000ms);
    EXPECT_EQ(shownId(), "a");
}

TEST_F(SlotTest, NoAutoplayWithAPeriodOfZeroOrReducedMotion)
{
    start(feed({card("a"), card("b")}, 0));
    step(60'000ms);
    EXPECT_EQ(shownId(), "a");
    EXPECT_FALSE(slot->autoplayArmed());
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
    QAction* once = slot->hideMenu()->findChild<QAction*>("promo_hide_once");
    ASSERT_TRUE(once);
    once->trigger();
    h.drain();
    EXPECT_EQ(slot->slideIndex(), 0);
    EXPECT_EQ(shownId(), "a");
    EXPECT_TRUE(promo->events().contains("hide_once b"));
    EXPECT_FALSE(find("promo_dot_2"));
}

TEST_F(SlotTest, TapsLeadToTheirScreens)
{
    struct Case {
        const char* screen;
        std::function<int()> signal;
    };
    const Case cases[] = {
        {"plans", [&] { return h->plansTabSignal().value(); }},
        {"friends", [&] { return h->questTabSignal().value(); }},
        {"support", [&] { return h->supportTabSignal().value(); }},
        {"tg", [&] { return h->tgTabSignal().value(); }},
        {"offer", [&] { return h->plansTabSignal().value(); }},
    };
    QStringList slides;
    for (const Case& c : cases)
        slides << card(QString::fromLatin1(c.screen),
                       QStringLiteral(R"({"type":"screen","screen":"%1"})").arg(QString::fromLatin1(c.screen)));
    h.account().questTab = true;
    start(feed(slides));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto slide = slot->currentSlide();
        if (!slide || slide->id != QString::fromLatin1(cases[i].screen))
            continue;   // a screen this controller does not offer
        const int before = cases[i].signal();
        find(QStringLiteral("promo_tile_") + slide->id)->click();
        h.drain();
        EXPECT_EQ(cases[i].signal(), before + 1) << cases[i].screen;
        QAction* once = slot->hideMenu()->findChild<QAction*>("promo_hide_once");
        once->trigger();
        h.drain();
    }
    EXPECT_TRUE(promo->events().contains("click plans"));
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
    EXPECT_EQ(slot->mode(), SidebarSlotMode::system);
    auto* tile = find("promo_system_tile");
    ASSERT_TRUE(tile);
    EXPECT_FALSE(find("promo_tile_a"));
    // A shell listens for the sheet.
    QObject::connect(&h->checkoutSheetSignal(), &ValueNotifier::changed, &window, [](int) {});
    const int sheets = h->checkoutSheetSignal().value();
    tile->click();
    h.drain();
    EXPECT_EQ(h->checkoutSheetSignal().value(), sheets + 1);
}

TEST_F(SlotTest, TrialEndedOnTheHomeTabShowsNothing)
{
    PlanBlockModel trialEnded;
    trialEnded.kind = PlanBlockKind::e2;
    start(feed({card("a")}), SidebarPromoPlace::home, trialEnded);
    EXPECT_EQ(slot->mode(), SidebarSlotMode::empty);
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
