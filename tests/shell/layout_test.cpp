// The page chrome offscreen: the back road through routes, scopes and
// sub-pages, the pill's size and place, the page margin, the action column,
// the list edge fade and the choice mark.
#include "support/controller_harness.h"
#include "support/paint_recorder.h"
#include "ui/icon_font.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <limits>

inline namespace shell_layout_test {

void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, 0);
}

// A detail page that counts the times it was asked to be left and can refuse.
class Page : public QWidget, public DetailOwnsBack, public RoutePopGuard {
public:
    explicit Page(bool allowPop = true) : allowPop_(allowPop) { new QVBoxLayout(this); }
    bool willPop() override
    {
        ++asked;
        return allowPop_;
    }
    void add(QWidget* w) { layout()->addWidget(w); }
    int asked = 0;

private:
    bool allowPop_;
};

// A widget with a fixed preferred size.
class Sized : public QWidget {
public:
    Sized(int w, int h) : hint_(w, h) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

// The back pill a route or a corner draws (keyed "detail_back").
BackPill* detailPill(const QWidget* holder)
{
    return holder->findChild<BackPill*>(QStringLiteral("detail_back"));
}

// The label as the pill paints it, the chevron glyph left out.
QString paintedLabel(BackPill* pill)
{
    PaintRecorder recorder(pill->size());
    pill->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    QString text;
    for (const PaintRecorder::Text& run : recorder.texts())
        if (run.font.family() != QLatin1String(Lucide::kFamily))
            text += run.text;
    return text;
}

struct RouteFixture : ::testing::Test {
    RouteFixture() : home(new QWidget), stack(home)
    {
        stack.resize(1000, 700);
        stack.show();
    }
    DetailRoute* push(Page* page)
    {
        auto* route = new DetailRoute(QStringLiteral("Back"), page);
        stack.push(route);
        settle();
        return route;
    }
    QWidget* home;
    RouteStack stack;
};

}  // namespace shell_layout_test

// ---- the back road --------------------------------------------------------------------

TEST_F(RouteFixture, PillPopsARouteWithoutSubPages)
{
    DetailRoute* route = push(new Page);
    BackPill* pill = detailPill(route);
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isVisible());
    pill->click();
    EXPECT_EQ(stack.depth(), 1);
}

TEST_F(RouteFixture, PillServesAVisibleSubPageAndTheRouteStays)
{
    auto* page = new Page;
    int subBacks = 0;
    page->add(new SubPageBack(new QWidget, [&] { ++subBacks; }, QStringLiteral("Back")));
    DetailRoute* route = push(page);
    detailPill(route)->click();
    EXPECT_EQ(subBacks, 1);
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(page->asked, 0);
    // Under a host the sub-page draws no pill of its own.
    auto* sub = page->findChild<SubPageBack*>();
    auto* own = sub->findChild<BackPill*>();
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->isVisible());
}

TEST_F(RouteFixture, NewestVisibleSubPageFirstThenTheEarlierOnceItsTabIsHidden)
{
    auto* page = new Page;
    QStringList served;
    page->add(new SubPageBack(new QWidget, [&] { served << "first"; }, QStringLiteral("Back")));
    auto* tabs = new QStackedWidget;
    tabs->addWidget(new SubPageBack(new QWidget, [&] { served << "second"; }, QStringLiteral("Back")));
    tabs->addWidget(new QWidget);
    page->add(tabs);
    DetailRoute* route = push(page);
    BackPill* pill = detailPill(route);

    pill->click();
    tabs->setCurrentIndex(1);
    pill->click();
    tabs->setCurrentIndex(0);
    pill->click();
    EXPECT_EQ(served, (QStringList{"second", "first", "second"}));

    delete tabs;   // a destroyed view is unmounted
    pill->click();
    EXPECT_EQ(served.last(), "first");
    // With the last one hidden no step is left: the pill leaves the route.
    page->findChild<SubPageBack*>()->hide();
    pill->click();
    EXPECT_EQ(served.size(), 4);
    EXPECT_EQ(page->asked, 1);
    EXPECT_EQ(stack.depth(), 1);
}

TEST_F(RouteFixture, ARouteThatRefusesThePopStays)
{
    auto* page = new Page(false);
    DetailRoute* route = push(page);
    detailPill(route)->click();
    EXPECT_EQ(page->asked, 1);
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(stack.top(), route);
}

TEST(SubPageBackAlone, DrawsItsOwnPillWithItsKey)
{
    int backs = 0;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* sub = new SubPageBack(new QWidget, [&] { ++backs; }, QStringLiteral("Close"), QStringLiteral("offer_back"));
    layout->addWidget(sub);
    window.resize(800, 600);
    window.show();
    settle();
    auto* pill = window.findChild<BackPill*>(QStringLiteral("offer_back"));
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->text(), "Close");
    pill->click();
    EXPECT_EQ(backs, 1);
}

TEST(BackScope, ADisabledScopeShowsNoPillRoomAndAnEnabledOneDoes)
{
    BackHost host;
    int backs = 0;
    QWidget window;
    auto* header = new ScreenHeader(QStringLiteral("Settings"), IconGlyph(0xE154));
    auto* holder = new QWidget;
    new QVBoxLayout(holder);
    holder->layout()->addWidget(header);
    auto* scope = new DetailBackScope(holder, {QStringLiteral("Back"), BackAction{[&] { ++backs; }, &backs, "back"}, &host, false});
    (new QVBoxLayout(&window))->addWidget(scope);
    window.show();
    settle();

    // As the shell on its home tab: a disabled scope.
    EXPECT_EQ(DetailBackScope::maybeOf(header), nullptr);
    EXPECT_EQ(DetailBackScope::hostOf(header), &host);
    EXPECT_FALSE(SubPageBack::shown(header, false));
    EXPECT_TRUE(SubPageBack::shown(header, true));
    EXPECT_EQ(header->layout()->contentsMargins().right(), 0);

    scope->setEnabledScope(true);
    EXPECT_EQ(DetailBackScope::maybeOf(header), scope);
    EXPECT_EQ(header->layout()->contentsMargins().right(), 120);
    scope->back();
    EXPECT_EQ(backs, 1);
}

TEST(BackScope, NotifiesOnlyOnARealChange)
{
    BackHost host, other;
    int owner = 0;
    const DetailBackScope::Value base{QStringLiteral("Back"), BackAction{[] {}, &owner, "pop"}, &host, true};
    auto with = [&](auto change) {
        DetailBackScope::Value v = base;
        change(v);
        return DetailBackScope::updateShouldNotify(v, base);
    };
    EXPECT_FALSE(with([](auto&) {}));
    EXPECT_FALSE(with([](auto& v) { v.onBack.run = [] {}; }));   // the same action, bound again
    EXPECT_TRUE(with([](auto& v) { v.label = QStringLiteral("Назад"); }));
    EXPECT_TRUE(with([](auto& v) { v.onBack.name = "other"; }));
    EXPECT_TRUE(with([](auto& v) { v.onBack.owner = nullptr; }));
    EXPECT_TRUE(with([&](auto& v) { v.host = &other; }));
    EXPECT_TRUE(with([](auto& v) { v.enabled = false; }));
}

// ---- the pill and the page margin ---------------------------------------------------------

TEST(ContentPane, HorizontalPaddingAtTheBreakpoint)
{
    const struct {
        double width;
        double padding;
    } cases[] = {{899, 16}, {900, 32}, {320, 16}, {std::numeric_limits<double>::infinity(), 32},
                 {std::nan(""), 32}};
    for (const auto& c : cases)
        EXPECT_EQ(ContentPane::horizontalPaddingFor(c.width), c.padding) << c.width;
}

TEST(ContentPane, LimitsThePaddedChildAndAlignsIt)
{
    ContentPane::Options centred;
    centred.maxWidth = 460;
    centred.top = 12;
    centred.bottom = 24;
    ContentPane::Options flush = centred;
    flush.padding = QMarginsF(0, 0, 0, 0);
    flush.alignment = Qt::AlignTop | Qt::AlignLeft;
    const struct {
        const char* name;
        ContentPane::Options options;
        QSize window;
        QRect child;
    } cases[] = {
        // 1200 wide: a 460 box in the middle, the 32 margin inside it.
        {"centred", centred, {1200, 800}, QRect(370 + 32, 12, 460 - 64, 800 - 36)},
        // Below 900 the margin is 16.
        {"centred, narrow", centred, {400, 300}, QRect(16, 12, 400 - 32, 300 - 36)},
        {"flush at the start", flush, {300, 100}, QRect(0, 0, 300, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* child = new QWidget;
        ContentPane pane(child, c.options);
        pane.resize(c.window);
        pane.show();
        EXPECT_EQ(child->geometry(), c.child);
    }
}

TEST(BackPill, LongLabelsAreCutAndThePillSitsAtTheTopEnd)
{
    const struct {
        int window;
        const char* label;
        bool cut;
    } cases[] = {{1000, "Back", false}, {899, "Back", false}, {1000, "Back to the list of all your devices", true}};
    for (const auto& c : cases) {
        BackCorner corner(new QWidget, QString::fromUtf8(c.label), QStringLiteral("detail_back"), [] {});
        corner.resize(c.window, 600);
        corner.show();
        settle();
        BackPill* pill = detailPill(&corner);
        ASSERT_NE(pill, nullptr);
        EXPECT_LE(pill->width(), 112) << c.label;
        EXPECT_EQ(pill->height(), 32);
        const QString drawn = paintedLabel(pill);
        EXPECT_EQ(drawn.endsWith(QChar(0x2026)), c.cut) << c.label;
        EXPECT_EQ(drawn == QString::fromUtf8(c.label), !c.cut) << drawn.toStdString();
        const double pad = ContentPane::horizontalPaddingFor(c.window);
        const QRect backing = pill->parentWidget()->geometry();   // the stadium the pill sits on
        EXPECT_EQ(backing.top(), 16);
        EXPECT_EQ(c.window - (backing.x() + backing.width()), pad - 4) << c.window;
        EXPECT_EQ(backing.size(), pill->size() + QSize(8, 8));
        // Without an action there is no pill.
        corner.setOnBack({});
        EXPECT_FALSE(pill->isVisible());
    }
}

// ---- the action column ------------------------------------------------------------------------

TEST(PaneActions, ButtonsShareTheWidestWidthInACentredColumn)
{
    {
        auto* one = new Sized(150, 48);
        PaneActions actions({one});
        actions.resize(600, actions.sizeHint().height());
        actions.show();
        EXPECT_EQ(one->geometry(), QRect(160, 0, 280, 48));
    }
    {
        auto* wide = new Sized(300, 48);
        auto* narrow = new Sized(200, 48);
        PaneActions actions({wide, narrow}, 200);
        EXPECT_EQ(actions.sizeHint(), QSize(300, 108));
        actions.resize(300, 108);
        actions.show();
        EXPECT_EQ(wide->geometry(), QRect(0, 0, 300, 48));
        EXPECT_EQ(narrow->geometry(), QRect(0, 60, 300, 48));
    }
    PaneActions none({});
    EXPECT_EQ(none.sizeHint(), QSize(0, 0));
    EXPECT_EQ(none.size(), QSize(0, 0));
}

// ---- the list fade ---------------------------------------------------------------------------------

TEST(ScrollFade, Stops)
{
    const struct {
        double h, topFade;
        std::vector<double> stops;
    } cases[] = {
        {40, 12, {0, 0.3, 0.5, 1}},    // the bottom fade cut to half the height
        {280, 12, {0, 12.0 / 280, 0.9, 1}},
        {0, 12, {0, 0.5, 0.5, 1}},     // no height counts as 1
        {-5, 12, {0, 0.5, 0.5, 1}},
        {100, 0, {0.72, 1}},           // the bottom edge alone
        {20, 0, {0, 1}},
        {0, 0, {}},                    // nothing to fade
    };
    for (const auto& c : cases) {
        const auto stops = ScrollFade::stopsFor(c.h, c.topFade);
        ASSERT_EQ(stops.size(), c.stops.size()) << c.h << " " << c.topFade;
        for (size_t i = 0; i < stops.size(); ++i)
            EXPECT_NEAR(stops[i], c.stops[i], 1e-9) << c.h << " " << c.topFade << " #" << i;
    }
}

inline namespace shell_layout_test {

class Solid : public QWidget {
public:
    explicit Solid(QColor c) : c_(c) { setMinimumHeight(1000); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), c_);
    }

private:
    QColor c_;
};

bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace shell_layout_test

TEST(ScrollFade, TheListFadesIntoThePageAtTheBottom)
{
    const QColor rows(0xD0, 0x20, 0x20);
    for (double topFade : {0.0, 12.0}) {
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(new Solid(rows));
        ScrollFade fade(scroll, topFade);
        fade.resize(200, 200);
        fade.show();
        settle();
        const QImage image = fade.grab().toImage();
        const QColor page = AppTheme::light().pageBackground;
        EXPECT_TRUE(near(image.pixelColor(100, 199), page)) << topFade;
        EXPECT_TRUE(near(image.pixelColor(100, 200 - 28 - 1), rows)) << topFade;
        EXPECT_TRUE(near(image.pixelColor(100, 100), rows)) << topFade;
        EXPECT_EQ(near(image.pixelColor(100, 0), page, 16), topFade > 0)
            << topFade << " " << image.pixelColor(100, 0).name().toStdString() << " " << page.name().toStdString();
    }
}

// ---- small parts -----------------------------------------------------------------------------------

TEST(ChoiceMark, KeysAndThePrimaryDot)
{
    const QColor primary = AppTheme::light().scheme.primary;
    for (bool selected : {true, false}) {
        ChoiceMark mark(selected);
        EXPECT_EQ(mark.objectName(), selected ? "choice_mark_on" : "choice_mark_off");
        EXPECT_EQ(mark.size(), QSize(20, 20));
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        mark.render(&image, {}, {}, QWidget::DrawChildren);
        EXPECT_EQ(near(image.pixelColor(10, 10), primary, 2) && image.pixelColor(10, 10).alpha() == 255, selected);
        EXPECT_EQ(image.pixelColor(3, 10).alpha(), 0) << selected;   // between the ring and the dot
    }
    ChoiceMark mark(false);
    mark.setSelected(true);
    EXPECT_EQ(mark.objectName(), "choice_mark_on");
}

TEST(TextLabel, CutsTheLastAllowedLineWithAnEllipsis)
{
    TextLabel label(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"),
                    AppTheme::light().text.bodyMedium);
    label.setMaxLines(2);
    const QStringList lines = label.shownLines(120);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    EXPECT_EQ(label.heightForWidth(120), std::ceil(2 * label.lineHeight()));
    label.setMaxLines(0);
    EXPECT_GT(label.shownLines(120).size(), 2);
    // A no-break space keeps its words on one line.
    TextLabel price(QStringLiteral("aaaa bbbb 1\u00A0000\u00A0₽"), AppTheme::light().text.bodyMedium);
    for (const QString& line : price.shownLines(60))
        EXPECT_FALSE(line.contains(u'1') && !line.contains(QStringLiteral("1\u00A0000"))) << line.toStdString();
}

TEST(TextLabel, ATextGivenItsOwnWidthStaysOnOneLine)
{
    // Fractional pixel sizes: the width asked for must be the one the wrapping needs.
    const TextTheme& text = AppTheme::light().text;
    const QStringList texts = {QStringLiteral("It will open in your browser"),
                               QStringLiteral("Она откроется в браузере"), QStringLiteral("Waiting for payment"),
                               QStringLiteral("1 month · 299 ₽"), QStringLiteral("Ill fill lilt — iiii llll")};
    for (const TextStyle* style : {&text.headlineLarge, &text.headlineMedium, &text.titleLarge, &text.titleMedium,
                                   &text.titleSmall, &text.bodyLarge, &text.bodyMedium, &text.bodySmall,
                                   &text.labelLarge, &text.labelSmall}) {
        for (const QString& shown : texts) {
            TextLabel label(shown, *style);
            const int width = label.sizeHint().width();
            EXPECT_EQ(label.shownLines(width).join(u'|').toStdString(), shown.toStdString()) << "at " << style->size;
            EXPECT_EQ(label.sizeHint().height(), label.heightForWidth(width));
        }
    }
}

// Every layout pass and every paint asks a label for its lines, and it keeps
// the lines of the last few widths: asked again, and after the width, the
// text, the style or the limit changed, it gives the lines a fresh label
// gives, never ones kept from before the change. (That the kept lines spare
// the breaking is measured by tools/bench/text_label.)
TEST(TextLabel, KeptLinesAreTheLinesAFreshLabelGivesAfterEveryChange)
{
    const TextTheme& text = AppTheme::light().text;
    const QString words = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    TextLabel label(words, text.bodyMedium);
    const auto fresh = [&](const QString& shown, const TextStyle& style, int lines, double width) {
        TextLabel other(shown, style);
        other.setMaxLines(lines);
        return other.shownLines(width);
    };
    const QStringList at120 = fresh(words, text.bodyMedium, 0, 120);
    EXPECT_EQ(label.shownLines(120), at120);
    for (int i = 0; i < 5; ++i) {
        label.heightForWidth(120);
        EXPECT_EQ(label.shownLines(120), at120);
    }

    struct Change {
        const char* name;
        std::function<void()> apply;
        QString shown;
        const TextStyle* style;
        int lines;
        double width;
    };
    const Change changes[] = {
        {"width", [] {}, words, &text.bodyMedium, 0, 90},
        {"text", [&] { label.setText(QStringLiteral("a short one")); }, QStringLiteral("a short one"), &text.bodyMedium, 0, 90},
        {"style", [&] { label.setStyle(text.headlineSmall); }, QStringLiteral("a short one"), &text.headlineSmall, 0, 90},
        {"limit", [&] { label.setText(words); label.setMaxLines(2); }, words, &text.headlineSmall, 2, 90},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        c.apply();
        const QStringList expected = fresh(c.shown, *c.style, c.lines, c.width);
        EXPECT_EQ(label.shownLines(c.width), expected);
        EXPECT_EQ(label.shownLines(c.width), expected);
    }
}

TEST(LabeledField, TheFieldSpeaksWithItsLabel)
{
    auto* field = new Sized(200, 40);
    LabeledField pair(QStringLiteral("E-mail"), field);
    EXPECT_EQ(field->accessibleName(), "E-mail");
    // The label shown above the field.
    auto* label = pair.findChild<TextLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "E-mail");
}
