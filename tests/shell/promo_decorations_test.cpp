// The benefit pulse and the service-icons strip offscreen, on fake timers
// and hand-driven animation values: when the pulses start and repeat, what
// stops them, how the logos light up and grey, and their colours by pixels.
#include "support/animation_clock.h"
#include "support/fake_clock.h"
#include "support/motion_box.h"
#include "support/paint_recorder.h"
#include "support/strip_words.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/benefit_pulse.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/service_icons.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

inline namespace shell_promo_decorations_test {

// The strip's tiles in their order, as it made them.
QList<ServiceTile*> tilesOf(const ServiceIconsStrip* strip)
{
    return strip->findChildren<ServiceTile*>(Qt::FindDirectChildrenOnly);
}

struct Decorations : ::testing::Test {
    AnimationClock animations;
    FakeClock clock;
    bool reduced = false;

    // Moves the decorations' clock, and lets every run it started end.
    void advanceAndEnd(Millis by)
    {
        clock.advance(by);
        animations.endRuns();
    }
};

QLabel* badge()
{
    auto* label = new QLabel(QStringLiteral("−20%"));
    label->setFixedSize(48, 20);
    return label;
}

// How many runs `pulse` has ended from now on: with runs let end as the
// clock moves, one for each run started.
std::function<int()> runsOf(BenefitPulse* pulse)
{
    auto count = std::make_shared<int>(0);
    auto* run = pulse->findChild<AnimationValue*>();
    EXPECT_NE(run, nullptr);
    if (run)
        QObject::connect(run, &AnimationValue::finished, run, [count] { ++*count; });
    return [count] { return *count; };
}

// How lit a tile draws its logo: 1 in its full colour, 0 in the faint grey
// of a tile at rest, 0.5 on the way between (-1: no logo drawn).
double litOf(ServiceTile* tile)
{
    PaintRecorder recorder(tile->size());
    tile->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    if (recorder.texts().isEmpty())
        return -1;
    const int alpha = recorder.texts().back().color.alpha();
    return alpha == 255 ? 1 : alpha <= 0.6 * 255 ? 0 : 0.5;
}

// The colour of most fully opaque pixels: a logo's own ink.
QColor inkOf(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qAlpha(px) == 255)
                ++counts[px];
        }
    }
    QRgb best = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgba(best);
}

}  // namespace shell_promo_decorations_test

TEST_F(Decorations, PulsesStartStaggeredAndRepeatEveryEightSeconds)
{
    MotionBox page{clock, reduced};
    QList<std::function<int()>> counts;
    for (int i = 0; i < 3; ++i) {
        auto* pulse = new BenefitPulse(badge(), true, i, &page);
        pulse->move(0, 30 * i);
        counts << runsOf(pulse);
    }
    page.show();
    const auto runs = [&] { return QList<int>{counts[0](), counts[1](), counts[2]()}; };
    advanceAndEnd(1'499ms);
    EXPECT_EQ(runs(), (QList<int>{0, 0, 0}));
    advanceAndEnd(1ms);
    EXPECT_EQ(runs(), (QList<int>{1, 0, 0}));
    advanceAndEnd(179ms);
    EXPECT_EQ(runs(), (QList<int>{1, 0, 0}));
    advanceAndEnd(1ms);
    EXPECT_EQ(runs(), (QList<int>{1, 1, 0}));
    advanceAndEnd(180ms);
    EXPECT_EQ(runs(), (QList<int>{1, 1, 1}));
    advanceAndEnd(8'000ms - 360ms);
    EXPECT_EQ(runs(), (QList<int>{2, 1, 1}));
    advanceAndEnd(360ms);
    EXPECT_EQ(runs(), (QList<int>{2, 2, 2}));
}

TEST_F(Decorations, LeavingThePageCancelsTheStartAndComingBackCountsAgain)
{
    MotionBox page{clock, reduced};
    const auto runs = runsOf(new BenefitPulse(badge(), true, 0, &page));
    page.show();
    advanceAndEnd(1'000ms);
    page.hide();
    advanceAndEnd(10'000ms);
    EXPECT_EQ(runs(), 0);
    page.show();
    advanceAndEnd(1'499ms);
    EXPECT_EQ(runs(), 0);
    advanceAndEnd(1ms);
    EXPECT_EQ(runs(), 1);
}

TEST_F(Decorations, StillWithoutPulseOrWithReducedMotion)
{
    MotionBox page{clock, reduced};
    auto* still = new BenefitPulse(badge(), false, 0, &page);
    QWidget* movingBadge = badge();
    auto* moving = new BenefitPulse(movingBadge, true, 0, &page);
    const auto stillRuns = runsOf(still);
    const auto movingRuns = runsOf(moving);
    page.show();
    advanceAndEnd(1'500ms);
    EXPECT_EQ(stillRuns(), 0);
    ASSERT_EQ(movingRuns(), 1);
    AnimationValue* run = moving->findChild<AnimationValue*>();
    ASSERT_TRUE(run);
    run->setValue(0.3);
    EXPECT_FALSE(movingBadge->isVisible());

    reduced = true;
    MotionBox calm{clock, reduced};
    QWidget* heldBadge = badge();
    auto* held = new BenefitPulse(heldBadge, true, 0, &calm);
    const auto heldRuns = runsOf(held);
    calm.show();
    advanceAndEnd(8'000ms);
    EXPECT_EQ(movingRuns(), 1);
    EXPECT_EQ(heldRuns(), 0);
    ASSERT_TRUE(held->findChild<AnimationValue*>());
    EXPECT_EQ(held->findChild<AnimationValue*>()->value(), 0);
    EXPECT_TRUE(heldBadge->isVisible());
}

TEST_F(Decorations, TilesLightUpSixtyMillisecondsApartAndGreyAtOnce)
{
    MotionBox page{clock, reduced};
    auto* strip = new ServiceIconsStrip(false, QStringLiteral("off"), QStringLiteral("more"), &page);
    page.show();
    const auto values = [&] {
        QList<double> out;
        for (ServiceTile* t : tilesOf(strip))
            out << litOf(t);
        return out;
    };
    EXPECT_EQ(values(), (QList<double>{0, 0, 0, 0, 0}));
    strip->setInputs(true, QStringLiteral("on"), QStringLiteral("more"));
    advanceAndEnd(0ms);
    EXPECT_EQ(values(), (QList<double>{1, 0, 0, 0, 0}));
    advanceAndEnd(59ms);
    EXPECT_EQ(values(), (QList<double>{1, 0, 0, 0, 0}));
    advanceAndEnd(1ms);
    EXPECT_EQ(values(), (QList<double>{1, 1, 0, 0, 0}));
    advanceAndEnd(180ms);
    EXPECT_EQ(values(), (QList<double>{1, 1, 1, 1, 1}));
    EXPECT_EQ(stripWordsOf(strip).title, "on");

    strip->setInputs(false, QStringLiteral("off"), QStringLiteral("more"));
    animations.endRuns();
    EXPECT_EQ(values(), (QList<double>{0, 0, 0, 0, 0}));

    // Going off before the stagger ends stops the tiles still waiting.
    strip->setInputs(true, QStringLiteral("on"), QStringLiteral("more"));
    advanceAndEnd(60ms);
    strip->setInputs(false, QStringLiteral("off"), QStringLiteral("more"));
    advanceAndEnd(500ms);
    EXPECT_EQ(values(), (QList<double>{0, 0, 0, 0, 0}));
}

TEST_F(Decorations, AStripShownConnectedIsLitWithoutAnimating)
{
    MotionBox page{clock, reduced};
    auto* strip = new ServiceIconsStrip(true, QStringLiteral("on"), QStringLiteral("more"), &page);
    page.show();
    for (ServiceTile* t : tilesOf(strip))
        EXPECT_EQ(litOf(t), 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(strip->objectName(), "home_services_strip");
    EXPECT_EQ(tilesOf(strip)[2]->toolTip(), "X (Twitter)");
}

TEST_F(Decorations, LogoColoursByRenderedPixels)
{
    struct Case {
        const char* name;
        const AppThemeData* theme;
        int tile;
        QColor expected;
    };
    const QColor steamLifted = liftedColor(QColor::fromRgba(0xFF1B2838));
    EXPECT_NEAR(steamLifted.toHsl().lightnessF(), 0.42, 0.005);
    const Case cases[] = {
        {"YouTube dark keeps its red", &AppTheme::dark(), 1, QColor::fromRgba(0xFFFF0000)},
        {"Steam dark is raised", &AppTheme::dark(), 4, steamLifted},
        {"Steam light keeps its blue", &AppTheme::light(), 4, QColor::fromRgba(0xFF1B2838)},
        {"X dark in the text colour", &AppTheme::dark(), 2, AppTheme::dark().scheme.onSurface},
        {"X light in the text colour", &AppTheme::light(), 2, AppTheme::light().scheme.onSurface},
    };
    for (const Case& c : cases) {
        MotionBox page{clock, reduced, *c.theme};
        auto* strip = new ServiceIconsStrip(true, QStringLiteral("on"), QString(), &page);
        page.resize(320, 140);
        page.show();
        const QColor ink = inkOf(tilesOf(strip)[c.tile]);
        EXPECT_EQ(ink.rgb(), c.expected.rgb()) << c.name << " " << ink.name().toStdString();
    }
}
