// Kit g1: its text table and text helpers, the heading's kept last words,
// the code boxes, the price change, the pill, the confirmation dialog and
// the page's placement; the shown price and the paying animation it uses.
#include "support/animation_clock.h"
#include "support/dialog_buttons.h"
#include "support/fill_recorder.h"
#include "support/paint_counter.h"
#include "support/paint_recorder.h"
#include "support/run_task.h"
#include "support/theme_box.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/promo/sidebar_promo.h"
#include "ui/screens/my_plan_view.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <gtest/gtest.h>

inline namespace shell_kit_g1_test {

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

class Sized : public QWidget {
public:
    Sized(int w, int h) : hint_(w, h) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

const QChar kNbsp(0x00A0);

}  // namespace shell_kit_g1_test

// ---- texts -------------------------------------------------------------------------------------

TEST(G1Texts, EveryRowInBothLanguages)
{
    const Strings ru(AppLanguage::ru), en(AppLanguage::en);
    ASSERT_EQ(g1TextTable().size(), 58u);
    QSet<QString> keys;
    for (const G1TextRow& row : g1TextTable()) {
        const QString key = QString::fromLatin1(row.key);
        EXPECT_TRUE(key.startsWith("g1_")) << row.key;
        keys.insert(key);
        ASSERT_TRUE(row.ru && row.en) << row.key;
        EXPECT_EQ(g1s(ru, key), QString::fromUtf8(row.ru));
        EXPECT_EQ(g1s(en, key), QString::fromUtf8(row.en));
        EXPECT_NE(g1s(ru, key), g1s(en, key)) << row.key;
    }
    EXPECT_EQ(keys.size(), 58);
    EXPECT_EQ(QString::fromLatin1(g1TextTable().front().key), "g1_until");
    EXPECT_EQ(QString::fromLatin1(g1TextTable().back().key), "g1_offer_until");
    // Two bullets and a space before the card's digits; em dashes in the sentences.
    EXPECT_EQ(g1s(en, "g1_pay_card", {{"p", QStringLiteral("990 ₽")}, {"n", QStringLiteral("4242")}}),
              QString::fromUtf8("Pay 990 ₽ with card \u2022\u2022 4242"));
    EXPECT_EQ(g1s(ru, "g1_charge_card", {{"n", 1234}}), QString::fromUtf8("с карты \u2022\u2022 1234"));
    EXPECT_EQ(g1s(en, "g1_myplan_renew", {{"period", QStringLiteral("3 months")}, {"p", QStringLiteral("990 ₽")}}),
              QString::fromUtf8("Renew for 3 months \u2014 990 ₽"));
    EXPECT_TRUE(g1s(ru, "g1_leave_body").contains(QChar(0x2014)));
}

TEST(G1Texts, FallbacksAndPlaceholders)
{
    const Strings en(AppLanguage::en);
    // No row: the key itself, still filled.
    EXPECT_EQ(g1s(en, "g1_nothing_{n}", {{"n", 7}}), "g1_nothing_7");
    EXPECT_EQ(g1s(en, "g1_nothing"), "g1_nothing");
    // A language without its own text falls back to ru (unlike kit g3).
    const G1TextRow table[] = {{"g1_only_ru", "Только {x} и {x}", nullptr}};
    EXPECT_EQ(g1TextIn(table, AppLanguage::en, "g1_only_ru", {{"x", QStringLiteral("a")}}), "Только a и a");
    // Braces inside a value stay as they are.
    EXPECT_EQ(g1s(en, "g1_until", {{"date", QStringLiteral("{date}")}}), "until {date}");
}

TEST(G1TextHelpers, UnbrokenKeepTailAndHeadingLines)
{
    EXPECT_EQ(g1Unbroken("a b  c"), QString("a") + kNbsp + "b" + kNbsp + kNbsp + "c");
    const struct {
        QString in, out;
    } tails[] = {
        {"Left {left} of traffic", QString("Left {left} of") + kNbsp + "traffic"},
        {"{left} GB left", QString("{left} GB") + kNbsp + "left"},
        {"{left}GB left", QString("{left}GB") + kNbsp + "left"},
        {"no placeholder here", "no placeholder here"},
        {"Ends with {left}", "Ends with {left}"},
    };
    for (const auto& c : tails)
        EXPECT_EQ(g1KeepTail(c.in), c.out) << c.in.toStdString();
    const struct {
        QString in, out;
    } lines[] = {
        {"Pay for a month", QString("Pay for a") + kNbsp + "month"},
        {"Pay for a month  ", QString("Pay for a") + kNbsp + "month  "},
        {"Single", "Single"},
        {" Single", " Single"},
        {"", ""},
    };
    for (const auto& c : lines)
        EXPECT_EQ(g1HeadingLine(c.in), c.out) << c.in.toStdString();

    ThemeBox window;
    auto* heading = new G1Heading("Title", {.lines = {"Access comes back right after payment", "Once"}}, &window);
    ASSERT_EQ(heading->lines().size(), 2);
    EXPECT_EQ(heading->lines()[0]->text(), QString("Access comes back right after") + kNbsp + "payment");
    EXPECT_EQ(heading->lines()[1]->text(), "Once");
}

// ---- parts -------------------------------------------------------------------------------------

TEST(G1CodeBoxesTest, ActiveBoxDigitsOnlyAndAccessibleField)
{
    ThemeBox window;
    auto* layout = new QVBoxLayout(&window);
    QStringList changes;
    auto* field = new QLineEdit;
    auto* boxes = new G1CodeBoxes(field, {.strings = Strings(AppLanguage::en),
                                          .onChanged = [&](const QString& t) { changes << t; }});
    layout->addWidget(boxes);
    window.resize(500, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    settle();
    EXPECT_EQ(field->objectName(), "auth_code_field");
    // Named from the text table in the language it was given, not by a word of its own.
    EXPECT_EQ(field->accessibleName(), Strings(AppLanguage::en).get(QStringLiteral("auth_code")));
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->geometry(), boxes->rect());
    EXPECT_EQ(boxes->size(), QSize(352, 60));
    ASSERT_TRUE(field->hasFocus());

    const AppThemeData& theme = AppTheme::light();
    // The drawn border of box i at its left edge, on the middle line: a 2 px
    // primary one on the box that takes the next digit, else 1 px of outline.
    const auto border = [boxes](int box) {
        const QImage image = boxes->grab().toImage();
        const int x = box * 60;
        return std::pair{image.pixelColor(x, 30), image.pixelColor(x + 1, 30)};
    };
    const QColor fill = boxes->grab().toImage().pixelColor(26, 4 + 12);
    EXPECT_EQ(border(0), std::pair(theme.scheme.primary, theme.scheme.primary));
    EXPECT_EQ(border(1), std::pair(theme.scheme.outlineVariant, fill));

    for (QChar c : QStringLiteral("12a3456")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
    EXPECT_EQ(field->text(), "123456");
    EXPECT_EQ(border(5), std::pair(theme.scheme.primary, theme.scheme.primary));   // all six filled: the last stays active
    EXPECT_EQ(border(4), std::pair(theme.scheme.outlineVariant, fill));
    QKeyEvent seventh(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("7"));
    QApplication::sendEvent(field, &seventh);
    EXPECT_EQ(field->text(), "123456");
    EXPECT_EQ(changes.back(), "123456");
    EXPECT_EQ(changes.size(), 6);   // the letter and the seventh digit changed nothing

    field->clearFocus();
    settle();
    EXPECT_EQ(border(5), std::pair(theme.scheme.outlineVariant, fill));
}

TEST(G1PriceChangeTest, PlusPillOnlyWhenThePriceRose)
{
    const Strings en(AppLanguage::en);
    for (auto [was, now, pill] : {std::tuple{990, 1190, true}, std::tuple{990, 990, false}, std::tuple{990, 790, false}}) {
        ThemeBox window;
        auto* change = new G1PriceChange(en, was, now, "", &window);
        auto* pillView = change->findChild<G1Pill*>();
        EXPECT_EQ(pillView != nullptr, pill) << was << " → " << now;
        EXPECT_EQ(change->findChild<QWidget*>("pay_price_changed_what"), nullptr);
        EXPECT_NE(change->findChild<QWidget*>("pay_price_changed_was"), nullptr);
        EXPECT_NE(change->findChild<QWidget*>("pay_price_changed_now"), nullptr);
    }
}

TEST(G1PillTest, SmallByDefaultLargeOnRequestNeutralInTheMutedColour)
{
    ThemeBox window;
    auto* small = new G1Pill("Trial", G1Tone::success, false, &window);
    auto* large = new G1Pill("Trial", G1Tone::success, true, &window);
    EXPECT_EQ(small->sizeHint().height(), 24);
    EXPECT_EQ(large->sizeHint().height(), 32);
    // What a pill draws: its tint at the top of the middle, its text in the ink.
    const auto drawn = [&window](G1Tone tone) {
        auto* pill = new G1Pill("Trial", tone, false, &window);
        pill->resize(pill->sizeHint());
        PaintRecorder recorder(pill->size());
        pill->render(&recorder);
        const QColor tint = pill->grab().toImage().pixelColor(pill->width() / 2, 1);
        return std::pair{tint, recorder.texts().isEmpty() ? QColor() : recorder.texts().first().color};
    };
    EXPECT_EQ(drawn(G1Tone::neutral), std::pair(QColor(0xFFF0F2F8u), DesignVariants::muted(AppTheme::light())));
    EXPECT_EQ(drawn(G1Tone::error), std::pair(StatusColors::light().errorBg, StatusColors::light().error));
    EXPECT_EQ(textOf(G1Tone::warn), "G1Tone.warn");
}

// ---- the confirmation dialog -------------------------------------------------------------------

struct ConfirmFixture : ::testing::Test {
    ConfirmFixture()
    {
        window.resize(800, 600);
        window.show();
        settle();
    }
    G1ConfirmDialog* shown() const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<G1ConfirmDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    static G1ConfirmDialog::Options options(bool cancelIsPrimary, bool destructive)
    {
        return {.title = "Leave?",
                .body = "Body",
                .cancelLabel = "Stay",
                .cancelKey = "confirm_cancel",
                .confirmLabel = "Leave",
                .confirmKey = "confirm_ok",
                .cancelIsPrimary = cancelIsPrimary,
                .destructive = destructive};
    }
    ThemeBox window;
};

TEST_F(ConfirmFixture, FilledButtonAnswersByWhichSideIsPrimary)
{
    const struct {
        bool cancelIsPrimary;
        const char* press;
        bool answer;
    } cases[] = {
        {false, "confirm_ok", true},
        {false, "confirm_cancel", false},
        {true, "confirm_cancel", false},
        {true, "confirm_ok", true},
    };
    for (const auto& c : cases) {
        auto task = G1ConfirmDialog::ask(&window, options(c.cancelIsPrimary, false));
        settle();
        G1ConfirmDialog* d = shown();
        ASSERT_NE(d, nullptr);
        // The primary answer is drawn filled, the other one as a text button.
        const auto kindOf = [d](const char* key) { return d->findChild<KitButton*>(key)->kind(); };
        EXPECT_EQ(kindOf("confirm_cancel"), c.cancelIsPrimary ? KitButtonKind::filled : KitButtonKind::text);
        EXPECT_EQ(kindOf("confirm_ok"), c.cancelIsPrimary ? KitButtonKind::text : KitButtonKind::filled);
        d->findChild<QAbstractButton*>(c.press)->click();
        EXPECT_EQ(runTask(std::move(task)), c.answer) << c.press;
        settle();
    }
}

TEST_F(ConfirmFixture, DestructiveConfirmIsInTheErrorColourAndEscapeAnswersFalse)
{
    auto task = G1ConfirmDialog::ask(&window, options(false, true));
    settle();
    G1ConfirmDialog* d = shown();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(buttonOfKind(d, KitButtonKind::filled)->background(), StatusColors::light().error);
    EXPECT_EQ(buttonOfKind(d, KitButtonKind::filled)->foreground(), QColor(Qt::white));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d, &esc);
    EXPECT_FALSE(runTask(std::move(task)));

    // Not destructive: the main colours, not the error one.
    auto plain = G1ConfirmDialog::ask(&window, options(false, false));
    settle();
    EXPECT_NE(buttonOfKind(shown(), KitButtonKind::filled)->background(), StatusColors::light().error);
    shown()->close();
    EXPECT_FALSE(runTask(std::move(plain)));
}

// ---- the page ----------------------------------------------------------------------------------

TEST(G1PageTest, ContentAt40PercentOfTheFreeHeightAnd56LowerUnderAPill)
{
    for (bool back : {false, true}) {
        ThemeBox window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* child = new Sized(300, 100);
        auto* page = new G1Page(child, {.maxWidth = 464, .onBack = back ? std::function<void()>([] {}) : nullptr,
                                        .backLabel = QStringLiteral("Back"), .scrollKey = "g1_scroll"},
                                &window);
        layout->addWidget(page);
        window.resize(1000, 600);
        window.show();
        settle();
        EXPECT_EQ(page->scroll()->objectName(), "g1_scroll");
        const int viewH = page->scroll()->viewport()->height();
        const double shift = back ? 56 : 0, top = back ? 12 : 24;
        const double free = viewH - shift - top - 24 - 100;
        EXPECT_NEAR(child->y(), shift + top + 0.4 * free, 1);
        EXPECT_EQ(child->width(), 464);
        EXPECT_EQ(child->x(), (page->scroll()->viewport()->width() - 464) / 2);
    }
}

// ---- shown price and the paying animation ------------------------------------------------------

TEST(ShownPriceTest, OfferAndPerMonth)
{
    Plan plan;
    plan.code = "base_3m";
    plan.months = 3;
    plan.fullRub = 2990;
    EXPECT_EQ(ShownPrice::offer(plan, 0), (ShownPrice{2990, 3, std::nullopt}));
    EXPECT_EQ(ShownPrice::offer(plan, -5), (ShownPrice{2990, 3, std::nullopt}));
    EXPECT_EQ(ShownPrice::offer(plan, 2990), (ShownPrice{2990, 3, std::nullopt}));
    EXPECT_EQ(ShownPrice::offer(plan, 2989), (ShownPrice{2989, 3, 2990}));
    const struct {
        qint64 total;
        int months;
        qint64 perMonth;
    } cases[] = {{2990, 3, 997}, {1000, 3, 333}, {1490, 1, 1490}, {2000, 12, 167}, {1500, 2, 750}, {5, 2, 3}};
    for (const auto& c : cases)
        EXPECT_EQ((ShownPrice{c.total, c.months, std::nullopt}).perMonthRub(), c.perMonth) << c.total;
    EXPECT_EQ(ShownPrice::offer(plan, 1990).fullPerMonthRub(), 997);
    EXPECT_EQ(ShownPrice::plain(plan).fullPerMonthRub(), std::nullopt);
}

TEST(PayingAnimationTest, StrokeRepaintsAndTheRingsTop)
{
    // The ring at rest (t = 0) is stroked 0.85 × max(0.1 × size, 1.6) wide.
    const struct {
        double size;
        double stroke;
    } strokes[] = {{16, 1.6}, {56, 5.6}, {10, 1.6}, {100, 10}};
    for (const auto& c : strokes) {
        PayingAnimation rest(c.size);
        rest.resize(rest.sizeHint());
        FillRecorder recorder(rest.size());
        rest.render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
        ASSERT_EQ(recorder.strokeWidths().size(), 1) << c.size;
        EXPECT_NEAR(recorder.strokeWidths()[0], 0.85 * c.stroke, 1e-9) << c.size;
    }

    AnimationClock animations;
    ThemeBox window;
    auto* ring = new PayingAnimation(56, &window);
    ring->resize(ring->sizeHint());
    window.resize(100, 100);
    window.show();
    settle();
    AnimationValue* pulse = ring->findChild<AnimationValue*>();   // the ring's one animation
    ASSERT_TRUE(pulse);
    EXPECT_TRUE(pulse->isRunning());
    pulse->setValue(0.5);
    settle();
    PaintCounter counter(ring);
    pulse->setValue(0.5);   // the same t: nothing to draw again
    settle();
    EXPECT_EQ(counter.paints, 0);
    pulse->setValue(1);
    settle();
    EXPECT_GT(counter.paints, 0);
    ring->hide();
    EXPECT_FALSE(pulse->isRunning());

    // The painter alone: at t = 1 the ring's top is the first colour at full opacity.
    QImage image(56, 56, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintPulseRing(p, QSizeF(56, 56), 1, 5.6);
    }
    const double radius = (56 - 1.15 * 5.6) / 2;
    const QColor top = image.pixelColor(28, int(std::round(28 - radius)));
    EXPECT_NEAR(top.red(), 0x63, 6);
    EXPECT_NEAR(top.green(), 0x66, 6);
    EXPECT_NEAR(top.blue(), 0xF1, 6);
    EXPECT_EQ(top.alpha(), 255);
    // Nothing is drawn when the box leaves no radius.
    QImage tiny(2, 2, QImage::Format_ARGB32_Premultiplied);
    tiny.fill(Qt::transparent);
    {
        QPainter p(&tiny);
        paintPulseRing(p, QSizeF(2, 2), 0, 2);
    }
    EXPECT_EQ(tiny.pixelColor(1, 1).alpha(), 0);
}

// ---- the card's corners ----------------------------------------------------------------------

inline namespace shell_kit_g1_test {

// A child that fills every pixel it has with one colour.
class Filled : public QWidget {
public:
    explicit Filled(QColor colour) : colour_(colour) {}
    QSize sizeHint() const override { return {200, 80}; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

}  // namespace shell_kit_g1_test

// The card's content is clipped to its 16 px corners, with and without a tap
// target: content that fills its box leaves the page showing at each corner
// of a shown window and fills the card's edges between them.
TEST(G1CardTest, ContentIsClippedToTheRoundedCorners)
{
    for (const bool tappable : {false, true}) {
        SCOPED_TRACE(tappable ? "tappable" : "plain");
        ThemeBox window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(0xF0, 0xF2, 0xF8));
        window.setPalette(palette);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        G1Card::Options options;
        if (tappable)
            options.onTap = [] {};
        auto* card = new G1Card(new Filled(QColor(0xE5, 0x39, 0x35)), options);
        layout->addWidget(card);
        window.resize(300, 160);
        window.show();
        settle();
        const QImage image = window.grab().toImage();
        const QRect at(card->mapTo(&window, QPoint()), card->size());
        const QColor red(0xE5, 0x39, 0x35);
        const auto isRed = [&](QPoint p) {
            const QColor c = image.pixelColor(p);
            return std::abs(c.red() - red.red()) + std::abs(c.green() - red.green()) + std::abs(c.blue() - red.blue()) < 30;
        };
        for (const QPoint corner : {at.topLeft(), at.topRight(), at.bottomLeft(), at.bottomRight()})
            EXPECT_FALSE(isRed(corner)) << corner.x() << "," << corner.y();
        EXPECT_TRUE(isRed(QPoint(at.center().x(), at.top())));
        EXPECT_TRUE(isRed(QPoint(at.left(), at.center().y())));
        EXPECT_TRUE(isRed(at.center()));
    }
}
