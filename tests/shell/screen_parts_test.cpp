// The shared pieces screens keep their state with: the busy ring, the keyed
// list, the block slot, the refresh coalescer that lets hidden views sleep,
// and the theme a widget made before its window follows.
#include "support/fake_clock.h"
#include "support/motion_box.h"
#include "support/paint_counter.h"

#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/text_label.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

QImage grab(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

// Whether the ring's animation runs (a ring nobody can see keeps it stopped).
bool turning(const BusyRing& ring)
{
    const auto* animation = ring.findChild<QVariantAnimation*>();
    return animation && animation->state() == QAbstractAnimation::Running;
}

// The arc as painted, in degrees clockwise from the top: where its head is
// (in -180 .. 180) and how long it is, read along the middle of a stroke
// `stroke` px wide with the round caps taken off. None when nothing or a
// whole circle is drawn.
struct DrawnArc {
    double head;
    double sweep;
};
std::optional<DrawnArc> drawnArc(BusyRing& ring, double stroke)
{
    const QImage image = grab(ring);
    const double radius = std::min(image.width(), image.height()) / 2.0 - stroke / 2;
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    constexpr int kSteps = 1440;
    constexpr double kStep = 360.0 / kSteps;
    std::vector<bool> ink(kSteps);
    for (int i = 0; i < kSteps; ++i) {
        const double a = i * kStep * std::numbers::pi / 180;
        const QPoint at = (centre + QPointF(radius * std::sin(a), -radius * std::cos(a))).toPoint();
        ink[i] = qGray(image.pixel(at)) < 200;
    }
    int blank = 0;
    while (blank < kSteps && ink[blank])
        ++blank;
    if (blank == kSteps)
        return std::nullopt;
    int start = -1;
    int end = -1;
    for (int k = 1; k <= kSteps; ++k) {
        const int i = blank + k;
        if (ink[i % kSteps] && start < 0)
            start = i;
        if (start >= 0 && !ink[i % kSteps]) {
            end = i - 1;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    const double cap = (stroke / 2) / radius * 180 / std::numbers::pi;
    return DrawnArc{std::remainder(end * kStep - cap, 360.0), (end - start) * kStep - 2 * cap};
}

class ThemeWindow : public QWidget, public ThemeHost {
public:
    explicit ThemeWindow(const AppThemeData& theme) : theme_(&theme) {}
    const AppThemeData& theme() const override { return *theme_; }
    void setTheme(const AppThemeData& theme) { theme_ = &theme; }

private:
    const AppThemeData* theme_;
};

}  // namespace

// ---- the busy ring ------------------------------------------------------------------------

TEST(BusyRing, DrawsAnotherFrameAtAnotherTimeAndTurnsOnlyWhileShown)
{
    FakeClock clock;
    const bool reduced = false;
    MotionWindow window{clock, reduced};
    window.resize(100, 100);
    auto* ring = new BusyRing(24, 2.5, &window);
    ring->setGeometry(10, 10, 48, 48);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(turning(*ring));

    const QImage first = grab(*ring);
    clock.advance(400ms);
    const QImage second = grab(*ring);
    EXPECT_NE(first, second);
    // A whole cycle later the ring stands where it stood.
    clock.advance(BusyRing::kCycle * 3);
    EXPECT_EQ(grab(*ring), second);

    ring->hide();
    EXPECT_FALSE(turning(*ring));
    PaintCounter counter(ring);
    clock.advance(400ms);
    QCoreApplication::processEvents();
    window.repaint();
    EXPECT_EQ(counter.paints, 0);

    // A ring inside a hidden page stops with it and starts again with it.
    ring->show();
    EXPECT_TRUE(turning(*ring));
    window.hide();
    EXPECT_FALSE(turning(*ring));
    window.show();
    EXPECT_TRUE(turning(*ring));
}

TEST(BusyRing, HeadTurnsOnceAPeriodAndTheArcSwells)
{
    FakeClock clock;
    const bool reduced = false;
    MotionWindow window{clock, reduced};
    BusyRing& ring = *new BusyRing(200, 8, &window);
    ring.resize(ring.sizeHint());
    // From a whole cycle, where the arc is at its shortest and the head at the top.
    clock.advance(BusyRing::kCycle - Millis(clock.now().count() % BusyRing::kCycle.count()));
    std::optional<DrawnArc> arc = drawnArc(ring, 8);
    ASSERT_TRUE(arc);
    EXPECT_NEAR(arc->head, 0, 1);
    const double shortest = arc->sweep;
    EXPECT_GT(shortest, 10);
    clock.advance(BusyRing::kTurn / 4);
    arc = drawnArc(ring, 8);
    ASSERT_TRUE(arc);
    EXPECT_NEAR(arc->head, 90, 1);
    // The rest of the turn (a quarter of 1333 ms does not divide evenly).
    clock.advance(BusyRing::kTurn - BusyRing::kTurn / 4);
    arc = drawnArc(ring, 8);
    ASSERT_TRUE(arc);
    EXPECT_NEAR(arc->head, 0, 1);
    EXPECT_GT(arc->sweep, shortest + 100);   // half a cycle: at its longest
}

// ---- the keyed list -----------------------------------------------------------------------

TEST(KeyedWidgets, KeepsTheWidgetsOfKeptKeysAddsNewOnesAndDropsGoneOnes)
{
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* header = new QLabel(QStringLiteral("header"));
    layout->addWidget(header);
    KeyedWidgets<QLabel> list(layout, 1);
    int made = 0;
    auto sync = [&](const QStringList& items) {
        return list.sync(
            items, [](const QString& item) { return item; },
            [&](const QString& item) {
                ++made;
                auto* label = new QLabel;
                label->setObjectName(item);
                return label;
            },
            [](QLabel* label, const QString& item) { label->setText(item.toUpper()); });
    };
    // The widget made for a key, found by the name `make` gave it.
    const auto widgetOf = [&](const char* key) { return host.findChild<QLabel*>(QString::fromLatin1(key)); };
    EXPECT_TRUE(sync({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QPointer<QLabel> a = widgetOf("a");
    QPointer<QLabel> b = widgetOf("b");
    QPointer<QLabel> c = widgetOf("c");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->text(), "A");
    EXPECT_EQ(made, 3);

    // The same items again: nothing made or dropped.
    EXPECT_FALSE(sync({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(made, 3);

    // b goes, d comes, c moves first.
    EXPECT_TRUE(sync({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("d")}));
    EXPECT_EQ(made, 4);
    EXPECT_EQ(widgetOf("a"), a.data());
    EXPECT_EQ(widgetOf("c"), c.data());
    EXPECT_EQ(layout->indexOf(b), -1);
    EXPECT_EQ(layout->indexOf(header), 0);
    EXPECT_EQ(layout->indexOf(c), 1);
    EXPECT_EQ(layout->indexOf(a), 2);
    ASSERT_TRUE(widgetOf("d"));
    EXPECT_EQ(layout->indexOf(widgetOf("d")), 3);
    EXPECT_EQ(layout->count(), 4);
    // The gone widget is deleted later, not under a click that may be running in it.
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(b);
}

// ---- refreshes of hidden views ---------------------------------------------------------------

TEST(RefreshCoalescer, AHiddenViewIsNotRefreshedUntilItIsShown)
{
    QWidget window;
    auto* view = new QWidget(&window);
    int refreshes = 0;
    auto* coalescer = new RefreshCoalescer([&] { ++refreshes; }, view);
    window.show();
    view->hide();
    for (int i = 0; i < 100; ++i) {
        coalescer->request();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(refreshes, 0);
    view->show();
    EXPECT_EQ(refreshes, 1);   // once, before it paints
    // Shown: asks in one turn fold into one refresh.
    for (int i = 0; i < 10; ++i)
        coalescer->request();
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 2);
    // Shown again without an ask in between: nothing to catch up.
    view->hide();
    view->show();
    EXPECT_EQ(refreshes, 2);
    // Hidden between the ask and its turn: the show refreshes instead.
    coalescer->request();
    view->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 2);
    view->show();
    EXPECT_EQ(refreshes, 3);
}

// ---- the theme a widget made before its window follows --------------------------------------

TEST(ThemeFollow, AColourOfOneThemeBecomesTheSameRoleOfTheOther)
{
    const AppThemeData& light = AppTheme::light();
    const AppThemeData& dark = AppTheme::dark();
    EXPECT_EQ(followTheme(light.scheme.onSurface, Brightness::light, dark), dark.scheme.onSurface);
    EXPECT_EQ(followTheme(*light.scheme.onSurfaceVariant, Brightness::light, dark), *dark.scheme.onSurfaceVariant);
    EXPECT_EQ(followTheme(StatusColors::light().warn, Brightness::light, dark), StatusColors::dark().warn);
    EXPECT_EQ(followTheme(dark.scheme.primary, Brightness::dark, light), light.scheme.primary);
    // White is text on a button in the light theme, and a card as a fill.
    EXPECT_EQ(followTheme(QColor(Qt::white), Brightness::light, dark), dark.scheme.onPrimary);
    EXPECT_EQ(followTheme(QColor(Qt::white), Brightness::light, dark, ThemeUse::fill), dark.card);
    // Alpha is kept; a colour of no role stays as it is; the same theme changes nothing.
    QColor faint = light.scheme.primary;
    faint.setAlphaF(0.4f);
    EXPECT_NEAR(followTheme(faint, Brightness::light, dark).alphaF(), 0.4, 0.01);
    EXPECT_EQ(followTheme(QColor(0x12, 0x34, 0x56), Brightness::light, dark), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(followTheme(light.scheme.onSurface, Brightness::light, light), light.scheme.onSurface);
}

TEST(ThemeFollow, APageMadeWithoutAParentTakesTheAppWindowsThemeAndFollowsASwitch)
{
    ThemeWindow window(AppTheme::dark());
    setThemeWindowHost(&window);
    // Made before it is put anywhere: the app window's theme.
    EXPECT_EQ(AppTheme::of(nullptr).brightness, Brightness::dark);
    auto* page = new QWidget;
    EXPECT_EQ(AppTheme::of(page).brightness, Brightness::dark);
    auto* label = new QLabel(QStringLiteral("text"), page);
    setTextColor(label, AppTheme::of(page).scheme.onSurface);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), AppTheme::dark().scheme.onSurface);

    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(page);
    window.show();
    // The window switches to light: the label follows on the announcement.
    window.setTheme(AppTheme::light());
    announceThemeChange();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), AppTheme::light().scheme.onSurface);
    setThemeWindowHost(nullptr);
    EXPECT_EQ(AppTheme::of(nullptr).brightness, Brightness::light);
}

TEST(ThemeFollow, ATextMadeInTheLightThemeIsPaintedInTheDarkWindowsColour)
{
    // Made outside any window (light), then put into a dark one.
    auto* label = new TextLabel(QStringLiteral("WWWWWWWW"), AppTheme::light().text.bodyLarge);
    ThemeWindow window(AppTheme::dark());
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, AppTheme::dark().card);
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(label);
    window.resize(200, 60);
    window.show();
    const QImage image = grab(window);
    // The lightest pixel of the text is the dark theme's text colour, not the light one's near-black.
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            brightest = std::max(brightest, qGray(image.pixel(x, y)));
    EXPECT_GT(brightest, 180);
}

TEST(ThemeHostRegistration, AGoneHostIsNoLongerTheWindowHost)
{
    {
        ThemeWindow window(AppTheme::dark());
        setThemeWindowHost(&window);
        EXPECT_EQ(themeWindowHost(), &window);
    }
    EXPECT_EQ(themeWindowHost(), nullptr);
}
