// The checkout blocks offscreen: card order and pill indexes, the row and
// stacked forms at the 700 px breakpoint, the blank total line, the family
// toggle, the busy pay button, the trust line by window height and width,
// the recap, whole facts in the wrap, the scaled per-month price, the
// abandoned hint's link, the body's keys and its in-place refresh.
#include "support/fake_clock.h"
#include "support/motion_box.h"
#include "support/paint_recorder.h"
#include "support/parts_made.h"
#include "support/term_card_price.h"
#include "support/theme_box.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/ui_scale.h"
#include "ui/widgets/benefit_pulse.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/scroll_controller.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

PvTerm term(int months, qint64 total, std::optional<int> saving = std::nullopt, bool selected = false,
            std::function<void()> onTap = [] {})
{
    return {QStringLiteral("term_%1").arg(months), months, std::move(onTap), ShownPrice{total, months, std::nullopt},
            saving, selected};
}

const Strings kEn(AppLanguage::en);

// The text `widget` draws, a line break between runs on different lines
// (icon glyphs left out).
QString drawnLines(QWidget* widget)
{
    PaintRecorder recorder(widget->size());
    widget->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    QString out;
    std::optional<double> top;
    for (const PaintRecorder::Text& run : recorder.texts()) {
        if (run.font.family() == QLatin1String(Lucide::kFamily))
            continue;
        if (top && std::abs(run.box.top() - *top) > 1)
            out += QLatin1Char('\n');
        top = run.box.top();
        out += run.text;
    }
    return out;
}

PvCheckout checkout(QString source = "plans")
{
    PvCheckout c;
    c.strings = kEn;
    c.source = std::move(source);
    c.header.title = "Choose a plan";
    c.families = {{"base", "Base"}, {"family", "Family"}};
    c.selectedFamily = "base";
    c.factLines = {"5 devices", "Unlimited traffic"};
    c.terms = {term(1, 490), term(12, 3990, 30, true), term(6, 2290, 20)};
    c.payKey = "plans_pay";
    c.payLabel = "Pay";
    c.onPay = [] {};
    c.busyLabel = "Paying";
    return c;
}

// The body in a window of the given size, laid out.
struct Mounted {
    Mounted(PvCheckout c, bool inSheet, QSize size)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        body = new PlansKassaBody(std::move(c), inSheet, &window);
        layout->addWidget(body);
        window.resize(size);
        window.show();
        settle();
    }
    ThemeBox window;
    PlansKassaBody* body;
};

// Whether the body shows its secure-payment line.
bool trustShown(const Mounted& m)
{
    auto* trust = m.body->findChild<PvTrustLine*>(QStringLiteral("payment_trust"));
    EXPECT_NE(trust, nullptr) << "the fine print always holds the line";
    return trust && trust->isVisible();
}

}  // namespace

TEST(PvRecap, WholeGigabytes)
{
    EXPECT_EQ(pvRecapGb(std::nullopt), std::nullopt);
    EXPECT_EQ(pvRecapGb(0), std::nullopt);
    EXPECT_EQ(pvRecapGb(-5), std::nullopt);
    EXPECT_EQ(pvRecapGb(536'870'911), std::nullopt);
    EXPECT_EQ(pvRecapGb(536'870'912), 1);
    EXPECT_EQ(pvRecapGb(5ll << 30), 5);
}

TEST(PvTermCardsTest, LongestFirstWithPillIndexesInThatOrder)
{
    const struct {
        const char* name;
        QList<PvTerm> terms;
        // Top to bottom: each card's term and its pill's index (-1: no pill).
        QList<std::pair<QString, int>> shown;
    } cases[] = {
        {"shuffled",
         {term(1, 490), term(12, 3990, 30), term(6, 2290, 20)},
         {{"term_12", 0}, {"term_6", 1}, {"term_1", -1}}},
        // The pills count only the terms that save: a longer term without one takes no index.
        {"a long term without a saving",
         {term(6, 2290, 20), term(12, 4990), term(3, 1290, 10)},
         {{"term_12", -1}, {"term_6", 0}, {"term_3", 1}}},
    };
    FakeClock motion;
    const bool reduced = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionBox window{motion, reduced};
        auto* cards = new PvTermCards(c.terms, kEn, "plans", &window);
        cards->setGeometry(0, 0, 400, cards->heightForWidth(400));
        window.resize(400, 900);
        window.show();
        settle();
        const QList<BenefitPulse*> pills = cards->findChildren<BenefitPulse*>();
        ASSERT_FALSE(pills.isEmpty());
        // A pill's index is the step of the stagger its first run starts on:
        // 1.5 s after the page is live, 180 ms later for each one before it.
        QHash<const BenefitPulse*, int> index;
        motion.advance(1'500ms);
        for (int step = 0; step <= pills.size(); ++step) {
            for (const BenefitPulse* pill : pills) {
                const AnimationValue* run = pill->findChild<AnimationValue*>();
                ASSERT_NE(run, nullptr);
                if (run->isRunning() && !index.contains(pill))
                    index.insert(pill, step);
            }
            motion.advance(180ms);
        }
        QList<PvTermCard*> stacked = cards->findChildren<PvTermCard*>();
        std::sort(stacked.begin(), stacked.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QList<std::pair<QString, int>> shown;
        for (PvTermCard* card : stacked) {
            const BenefitPulse* pill = card->findChild<BenefitPulse*>();
            shown.append({card->objectName(), pill ? index.value(pill, -2) : -1});
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(PvTermCardsTest, StackedAt699AndInARowAt700)
{
    for (int width : {699, 700}) {
        ThemeBox window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* cards = new PvTermCards({term(1, 490), term(12, 3990, 30, true), term(6, 2290)}, kEn, "plans");
        layout->addWidget(cards);
        layout->addStretch(1);
        window.resize(width, 900);
        window.show();
        settle();
        ASSERT_EQ(cards->width(), width);
        const bool row = width == 700;
        // The cards, longest first, as the row or the stack holds them.
        const QList<PvTermCard*> c = cards->findChildren<PvTermCard*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(c.size(), 3);
        // In a row each card is the wide one: its 34 px figure under the head. Stacked, each is
        // compact: a 24 px figure at the right end of the card.
        const double figure =
            DesignVariants::figureStyle(row ? 34 : 24, QColor()).font(UiScaleBox::scaleOf(cards)).pointSizeF();
        for (PvTermCard* card : c) {
            auto* line = card->findChild<PvPerMonth*>();
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->mapTo(card, QPoint()).x() > card->width() / 2, !row);
            PaintRecorder recorder(line->size());
            line->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
            // The figure is the largest text of the line (a struck-through price is smaller).
            double largest = 0;
            for (const PaintRecorder::Text& run : recorder.texts())
                largest = std::max(largest, run.font.pointSizeF());
            EXPECT_DOUBLE_EQ(largest, figure);
        }
        EXPECT_NE(window.findChild<PvPerMonth*>("plans_term_price_12"), nullptr);
        if (row) {
            EXPECT_EQ(c[0]->y(), c[1]->y());
            EXPECT_EQ(c[1]->x() - c[0]->geometry().right() - 1, 12);
            EXPECT_EQ(c[0]->height(), c[2]->height());
        } else {
            EXPECT_EQ(c[1]->y() - c[0]->geometry().bottom() - 1, 8);
            EXPECT_EQ(c[0]->width(), width);
        }
    }
}

TEST(PvTermCardTest, TotalLineBlankForOneMonthSelectionAndTap)
{
    ThemeBox window;
    int taps = 0;
    auto* wide = new PvTermCard(term(1, 490, std::nullopt, false, [&] { ++taps; }), kEn, 0, std::nullopt, false,
                                "plans", &window);
    // The wide card keeps the total's line with a blank so the cards of a row
    // stand even; the compact card has none.
    const auto totalLine = [](PvTermCard* card) -> std::optional<QString> {
        auto* total = card->findChild<TextLabel*>(QStringLiteral("plans_term_total"));
        return total ? std::optional(total->text()) : std::nullopt;
    };
    EXPECT_EQ(totalLine(wide), " ");
    auto* six = new PvTermCard(term(6, 2290), kEn, 0, std::nullopt, false, "plans", &window);
    EXPECT_EQ(totalLine(six),
              kEn.fillAll("plan_period_total", {{"price", formatRub(2290)}, {"period", kEn.monthsLabel(6)}}));
    auto* compact = new PvTermCard(term(1, 490), kEn, 0, std::nullopt, true, "plans", &window);
    EXPECT_EQ(totalLine(compact), std::nullopt);

    EXPECT_EQ(wide->objectName(), "term_1");
    EXPECT_TRUE(wide->isCheckable());
    EXPECT_FALSE(wide->isChecked());
    // The drawn border, on the middle of the left side: the fill alone while
    // unselected, the primary colour once selected.
    wide->resize(wide->sizeHint().width(), wide->heightForWidth(wide->sizeHint().width()));
    const auto edge = [wide] {
        const QImage image = wide->grab().toImage();
        const int y = image.height() / 2;
        return std::pair{image.pixelColor(1, y), image.pixelColor(4, y)};
    };
    EXPECT_EQ(edge().first, edge().second);
    wide->click();
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(wide->isChecked());   // the screen selects, not the click
    PvTerm selected = term(1, 490, std::nullopt, true);
    wide->setTerm(selected);
    // The change animates; jump to its end.
    for (auto* a : wide->findChildren<AnimationValue*>())
        a->setValue(1);
    EXPECT_TRUE(wide->isChecked());
    EXPECT_EQ(edge().first, AppTheme::light().scheme.primary);
    EXPECT_NE(edge().second, AppTheme::light().scheme.primary);
}

TEST(PvFamilies, ToggleOnlyForTwoAndAnyTapReports)
{
    {
        PvCheckout one = checkout();
        one.families = {{"base", "   "}};
        Mounted m(one, false, {800, 900});
        EXPECT_EQ(m.window.findChild<QWidget*>("plans_family_toggle"), nullptr);
        EXPECT_EQ(m.window.findChild<QWidget*>("plans_family_name"), nullptr);
    }
    {
        PvCheckout named = checkout();
        named.families = {{"base", "Base"}};
        Mounted m(named, false, {800, 900});
        EXPECT_EQ(m.window.findChild<QWidget*>("plans_family_toggle"), nullptr);
        EXPECT_NE(m.window.findChild<QWidget*>("plans_family_name"), nullptr);
    }
    QStringList picked;
    PvCheckout two = checkout();
    two.onFamily = [&](const QString& f) { picked << f; };
    Mounted m(two, false, {800, 900});
    auto* toggle = m.window.findChild<QWidget*>("plans_family_toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_LE(toggle->width(), 2 * 168 + 8);
    auto* base = m.window.findChild<QAbstractButton*>("plans_family_tab_base");
    auto* family = m.window.findChild<QAbstractButton*>("plans_family_tab_family");
    ASSERT_TRUE(base && family);
    EXPECT_TRUE(base->isChecked());
    EXPECT_EQ(base->width(), family->width());
    EXPECT_EQ(base->height(), 40);
    base->click();
    family->click();
    EXPECT_EQ(picked, QStringList({"base", "family"}));
}

TEST(PvPayButtonTest, BusyShowsTheAnimationAndStaysTappableWithAnAction)
{
    ThemeBox window;
    int pays = 0;
    auto* button = new PvPayButton("plans_pay", "Pay 990 ₽", true, "Paying", [&] { ++pays; }, 344, &window);
    button->resize(344, 48);
    window.show();
    settle();
    EXPECT_EQ(button->text(), "Paying");
    EXPECT_TRUE(button->animation()->isVisible());
    const int side = qRound(UiScaleBox::px(button->animation(), 16));
    EXPECT_EQ(button->animation()->sizeHint(), QSize(side, side));
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(pays, 1);
    button->setState("Pay 990 ₽", false, "Paying", {});
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button->animation()->isVisible());
    EXPECT_EQ(button->objectName(), "plans_pay");
}

TEST(PvTrust, AbsentInTheSheetBelow760High)
{
    for (int height : {759, 760}) {
        Mounted sheet(checkout("checkout"), true, {800, height});
        EXPECT_EQ(trustShown(sheet), height == 760) << height;
        // The tab always shows it.
        Mounted tab(checkout(), false, {800, height});
        EXPECT_TRUE(trustShown(tab));
    }
    // A window that grows brings it back.
    Mounted sheet(checkout("checkout"), true, {800, 700});
    EXPECT_FALSE(trustShown(sheet));
    sheet.window.resize(800, 800);
    settle();
    EXPECT_TRUE(trustShown(sheet));
}

TEST(PvTrust, BreaksAfterOnlyTheFirstDashWhenOneLineDoesNotFit)
{
    for (AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        const Strings strings(language);
        const QString text = strings.get("payment_trust");
        const QString dash = QString::fromUtf8(" \u2014 ");
        ASSERT_TRUE(text.contains(dash));
        QString broken = text;
        broken.replace(broken.indexOf(dash), dash.size(), QString::fromUtf8(" \u2014\n"));

        ThemeBox window;
        auto* line = new PvTrustLine(strings, &window);
        // Its natural width holds the lock (13 + 8) and the text on one line;
        // a pixel less breaks it after the first dash, and only there.
        const int oneLine = line->sizeHint().width();
        line->resize(oneLine, 40);
        EXPECT_EQ(drawnLines(line), text);
        line->resize(oneLine - 1, 40);
        EXPECT_EQ(drawnLines(line), broken);
        EXPECT_GT(line->heightForWidth(oneLine - 1), line->heightForWidth(oneLine));
        line->resize(120, 40);
        EXPECT_EQ(drawnLines(line), broken);
    }
}

TEST(PvChecksTest, FactsStayWholeAndAWideOneTakesARunOfItsOwn)
{
    ThemeBox window;
    const QString wide = "A fact far too wide to share a run with anything at all";
    auto* checks = new PvChecks({"5 devices", wide, "No logs"}, "plans", &window);
    EXPECT_EQ(checks->objectName(), "plans_family_checks");
    QStringList shown;
    for (const TextLabel* label : checks->findChildren<TextLabel*>())
        shown << label->text();
    const QChar noBreak(0x00A0);
    EXPECT_EQ(shown, (QStringList{QString("5 devices").replace(' ', noBreak), QString(wide).replace(' ', noBreak),
                                  QString("No logs").replace(' ', noBreak)}));
    const int narrow = 200;
    checks->resize(narrow, checks->heightForWidth(narrow));
    window.show();
    settle();
    // Three runs, one below the other: the wide fact alone in the middle one.
    auto* wrap = checks->findChild<CentredWrap*>();
    ASSERT_TRUE(wrap);
    const QList<QWidget*> facts = wrap->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(facts.size(), 3);
    EXPECT_LT(facts[0]->geometry().bottom(), facts[1]->y());
    EXPECT_LT(facts[1]->geometry().bottom(), facts[2]->y());
    const auto labels = checks->findChildren<TextLabel*>();
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels[1]->shownLines(labels[1]->width()).size(), 1);
}

TEST(PvPerMonthTest, WidePriceScalesDownIntoANarrowBox)
{
    ThemeBox window;
    auto* price = new PvPerMonth(ShownPrice{1'234'567, 1, 2'345'678}, kEn, 34, "plans_term_price_1", &window);
    const double natural = price->sizeHint().width();
    // Where "a month" starts as drawn: the whole line scales about its start.
    const auto unitStart = [price](int width) {
        price->resize(width, price->sizeHint().height());
        PaintRecorder recorder(price->size());
        price->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
        for (const PaintRecorder::Text& run : recorder.texts()) {
            if (run.text.contains(kEn.get("pv_per_month")))
                return run.box.left();
        }
        return -1.0;
    };
    const double full = unitStart(int(natural) + 20);
    ASSERT_GT(full, 0);
    EXPECT_DOUBLE_EQ(unitStart(int(natural) + 200), full);   // never drawn larger than natural
    EXPECT_NEAR(unitStart(int(natural / 2)) / full, 0.5, 0.01);
    // Scaled down, the figure is still drawn whole.
    PaintRecorder recorder(price->size());
    price->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    QString drawn;
    for (const PaintRecorder::Text& run : recorder.texts())
        drawn += run.text;
    EXPECT_TRUE(withoutBlanks(drawn).contains(withoutBlanks(formatRub(1'234'567)))) << drawn.toStdString();
}

TEST(PvAbandoned, HintLinkRunsTheAction)
{
    int support = 0;
    PvCheckout c = checkout();
    c.abandoned = true;
    c.onSupport = [&] { ++support; };
    Mounted m(c, false, {800, 900});
    auto* hint = m.window.findChild<PvAbandonedHint*>("plans_abandoned_hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text().contains(kEn.get("pv_abandoned_link").toHtmlEscaped()));
    emit hint->linkActivated("support");
    EXPECT_EQ(support, 1);
}

TEST(PvBody, KeysOfTheKitTable)
{
    PvCheckout c = checkout("checkout");
    c.header.recap = kEn.fillAll("pv_usage_recap", {{"gb", 3}});
    c.onClose = [] {};
    c.abandoned = true;
    c.terms.append(term(3, 1290));
    Mounted m(c, true, {800, 900});
    // A compact card carries its note key only with a note; the rest are always there.
    for (const char* key : {"checkout_kassa", "plans_title", "plans_usage_recap", "checkout_family_toggle",
                            "checkout_family_tab_base", "checkout_family_checks", "checkout_term_cards",
                            "checkout_term_price_12", "checkout_sheet_later", "plans_abandoned_hint", "payment_trust",
                            "plans_pay", "term_6"})
        EXPECT_NE(m.window.findChild<QWidget*>(key), nullptr) << key;

    PvCheckout one = checkout();
    one.families = {{"base", "Base"}};
    Mounted named(one, false, {800, 900});
    EXPECT_NE(named.window.findChild<QWidget*>("plans_family_name"), nullptr);

    ThemeBox window;
    ScrollController controller;
    auto* pane = new PvCenteredPane(new PlansKassaBody(checkout(), false), 760, &controller, 24, &window);
    auto* list = pane->findChild<QScrollArea*>(QStringLiteral("plans_variant_scroll"));
    ASSERT_NE(list, nullptr);
    // The controller follows the pane's list.
    list->verticalScrollBar()->setRange(0, 100);
    list->verticalScrollBar()->setValue(40);
    EXPECT_EQ(controller.offset(), 40);
    ThemeBox sheet;
    PvTermCard card(term(6, 2290), kEn, 0, QStringLiteral("Family, 5 devices"), true, "checkout", &sheet);
    EXPECT_NE(card.findChild<QWidget*>("checkout_term_plan"), nullptr);
}

TEST(PvBody, RefreshWithTheSameStructureUpdatesInPlace)
{
    // Each build of the body makes its heading.
    PartsMade builds("PlansKassaBody", "PvHeading");
    Mounted m(checkout(), false, {800, 900});
    PvPayButton* pay = m.body->payButton();
    const auto termCards = [&m] {
        return m.body->findChild<PvTermCards*>()->findChildren<PvTermCard*>(Qt::FindDirectChildrenOnly);
    };
    PvTermCard* first = termCards()[0];
    EXPECT_EQ(builds.count(), 1);

    QApplication::setActiveWindow(&m.window);
    pay->setFocus();
    settle();
    ASSERT_TRUE(pay->hasFocus());

    PvCheckout next = checkout();
    next.busy = true;
    next.selectedFamily = "family";
    next.terms[1].selected = false;
    next.terms[0].selected = true;
    m.body->setCheckout(next);
    settle();
    EXPECT_EQ(builds.count(), 1);
    EXPECT_EQ(m.body->payButton(), pay);
    EXPECT_TRUE(pay->animation()->isVisibleTo(pay));
    EXPECT_EQ(termCards()[0], first);
    EXPECT_FALSE(first->isChecked());   // the 12-month card
    EXPECT_TRUE(termCards()[2]->isChecked());
    EXPECT_TRUE(m.window.findChild<QAbstractButton*>("plans_family_tab_family")->isChecked());
    EXPECT_TRUE(pay->hasFocus());   // the reader's focus stays where it was

    PvCheckout fewer = checkout();
    fewer.terms.removeLast();
    m.body->setCheckout(fewer);
    EXPECT_EQ(builds.count(), 2);
}

TEST(PvPane, BodyAt40PercentOfTheFreeHeightAndTheControllerKeepsThePlace)
{
    ThemeBox window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    ScrollController controller;
    auto* body = new PlansKassaBody(checkout(), false);
    auto* pane = new PvCenteredPane(body, 760, &controller, 24);
    layout->addWidget(pane);
    window.resize(1000, 3000);
    window.show();
    settle();
    auto* list = pane->findChild<QScrollArea*>(QStringLiteral("plans_variant_scroll"));
    ASSERT_NE(list, nullptr);
    const int viewH = list->viewport()->height();
    const double free = viewH - 24 - 24 - body->height();
    ASSERT_GT(free, 0);
    EXPECT_NEAR(body->y(), 24 + 0.4 * free, 1);
    EXPECT_EQ(body->width(), 760);
}

TEST(PvHeadingTest, UrgentSuffixInTheErrorColour)
{
    ThemeBox window;
    PvHeader header;
    header.title = "Plans";
    header.suffix = "2 days left";
    header.urgent = true;
    const auto titleOf = [](const PvHeading* heading) {
        auto* title = heading->findChild<QLabel*>(QStringLiteral("plans_title"));
        return title ? title->text() : QString();
    };
    const QString urgent = titleOf(new PvHeading(header, &window));
    EXPECT_TRUE(urgent.contains(StatusColors::light().error.name(QColor::HexRgb)));
    EXPECT_TRUE(urgent.contains(QString::fromUtf8(" \u2014 2 days left")));
    header.urgent = false;
    const QString calm = titleOf(new PvHeading(header, &window));
    EXPECT_FALSE(calm.isEmpty());
    EXPECT_FALSE(calm.contains(StatusColors::light().error.name(QColor::HexRgb)));
}
