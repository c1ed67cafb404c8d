// The quest decor offscreen: checked button colours in both themes, the
// style problems reported once per quest and colour after the frame, the
// text styles of the parts, the marked-up text, and the button's motion on
// fake timers and hand-driven animation values.
#include "support/fake_clock.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/quest_decor.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ThemePage : public QWidget, public ThemeHost {
public:
    explicit ThemePage(const AppThemeData& theme = AppTheme::light()) : theme_(&theme) {}
    const AppThemeData& theme() const override { return *theme_; }

private:
    const AppThemeData* theme_;
};

struct QuestDecorTest : ::testing::Test {
    FakeClock clock;
    bool reduced = false;
    QStringList reports;
    QuestStyleIssues issues{[this](const QString& key) { reports << key; }};

    void SetUp() override
    {
        setMotionTimers(clock.timerFactory());
        setReduceMotionPort([this] { return reduced; });
        AnimationValue::setDrive(AnimationValue::Drive::manual);
    }
    void TearDown() override
    {
        setMotionTimers({});
        setReduceMotionPort({});
        AnimationValue::setDrive(AnimationValue::Drive::timed);
    }

    static QuestCtaStyle cta(std::optional<QuestColor> bg, std::optional<QuestColor> fg = std::nullopt)
    {
        QuestCtaStyle s;
        s.bg = bg;
        s.fg = fg;
        return s;
    }
    void frame(QWidget* w)
    {
        QImage image(w->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        w->render(&image);
    }
};

QColor rgb(QuestColor c)
{
    return *QuestDecor::color(c);
}

}  // namespace

TEST_F(QuestDecorTest, ButtonColoursAreCheckedForContrast)
{
    struct Case {
        const char* name;
        QuestCtaStyle style;
        bool dark;
        QuestCtaButton::Colors wanted;
    };
    QuestCtaStyle darkPair = cta(0xFFFFFF, 0x000000);
    darkPair.bgDark = 0x202020;
    darkPair.fgDark = 0xF0F0F0;
    const QColor white(Qt::white);
    const QColor nearBlack = QColor::fromRgba(QuestCtaButton::kNearBlack);
    const Case cases[] = {
        {"white without fg: near-black text", cta(0xFFFFFF), false, {rgb(0xFFFFFF), nearBlack}},
        {"mid-grey without fg: white is tried first", cta(0x767676), false, {rgb(0x767676), white}},
        {"a readable pair is kept", cta(0x1E3A8A, 0xFDE68A), false, {rgb(0x1E3A8A), rgb(0xFDE68A)}},
        {"no background: the theme's own colours", cta(std::nullopt, 0x000000), false, {}},
        {"dark theme with bgDark", darkPair, true, {rgb(0x202020), rgb(0xF0F0F0)}},
        {"light theme ignores the dark pair", darkPair, false, {rgb(0xFFFFFF), rgb(0x000000)}},
        {"dark theme with only bg", cta(0x767676), true, {rgb(0x767676), white}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThemePage page(c.dark ? AppTheme::dark() : AppTheme::light());
        auto* button = new QuestCtaButton(QStringLiteral("Go"), [] {}, c.style, &issues, &page);
        EXPECT_EQ(button->colors(), c.wanted);
    }
    QApplication::processEvents();
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(QuestDecorTest, AnUnreadableForegroundIsReportedOnceAfterTheFrame)
{
    ThemePage page;
    page.resize(300, 100);
    auto* button = new QuestCtaButton(QStringLiteral("Go"), [] {}, cta(0x336699, 0x336699), &issues, &page);
    button->resize(200, 56);
    issues.resetFor(QStringLiteral("q1#1"));
    frame(button);
    // Nothing arrives while drawing.
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(button->colors().foreground, QColor(Qt::white));
    QApplication::processEvents();
    EXPECT_EQ(reports, QStringList{"cta.fg"});
    frame(button);
    frame(button);
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 1);

    // Another colour of the same part reports again; so does a new quest key.
    QuestCtaStyle other = cta(0x336699, 0x336698);
    button->setStyle(other);
    frame(button);
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 2);
    issues.resetFor(QStringLiteral("q2#1"));
    frame(button);
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 3);
    // The same key again keeps what was reported.
    issues.resetFor(QStringLiteral("q2#1"));
    frame(button);
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 3);
}

TEST_F(QuestDecorTest, IssuesDeliverInOrderOnceAndNotAfterDisposal)
{
    issues.report(QStringLiteral("title"), Qt::red);
    issues.report(QStringLiteral("title"), Qt::red);
    issues.report(QStringLiteral("intro.accent"), Qt::red);
    issues.report(QStringLiteral("title"), Qt::blue);
    EXPECT_TRUE(reports.isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(reports, (QStringList{"title", "intro.accent", "title"}));
    issues.report(QStringLiteral("task"), Qt::red);
    issues.dispose();
    QApplication::processEvents();
    issues.report(QStringLiteral("more"), Qt::red);
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 3);
}

TEST_F(QuestDecorTest, PartTextStyles)
{
    ThemePage page;
    const AppThemeData& theme = AppTheme::light();
    TextStyle base = theme.text.bodyMedium;
    base.color = QColor(0x11, 0x22, 0x33);
    const QColor surface = theme.scheme.surface;

    // Only presence-checked fields: the base style as it is.
    QuestPartStyle alignOnly;
    alignOnly.align = QuestAlign::center;
    const TextStyle same = QuestDecor::text(alignOnly, base, &page, "title", surface, &issues);
    EXPECT_EQ(same.size, base.size);
    EXPECT_EQ(same.weight, base.weight);
    EXPECT_EQ(same.color, base.color);

    QuestPartStyle sized;
    sized.size = QuestTextSize::xl;
    sized.scale = 1.5;
    sized.weight = QuestWeight::medium;
    sized.color = 0x0B5FFF;
    const TextStyle big = QuestDecor::text(sized, base, &page, "title", surface, &issues);
    EXPECT_DOUBLE_EQ(big.size, theme.text.titleLarge.size * 1.5);
    EXPECT_EQ(big.weight, 500);
    EXPECT_EQ(big.color, rgb(0x0B5FFF));

    // A colour that does not read on the surface is left out and reported.
    QuestPartStyle pale;
    pale.color = QuestDecor::rgbOf(surface);
    pale.weight = QuestWeight::bold;
    const TextStyle kept = QuestDecor::text(pale, base, &page, "intro", surface, &issues);
    EXPECT_EQ(kept.color, base.color);
    EXPECT_EQ(kept.weight, 700);

    // The accent: a readable one is used, an unreadable one falls to primary.
    QuestPartStyle accented;
    accented.accent = 0x0B5FFF;
    EXPECT_EQ(QuestDecor::accent(accented, &page, "task", &issues), rgb(0x0B5FFF));
    accented.accent = QuestDecor::rgbOf(surface);
    EXPECT_EQ(QuestDecor::accent(accented, &page, "task", &issues), theme.scheme.primary);
    QApplication::processEvents();
    EXPECT_EQ(reports, (QStringList{"intro", "task.accent"}));
}

TEST_F(QuestDecorTest, RichTextRuns)
{
    TextStyle base;
    base.color = Qt::black;
    const StyledText plain = QuestDecor::rich(QStringLiteral("Just text"), Qt::red, base);
    ASSERT_EQ(plain.runs.size(), 1);
    EXPECT_FALSE(plain.runs[0].bold);
    EXPECT_EQ(plain.runs[0].color, base.color);

    const StyledText marked = QuestDecor::rich(QStringLiteral("Get **3 days** for ==a review=="), Qt::red, base);
    ASSERT_EQ(marked.runs.size(), 4);
    EXPECT_TRUE(marked.runs[1].bold);
    EXPECT_EQ(marked.runs[1].color, base.color);
    EXPECT_EQ(marked.runs[3].text, "a review");
    EXPECT_EQ(marked.runs[3].color, QColor(Qt::red));
    EXPECT_FALSE(marked.runs[3].bold);
}

TEST_F(QuestDecorTest, APulseOfThreeCyclesStopsAtRest)
{
    ThemePage page;
    QuestCtaStyle style = cta(0x1E3A8A);
    style.anim = QuestAnim::pulse;
    style.animRepeat = 3;
    auto* button = new QuestCtaButton(QStringLiteral("Go"), [] {}, style, &issues, &page);
    page.show();
    ASSERT_TRUE(button->moving());
    auto* motion = button->findChild<AnimationValue*>("quest_cta_motion");
    ASSERT_TRUE(motion);
    // Half a cycle is the peak of the pulse.
    motion->setValue(0.5);
    EXPECT_NEAR(button->drawnScale(), 1.02, 1e-9);
    for (int i = 1; i <= 3; ++i) {
        motion->setValue(1);
        EXPECT_EQ(button->cyclesDone(), i);
    }
    EXPECT_FALSE(button->moving());
    EXPECT_DOUBLE_EQ(button->drawnScale(), 1.0);
}

TEST_F(QuestDecorTest, AForeverMotionStopsAfterSixtySeconds)
{
    ThemePage page;
    QuestCtaStyle style = cta(0x1E3A8A);
    style.anim = QuestAnim::shine;
    style.animRepeat = -1;
    auto* button = new QuestCtaButton(QStringLiteral("Go"), [] {}, style, &issues, &page);
    page.show();
    auto* motion = button->findChild<AnimationValue*>("quest_cta_motion");
    ASSERT_TRUE(motion);
    for (int i = 0; i < 10; ++i)
        motion->setValue(1);
    EXPECT_TRUE(button->moving());
    clock.advance(59'999ms);
    EXPECT_TRUE(button->moving());
    clock.advance(1ms);
    EXPECT_FALSE(button->moving());
}

TEST_F(QuestDecorTest, NoMotionWithZeroRepeatsReducedMotionOrNoAnimation)
{
    struct Case {
        const char* name;
        QuestAnim anim;
        int repeat;
        bool reduced;
    };
    const Case cases[] = {
        {"repeat 0", QuestAnim::glow, 0, false},
        {"reduced motion", QuestAnim::pulse, 3, true},
        {"no animation", QuestAnim::none, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reduced = c.reduced;
        ThemePage page;
        QuestCtaStyle style = cta(0x1E3A8A);
        style.anim = c.anim;
        style.animRepeat = c.repeat;
        auto* button = new QuestCtaButton(QStringLiteral("Go"), [] {}, style, &issues, &page);
        page.show();
        EXPECT_FALSE(button->moving());
        EXPECT_DOUBLE_EQ(button->drawnScale(), 1.0);
    }
}

TEST_F(QuestDecorTest, AChangeOfMotionCountsAfresh)
{
    ThemePage page;
    QuestCtaStyle style = cta(0x1E3A8A);
    style.anim = QuestAnim::glow;
    style.animRepeat = 2;
    auto* button = new QuestCtaButton(QStringLiteral("Go"), [] {}, style, &issues, &page);
    page.show();
    auto* motion = button->findChild<AnimationValue*>("quest_cta_motion");
    motion->setValue(1);
    EXPECT_EQ(button->cyclesDone(), 1);
    style.animSpeed = QuestAnimSpeed::fast;
    button->setStyle(style);
    EXPECT_EQ(button->cyclesDone(), 0);
    EXPECT_TRUE(button->moving());
}

TEST_F(QuestDecorTest, KindsByRenderedPixels)
{
    struct Case {
        const char* name;
        QuestCtaKind kind;
        bool dark;
        QColor fill;   // at the button's centre-left, clear of the label
    };
    const QColor blue = rgb(0x1E3A8A);
    const auto over = [](const QColor& c, double a, const QColor& ground) {
        const auto ch = [a](double v, double g) { return int(std::lround((v * a + g * (1 - a)) * 255)); };
        return QColor(ch(c.redF(), ground.redF()), ch(c.greenF(), ground.greenF()), ch(c.blueF(), ground.blueF()));
    };
    const QColor white(Qt::white);
    const Case cases[] = {
        {"filled", QuestCtaKind::filled, false, blue},
        {"tonal, light", QuestCtaKind::tonal, false, over(blue, 0.16, white)},
        {"tonal, dark", QuestCtaKind::tonal, true, over(blue, 0.28, white)},
        {"outlined", QuestCtaKind::outlined, false, white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThemePage page(c.dark ? AppTheme::dark() : AppTheme::light());
        QuestCtaStyle style = cta(0x1E3A8A);
        style.kind = c.kind;
        auto* button = new QuestCtaButton(QStringLiteral("Go"), [] {}, style, &issues, &page);
        button->resize(200, 48);
        QImage image(button->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor got = image.pixelColor(14, 24);
        EXPECT_NEAR(got.red(), c.fill.red(), 2);
        EXPECT_NEAR(got.green(), c.fill.green(), 2);
        EXPECT_NEAR(got.blue(), c.fill.blue(), 2);
        if (c.kind == QuestCtaKind::outlined)
            EXPECT_EQ(image.pixelColor(100, 0), blue);   // the border on the top edge
    }
    EXPECT_TRUE(QuestCtaButton::wantedFor(cta(0x1E3A8A)));
    QuestCtaStyle moving;
    moving.anim = QuestAnim::shine;
    moving.animRepeat = 2;
    EXPECT_TRUE(QuestCtaButton::wantedFor(moving));
    EXPECT_FALSE(QuestCtaButton::wantedFor(QuestCtaStyle{}));
}
