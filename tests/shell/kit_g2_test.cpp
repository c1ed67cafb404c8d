// Kit g2 offscreen: balanced text, the step tracker's pixels, the grid and
// steps row by width, the heading's lead, the neutral pill, the copy field,
// the dialog and its danger button, the device tiles' gradients, and the
// narrow buttons centred in a wider column.
#include "support/animation_clock.h"
#include "support/fill_recorder.h"
#include "support/paint_recorder.h"
#include "support/theme_box.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/design_variants.h"
#include "ui/icons.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/text_label.h"

#include <QApplication>
#include <QImage>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <utility>

namespace {

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

// Shows `part` filling `window` at 1000x700, laid out and painted.
void showFilling(ThemeBox& window, QWidget* part)
{
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(part);
    window.resize(1000, 700);
    window.show();
    settle();
}

class Sized : public QWidget {
public:
    Sized(int w, int h) : hint_(w, h) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage shot(QWidget* w)
{
    return w->grab().toImage();
}

// How one step is drawn: a check mark in its circle or not, its label
// semibold or not, and the label's colour.
struct DrawnStep {
    QString label;
    bool checked = false;
    bool semibold = false;
    QColor color;
    bool operator==(const DrawnStep&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DrawnStep& step)
{
    return out << step.label.toStdString() << (step.checked ? " checked" : "")
               << (step.semibold ? " semibold " : " regular ") << step.color.name().toStdString();
}

QList<DrawnStep> drawnSteps(G2Progress* progress)
{
    PaintRecorder recorder(progress->size());
    progress->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    QList<DrawnStep> out;
    bool checked = false;   // each circle is drawn before its label
    for (const PaintRecorder::Text& run : recorder.texts()) {
        if (run.font.family() == QLatin1String(Lucide::kFamily)) {
            checked = true;
            continue;
        }
        out << DrawnStep{run.text, std::exchange(checked, false), run.font.weight() == QFont::DemiBold, run.color};
    }
    return out;
}

}  // namespace

TEST(G2BalancedTextTest, OneLineKeepsTheFullWidthTwoLinesNarrowToTheLeast)
{
    ThemeBox window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shortText = new G2BalancedText(QStringLiteral("Short"), std::nullopt, 560);
    const QString longText = QStringLiteral("Open the app on your phone and scan the code shown here to finish");
    auto* twoLines = new G2BalancedText(longText, std::nullopt, 560);
    layout->addWidget(shortText);
    layout->addWidget(twoLines);
    layout->addStretch(1);
    // The text as laid out is the one label inside each.
    const TextLabel* shortLabel = shortText->findChild<TextLabel*>();
    const TextLabel* twoLinesLabel = twoLines->findChild<TextLabel*>();
    ASSERT_TRUE(shortLabel && twoLinesLabel);
    const QFont font = twoLinesLabel->style().font(1.0);
    // A width where the long text takes exactly two lines.
    int width = 300;
    while (layoutTextAt(longText, font, width).lines > 2)
        width += 20;
    window.resize(width, 300);
    window.show();
    settle();
    // The text is laid out in a box of whole pixels, centred in the widget.
    EXPECT_EQ(shortLabel->width(), width);
    const int box = twoLinesLabel->width();
    EXPECT_LT(box, width);
    EXPECT_EQ(layoutTextAt(longText, font, box - 1).lines, 2);     // the narrowest two-line width, + 1 rounded up
    EXPECT_GT(layoutTextAt(longText, font, box - 2.1).lines, 2);
    EXPECT_EQ(twoLinesLabel->x(), (width - box) / 2);

    // Wider than its limit: one line keeps the limit's width, centred; without
    // a limit it takes the whole width.
    auto* unbounded = new G2BalancedText(QStringLiteral("Short"));
    layout->insertWidget(2, unbounded);
    window.resize(800, 300);
    settle();
    EXPECT_EQ(shortLabel->width(), 560);
    EXPECT_EQ(shortLabel->x(), 120);
    EXPECT_EQ(unbounded->findChild<TextLabel*>()->width(), 800);
}

TEST(G2ProgressTest, OneStepCentredWithoutALine)
{
    ThemeBox window;
    auto* progress = new G2Progress({QStringLiteral("Only")}, 0, false, &window);
    window.resize(600, 200);
    window.show();
    progress->setGeometry(0, 0, 400, progress->height());
    const QImage image = shot(progress);
    const QColor primary = AppTheme::light().scheme.primary;
    // The current step's dot sits in the middle; nothing is drawn along the line's height elsewhere.
    EXPECT_TRUE(near(image.pixelColor(200, 12), primary, 10));
    for (int x : {10, 100, 150, 250, 390})
        EXPECT_EQ(image.pixelColor(x, 12), image.pixelColor(x, 0)) << x;
}

TEST(G2ProgressTest, LinesStartAndEndWhereTheyShould)
{
    ThemeBox window;
    auto* progress = new G2Progress({"A", "B", "C"}, 1, false, &window);
    window.resize(600, 200);
    window.show();
    progress->setGeometry(0, 0, 496, progress->height());
    const QImage image = shot(progress);
    const QColor primary = AppTheme::light().scheme.primary;
    const QColor track(0xFFE1E4EFu);
    // Line 1 (primary): x 64 … 231; line 2 (track): x 264 … 431.
    EXPECT_EQ(image.pixelColor(64, 12), primary);
    EXPECT_EQ(image.pixelColor(231, 12), primary);
    EXPECT_NE(image.pixelColor(63, 12), primary);
    EXPECT_NE(image.pixelColor(232, 12), primary);
    EXPECT_EQ(image.pixelColor(300, 12), track);
    EXPECT_EQ(image.pixelColor(264, 12), track);
    EXPECT_EQ(image.pixelColor(431, 12), track);
    EXPECT_NE(image.pixelColor(263, 12), track);
    EXPECT_NE(image.pixelColor(432, 12), track);
    EXPECT_EQ(image.pixelColor(64, 10), image.pixelColor(64, 0));   // 2 px high, from y 11
    // The steps done are checked, the current one's label semibold, the ones ahead muted.
    const AppThemeData& theme = AppTheme::light();
    EXPECT_EQ(drawnSteps(progress), (QList<DrawnStep>{{"A", true, false, theme.scheme.onSurface},
                                                      {"B", false, true, theme.scheme.onSurface},
                                                      {"C", false, false, DesignVariants::muted(theme)}}));
}

TEST(G2ProgressTest, NoLineWhereTheCirclesLeaveNoRoomForOne)
{
    // Two steps: the line between them is the pitch (width - 96) less 32, and
    // drawn in the track colour after the current first step.
    const struct {
        int width;
        bool line;
    } cases[] = {{496, true}, {129, true}, {128, false}, {110, false}};
    const QColor track(0xFFE1E4EFu);
    for (const auto& c : cases) {
        ThemeBox window;
        auto* progress = new G2Progress({"A", "B"}, 0, false, &window);
        progress->setGeometry(0, 0, c.width, progress->height());
        EXPECT_EQ(paintedColours(progress).fills.contains(track), c.line) << c.width;
    }
}

TEST(G2ProgressTest, CurrentPastTheEndMarksEverythingDone)
{
    ThemeBox window;
    auto* progress = new G2Progress({"A", "B", "C"}, 7, false, &window);
    window.resize(600, 200);
    window.show();
    progress->setGeometry(0, 0, 496, progress->height());
    const QImage image = shot(progress);
    const QColor primary = AppTheme::light().scheme.primary;
    const QColor ink = AppTheme::light().scheme.onSurface;
    EXPECT_EQ(drawnSteps(progress),
              (QList<DrawnStep>{{"A", true, false, ink}, {"B", true, false, ink}, {"C", true, false, ink}}));
    EXPECT_EQ(image.pixelColor(150, 12), primary);
    EXPECT_EQ(image.pixelColor(350, 12), primary);
    EXPECT_EQ(image.pixelColor(200 + 36 + 3, 12), primary);   // a filled circle
    EXPECT_EQ(image.pixelColor(400 + 36 + 3, 12), primary);   // the last column at 400
}

TEST(G2GridTest, TwoToARowFrom560ElseOneColumn)
{
    ThemeBox window;
    QList<QWidget*> cards{new Sized(100, 80), new Sized(100, 60), new Sized(100, 70)};
    auto* grid = new G2Grid(cards, &window);
    window.resize(700, 400);
    window.show();
    grid->setGeometry(0, 0, 600, grid->heightForWidth(600));
    EXPECT_EQ(cards[0]->y(), cards[1]->y());   // two columns
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 294, 80));
    EXPECT_EQ(cards[1]->geometry(), QRect(306, 0, 294, 80));   // equal height in a row
    EXPECT_EQ(cards[2]->geometry(), QRect(0, 92, 294, 70));    // a lone card and an empty half
    EXPECT_EQ(grid->height(), 162);

    grid->setGeometry(0, 0, 559, grid->heightForWidth(559));
    EXPECT_EQ(cards[0]->x(), cards[1]->x());   // one column
    EXPECT_EQ(cards[1]->geometry(), QRect(0, 92, 559, 60));
    EXPECT_EQ(cards[2]->geometry(), QRect(0, 164, 559, 70));
}

TEST(G2StepsRowTest, SideBySideAtExactly520)
{
    ThemeBox window;
    auto* steps = new G2StepsRow({"One", "Two", "Three"}, false, false, &window);
    auto* stacked = new G2StepsRow({"One", "Two"}, true, true, &window);
    window.resize(700, 400);
    window.show();
    // The form a row is laid out in: the name of the one body it holds.
    const auto form = [](const G2StepsRow* row) {
        QStringList bodies;
        for (const char* name : {"g2_steps_row", "g2_steps_stacked", "g2_steps_list"})
            if (row->findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
                bodies << QString::fromLatin1(name);
        return bodies.join(QLatin1Char(' '));
    };
    steps->setGeometry(0, 0, 520, 200);
    EXPECT_EQ(form(steps), "g2_steps_row");
    steps->setGeometry(0, 0, 519, 200);
    EXPECT_EQ(form(steps), "g2_steps_list");
    stacked->setGeometry(0, 0, 519, 200);
    EXPECT_EQ(form(stacked), "g2_steps_stacked");
    stacked->setGeometry(0, 0, 520, 200);
    EXPECT_EQ(form(stacked), "g2_steps_row");
}

TEST(G2HeadingTest, BlankLeadShowsNothing)
{
    ThemeBox window;
    auto* blank = new G2Heading("Title", new G2Glyph(0xE3A2, 56, G2Tone::accent), {.lead = QStringLiteral("   ")},
                                &window);
    EXPECT_EQ(blank->findChild<G2BalancedText*>(), nullptr);
    auto* led = new G2Heading("Title", nullptr, {.lead = QStringLiteral("Lead"), .leadKey = "lead_key"}, &window);
    auto* lead = led->findChild<G2BalancedText*>();
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(lead->objectName(), "lead_key");
}

TEST(G2PillTest, NeutralInkIsTheMutedColour)
{
    for (const AppThemeData* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        ThemeBox window(*theme);
        auto* neutral = new G2Pill("Text", std::nullopt, G2Tone::neutral, &window);
        auto* accent = new G2Pill("Text", std::nullopt, G2Tone::accent, &window);
        const auto ink = [](G2Pill* pill) {
            pill->resize(pill->sizeHint());
            PaintRecorder recorder(pill->size());
            pill->render(&recorder);
            return recorder.texts().isEmpty() ? QColor() : recorder.texts().first().color;
        };
        EXPECT_EQ(ink(neutral), DesignVariants::muted(*theme));
        EXPECT_NE(ink(neutral), theme->scheme.onSurface);
        EXPECT_EQ(ink(accent), theme->scheme.primary);
        EXPECT_EQ(shot(neutral).pixelColor(neutral->width() / 2, 1),
                  DesignVariants::neutralSurface(theme->brightness));
    }
}

TEST(G2CopyFieldTest, SwitchesFacesInOnePlace)
{
    ThemeBox window;
    int copies = 0;
    auto* field = new G2CopyField("ABCD-1234", "Copy", "Copied", false, [&] { ++copies; }, "code_field", "code_copy",
                                  &window);
    auto* button = field->findChild<KitButton*>(QStringLiteral("code_copy"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), "code_copy");
    EXPECT_EQ(button->text(), "Copy");
    EXPECT_EQ(paintedIconsOf(button), QList<IconGlyph>{Lucide::copy});
    const int width = button->width();
    button->click();
    EXPECT_EQ(copies, 1);
    // The copied face, in a button as wide as the other face's.
    auto* copied = new G2CopyField("ABCD-1234", "Copy", "Copied", true, [] {}, "code_field", "code_copy", &window);
    auto* copiedButton = copied->findChild<KitButton*>(QStringLiteral("code_copy"));
    ASSERT_NE(copiedButton, nullptr);
    EXPECT_EQ(copiedButton->text(), "Copied");
    EXPECT_EQ(paintedIconsOf(copiedButton), QList<IconGlyph>{Lucide::check});
    EXPECT_EQ(copiedButton->width(), width);
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("code_field")), nullptr);
}

TEST(G2DialogTest, ToneBadgeAndTheDangerButton)
{
    for (const AppThemeData* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        ThemeBox window(*theme);
        window.resize(800, 600);
        window.show();
        KitButton* danger = G2Dialog::dangerButton("Unlink all", [] {});
        EXPECT_EQ(danger->objectName(), "devices_unlink_all_confirm");
        auto* cancel = new KitButton(KitButtonKind::text, "Cancel", [] {});
        auto* body = new TextLabel("Body", TextStyle{});
        auto* dialog = new G2Dialog(0xE3A2, G2Tone::danger, "Unlink?", body, {cancel, danger}, &window);
        dialog->show();
        settle();
        auto* badge = qobject_cast<G3Badge*>(dialog->header());
        ASSERT_NE(badge, nullptr);
        const QList<QColor> fills = paintedColours(badge).fills;
        ASSERT_FALSE(fills.isEmpty());
        EXPECT_EQ(fills.first(), g3ToneColors(badge, G3Tone::error).background);
        // Its own colours survive the dialog's styling; it comes first.
        EXPECT_EQ(danger->background(), StatusColors::of(&window).error);
        EXPECT_EQ(danger->foreground(),
                  theme->brightness == Brightness::dark ? QColor(0xFF2A0F0Fu) : QColor(Qt::white));
        EXPECT_EQ(danger->height(), 44);
        EXPECT_LT(danger->mapTo(dialog, QPoint()).y(), cancel->mapTo(dialog, QPoint()).y());
        EXPECT_EQ(body->style().color, DesignVariants::muted(*theme));
        EXPECT_EQ(dialog->panel()->width(), 480);
        delete dialog;
    }
}

TEST(G2DialogTest, EachToneFillsTheBadgeInTheKitsToneColour)
{
    const struct {
        G2Tone tone;
        G3Tone kit;
    } cases[] = {
        {G2Tone::accent, G3Tone::brand},     {G2Tone::danger, G3Tone::error}, {G2Tone::neutral, G3Tone::neutral},
        {G2Tone::success, G3Tone::success}, {G2Tone::warn, G3Tone::warn},
    };
    for (const AppThemeData* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        ThemeBox window(*theme);
        window.resize(800, 600);
        window.show();
        for (const auto& c : cases) {
            SCOPED_TRACE(textOf(c.tone).toStdString());
            auto* dialog = new G2Dialog(0xE3A2, c.tone, "Title", new TextLabel("Body", TextStyle{}),
                                        {new KitButton(KitButtonKind::text, "Close", [] {})}, &window);
            auto* badge = dialog->findChild<G3Badge*>();
            ASSERT_NE(badge, nullptr);
            const QList<QColor> fills = paintedColours(badge).fills;
            ASSERT_FALSE(fills.isEmpty());
            EXPECT_EQ(fills.first(), g3ToneColors(badge, c.kit).background);
            delete dialog;
        }
    }
}

TEST(G2DeviceIconTest, GradientTopAndBottomPerTheme)
{
    const struct {
        G2Device device;
        Brightness brightness;
        QRgb top, bottom;
    } cases[] = {
        {G2Device::iphone, Brightness::light, 0xFF55555F, 0xFF26262C},
        {G2Device::iphone, Brightness::dark, 0xFF6E6E7A, 0xFF4A4A55},
        {G2Device::android, Brightness::dark, 0xFF3DDC84, 0xFF16A157},
        {G2Device::tv, Brightness::light, 0xFFA78BFA, 0xFF7C3AED},
        {G2Device::pc, Brightness::dark, 0xFF42A5F5, 0xFF0067C0},
        {G2Device::other, Brightness::light, 0xFFA3A9B1, 0xFF727880},
        {G2Device::other, Brightness::dark, 0xFF8E949C, 0xFF626870},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(textOf(c.device).toStdString());
        ThemeBox window(c.brightness == Brightness::dark ? AppTheme::dark() : AppTheme::light());
        auto* icon = new G2DeviceIcon(c.device, 40, &window);
        const QImage image = shot(icon);
        EXPECT_TRUE(near(image.pixelColor(20, 0), QColor::fromRgba(c.top), 6));
        EXPECT_TRUE(near(image.pixelColor(20, 39), QColor::fromRgba(c.bottom), 6));
    }
    EXPECT_EQ(G2DeviceIcon::glyphOf(G2Device::tv), IconGlyph(0xE195));
    EXPECT_EQ(G2DeviceIcon::glyphOf(G2Device::other), IconGlyph(0xE1CD));
}

TEST(G2StatsTest, ValuesDimWhileLoadingAndTheChangeAnimates)
{
    AnimationClock animations;
    ThemeBox window;
    auto* stats = new G2Stats({{"stat_days", "days", "12"}, {"stat_gb", "GB", "3.5"}}, true, &window);
    auto* value = window.findChild<TextLabel*>(QStringLiteral("stat_days"));
    ASSERT_NE(value, nullptr);
    EXPECT_NEAR(value->style().color.alphaF(), 0.45, 0.005);
    stats->setLoading(false);
    auto* fade = stats->findChild<AnimationValue*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fade, nullptr);
    fade->setValue(0.5);
    EXPECT_NEAR(value->style().color.alphaF(), 0.725, 0.005);
    fade->setValue(1);
    EXPECT_EQ(value->style().color.alpha(), 255);
}

TEST(G2PaneTest, ColumnCentredAboveTheMiddleAndMovedDownUnderAPill)
{
    for (bool withBack : {false, true}) {
        ThemeBox window;
        auto* child = new Sized(100, 100);
        auto* pane = new G2Pane({child}, 640, withBack ? std::function<void()>([] {}) : std::function<void()>(),
                                QStringLiteral("Back"), &window);
        showFilling(window, pane);
        EXPECT_EQ(child->width(), 640);
        const QPoint at = child->mapTo(pane, QPoint());
        EXPECT_EQ(at.x(), 180);
        // Free height = 700 - shift - top - 32 - 100, placed at 40 %.
        const double shift = withBack ? 56 : 0, top = withBack ? 12 : 24;
        EXPECT_NEAR(at.y(), shift + top + 0.4 * (700 - shift - top - 32 - 100), 1.5);
    }
}

// The kit's buttons that are at most so wide stand centred in a wider
// column, in the pane's own column and in a stack of the page's parts: the
// filled button's fill is drawn as far right of the middle as left of it.
TEST(G2PaneTest, TheNarrowButtonsStandCentredInAWiderColumn)
{
    ThemeBox window;
    auto* primary = new G2PrimaryButton(QStringLiteral("Add the proxy"), [] {}, QStringLiteral("primary"));
    auto* link = new G2LinkButton(QStringLiteral("Need help?"), [] {});
    auto* inStack = new G2PrimaryButton(QStringLiteral("Open"), [] {}, QStringLiteral("in_stack"));
    auto* pane = new G2Pane({primary, stack({new Sized(100, 40), inStack, link}, 20, &window)}, 640, {}, {}, &window);
    showFilling(window, pane);
    const QImage drawn = shot(&window);
    const QColor fill = AppButtons::main(&window).background.value_or(AppTheme::light().scheme.primary);
    for (G2PrimaryButton* button : {primary, inStack}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const int y = button->mapTo(&window, button->rect().center()).y();
        int left = -1, right = -1;
        for (int x = 0; x < drawn.width(); ++x)
            if (near(drawn.pixelColor(x, y), fill, 8)) {
                if (left < 0)
                    left = x;
                right = x;
            }
        ASSERT_GE(left, 0);
        EXPECT_NEAR((left + right) / 2.0, window.width() / 2.0, 2.0);
        EXPECT_NEAR(right - left + 1, 344, 2) << "as wide as its limit in the wider column";
    }
    EXPECT_NEAR(link->mapTo(&window, link->rect().center()).x(), window.width() / 2.0, 1.5);
}

namespace {

// A part whose height can change, counting how often a layout asks its size.
class Growing : public QWidget {
public:
    Growing(int w, int h) : hint_(w, h) {}
    QSize sizeHint() const override
    {
        ++asks;
        return hint_;
    }
    void grow(int h)
    {
        hint_.setHeight(h);
        updateGeometry();
    }
    mutable int asks = 0;

private:
    QSize hint_;
};

}  // namespace

// A page behind another in a shown window lays out nothing while its parts
// change and the window is resized; shown again, it stands where a pane
// shown all along would stand.
TEST(G2PaneTest, APageOutOfSightIsPlacedWhenShown)
{
    ThemeBox window;
    auto* stack = new QStackedWidget(&window);
    auto* front = new QWidget;
    auto* child = new Growing(100, 100);
    auto* pane = new G2Pane({child}, 640, {}, QString());
    stack->addWidget(front);
    stack->addWidget(pane);
    stack->setCurrentWidget(pane);
    showFilling(window, stack);
    // Another page comes in front.
    stack->setCurrentWidget(front);
    settle();
    child->asks = 0;

    child->grow(300);
    settle();
    window.resize(1100, 760);
    settle();
    child->grow(200);
    settle();
    EXPECT_EQ(child->asks, 0);

    stack->setCurrentWidget(pane);
    settle();
    EXPECT_GT(child->asks, 0);
    EXPECT_EQ(child->width(), 640);
    EXPECT_EQ(child->height(), 200);
    const QPoint at = child->mapTo(pane, QPoint());
    EXPECT_EQ(at.x(), (1100 - 640) / 2);
    EXPECT_NEAR(at.y(), 24 + 0.4 * (760 - 24 - 32 - 200), 1.5);
}

