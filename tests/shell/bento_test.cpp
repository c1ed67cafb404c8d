// The Bento grid offscreen: the column rule, packing and widths, builders
// that run only on a new width, the page header under a pill, figures from
// templates, headers, sections and the highlighted tile's gradient.
#include "support/animation_clock.h"
#include "support/fill_recorder.h"
#include "support/paint_recorder.h"
#include "support/theme_box.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/ink_well.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text_label.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, 0);
}

class Sized : public QWidget {
public:
    Sized(int w, int h) : hint_(w, h) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

using Rows = std::vector<std::vector<int>>;

// A grid of tiles of (span4, span2) laid out at `width`: the tiles' indices
// row by row, and each tile's span read from the width its builder was given.
struct LaidOut {
    Rows indices;
    Rows spans;
};

// The one shown widget of those a builder made: the tile the grid placed.
QWidget* placedOf(const QList<QPointer<QWidget>>& made)
{
    QWidget* placed = nullptr;
    for (const QPointer<QWidget>& w : made) {
        if (w && w->isVisible()) {
            EXPECT_EQ(placed, nullptr) << "two tiles of one item shown";
            placed = w;
        }
    }
    return placed;
}

LaidOut layOut(const std::vector<std::pair<int, int>>& spans, int width)
{
    QWidget host;
    std::vector<double> given(spans.size(), 0);
    std::vector<QList<QPointer<QWidget>>> made(spans.size());
    std::vector<BentoItem> items;
    for (std::size_t i = 0; i < spans.size(); ++i)
        items.push_back(BentoItem{spans[i].first, spans[i].second, nullptr, [&given, &made, i](double w) -> QWidget* {
                                      given[i] = w;
                                      auto* tile = new Sized(10, 40);
                                      made[i] << tile;
                                      return tile;
                                  }});
    auto* grid = new BentoGrid(items, &host);
    host.setLayout(grid);
    host.resize(width, 1000);
    host.show();
    settle();
    const int cols = AppBento::columnsFor(width);
    const double cell = (width - (cols - 1) * BentoGrid::kGap) / cols;
    LaidOut out;
    int rowY = -1;
    for (int i = 0; i < int(spans.size()); ++i) {
        QWidget* tile = placedOf(made[i]);
        if (!tile) {
            ADD_FAILURE() << "item " << i << " is not placed";
            return out;
        }
        const int y = tile->y();
        if (y != rowY) {
            out.indices.emplace_back();
            out.spans.emplace_back();
            rowY = y;
        }
        out.indices.back().push_back(i);
        out.spans.back().push_back(qRound((given[i] + BentoGrid::kGap) / (cell + BentoGrid::kGap)));
    }
    return out;
}

// The page's scrolling list.
ScrollFade* listOf(const BentoPage* page)
{
    auto* list = page->findChild<ScrollFade*>();
    EXPECT_NE(list, nullptr);
    return list;
}

// The page's leading header stands above its list rather than scrolling in it.
bool headerHeldApart(const BentoPage* page)
{
    const auto* header = page->findChild<BentoHeader*>();
    const ScrollFade* list = listOf(page);
    return header && list && !list->isAncestorOf(header);
}

}  // namespace

TEST(AppBento, ColumnsByWidth)
{
    const struct {
        double width;
        int cols;
    } cases[] = {{559, 1}, {560, 2}, {959, 2}, {960, 4}, {std::nan(""), 1}, {0, 1}, {4000, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(AppBento::columnsFor(c.width), c.cols) << c.width;
}

TEST(BentoGrid, PacksInOrderAndWidensTheLastTileOfEachRow)
{
    const std::vector<std::pair<int, int>> mixed = {{4, 2}, {2, 1}, {2, 1}, {3, 2}, {1, 2}};
    // 1000 px gives 4 columns, 700 two and 400 one.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> spans;
        int width;
        Rows rows;
    } cases[] = {
        {"mixed at 4", mixed, 1000, {{4}, {2, 2}, {3, 1}}},
        {"mixed at 2", mixed, 700, {{2}, {1, 1}, {2}, {2}}},
        {"mixed at 1", mixed, 400, {{1}, {1}, {1}, {1}, {1}}},
        {"one and two widened", {{1, 1}, {2, 2}}, 1000, {{1, 3}}},
        {"span 0 counts as 1, 9 as the row", {{0, 0}, {9, 9}}, 1000, {{4}, {4}}},
        {"span 0 and a neighbour share", {{0, 0}, {2, 2}}, 1000, {{1, 3}}},
        {"a 3-row then a 2", {{3, 2}, {2, 1}}, 1000, {{4}, {4}}},
        {"nothing", {}, 1000, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(layOut(c.spans, c.width).spans, c.rows) << c.name;
    // Items keep their order.
    EXPECT_EQ(layOut(mixed, 1000).indices, (Rows{{0}, {1, 2}, {3, 4}}));
}

TEST(BentoGrid, LaysTilesOutAndRebuildsOnlyOnANewWidth)
{
    QWidget host;
    std::vector<double> built;
    QList<QPointer<QWidget>> made;
    auto* small = new Sized(50, 80);
    auto* last = new Sized(10, 40);
    BentoItem wide{3, 2, nullptr, [&](double w) -> QWidget* {
                       built.push_back(w);
                       auto* tile = new Sized(10, 120);
                       made << tile;
                       return tile;
                   }};
    auto* grid = new BentoGrid({wide, BentoItem{1, 1, small, {}}, BentoItem{4, 2, last, {}}}, &host);
    host.setLayout(grid);
    host.resize(1000, 600);
    host.show();
    settle();
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built.back(), 746);
    // Cells of 238 with 16 px gaps at 1000: a span of 3 is 746.
    ASSERT_TRUE(placedOf(made));
    EXPECT_EQ(placedOf(made)->geometry(), QRect(0, 0, 746, 120));
    EXPECT_EQ(small->geometry(), QRect(762, 0, 238, 120));   // stretched to the row's height
    EXPECT_EQ(last->geometry(), QRect(0, 136, 1000, 40));
    EXPECT_EQ(grid->heightForWidth(1000), 176);

    const std::size_t builds = built.size();
    host.resize(1000, 700);
    settle();
    EXPECT_EQ(built.size(), builds);
    host.resize(700, 700);   // two columns: the item spans both
    settle();
    EXPECT_EQ(built.size(), builds + 1);
    EXPECT_EQ(built.back(), 700);
    ASSERT_TRUE(placedOf(made));
    EXPECT_EQ(placedOf(made)->width(), 700);
}

TEST(BentoGrid, MeasuringOtherWidthsShowsNothingAndBuildsEachWidthOnce)
{
    QWidget host;
    std::vector<double> built;
    QList<QPointer<QWidget>> made;
    BentoItem wide{4, 2, nullptr, [&](double w) -> QWidget* {
                       built.push_back(w);
                       auto* tile = new Sized(10, 120);
                       made << tile;
                       return tile;
                   }};
    auto* given = new Sized(10, 40);
    auto* grid = new BentoGrid({wide, BentoItem{4, 2, given, {}}}, &host);
    host.setLayout(grid);
    host.resize(1000, 600);
    host.show();
    settle();
    QWidget* placed = placedOf(made);
    ASSERT_NE(placed, nullptr);
    const QRect where = placed->geometry();
    const std::size_t builds = built.size();

    auto shownTiles = [&] {
        QList<QWidget*> out;
        for (QWidget* w : host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                out << w;
        return out;
    };
    auto strayWindows = [&] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w != &host && w->isVisible();
        return n;
    };
    // A scroll area asks about widths it does not lay out at, over and over.
    for (int round = 0; round < 3; ++round)
        for (int w : {983, 1000, 700})
            grid->heightForWidth(w);
    settle();
    EXPECT_EQ(built.size(), builds + 2) << "983 and 700, each once";
    EXPECT_EQ(placedOf(made), placed);
    EXPECT_EQ(placed->geometry(), where);
    const QList<QWidget*> shown = shownTiles();
    EXPECT_EQ(QSet<QWidget*>(shown.begin(), shown.end()), (QSet<QWidget*>{placed, given}));
    EXPECT_EQ(strayWindows(), 0);

    // Laid out at a measured width, the kept tile takes the place of the old one.
    host.resize(700, 600);
    settle();
    EXPECT_EQ(built.size(), builds + 2);
    QWidget* narrow = placedOf(made);
    ASSERT_TRUE(narrow);
    EXPECT_NE(narrow, placed);
    EXPECT_EQ(narrow->geometry(), QRect(0, 0, 700, 120));
    EXPECT_EQ(shownTiles().size(), 2);
    host.resize(1000, 600);
    settle();
    EXPECT_EQ(placedOf(made), placed);
    EXPECT_EQ(built.size(), builds + 2);

    // Only a few widths are kept: many more are built once each and dropped.
    for (int w = 400; w < 420; ++w)
        grid->heightForWidth(w);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(built.size(), builds + 22);
    EXPECT_LE(host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 5);
    EXPECT_EQ(placedOf(made), placed);
    EXPECT_EQ(shownTiles().size(), 2);
    EXPECT_EQ(strayWindows(), 0);
}

TEST(BentoFigure, SplitsItsTemplateAtTheFirstMarker)
{
    const struct {
        const char* text;
        std::optional<QString> before;
        std::optional<QString> after;
    } cases[] = {
        {"{left} GB", std::nullopt, QStringLiteral(" GB")},
        {"{left}", std::nullopt, std::nullopt},
        {"A{left}B{left}C", QStringLiteral("A"), QStringLiteral("B{left}C")},
        {"no marker", QStringLiteral("no marker"), std::nullopt},
        {"left: {left}", QStringLiteral("left: "), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<BentoFigure> figure(BentoFigure::fromTemplate(QString::fromUtf8(c.text), QStringLiteral("12")));
        figure->resize(figure->sizeHint());
        PaintRecorder recorder(figure->size());
        figure->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
        // The runs in the figure's big font are the value; the words around it are smaller.
        const auto sizeOf = [](const QFont& font) {
            return font.pixelSize() > 0 ? double(font.pixelSize()) : font.pointSizeF();
        };
        double figureSize = 0;
        for (const PaintRecorder::Text& run : recorder.texts())
            figureSize = std::max(figureSize, sizeOf(run.font));
        QString before, value, after;
        QList<QColor> digits;
        for (const PaintRecorder::Text& run : recorder.texts()) {
            if (sizeOf(run.font) == figureSize) {
                value += run.text;
                digits << run.color;
            } else {
                (value.isEmpty() ? before : after) += run.text;
            }
        }
        EXPECT_EQ(value, "12");
        EXPECT_EQ(before, c.before.value_or(QString()));
        EXPECT_EQ(after, c.after.value_or(QString()));
        // Made for a light tile: the figure is drawn in the theme's ink, not in white.
        ASSERT_EQ(digits.size(), 2);
        for (const QColor& ink : digits)
            EXPECT_EQ(ink, AppTheme::of(figure.get()).scheme.onSurface);
    }
}

TEST(BentoHeader, ABlankSubtitleIsNotShown)
{
    const auto subtitleOf = [](const BentoHeader& header) {
        return header.findChild<TextLabel*>(QStringLiteral("bento_header_subtitle"));
    };
    EXPECT_EQ(subtitleOf(BentoHeader(0xE154, QStringLiteral("Profile"), QStringLiteral("   "))), nullptr);
    EXPECT_EQ(subtitleOf(BentoHeader(0xE154, QStringLiteral("Profile"))), nullptr);
    BentoHeader shown(0xE154, QStringLiteral("Profile"), QStringLiteral("Your account"));
    ASSERT_NE(subtitleOf(shown), nullptr);
    EXPECT_EQ(subtitleOf(shown)->text(), QStringLiteral("Your account"));
    EXPECT_NE(shown.findChild<QWidget*>(QStringLiteral("page_header_badge")), nullptr);
}

TEST(BentoPage, HoldsItsHeaderApartOnlyUnderAPill)
{
    const struct {
        const char* name;
        bool scope, enabled, headerFirst, heldApart;
    } cases[] = {
        {"under a pill", true, true, true, true},
        {"no scope", false, false, true, false},
        {"a disabled scope (home)", true, false, true, false},
        {"no header first", true, true, false, false},
    };
    for (const auto& c : cases) {
        BackHost host;
        QWidget window;
        QList<QWidget*> children{new Sized(100, 100)};
        if (c.headerFirst)
            children.prepend(new BentoHeader(0xE154, QStringLiteral("Settings")));
        auto* page = new BentoPage(children, QStringLiteral("settings_page"));
        QWidget* top = page;
        if (c.scope)
            top = new DetailBackScope(page, {QStringLiteral("Back"), {}, &host, c.enabled});
        (new QVBoxLayout(&window))->addWidget(top);
        window.resize(1000, 700);
        window.show();
        settle();
        EXPECT_EQ(headerHeldApart(page), c.heldApart) << c.name;
        ScrollFade* list = listOf(page);
        ASSERT_NE(list, nullptr) << c.name;
        EXPECT_EQ(list->topFade(), c.heldApart ? 12 : 0) << c.name;
        EXPECT_EQ(page->objectName(), "settings_page");
    }
}

TEST(BentoPage, FollowsTheScopeWhenItChanges)
{
    BackHost host;
    QWidget window;
    auto* page = new BentoPage({new BentoHeader(0xE154, QStringLiteral("Settings")), new Sized(100, 100)});
    auto* scope = new DetailBackScope(page, {QStringLiteral("Back"), {}, &host, false});
    (new QVBoxLayout(&window))->addWidget(scope);
    window.show();
    settle();
    EXPECT_FALSE(headerHeldApart(page));
    scope->setEnabledScope(true);
    settle();
    EXPECT_TRUE(headerHeldApart(page));
    auto* header = page->findChild<BentoHeader*>();
    ASSERT_NE(header, nullptr);
    // The title row keeps clear of the back pill.
    const QWidget* row = header->layout()->itemAt(0)->widget();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->layout()->contentsMargins().right(), 120);
}

TEST(BentoSection, SplitsFrom720)
{
    for (int width : {719, 720}) {
        auto* first = new Sized(100, 40);
        BentoSection section(0xE154, QStringLiteral("Connection"), {first, new Sized(100, 40)});
        section.resize(width, 300);
        section.show();
        settle();
        TextLabel* label = nullptr;
        for (TextLabel* l : section.findChildren<TextLabel*>())
            if (l->text() == "Connection")
                label = l;
        ASSERT_TRUE(label);
        // Split: the head to the left of the rows; else the head above them.
        const QRect head(label->mapTo(&section, QPoint()), label->size());
        const QRect row(first->mapTo(&section, QPoint()), first->size());
        EXPECT_EQ(head.right() < row.left(), width >= 720) << width;
        EXPECT_EQ(head.bottom() < row.top(), width < 720) << width;
    }
}

TEST(BentoTile, HighlightedGradientEndsInsideTheCorners)
{
    // The accent gradient's ends (top-left, bottom-right) in each theme.
    const struct {
        const AppThemeData* theme;
        QColor from, to;
    } cases[] = {{&AppTheme::light(), QColor(0xFF4F46E5u), QColor(0xFF7C3AEDu)},
                 {&AppTheme::dark(), QColor(0xFF4338CAu), QColor(0xFF6D28D9u)}};
    for (const auto& [theme, from, to] : cases) {
        ThemeBox box(*theme);
        auto* tile = new BentoTile(new QWidget, {QMarginsF(20, 20, 20, 20), true, {}, {}}, &box);
        tile->resize(400, 400);
        box.resize(400, 400);
        QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        tile->render(&image, {}, {}, QWidget::DrawChildren);
        auto close = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
                   std::abs(a.blue() - b.blue()) <= 8;
        };
        EXPECT_TRUE(close(image.pixelColor(8, 8), from)) << int(theme->brightness);
        EXPECT_TRUE(close(image.pixelColor(391, 391), to)) << int(theme->brightness);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);   // outside the rounded corner
        EXPECT_EQ(image.pixelColor(399, 399).alpha(), 0);
    }
    // A plain tile is the card colour.
    BentoTile plain(new QWidget, {});
    plain.resize(100, 100);
    EXPECT_EQ(plain.grab().toImage().pixelColor(50, 50), AppTheme::light().card);
}

TEST(BentoBadge, ColoursByPlace)
{
    const AppThemeData& dark = AppTheme::dark();
    const AppThemeData& light = AppTheme::light();
    using Look = BentoBadge::Look;
    const struct {
        const char* name;
        const AppThemeData* theme;
        Look look;
        QColor background;
        QColor foreground;
    } cases[] = {
        {"dark", &dark, {}, QColor(0xFF232836u), dark.scheme.onSurface},
        {"light", &light, {}, QColor(0xFFF0F2F8u), light.scheme.onSurface},
        {"on dark", &dark, {36, 20, true, {}, {}}, QColor(255, 255, 255, 41), QColor(Qt::white)},
        {"given colours", &dark, {36, 20, true, QColor(Qt::red), QColor(Qt::blue)}, QColor(Qt::red), QColor(Qt::blue)},
        {"card", &dark, {36, 20, false, {}, {}, true}, dark.card, dark.scheme.onSurface},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThemeBox box(*c.theme);
        auto* badge = new BentoBadge(0xE154, c.look, &box);
        const PaintedColours painted = paintedColours(badge);
        ASSERT_EQ(painted.fills.size(), 1);
        EXPECT_EQ(painted.fills[0].rgb(), c.background.rgb());
        EXPECT_NEAR(painted.fills[0].alphaF(), c.background.alphaF(), 0.005);
        ASSERT_FALSE(painted.inks.isEmpty());
        EXPECT_EQ(painted.inks.back(), c.foreground);
    }
    ThemeBox box(dark);
    auto* header = new HeaderBadge(0xE154, &box);
    EXPECT_EQ(header->size(), QSize(40, 40));
    const PaintedColours painted = paintedColours(header);
    ASSERT_FALSE(painted.fills.isEmpty());
    EXPECT_EQ(painted.fills[0], dark.card);
}

TEST(BentoTile, ATapTargetWithItsKeyAndAnInkThatFades)
{
    AnimationClock animations;
    int taps = 0;
    BentoTile tile(new Sized(100, 40), {QMarginsF(20, 20, 20, 20), false, [&] { ++taps; }, QStringLiteral("plan_tile")});
    tile.resize(200, 100);
    tile.show();
    auto* ink = tile.findChild<InkWell*>(QStringLiteral("plan_tile"));
    ASSERT_NE(ink, nullptr);
    auto* fade = ink->findChild<AnimationValue*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fade, nullptr);
    // The highlight's opacity as the ink paints it: nothing while it rests.
    const auto highlight = [ink] {
        const PaintedColours painted = paintedColours(ink);
        return painted.fills.isEmpty() ? 0.0 : painted.fills.front().alphaF();
    };
    const QPointF centre(ink->width() / 2.0, ink->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, centre, ink->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(ink, &press);
    EXPECT_EQ(highlight(), 0);   // fading in, not jumping
    fade->setValue(0.5);
    EXPECT_NEAR(highlight(), 0.06, 1e-3);
    fade->setValue(1);
    EXPECT_NEAR(highlight(), 0.12, 1e-3);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, ink->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(ink, &release);
    EXPECT_EQ(taps, 1);
    EXPECT_NEAR(highlight(), 0.12, 1e-3);   // fading out from where it was
    fade->setValue(1);
    EXPECT_EQ(highlight(), 0);
}
