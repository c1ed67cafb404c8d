// Kit g3 offscreen: the side inset and the title beside or below the back
// pill, the page's two forms, the segmented switch, the edge fade, the
// dialog frame, the toast on a fake clock, the image viewer and the field.
#include "support/animation_clock.h"
#include "support/fake_clock.h"
#include "support/theme_box.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/widgets/tray_hint.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/scroll_controller.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFontMetricsF>
#include <QGraphicsView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

inline namespace shell_kit_g3_test {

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

// A window whose content sits under an enabled back scope (a back pill is shown).
struct ScopedWindow {
    ScopedWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        inner = new QWidget;
        new QVBoxLayout(inner);
        inner->layout()->setContentsMargins(0, 0, 0, 0);
        scope = new DetailBackScope(inner, {QStringLiteral("Back"), BackAction{[] {}, this, "back"}, &host, true});
        layout->addWidget(scope);
    }
    ThemeBox window;
    BackHost host;
    DetailBackScope* scope;
    QWidget* inner;
};

QColor pixel(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The list a page scrolls its content in.
QScrollArea* listOf(const G3Page* page)
{
    return page->findChild<QScrollArea*>(QStringLiteral("g3_page_list"));
}

}  // namespace shell_kit_g3_test

// ---- measures and titles ---------------------------------------------------------------------

TEST(G3SideInset, CentresNarrowContentAndKeepsThePadding)
{
    ThemeBox window;
    auto* ctx = new QWidget(&window);
    window.resize(900, 600);
    EXPECT_EQ(g3SideInset(ctx, 1000, 640), 180);
    EXPECT_EQ(g3SideInset(ctx, 600, 640), 32);
    EXPECT_EQ(g3SideInset(ctx, std::numeric_limits<double>::infinity(), 640), 32);
    window.resize(899, 600);
    EXPECT_EQ(g3SideInset(ctx, 600, 640), 16);
}

TEST(G3TitleRowTest, BesideThePillAtExactlyWidthMinus240AndBelowItOnePixelNarrower)
{
    // The title's one-line width a, rounded up to whole pixels: a fits in
    // ceil(a) + 240 - 240 and not in one pixel less.
    const TextStyle style = AppTheme::light().text.headlineSmall;
    const QString title = QStringLiteral("Logs and reports");
    const double width = std::ceil(QFontMetricsF(style.font(1.0)).horizontalAdvance(title));

    ScopedWindow s;
    auto* row = new G3TitleRow(title, true, s.inner);
    s.inner->layout()->addWidget(row);
    s.window.resize(int(width) + 240, 400);
    s.window.show();
    settle();
    ASSERT_EQ(row->width(), int(width) + 240);
    auto* label = row->findChild<TextLabel*>();
    ASSERT_NE(label, nullptr);
    // Beside the pill: one line between the pill's 120 px on either side, in the pill's row.
    EXPECT_EQ(label->x(), 120);
    EXPECT_LT(label->y(), 52);
    EXPECT_EQ(label->shownLines(label->width()).size(), 1);

    // Below the pill.
    s.window.resize(int(width) + 239, 400);
    settle();
    EXPECT_EQ(label->y(), 52);

    // Without a back pill there is no beside form at all: the title starts at the row's edge.
    s.scope->setEnabledScope(false);
    s.window.resize(int(width) + 500, 400);
    settle();
    EXPECT_EQ(label->x(), 0);
    EXPECT_EQ(label->y(), 0);
}

TEST(G3PageTest, TitleHeldAboveTheListUnderABackPillElseScrollingWithIt)
{
    ScopedWindow s;
    auto* held = new G3Page(QStringLiteral("Logs"), {new Sized(100, 40)}, {QStringLiteral("Lead"), nullptr, 640, {}},
                            s.inner);
    s.inner->layout()->addWidget(held);
    s.window.resize(1000, 600);
    s.window.show();
    settle();
    ASSERT_NE(held->findChild<G3TitleRow*>(), nullptr);
    EXPECT_FALSE(listOf(held)->widget()->isAncestorOf(held->findChild<G3TitleRow*>()));
    EXPECT_EQ(listOf(held)->widget()->layout()->contentsMargins(), QMargins(180, 12, 180, 32));

    ThemeBox plain;
    auto* page = new G3Page(QStringLiteral("Logs"), {new Sized(100, 40)}, {std::nullopt, nullptr, 640, {}}, &plain);
    auto* plainLayout = new QVBoxLayout(&plain);
    plainLayout->setContentsMargins(0, 0, 0, 0);
    plainLayout->addWidget(page);
    plain.resize(1000, 600);
    plain.show();
    settle();
    ASSERT_NE(page->findChild<G3TitleRow*>(), nullptr);
    EXPECT_TRUE(listOf(page)->widget()->isAncestorOf(page->findChild<G3TitleRow*>()));
    EXPECT_EQ(listOf(page)->widget()->layout()->contentsMargins(), QMargins(180, 16, 180, 32));
}

TEST(G3PageTest, CallersScrollControllerFollowsTheListAndKeepsItsPlaceAcrossRebuilds)
{
    ScrollController controller;
    std::vector<int> reported;
    QObject::connect(&controller, &ScrollController::changed, [&](int offset) { reported.push_back(offset); });
    const auto build = [&](ThemeBox& window) {
        auto* page = new G3Page(QStringLiteral("Logs"), {new Sized(100, 3000)},
                                {.maxWidth = 640, .scrollController = &controller}, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window.resize(800, 500);
        window.show();
        settle();
        return page;
    };
    {
        ThemeBox window;
        G3Page* page = build(window);
        ASSERT_GT(listOf(page)->verticalScrollBar()->maximum(), 1000);
        controller.jumpTo(400);
        EXPECT_EQ(listOf(page)->verticalScrollBar()->value(), 400);
        listOf(page)->verticalScrollBar()->setValue(250);   // the reader scrolls
        EXPECT_EQ(controller.offset(), 250);
        controller.jumpTo(1'000'000);
        EXPECT_EQ(controller.offset(), listOf(page)->verticalScrollBar()->maximum());
        controller.jumpTo(250);
    }
    // The list is gone: the controller holds the offset without it.
    controller.jumpTo(250);
    EXPECT_EQ(controller.offset(), 250);
    ASSERT_GE(reported.size(), 3u);
    EXPECT_EQ(reported.back(), 250);

    ThemeBox again;
    G3Page* rebuilt = build(again);
    EXPECT_EQ(listOf(rebuilt)->verticalScrollBar()->value(), 250);
}

TEST(KitTextScale, BalancedWidthsFitTheTextAsTheScaledWindowDrawsIt)
{
    const TextStyle style = AppTheme::light().text.headlineSmall;
    for (double scale : {1.0, UiScaleBox::kRouteScale, 1.25}) {
        ThemeBox window;
        auto* ctx = new QWidget;
        auto* box = new UiScaleBox(scale, ctx, &window);
        box->resize(1200, 400);
        for (const QString& text : {QStringLiteral("Logs and reports"), QStringLiteral("Support"),
                                   QStringLiteral("What on this computer could get in the way of connecting")}) {
            auto* label = new TextLabel(text, style, ctx);
            const double max = 360;
            const int linesAtMax = int(label->shownLines(std::floor(UiScaleBox::px(ctx, max))).size());
            const double balanced = g3BalancedWidth(ctx, text, style, max);
            // The measured width in real pixels keeps the line count the drawn text has at the max.
            EXPECT_EQ(label->shownLines(std::floor(UiScaleBox::px(ctx, balanced))).size(), linesAtMax)
                << text.toStdString() << " at " << scale;
            if (linesAtMax == 1) {
                EXPECT_NEAR(balanced, oneLineWidth(ctx, text, style) + 1, 1.0);
            }
        }
    }
}

// ---- segmented switch and edge fade --------------------------------------------------------------

TEST(G3SegmentedTest, EveryClickReportsItsValueAndKeysCarryTheTextForm)
{
    ThemeBox window;
    std::vector<G3Tone> reported;
    auto* seg = makeG3Segmented<G3Tone>({{G3Tone::brand, "Brand"}, {G3Tone::error, "Error"}}, G3Tone::brand,
                                        [&](G3Tone t) { reported.push_back(t); }, QStringLiteral("tone"), &window);
    auto* brand = window.findChild<QAbstractButton*>(QStringLiteral("tone_G3Tone.brand"));
    auto* error = window.findChild<QAbstractButton*>(QStringLiteral("tone_G3Tone.error"));
    ASSERT_NE(brand, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(brand->isCheckable());
    EXPECT_TRUE(brand->isChecked());
    brand->click();   // the selected one too
    error->click();
    EXPECT_EQ(reported, (std::vector<G3Tone>{G3Tone::brand, G3Tone::error}));
    // The owner moves the selection; a click alone does not.
    EXPECT_TRUE(brand->isChecked());
    EXPECT_FALSE(error->isChecked());
    EXPECT_EQ(seg->height(), 36);
}

TEST(G3SegmentedTest, HeightSetsTheControlAndItsSegmentsInsideThePadding)
{
    ThemeBox window;
    auto* tall = makeG3Segmented<QString>({{"a", "One"}, {"b", "Two"}}, QString("a"), {}, 44.0,
                                          QStringLiteral("k"), &window);
    EXPECT_EQ(tall->sizeHint().height(), 44);
    tall->resize(tall->sizeHint());
    ASSERT_NE(tall->findChild<SegmentButton*>(), nullptr);
    EXPECT_EQ(tall->findChild<SegmentButton*>()->sizeHint().height(), 36);
    auto* usual = makeG3Segmented<QString>({{"a", "One"}}, QString("a"), {}, std::nullopt, &window);
    EXPECT_EQ(usual->sizeHint().height(), 36);
}

TEST(G3SegmentedTest, SelectedSegmentHasAShadowInTheLightThemeOnly)
{
    for (const AppThemeData* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        ThemeBox window(*theme);
        auto* seg = makeG3Segmented<QString>({{"a", "One"}, {"b", "Two"}}, QString("a"), {}, std::nullopt, &window);
        seg->move(0, 0);
        window.resize(300, 100);
        const QList<SegmentButton*> segments = seg->findChildren<SegmentButton*>();
        ASSERT_EQ(segments.size(), 2);
        const QRect first = segments[0]->geometry();
        const QColor below = pixel(seg, first.center().x(), first.bottom() + 2);
        const QColor track = theme->brightness == Brightness::dark ? QColor(0xFF232836u) : QColor(0xFFE8EAF1u);
        const QColor unselectedBelow = pixel(seg, segments[1]->geometry().center().x(), first.bottom() + 2);
        EXPECT_EQ(unselectedBelow, track);
        if (theme->brightness == Brightness::light)
            EXPECT_NE(below, track);
        else
            EXPECT_EQ(below, track);
        // The selected fill: white in the light theme, 0xFF353B4F in the dark.
        EXPECT_EQ(pixel(seg, first.left() + 3, first.center().y()),
                  theme->brightness == Brightness::dark ? QColor(0xFF353B4Fu) : QColor(Qt::white));
    }
}

TEST(G3SegmentedTest, SelectionChangeAnimatesOver160Ms)
{
    AnimationClock animations;
    ThemeBox window;
    auto* seg = makeG3Segmented<QString>({{"a", "One"}, {"b", "Two"}}, QString("a"), {}, std::nullopt, &window);
    seg->setSelected(1);
    const QList<SegmentButton*> segments = seg->findChildren<SegmentButton*>();
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[1]->fillLevel(), 0);
    segments[1]->animation().setValue(0.5);
    EXPECT_GT(segments[1]->fillLevel(), 0);
    EXPECT_LT(segments[1]->fillLevel(), 1);
    segments[1]->animation().setValue(1);
    EXPECT_EQ(segments[1]->fillLevel(), 1);
}

TEST(G3EdgeFadeTest, LargeTopFadeReachesFullOpacityAtTheMiddle)
{
    ThemeBox window;
    auto* child = new QWidget;
    child->setAutoFillBackground(true);
    QPalette pal = child->palette();
    pal.setColor(QPalette::Window, Qt::black);
    child->setPalette(pal);
    auto* fade = new G3EdgeFade(child, 80, 10, &window);
    fade->setGeometry(0, 0, 50, 100);
    window.resize(50, 100);
    window.show();
    settle();
    // Black over a white window: how dark a pixel is tells the mask's opacity.
    QPalette windowPalette = window.palette();
    windowPalette.setColor(QPalette::Window, Qt::white);
    window.setPalette(windowPalette);
    window.setAutoFillBackground(true);
    const QImage image = window.grab().toImage();
    const auto opacity = [&](int y) { return 255 - image.pixelColor(25, y).red(); };
    EXPECT_LT(opacity(1), 20);
    EXPECT_NEAR(opacity(25), 128, 16);   // half way to the middle, not 25/80
    EXPECT_GT(opacity(50), 240);
    EXPECT_GT(opacity(85), 240);
    EXPECT_LT(opacity(99), 40);
}

// ---- the dialog frame -------------------------------------------------------------------------------

struct DialogFixture : ::testing::Test {
    DialogFixture()
    {
        window.resize(800, 600);
        window.show();
        settle();
    }
    G3Dialog* open(G3Dialog::Options options)
    {
        auto* d = new G3Dialog(std::move(options), &window);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
        settle();
        return d;
    }
    // The filled buttons' column and the other actions' row, as the dialog names them.
    static QWidget* filledColumn(G3Dialog* d) { return d->findChild<QWidget*>(QStringLiteral("g3_dialog_filled")); }
    static QWidget* otherRow(G3Dialog* d) { return d->findChild<QWidget*>(QStringLiteral("g3_dialog_others")); }
    KitButton* text(const char* label) { return new KitButton(KitButtonKind::text, label, [] {}); }
    KitButton* filled(const char* label) { return new KitButton(KitButtonKind::filled, label, [] {}); }
    ThemeBox window;
};

TEST_F(DialogFixture, FilledButtonsComeFirstAtFullWidth)
{
    KitButton* later = text("Later");
    KitButton* ok = filled("OK");
    G3Dialog* d = open({.title = "Title", .actions = {later, ok}});
    ASSERT_NE(filledColumn(d), nullptr);
    ASSERT_NE(otherRow(d), nullptr);
    EXPECT_LT(filledColumn(d)->y(), otherRow(d)->y());
    EXPECT_EQ(otherRow(d)->y() - filledColumn(d)->geometry().bottom() - 1, 8);
    EXPECT_EQ(ok->width(), d->panel()->width() - 64);
    EXPECT_EQ(d->panel()->width(), 480);
    EXPECT_LT(later->width(), 200);
    EXPECT_EQ(later->foreground(), DesignVariants::muted(AppTheme::light()));
    d->close();
}

TEST_F(DialogFixture, ContentIsClippedToTheRoundedCornersWithSmoothEdges)
{
    G3Dialog* d = open({.title = "Title"});
    auto* red = new QWidget(d->panel());
    red->setAutoFillBackground(true);
    QPalette pal = red->palette();
    pal.setColor(QPalette::Window, Qt::red);
    red->setPalette(pal);
    red->setGeometry(0, 0, 60, 60);
    red->show();
    settle();
    // As the window shows it: the dialog over its scrim.
    const QImage image = window.grab(d->geometry()).toImage();
    // The panel stands inside the dialog's shadow margin.
    const QPoint m = d->panel()->pos();
    ASSERT_GT(m.x(), 0);
    const auto redness = [&](int x, int y) { return image.pixelColor(m.x() + x, m.y() + y); };
    EXPECT_NE(redness(1, 1), QColor(Qt::red));   // cut off in the corner
    EXPECT_EQ(redness(30, 30), QColor(Qt::red));
    EXPECT_EQ(redness(1, 40), QColor(Qt::red));
    // Along the curve the edge is blended into what lies around the panel
    // (the dimmed window), not cut in whole pixels.
    const QColor around = redness(0, 0);
    bool blended = false;
    for (int x = 0; x < 24 && !blended; ++x) {
        const QColor c = redness(x, 2);
        // Part red, part of what is beneath: neither the red nor the surroundings.
        blended = c != QColor(Qt::red) && c != around && c.red() > around.red() && c.red() < 255 &&
                  c.green() < AppTheme::light().pageBackground.green();
    }
    EXPECT_EQ(redness(200, 4), AppTheme::light().pageBackground);   // the panel itself, beside the child
    EXPECT_TRUE(blended);
    d->close();
}

TEST_F(DialogFixture, TextButtonsAloneSitInOneCentredRowWithoutTheGap)
{
    KitButton* a = text("No");
    KitButton* b = text("Yes");
    G3Dialog* d = open({.title = "Title", .actions = {a, b}});
    EXPECT_EQ(filledColumn(d), nullptr);
    ASSERT_NE(otherRow(d), nullptr);
    const int titleBottom = d->titleLabel()->geometry().bottom() + 1;
    EXPECT_EQ(otherRow(d)->y() - titleBottom, 24);
    EXPECT_EQ(a->y(), b->y());
    const int left = a->x();
    const int right = otherRow(d)->width() - (b->x() + b->width());
    EXPECT_LE(std::abs(left - right), 1);
    d->close();
}

TEST_F(DialogFixture, TextButtonsWrapIntoCentredRows)
{
    QList<QWidget*> buttons;
    for (int i = 0; i < 6; ++i)
        buttons << text("A rather long choice");
    G3Dialog* d = open({.title = "Title", .actions = buttons});
    const int rowWidth = otherRow(d)->width();
    EXPECT_EQ(buttons.first()->y(), 0);
    EXPECT_GT(buttons.last()->y(), buttons.first()->y());
    for (QWidget* b : buttons)
        EXPECT_LE(b->x() + b->width(), rowWidth);
    // The panel grew to hold every row.
    EXPECT_LE(otherRow(d)->geometry().bottom(), d->panel()->height());
    d->close();
}

TEST_F(DialogFixture, HeaderGapOnlyWithAnIcon)
{
    G3Dialog* plain = open({.title = "Title"});
    EXPECT_EQ(plain->header(), nullptr);
    EXPECT_EQ(plain->titleLabel()->y(), 32);
    plain->close();
    G3Dialog* badged = open({.icon = IconGlyph(0xE3A2), .title = "Title"});
    ASSERT_NE(badged->header(), nullptr);
    EXPECT_EQ(badged->header()->y(), 32);
    EXPECT_EQ(badged->titleLabel()->y(), 32 + 52 + 16);
    badged->close();
}

TEST_F(DialogFixture, TallContentIsCappedAt90PercentAndScrolls)
{
    auto* tall = new Sized(300, 2000);
    tall->setMinimumHeight(2000);
    G3Dialog* d = open({.title = "Title", .content = tall, .actions = {filled("OK")}, .scrollContent = true});
    EXPECT_LE(d->panel()->height(), 540);
    auto* scroll = d->findChild<QScrollArea*>(QStringLiteral("g3_dialog_scroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // The buttons stay inside the panel.
    EXPECT_LE(filledColumn(d)->geometry().bottom(), d->panel()->height());
    d->close();

    // A narrow window leaves 24 px at each side.
    window.resize(400, 600);
    settle();
    G3Dialog* narrow = open({.title = "Title"});
    EXPECT_EQ(narrow->panel()->width(), 400 - 48);
    narrow->close();
}

TEST_F(DialogFixture, EscapeRejectsUnlessForbidden)
{
    for (bool closes : {true, false}) {
        G3Dialog* d = open({.title = "Title", .escapeCloses = closes});
        QPointer<G3Dialog> guard(d);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d, &esc);
        settle();
        EXPECT_EQ(guard.isNull() || !guard->isVisible(), closes);
        if (guard)
            guard->close();
        settle();
    }
}

// ---- the toast ------------------------------------------------------------------------------------

struct ToastFixture : ::testing::Test {
    ToastFixture()
    {
        area.resize(1000, 700);
        host = MessageHost::install(&area, clock.timerFactory());
        area.show();
        settle();
    }
    FakeClock clock;
    ThemeBox area;
    MessageHost* host;
};

TEST_F(ToastFixture, TimerHidesItAfter12Seconds)
{
    showTrayHintBanner(&area, Strings(AppLanguage::en));
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->objectName(), "tray_hint_banner");
    EXPECT_EQ(host->current()->geometry().bottom() + 1, 700 - 112);
    EXPECT_EQ(host->current()->x(), 248 + 96);
    EXPECT_EQ(host->current()->width(), 560);
    clock.advance(11'999ms);
    EXPECT_NE(host->current(), nullptr);
    clock.advance(1ms);
    EXPECT_EQ(host->current(), nullptr);
}

TEST_F(ToastFixture, ItsButtonHidesItBeforeTheTime)
{
    host->show(g3Toast("Title", "Body", QMarginsF(16, 0, 16, 16), "OK"));
    ASSERT_NE(host->current(), nullptr);
    auto* button = host->current()->findChild<QAbstractButton*>(QStringLiteral("tray_hint_banner_action"));
    ASSERT_NE(button, nullptr);
    clock.advance(5s);
    button->click();
    EXPECT_EQ(host->current(), nullptr);
    EXPECT_EQ(clock.pendingTimers(), 0);
    // A second toast replaces the first and gets its own 12 s.
    host->show(g3Toast("A", "B", {}, "OK"));
    QPointer<QWidget> first = host->current();
    host->show(g3Toast("C", "D", {}, "OK"));
    settle();
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    clock.advance(12s);
    EXPECT_EQ(host->current(), nullptr);
}

TEST(TrayHintBanner, NothingWithoutAMessageHost)
{
    ThemeBox bare;
    showTrayHintBanner(&bare, Strings(AppLanguage::en));
    EXPECT_EQ(bare.findChild<QWidget*>(QStringLiteral("tray_hint_banner")), nullptr);
}

// ---- the image viewer -------------------------------------------------------------------------------

struct ViewerFixture : ::testing::Test {
    ViewerFixture()
    {
        window.resize(800, 600);
        window.show();
        settle();
    }
    QDialog* viewer() const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == "g3_image_viewer" && w->isVisible())
                return qobject_cast<QDialog*>(w);
        return nullptr;
    }
    static void press(QGraphicsView* view, QPoint at)
    {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &e);
        QMouseEvent r(QEvent::MouseButtonRelease, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &r);
    }
    ThemeBox window;
};

TEST_F(ViewerFixture, PressOnTheImageStaysPressBesideCloses)
{
    auto task = showG3ImageViewer(&window, pngOf(400, 100), "shot.png", {}, Strings(AppLanguage::en));
    settle();
    QDialog* v = viewer();
    ASSERT_NE(v, nullptr);
    auto* view = v->findChild<QGraphicsView*>(QStringLiteral("g3_viewer_image"));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(v->findChild<QAbstractButton*>(QStringLiteral("g3_viewer_save"))->isEnabled());
    press(view, view->viewport()->rect().center());
    settle();
    EXPECT_NE(viewer(), nullptr);
    EXPECT_FALSE(task.isReady());
    press(view, QPoint(2, 2));   // a wide image leaves room above it
    settle();
    EXPECT_EQ(viewer(), nullptr);
    EXPECT_TRUE(task.isReady());
}

TEST_F(ViewerFixture, EscapeClosesAndZoomStopsAtFiveTimes)
{
    int saved = 0;
    auto task = showG3ImageViewer(&window, pngOf(100, 100), "a", [&] { ++saved; }, Strings(AppLanguage::ru));
    settle();
    QDialog* v = viewer();
    ASSERT_NE(v, nullptr);
    auto* save = v->findChild<QAbstractButton*>(QStringLiteral("g3_viewer_save"));
    EXPECT_TRUE(save->isEnabled());
    save->click();
    EXPECT_EQ(saved, 1);
    auto* view = v->findChild<QGraphicsView*>(QStringLiteral("g3_viewer_image"));
    const double fit = view->transform().m11();
    ASSERT_GT(fit, 0);
    for (int i = 0; i < 20; ++i) {
        const QPointF at = QPointF(view->viewport()->rect().center());
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
    }
    EXPECT_DOUBLE_EQ(view->transform().m11(), 5 * fit);
    for (int i = 0; i < 40; ++i) {
        const QPointF at = QPointF(view->viewport()->rect().center());
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
    }
    EXPECT_DOUBLE_EQ(view->transform().m11(), fit);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(v, &esc);
    settle();
    EXPECT_TRUE(task.isReady());
}

// ---- the field ------------------------------------------------------------------------------------

TEST(G3FieldTest, FocusedBorderIsPrimaryAt1point6)
{
    ThemeBox window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new KitTextField(g3Field(&window, {.helper = QStringLiteral("Helper"), .hint = "Site"}));
    layout->addWidget(field);
    window.resize(300, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    settle();
    field->edit()->clearFocus();
    settle();
    const AppThemeData& theme = AppTheme::light();
    // The border on the middle line: its colour at the left edge, and the
    // column just inside it, which a 1 px line leaves to the fill.
    const int mid = int(field->edit()->geometry().center().y());
    EXPECT_TRUE(near(pixel(field, 0, mid), theme.scheme.outline, 40));
    EXPECT_EQ(pixel(field, 1, mid), field->decoration().fill);
    EXPECT_EQ(field->decoration().fill, DesignVariants::cardColor(theme));
    EXPECT_EQ(field->decoration().helperMaxLines, 4);
    EXPECT_EQ(field->decoration().errorMaxLines, 3);
    EXPECT_EQ(field->edit()->placeholderText(), "Site");
    field->edit()->setFocus();
    settle();
    ASSERT_TRUE(field->edit()->hasFocus());
    EXPECT_TRUE(near(pixel(field, 0, mid), theme.scheme.primary, 40));
    // The focused line is wider than one pixel: it reaches into the next column.
    EXPECT_FALSE(near(pixel(field, 1, mid), field->decoration().fill, 20));
    EXPECT_EQ(pixel(field, 4, mid), field->decoration().fill);
    auto* note = field->findChild<TextLabel*>();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Helper");
}
