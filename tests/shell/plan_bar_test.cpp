// The home plan block and the traffic-left bar: sizes at the width
// boundaries, the facts and their one capsule, the card's button and link,
// and the bar's pixels.
#include "home_fixture.h"
#include "support/fill_recorder.h"
#include "support/theme_box.h"

#include "ui/theme.h"
#include "ui/widgets/plan_block.h"
#include "ui/widgets/traffic_left_bar.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace {

Strings strings()
{
    return Strings(AppLanguage::en);
}

PlanBlockModel liveModel(PlanBlockKind kind)
{
    PlanBlockModel m;
    m.kind = kind;
    m.tariffWord = QStringLiteral("Personal");
    m.statusWord = QStringLiteral("12 days");
    return m;
}

TrafficLeft trafficAt(double fraction)
{
    TrafficLeft t;
    t.fraction = fraction;
    t.limitGb = 100;
    t.bytesLeft = qint64(fraction * 100e9);
    return t;
}

// A fact as its cell shows it: the label over the value, the value in the
// ink of its tone, with its tooltip.
struct ShownFact {
    QString label;
    QString value;
    QColor ink;
    QString tooltip;
};

const char* const kFactIds[] = {"tariff", "status", "devices", "traffic"};

// The card, by its key.
QWidget* cardOf(const PlanBar& bar)
{
    auto* card = bar.findChild<QWidget*>(QStringLiteral("home_plan_tile"));
    EXPECT_NE(card, nullptr);
    return card ? card : const_cast<PlanBar*>(&bar);
}

// Whether the content is laid out wide, read from its key ("kind-weight-wide").
bool laidOutWide(const PlanBar& bar)
{
    std::optional<bool> wide;
    for (const QWidget* w : bar.findChildren<QWidget*>()) {
        const QString key = w->objectName();
        const bool isWide = key.endsWith(QLatin1String("-true"));
        if (key.count(QLatin1Char('-')) == 2 && (isWide || key.endsWith(QLatin1String("-false")))) {
            EXPECT_FALSE(wide.has_value()) << "two contents shown";
            wide = isWide;
        }
    }
    EXPECT_TRUE(wide.has_value()) << "no content";
    return wide.value_or(false);
}

std::optional<ShownFact> shownFact(const PlanBar& bar, const char* id)
{
    auto* cell = bar.findChild<QWidget*>(QStringLiteral("home_fact_") + QLatin1String(id));
    if (!cell)
        return std::nullopt;
    const QList<QLabel*> lines = cell->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (lines.size() != 2)
        return std::nullopt;
    return ShownFact{lines[0]->text(), lines[1]->text(), lines[1]->palette().color(QPalette::WindowText),
                     lines[1]->toolTip()};
}

// The ink of a value: plain, warning, or critical.
enum class Ink { plain, warn, critical };
QColor inkOf(const PlanBar& bar, Ink ink)
{
    switch (ink) {
    case Ink::plain: return AppTheme::of(&bar).scheme.onSurface;
    case Ink::warn: return StatusColors::of(&bar).warn;
    case Ink::critical: return AppTheme::of(&bar).scheme.error;
    }
    return {};
}

struct Bar {
    std::unique_ptr<PlanBar> bar;
    QList<PlanAction> taken;

    Bar(std::optional<PlanBlockModel> model, int width, bool quiet = false)
    {
        bar = std::make_unique<PlanBar>(model, strings(), [this](PlanAction a) { taken << a; }, quiet, std::nullopt,
                                        false);
        bar->resize(width, 200);
        bar->show();
    }
    std::optional<ShownFact> fact(const char* id) const { return shownFact(*bar, id); }

    // The one capsule as drawn: the fact whose cell holds it, its words, and
    // what a click on it asks for.
    struct ShownCapsule {
        QString factId;
        QString label;
        PlanAction action = PlanAction::none;
    };
    std::optional<ShownCapsule> capsule()
    {
        std::optional<ShownCapsule> out;
        for (const char* id : kFactIds) {
            auto* cell = bar->findChild<QWidget*>(QStringLiteral("home_fact_") + QLatin1String(id));
            auto* button = cell ? cell->findChild<QPushButton*>(QStringLiteral("home_plan_cta")) : nullptr;
            if (!button)
                continue;
            if (out) {
                ADD_FAILURE() << "a second capsule, in " << id;
                continue;
            }
            const qsizetype before = taken.size();
            button->click();
            out = ShownCapsule{QString::fromLatin1(id), button->text(),
                               taken.size() > before ? taken.takeLast() : PlanAction::none};
        }
        return out;
    }
};

}  // namespace

// ---- size and layout -----------------------------------------------------------------------------

TEST(PlanBarSize, CardWidthAndWideLayoutFollowTheAvailableWidth)
{
    struct Case {
        int width;
        int card;
        bool wide;
    };
    for (const Case& c : {Case{1600, 820, true}, Case{1200, 820, true},
                          Case{700, 648, true},   // 560 raised to 648
                          Case{648, 648, true}, Case{647, 647, false}}) {
        SCOPED_TRACE(c.width);
        Bar b(liveModel(PlanBlockKind::a1), c.width);
        EXPECT_EQ(cardOf(*b.bar)->width(), c.card);
        EXPECT_EQ(laidOutWide(*b.bar), c.wide);
    }
}

TEST(PlanBarSize, At648TheFactsShareOneRowAt647TheyPairUp)
{
    PlanBlockModel m = liveModel(PlanBlockKind::a1);
    m.devicesLine = QStringLiteral("2 of 5");
    m.traffic = trafficAt(0.5);

    Bar wide(m, 648);
    EXPECT_TRUE(laidOutWide(*wide.bar));
    EXPECT_EQ(cardOf(*wide.bar)->height(), 56 + 8);   // the 56 px row inside 4 px padding
    QSet<int> rows;
    for (const char* id : {"tariff", "status", "devices", "traffic"})
        rows << wide.bar->findChild<QWidget*>(QStringLiteral("home_fact_") + id)->y();
    EXPECT_EQ(rows.size(), 1);
    EXPECT_TRUE(wide.bar->findChild<QWidget*>("a1-none-true"));

    Bar narrow(m, 647);
    EXPECT_FALSE(laidOutWide(*narrow.bar));
    EXPECT_GE(cardOf(*narrow.bar)->height(), 112);
    auto* tariff = narrow.bar->findChild<QWidget*>("home_fact_tariff");
    auto* status = narrow.bar->findChild<QWidget*>("home_fact_status");
    auto* devices = narrow.bar->findChild<QWidget*>("home_fact_devices");
    EXPECT_EQ(tariff->y(), status->y());
    EXPECT_EQ(tariff->width(), status->width());
    EXPECT_GT(devices->y(), tariff->y());
    EXPECT_EQ(devices->x(), tariff->x());
}

TEST(PlanBarSize, CellsShareTheRowFromItsStartAndShrinkInProportion)
{
    // Each cell of the wide row: its box and its natural width (its widest
    // line of text and the cell's 40 px of padding; the lines' own size
    // hints round a few pixels apart from the bar's measure).
    struct Cell {
        double width;
        double natural;
        QRect box;   // in the row's own coordinates
    };
    const auto cells = [](const PlanBlockModel& m, int width, int* rowWidth = nullptr) {
        Bar b(m, width);
        EXPECT_TRUE(laidOutWide(*b.bar));
        QList<Cell> out;
        for (const char* id : kFactIds) {
            auto* cell = b.bar->findChild<QWidget*>(QStringLiteral("home_fact_") + QLatin1String(id));
            if (!cell)
                continue;
            int widest = 0;
            for (QLabel* line : cell->findChildren<QLabel*>())
                widest = std::max(widest, line->sizeHint().width());
            out << Cell{double(cell->width()), widest + 40.0, cell->geometry()};
            if (rowWidth)
                *rowWidth = cell->parentWidget()->width();
        }
        return out;
    };
    PlanBlockModel two = liveModel(PlanBlockKind::a1);
    PlanBlockModel four = two;
    four.devicesLine = QStringLiteral("2 of 5");
    four.traffic = trafficAt(0.5);

    // Room to spare: every cell gets the same share on top of its own
    // width, and the cells fill the row from its start to its end, however few.
    const struct {
        const char* name;
        PlanBlockModel model;
        int width;
    } roomy[] = {{"two facts, wide", two, 1200}, {"two facts at 648", two, 648}, {"four facts at 648", four, 648}};
    for (const auto& c : roomy) {
        SCOPED_TRACE(c.name);
        int rowWidth = 0;
        const QList<Cell> row = cells(c.model, c.width, &rowWidth);
        ASSERT_FALSE(row.isEmpty());
        const double share = row[0].width - row[0].natural;
        for (const Cell& cell : row)
            EXPECT_NEAR(cell.width - cell.natural, share, 5);
        EXPECT_GT(share, 0);
        EXPECT_LE(row.first().box.left(), 1) << "the first fact at the row's start";
        EXPECT_NEAR(row.last().box.right() + 1, rowWidth, 2) << "the last fact at the row's end";
    }

    // Too little room: each cell keeps its share of the row, whole pixels.
    four.tariffWord = QStringLiteral("Personal plan for the whole family and every friend of theirs");
    four.statusWord = QStringLiteral("Paid until the twenty-first of December, renews by itself");
    for (int width : {648, 900}) {
        SCOPED_TRACE(width);
        const QList<Cell> row = cells(four, width);
        ASSERT_EQ(row.size(), 4);
        double sum = 0;
        double naturalSum = 0;
        for (const Cell& cell : row) {
            sum += cell.width;
            naturalSum += cell.natural;
        }
        EXPECT_LT(sum, naturalSum);
        for (const Cell& cell : row)
            EXPECT_NEAR(cell.width / sum, cell.natural / naturalSum, 0.01);
    }
}

// Two facts in a wide card start at its inner edge, where three or four do,
// and share the row to its end: no wide margin at either end.
TEST(PlanBarSize, AFewFactsWithMuchRoomStartAtTheCardsInnerEdge)
{
    PlanBlockModel two = liveModel(PlanBlockKind::a1);
    PlanBlockModel three = two;
    three.devicesLine = QStringLiteral("1 of 3");
    for (const PlanBlockModel& m : {two, three}) {
        Bar b(m, 1200);
        auto* tariff = b.bar->findChild<QWidget*>("home_fact_tariff");
        ASSERT_NE(tariff, nullptr);
        QWidget* last = b.bar->findChild<QWidget*>(m.devicesLine ? "home_fact_devices" : "home_fact_status");
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(tariff->x(), 0);
        EXPECT_LE(std::abs(tariff->parentWidget()->width() - (last->x() + last->width())), 1);
    }
}

TEST(PlanBarSize, NullModelShowsAnEmptyBox)
{
    Bar b(std::nullopt, 800);
    EXPECT_TRUE(b.bar->findChild<QWidget*>("plan-none"));
    for (const char* id : kFactIds)
        EXPECT_FALSE(b.fact(id)) << id;
}

TEST(PlanBarSize, ChangedContentFadesInOnlyWhenItsKeyChanges)
{
    PlanBlockModel m = liveModel(PlanBlockKind::a1);
    Bar b(m, 800);
    auto* fade = b.bar->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(fade);
    int fades = 0;
    QObject::connect(fade, &QAbstractAnimation::stateChanged, fade, [&](QAbstractAnimation::State now) {
        fades += now == QAbstractAnimation::Running;
    });
    m.statusWord = QStringLiteral("11 days");   // same kind, weight and width
    b.bar->setInputs(m, strings(), {}, false, std::nullopt, false);
    EXPECT_EQ(fades, 0);
    m.kind = PlanBlockKind::a2;
    b.bar->setInputs(m, strings(), {}, false, std::nullopt, false);
    EXPECT_EQ(fades, 1);
}

// ---- facts and capsule -------------------------------------------------------------------------------

TEST(PlanBarFacts, DevicesWarnWinsTheCapsuleAndTrafficWarnGoesQuiet)
{
    PlanBlockModel m = liveModel(PlanBlockKind::a1);
    m.devicesLine = QStringLiteral("6 of 5");
    m.devicesAccent = PlanAccent::warning;
    m.traffic = trafficAt(0.05);
    Bar b(m, 900);
    const auto shown = b.capsule();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->factId, "devices");
    EXPECT_EQ(shown->label, strings().get("home_fact_manage"));
    EXPECT_EQ(b.fact("devices")->ink, inkOf(*b.bar, Ink::warn));
    EXPECT_EQ(b.fact("traffic")->ink, inkOf(*b.bar, Ink::plain));
    auto* capsule = b.bar->findChild<QWidget*>("home_fact_devices")->findChild<QPushButton*>("home_plan_cta");
    ASSERT_TRUE(capsule);
    capsule->click();
    EXPECT_EQ(b.taken, QList<PlanAction>{PlanAction::devices});
    EXPECT_FALSE(b.bar->findChild<QWidget*>("home_fact_traffic")->findChild<QPushButton*>());
}

TEST(PlanBarFacts, TrafficCapsuleAtFivePercentByPlanKind)
{
    struct {
        PlanBlockKind kind;
        const char* label;
        PlanAction action;
    } cases[] = {
        {PlanBlockKind::t1, "choose_plan", PlanAction::plans},
        {PlanBlockKind::a1, "home_fact_topup", PlanAction::plansTopup},
    };
    for (const auto& c : cases) {
        PlanBlockModel m = liveModel(c.kind);
        m.traffic = trafficAt(0.05);
        Bar b(m, 900);
        const auto shown = b.capsule();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->factId, "traffic");
        EXPECT_EQ(shown->label, strings().get(c.label));
        EXPECT_EQ(shown->action, c.action);
        EXPECT_EQ(b.fact("traffic")->ink, inkOf(*b.bar, Ink::warn));
    }
}

TEST(PlanBarFacts, UsedUpTrafficIsCriticalWithTheServerTextAsTooltip)
{
    PlanBlockModel m = liveModel(PlanBlockKind::x1);
    m.traffic = trafficAt(0);
    m.trafficOut = true;
    m.status = QStringLiteral("Resets on 1 June");
    Bar b(m, 900);
    const std::optional<ShownFact> traffic = b.fact("traffic");
    ASSERT_TRUE(traffic);
    EXPECT_EQ(traffic->ink, inkOf(*b.bar, Ink::critical));
    EXPECT_EQ(traffic->value, strings().get("plan_block_trial_traffic_out_nodate"));
    EXPECT_EQ(traffic->tooltip, m.status);
    auto* bar = b.bar->findChild<TrafficLeftBar*>("home_plan_bar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->height(), 3);
    const auto shown = b.capsule();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->action, PlanAction::plansTopup);
}

TEST(PlanBarFacts, StatusShowsTheEndDateWhileTheDaysPillIsUp)
{
    PlanBlockModel m = liveModel(PlanBlockKind::a2);
    m.statusAlert = true;
    m.accent = PlanAccent::warning;
    // The short date: the year only when it is not this one.
    const int year = QDate::currentDate().year();
    const struct {
        AppLanguage language;
        QDate day;
        QString shown;
    } cases[] = {{AppLanguage::en, QDate(year, 6, 1), QStringLiteral("until 1 June")},
                 {AppLanguage::en, QDate(year + 1, 6, 1), QStringLiteral("until 1 June %1").arg(year + 1)},
                 {AppLanguage::ru, QDate(year, 12, 31), QStringLiteral("до 31 декабря")},
                 {AppLanguage::ru, QDate(year - 1, 1, 2), QStringLiteral("до 2 января %1").arg(year - 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        PlanBar bar(m, Strings(c.language), {}, false, QDateTime(c.day, QTime(12, 0)), true);
        bar.resize(900, 200);
        bar.show();
        const std::optional<ShownFact> status = shownFact(bar, "status");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->value, c.shown);
        EXPECT_EQ(status->ink, inkOf(bar, Ink::plain));
    }
}

// ---- button and link ------------------------------------------------------------------------------------

TEST(PlanBarActions, QuietCtaDrawsFilledAndTonalAsText)
{
    struct {
        PlanCtaWeight weight;
        bool quiet;
        const char* shown;   // empty: no button
    } cases[] = {
        {PlanCtaWeight::filled, false, "filled"}, {PlanCtaWeight::filled, true, "text"},
        {PlanCtaWeight::tonal, true, "text"},     {PlanCtaWeight::none, true, ""},
    };
    for (const auto& c : cases) {
        PlanBlockModel m;
        m.kind = PlanBlockKind::e1;
        m.statusWord = QStringLiteral("Ended");
        m.ctaText = QStringLiteral("Renew");
        m.ctaWeight = c.weight;
        m.action = PlanAction::renew;
        Bar b(m, 900, c.quiet);
        auto* button = b.bar->findChild<QPushButton*>("home_plan_cta");
        if (!*c.shown) {
            EXPECT_FALSE(button);
            continue;
        }
        ASSERT_TRUE(button);
        EXPECT_EQ(button->property("weight").toString(), QString::fromLatin1(c.shown));
        button->click();
        EXPECT_EQ(b.taken, QList<PlanAction>{PlanAction::renew});
    }
}

TEST(PlanBarActions, LiveKindsNeverShowTheButtonOrLink)
{
    PlanBlockModel m = liveModel(PlanBlockKind::t2);
    m.ctaText = QStringLiteral("Choose");
    m.ctaWeight = PlanCtaWeight::filled;
    m.secondaryText = QStringLiteral("Sign in");
    m.secondaryAction = PlanAction::auth;
    EXPECT_FALSE(PlanBar::showsCta(m));
    Bar b(m, 900);
    EXPECT_FALSE(b.bar->findChild<QPushButton*>("home_plan_cta"));
    EXPECT_FALSE(b.bar->findChild<QPushButton*>("home_plan_link"));
}

TEST(PlanBarActions, NoteKindShowsTitleSubAndItsButtons)
{
    PlanBlockModel m;
    m.kind = PlanBlockKind::r2;
    m.title = QStringLiteral("Signed out");
    m.status = QStringLiteral("Sign in to connect");
    m.ctaText = QStringLiteral("Sign in");
    m.ctaWeight = PlanCtaWeight::tonal;
    m.action = PlanAction::auth;
    m.secondaryText = QStringLiteral("Help");
    m.secondaryAction = PlanAction::support;
    Bar b(m, 900);
    EXPECT_EQ(b.bar->findChild<QLabel*>("home_plan_title")->text(), m.title);
    EXPECT_EQ(b.bar->findChild<QLabel*>("home_plan_sub")->text(), *m.status);
    b.bar->findChild<QPushButton*>("home_plan_link")->click();
    b.bar->findChild<QPushButton*>("home_plan_cta")->click();
    EXPECT_EQ(b.taken, (QList<PlanAction>{PlanAction::support, PlanAction::auth}));
}

// ---- the traffic bar -----------------------------------------------------------------------------------------

namespace {

QImage rendered(TrafficLeftBar& bar, int w, int h)
{
    bar.resize(w, h);
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    bar.render(&image);
    return image;
}

// Closer to `a` than to `b`.
bool nearer(QColor pixel, QColor a, QColor b)
{
    auto d = [](QColor x, QColor y) {
        return std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) + std::abs(x.blue() - y.blue());
    };
    return d(pixel, a) < d(pixel, b);
}

QColor over(QColor color, QColor background = Qt::white)
{
    const double a = color.alphaF();
    return QColor::fromRgbF(color.redF() * a + background.redF() * (1 - a),
                            color.greenF() * a + background.greenF() * (1 - a),
                            color.blueF() * a + background.blueF() * (1 - a));
}

// The bar's colours as it paints them at 300 px: the track, then the fill
// (invalid when none is drawn).
struct PaintedBar {
    QColor track;
    QColor fill;
};
PaintedBar paintedBar(TrafficLeftBar& bar)
{
    bar.resize(300, bar.height());
    const QList<QColor> fills = paintedColours(&bar).fills;
    return {fills.value(0), fills.value(1)};
}

}  // namespace

TEST(TrafficLeftBarView, WarnColourAtATenthPrimaryAbove)
{
    TrafficLeftBar warn(trafficAt(0.1), 4, false);
    EXPECT_EQ(paintedBar(warn).fill, StatusColors::light().warn);
    TrafficLeftBar primary(trafficAt(0.11), 4, false);
    EXPECT_EQ(paintedBar(primary).fill, AppTheme::light().scheme.primary);
}

TEST(TrafficLeftBarView, UsedUpTrackIsRedTintedAndEmpty)
{
    TrafficLeftBar bar(trafficAt(0), 4, true);
    QColor expected = AppTheme::light().scheme.error;
    expected.setAlphaF(0.35);
    const PaintedBar painted = paintedBar(bar);
    EXPECT_EQ(painted.track, expected);
    EXPECT_FALSE(painted.fill.isValid());
    const QImage image = rendered(bar, 300, 4);
    // No fill anywhere: the middle of the bar is the track's colour.
    for (int x : {2, 150, 297})
        EXPECT_TRUE(nearer(image.pixelColor(x, 2), over(expected), over(StatusColors::light().warn))) << x;
}

TEST(TrafficLeftBarView, ATinyRestFillsAtLeastTheBarsHeight)
{
    TrafficLeftBar bar(trafficAt(0.01), 4, false);
    const QImage image = rendered(bar, 300, 4);
    const PaintedBar painted = paintedBar(bar);
    const QColor fill = over(painted.fill);
    const QColor track = over(painted.track);
    // 300 × 0.01 is 3 px; the dot is 4 px wide.
    for (int x : {1, 2, 3})
        EXPECT_TRUE(nearer(image.pixelColor(x, 2), fill, track)) << x;
    EXPECT_TRUE(nearer(image.pixelColor(4, 2), track, fill));
}

TEST(TrafficLeftBarView, AFullFractionFillsTheWholeTrack)
{
    TrafficLeftBar bar(trafficAt(1), 4, false);
    const QImage image = rendered(bar, 300, 4);
    const PaintedBar painted = paintedBar(bar);
    for (int x : {2, 150, 297})
        EXPECT_TRUE(nearer(image.pixelColor(x, 2), over(painted.fill), over(painted.track))) << x;
}

TEST(TrafficLeftBarView, ANewParentBringsTheColoursOfItsTheme)
{
    struct Case {
        const char* name;
        double fraction;
        bool exhausted;
    };
    for (const Case& c : {Case{"plenty", 0.5, false}, Case{"low", 0.05, false}, Case{"used up", 0.0, true}}) {
        SCOPED_TRACE(c.name);
        ThemeBox light(AppTheme::light());
        ThemeBox dark(AppTheme::dark());
        auto* bar = new TrafficLeftBar(trafficAt(c.fraction), 4, c.exhausted, &light);
        const auto expected = [&](const AppThemeData& theme, const StatusColors& status) {
            QColor track = c.exhausted ? theme.scheme.error : theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
            track.setAlphaF(c.exhausted ? 0.35 : 0.16);
            PaintedBar p;
            p.track = track;
            if (c.fraction > 0)
                p.fill = c.fraction > 0.1 ? theme.scheme.primary : status.warn;
            return p;
        };
        const PaintedBar inLight = paintedBar(*bar);
        EXPECT_EQ(inLight.track, expected(AppTheme::light(), StatusColors::light()).track);
        EXPECT_EQ(inLight.fill, expected(AppTheme::light(), StatusColors::light()).fill);
        bar->setParent(&dark);
        const PaintedBar inDark = paintedBar(*bar);
        EXPECT_EQ(inDark.track, expected(AppTheme::dark(), StatusColors::dark()).track);
        EXPECT_EQ(inDark.fill, expected(AppTheme::dark(), StatusColors::dark()).fill);
        EXPECT_NE(inDark.track, inLight.track);
    }
}
