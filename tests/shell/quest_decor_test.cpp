// The quest decor offscreen: server colours checked for contrast with their
// reports delivered once after the frame, part styles over a base style, the
// rich runs, and the call-to-action button's colours and motion on fake
// timers and hand-driven animation values.
#include "support/animation_clock.h"
#include "support/fake_clock.h"
#include "support/motion_box.h"
#include "support/run_task.h"
#include "ui/design_variants.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/quest_decor.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct QuestDecorTest : ::testing::Test {
    AnimationClock animations;
    FakeClock clock;
    bool reduced = false;
    QStringList reports;
    QuestStyleIssues issues{[this](const QString& part) { reports << part; }};

    // The run of the button's current motion cycle: the one it made last.
    static AnimationValue* cycleOf(QuestCtaButton* button)
    {
        const QList<AnimationValue*> runs = button->findChildren<AnimationValue*>(Qt::FindDirectChildrenOnly);
        return runs.isEmpty() ? nullptr : runs.back();
    }

    QuestCtaButton* button(ThemeBox& page, QuestCtaStyle style)
    {
        auto* b = new QuestCtaButton(QStringLiteral("Начать"), [] {}, std::move(style), &issues, &page);
        b->resize(300, 80);
        return b;
    }

    // A blue button moving with `anim` for three cycles.
    static QuestCtaStyle moving(QuestAnim anim)
    {
        QuestCtaStyle style;
        style.bg = 0x2255CC;
        style.anim = anim;
        style.animRepeat = 3;
        return style;
    }
};

TEST_F(QuestDecorTest, ReportsComeOnceAfterTheFramePerPartColourAndQuest)
{
    issues.resetFor(QStringLiteral("q#1"));
    issues.report(QStringLiteral("intro"), QColor(Qt::white));
    issues.report(QStringLiteral("intro"), QColor(Qt::white));
    EXPECT_TRUE(reports.isEmpty()) << "never during the frame";
    drainPostedEvents();
    EXPECT_EQ(reports, QStringList{"intro"});
    issues.report(QStringLiteral("intro"), QColor(Qt::yellow));
    issues.report(QStringLiteral("intro"), QColor(Qt::white));
    drainPostedEvents();
    EXPECT_EQ(reports, (QStringList{"intro", "intro"})) << "another colour reports again";
    issues.resetFor(QStringLiteral("q#1"));
    issues.report(QStringLiteral("intro"), QColor(Qt::white));
    drainPostedEvents();
    EXPECT_EQ(reports.size(), 2) << "the same quest key keeps what was reported";
    issues.resetFor(QStringLiteral("q#2"));
    issues.report(QStringLiteral("intro"), QColor(Qt::white));
    issues.dispose();
    drainPostedEvents();
    EXPECT_EQ(reports.size(), 2) << "nothing leaves after disposal";
}

TEST_F(QuestDecorTest, PartStylesOverTheBase)
{
    MotionBox page{clock, reduced};
    const AppThemeData& theme = AppTheme::light();
    TextStyle base = theme.text.bodyMedium;
    base.height = 1.45;
    base.color = theme.scheme.onSurface;
    QuestPartStyle alignOnly;
    alignOnly.align = QuestAlign::center;
    alignOnly.bg = 0x112233;
    const TextStyle same = QuestDecor::text(alignOnly, base, &page, QStringLiteral("intro"), theme.scheme.surface, &issues);
    EXPECT_EQ(same.size, base.size);
    EXPECT_EQ(same.color, base.color);

    QuestPartStyle styled;
    styled.size = QuestTextSize::lg;
    styled.scale = 1.5;
    styled.weight = QuestWeight::bold;
    styled.color = QuestDecor::rgbOf(theme.scheme.surface);   // invisible on its surface
    const TextStyle out = QuestDecor::text(styled, base, &page, QStringLiteral("task"), theme.scheme.surface, &issues);
    EXPECT_DOUBLE_EQ(out.size, theme.text.titleMedium.size * 1.5);
    EXPECT_EQ(out.weight, 700);
    EXPECT_EQ(out.color, base.color) << "an unreadable colour is never applied";
    drainPostedEvents();
    EXPECT_EQ(reports, QStringList{"task"});

    QuestPartStyle accent;
    accent.accent = QuestDecor::rgbOf(theme.scheme.surface);
    EXPECT_EQ(QuestDecor::accent(accent, &page, QStringLiteral("intro"), &issues), theme.scheme.primary);
    drainPostedEvents();
    EXPECT_EQ(reports.last(), "intro.accent");
}

TEST_F(QuestDecorTest, RichRunsAndTheirEscapedHtml)
{
    TextStyle base;
    base.color = QColor(Qt::black);
    const StyledText plain = QuestDecor::rich(QStringLiteral("Просто <текст>"), Qt::red, base);
    ASSERT_EQ(plain.runs.size(), 1);
    EXPECT_FALSE(plain.runs[0].bold);
    const StyledText marked = QuestDecor::rich(QStringLiteral("**жирно** и ==ярко=="), Qt::red, base);
    ASSERT_EQ(marked.runs.size(), 3);
    EXPECT_TRUE(marked.runs[0].bold);
    EXPECT_EQ(marked.runs[2].color, QColor(Qt::red));
    EXPECT_FALSE(QuestDecor::richHtml(plain).contains(QStringLiteral("<текст>")));
}

TEST_F(QuestDecorTest, ButtonColours)
{
    struct Case {
        const char* name;
        const AppThemeData* theme;
        std::optional<QuestColor> bg, fg, bgDark;
        QColor background, foreground;
        QStringList reported;
    };
    // The label's near-black on a light background.
    const QColor nearBlack(0x14, 0x17, 0x1F);
    const QList<Case> cases = {
        {"white bg, no fg", &AppTheme::light(), 0xFFFFFF, std::nullopt, std::nullopt, Qt::white, nearBlack, {}},
        {"mid grey bg", &AppTheme::light(), 0x777777, std::nullopt, std::nullopt, QColor(0x777777), Qt::white, {}},
        {"fg equal to bg", &AppTheme::light(), 0x2255CC, 0x2255CC, std::nullopt, QColor(0x2255CC), Qt::white,
         {"cta.fg"}},
        {"dark with bgDark", &AppTheme::dark(), 0xFFFFFF, std::nullopt, 0x202020, QColor(0x202020), Qt::white, {}},
        {"dark with bg only", &AppTheme::dark(), 0xFFFFFF, std::nullopt, std::nullopt, Qt::white, nearBlack, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        issues.resetFor(QString::fromLatin1(c.name));
        MotionBox page{clock, reduced, *c.theme};
        QuestCtaStyle style;
        style.bg = c.bg;
        style.fg = c.fg;
        style.bgDark = c.bgDark;
        QuestCtaButton* b = button(page, style);
        EXPECT_EQ(b->button()->background(), c.background);
        EXPECT_EQ(b->button()->foreground(), c.foreground);
        b->grab();
        drainPostedEvents();
        EXPECT_EQ(reports, c.reported) << "and never again on a redraw";
    }
}

TEST_F(QuestDecorTest, MotionRunsItsCyclesOrSixtySecondsAndKeepsStillWhenAsked)
{
    MotionBox page{clock, reduced};
    QuestCtaStyle style = moving(QuestAnim::pulse);
    QuestCtaButton* b = button(page, style);
    page.show();
    // The button inside its 12 px margin: 276 wide at rest, 2 % wider at the pulse's peak.
    const double rest = 300 - 24;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cycleOf(b)) << i;
        cycleOf(b)->setValue(0.5);
        EXPECT_NEAR(b->button()->width(), rest * 1.02, 1) << "the pulse peaks mid-cycle " << i;
        cycleOf(b)->setValue(1);
    }
    EXPECT_EQ(b->button()->width(), rest) << "at its resting size";
    // Whether a button still moves: mid-cycle a pulse has grown it.
    const auto pulses = [rest](QuestCtaButton* button) {
        AnimationValue* cycle = cycleOf(button);
        if (!cycle)
            return false;
        const double was = cycle->value();
        cycle->setValue(0.5);
        const bool grown = button->button()->width() > rest + 1;
        cycle->setValue(was);
        return grown;
    };
    EXPECT_FALSE(pulses(b)) << "three cycles and no more";

    const auto shown = [&](const QuestCtaStyle& s) {
        QuestCtaButton* button = this->button(page, s);
        button->show();
        return button;
    };
    style.animRepeat = -1;
    QuestCtaButton* endless = shown(style);
    EXPECT_TRUE(pulses(endless));
    clock.advance(59'999ms);
    EXPECT_TRUE(pulses(endless));
    clock.advance(1ms);
    EXPECT_FALSE(pulses(endless));

    style.animRepeat = 0;
    EXPECT_FALSE(pulses(shown(style)));
    reduced = true;
    style.animRepeat = 5;
    EXPECT_FALSE(pulses(shown(style))) << "the system asks to reduce motion";
}

TEST_F(QuestDecorTest, TheShineBandCrossesTheButtonInTheFirstHalfOfItsRun)
{
    MotionBox page{clock, reduced};
    QuestCtaButton* b = button(page, moving(QuestAnim::shine));
    page.show();
    ASSERT_TRUE(cycleOf(b) && cycleOf(b)->isRunning());
    // The x of the brightest pixel on a row above the label, or -1 when the
    // row is one colour (no band on the button).
    const auto bandAt = [&](double v) {
        cycleOf(b)->setValue(v);
        QImage shot(b->size(), QImage::Format_ARGB32);
        shot.fill(Qt::transparent);
        b->render(&shot);
        const QRect box = b->button()->geometry();
        const int y = box.top() + 10;
        int best = -1;
        int brightest = -1;
        int darkest = 1 << 20;
        for (int x = box.left() + 2; x < box.right() - 2; ++x) {
            const QColor c = shot.pixelColor(x, y);
            const int light = c.red() + c.green() + c.blue();
            darkest = std::min(darkest, light);
            if (light > brightest) {
                brightest = light;
                best = x;
            }
        }
        return brightest - darkest > 6 ? best - box.left() : -1;
    };
    // The band is 22 % of the width; its start runs from 10 % of the rest
    // of the width before the left edge onwards, and is off the button
    // from half way.
    const double width = b->button()->width();
    const double band = 0.22 * width;
    struct Case {
        double v;
        double alignment;
    };
    for (const Case& c : {Case{0, -1.2}, Case{0.1, -0.76}, Case{0.25, -0.1}, Case{0.4, 0.56}}) {
        SCOPED_TRACE(c.v);
        const double centre = (c.alignment + 1) / 2 * (width - band) + band / 2;
        EXPECT_NEAR(bandAt(c.v), centre, 3);
    }
    EXPECT_EQ(bandAt(0.5), -1);
    EXPECT_EQ(bandAt(0.9), -1);
}

}  // namespace
