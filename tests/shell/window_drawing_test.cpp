// What the shown window really puts on screen, read back from the window's
// own pixels (its backing store, as the window system gets it) rather than
// from a fresh offscreen render of one widget: a fresh render paints every
// widget anew and cannot show what an unpainted area keeps from before.
// The root view sits in a plain main window, as the window program hosts it.
#include "home_fixture.h"

#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/home_screen/home_parts.h"
#include "ui/screens/location_picker.h"
#include "ui/screens/location_picker_views.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/screens/settings_screen.h"
#include "ui/state/app_controller.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/layout.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/window_scrim.h"
#include "core/shared_task.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

void settle()
{
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
}

// The pixels the window system holds for a top-level window.
QImage shownPixels(QWidget* window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}

QString hex(QRgb c)
{
    return QColor::fromRgba(c).name(QColor::HexArgb);
}

ServerLocation location(const char* code, const char* ru, const char* en)
{
    ServerLocation l;
    l.code = code;
    l.nameRu = QString::fromUtf8(ru);
    l.nameEn = QString::fromUtf8(en);
    return l;
}

struct ShownApp {
    HomeFixture f;
    QMainWindow window;
    TarnwickApp* app = nullptr;

    explicit ShownApp(ThemeMode theme = ThemeMode::light, QSize size = {1100, 720})
    {
        AnimationValue::setDrive(AnimationValue::Drive::instant);
        f.h->setThemeMode(theme);
        app = new TarnwickApp(f.h.controller());
        window.setCentralWidget(app);
        window.resize(size);
        window.show();
        settle();
    }
    ~ShownApp()
    {
        window.close();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible())
                w->close();
        settle();
        AnimationValue::setDrive(AnimationValue::Drive::timed);
    }

    MainShell& shell() { return app->shell(); }
    RouteStack& routes() { return app->routes(); }
    QColor page() { return AppTheme::forMode(f.h->themeMode()).pageBackground; }

    void resize(QSize size)
    {
        window.resize(size);
        settle();
    }
};

struct Themed {
    const char* name;
    ThemeMode mode;
};
const Themed kThemes[] = {{"light", ThemeMode::light}, {"dark", ThemeMode::dark}};

// The points between the visible tiles of a page (just below each tile and
// just left of it) that lie inside the page's scroll view, away from its
// faded edges, and inside no tile.
QList<QPoint> gapsBetweenTiles(QWidget* page, QWidget* window)
{
    auto* area = page->findChild<QScrollArea*>();
    if (!area)
        return {};
    QWidget* viewport = area->viewport();
    const QRect inner = QRect(viewport->mapTo(window, QPoint(0, 0)), viewport->size()).adjusted(2, 40, -2, -40);
    QList<QRect> tiles;
    for (BentoTile* tile : page->findChildren<BentoTile*>()) {
        if (tile->isVisible())
            tiles << QRect(tile->mapTo(window, QPoint(0, 0)), tile->size());
    }
    QList<QPoint> out;
    for (const QRect& t : tiles) {
        for (const QPoint& p : {QPoint(t.center().x(), t.bottom() + 5), QPoint(t.left() - 5, t.center().y())}) {
            if (!inner.contains(p))
                continue;
            bool inTile = false;
            for (const QRect& other : tiles)
                inTile = inTile || other.adjusted(-1, -1, 1, 1).contains(p);
            if (!inTile)
                out << p;
        }
    }
    return out;
}

}  // namespace

// After another tab with pictures and text was shown, the settings page is
// opened and scrolled, then the window is made larger and it is scrolled
// again: between and beside its cards there is the page background, never
// what was drawn there before nor the bare window.
TEST(WindowDrawing, ScrolledSettingsShowThePageBackgroundBetweenCards)
{
    for (const Themed& theme : kThemes) {
        SCOPED_TRACE(theme.name);
        ShownApp shown(theme.mode);
        shown.shell().selectTab(4);   // support: pictures and a text feed
        settle();
        shown.shell().selectTab(1);   // profile tiles
        settle();
        shown.shell().selectTab(5);
        settle();
        QWidget* settings = shown.shell().tabScreen(5);
        auto* area = settings->findChild<QScrollArea*>();
        ASSERT_TRUE(area);
        for (QSize size : {QSize(1100, 720), QSize(1600, 1000), QSize(900, 600)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            shown.resize(size);
            QScrollBar* bar = area->verticalScrollBar();
            for (int step : {bar->maximum() / 3, bar->maximum()}) {
                bar->setValue(step);
                settle();
                const QImage pixels = shownPixels(&shown.window);
                const QList<QPoint> gaps = gapsBetweenTiles(settings, &shown.window);
                ASSERT_FALSE(gaps.isEmpty());
                for (const QPoint& p : gaps)
                    EXPECT_EQ(hex(pixels.pixel(p)).toStdString(), hex(shown.page().rgba()).toStdString()) << p.x() << "," << p.y();
            }
        }
    }
}

// Settings, logs and the sign-in page are opened as the product opens them
// (from a screen inside the shell's body): beside the pushed page stands the
// shell's side column, expanded from 720 logical px, compact below, none
// below 600; it follows the window when it is resized.
TEST(WindowDrawing, APushedPageKeepsTheSideColumn)
{
    ShownApp shown;
    shown.shell().selectTab(5);
    settle();
    auto* settings = qobject_cast<SettingsScreen*>(shown.shell().tabScreen(5));
    ASSERT_TRUE(settings);
    settings->openLogs();
    settle();
    ASSERT_EQ(shown.routes().depth(), 2);
    QWidget* page = shown.routes().top();
    const auto column = [&]() -> QWidget* {
        for (QWidget* w : page->findChildren<QWidget*>(QStringLiteral("nav_route_column")))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    // Window widths in real pixels; the route scale makes 630 exactly 720
    // logical pixels and 525 exactly 600.
    struct Case {
        int windowWidth;
        int columnWidth;   // logical; 0: no column
    };
    for (const Case& c : {Case{1100, 248}, Case{630, 248}, Case{629, 76}, Case{525, 76}, Case{524, 0},
                          Case{1600, 248}}) {
        SCOPED_TRACE(c.windowWidth);
        shown.resize(QSize(c.windowWidth, 720));
        ASSERT_EQ(shown.window.width(), c.windowWidth);
        if (!c.columnWidth) {
            EXPECT_EQ(column(), nullptr);
            continue;
        }
        QWidget* col = column();
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->width(), int(UiScaleBox::px(col, c.columnWidth)));
        EXPECT_EQ(col->mapTo(&shown.window, QPoint(0, 0)).x(), 0);
        EXPECT_TRUE(col->findChild<QWidget*>(QStringLiteral("nav_item_5")));
    }

    // A guest's account row opens the sign-in page; at 1100 px it has the expanded column.
    shown.resize(QSize(1100, 720));
    shown.routes().popToFirst();
    settle();
    QWidget* accountRow = shown.shell().findChild<QWidget*>(QStringLiteral("nav_account_row"));
    ASSERT_TRUE(accountRow);
    clickWidget(accountRow);
    settle();
    ASSERT_EQ(shown.routes().depth(), 2);
    page = shown.routes().top();
    QWidget* col = column();
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->width(), int(UiScaleBox::px(col, 248)));
    // The tab pages themselves never get a second column.
    EXPECT_TRUE(shown.shell().findChildren<QWidget*>(QStringLiteral("nav_route_column")).isEmpty());
}

namespace {

// The screen area of `window` as an X server without a compositor shows it:
// every other visible top-level window is laid over it with its pixels as
// they are, their alpha ignored (a clear pixel shows black), cut to the
// window's shape when it has one.
QImage withoutCompositor(QWidget* window)
{
    QImage screen = shownPixels(window).convertToFormat(QImage::Format_RGB32);
    QPainter painter(&screen);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || !top->isWindow())
            continue;
        const QImage own = shownPixels(top).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage opaque(own.size(), QImage::Format_RGB32);
        opaque.fill(Qt::black);
        QPainter(&opaque).drawImage(0, 0, own);
        const QPoint at = top->geometry().topLeft() - window->geometry().topLeft();
        painter.save();
        painter.setClipRegion((top->mask().isEmpty() ? QRegion(top->rect()) : top->mask()).translated(at));
        painter.drawImage(at, opaque);
        painter.restore();
    }
    return screen;
}

// The black pixels of `area` outside `inside` (the panel's content, where
// black ink such as a text cursor may belong).
int blackPixelsIn(const QImage& image, const QRect& area, const QRect& inside)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += !inside.contains(x, y) && (image.pixel(x, y) & 0xFFFFFF) == 0;
    return n;
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3;
}

struct DialogCase {
    const char* name;
    std::function<QDialog*(ShownApp&)> open;
    std::function<QWidget*(QDialog*)> panel;
};

}  // namespace

// A notice dialog (the kit frame of every confirmation), the payment e-mail
// dialog and the location picker, on a server without a compositor: no
// black frame around the panel; around it the dimmed window, the same
// pixels the window itself shows there under its scrim.
TEST(WindowDrawing, DialogsShowNoBlackFrameWithoutACompositor)
{
    const DialogCase cases[] = {
        {"notice",
         [](ShownApp& s) -> QDialog* {
             NoticeDialog::Options o;
             o.title = QStringLiteral("Заголовок");
             o.text = QStringLiteral("Текст уведомления");
             o.closeLabel = QStringLiteral("Закрыть");
             auto* d = new NoticeDialog(o, s.shell().tabScreen(0));
             d->setAttribute(Qt::WA_DeleteOnClose);
             d->open();
             return d;
         },
         [](QDialog* d) { return static_cast<G3Dialog*>(d)->panel(); }},
        {"payment e-mail",
         [](ShownApp& s) -> QDialog* {
             startDetached(showPaymentEmailDialog(s.shell().tabScreen(0), s.f.h.controller(), std::nullopt,
                                                  std::nullopt),
                           s.f.h->logSink(), QStringLiteral("e-mail dialog"));
             settle();
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (auto* d = qobject_cast<PaymentDialogFrame*>(w); d && d->isVisible())
                     return d;
             return nullptr;
         },
         [](QDialog* d) { return d->findChild<QWidget*>(QStringLiteral("payment_dialog")); }},
        {"location picker",
         [](ShownApp& s) -> QDialog* { return showLocationPicker(s.shell().tabScreen(0), s.f.h.controller()); },
         [](QDialog* d) -> QWidget* { return d; }},
    };
    for (const Themed& theme : kThemes) {
        for (const DialogCase& c : cases) {
            SCOPED_TRACE(std::string(theme.name) + " " + c.name);
            ShownApp shown(theme.mode);
            QPointer<QDialog> dialog = c.open(shown);
            settle();
            ASSERT_TRUE(dialog && dialog->isVisible());
            ASSERT_TRUE(WindowScrim::of(dialog));
            QWidget* panel = c.panel(dialog);
            ASSERT_TRUE(panel);
            const QImage seen = withoutCompositor(&shown.window);
            const QImage window = shownPixels(&shown.window);
            const QRect area(dialog->geometry().topLeft() - shown.window.geometry().topLeft(), dialog->size());
            // The frame around the panel and the band of its rounded corners.
            const QRect box(panel->mapTo(dialog, QPoint(0, 0)) + area.topLeft(), panel->size());
            EXPECT_EQ(blackPixelsIn(seen, area, box.adjusted(24, 24, -24, -24)), 0);
            // Just outside the panel's rounded corner, and in the frame
            // around the panel: the dimmed window.
            for (const QPoint& p : {box.topLeft() + QPoint(1, 1), box.topLeft() - QPoint(3, 3),
                                    QPoint(box.center().x(), box.top() - 2)}) {
                if (!area.contains(p) || !window.rect().contains(p))
                    continue;
                EXPECT_TRUE(near(seen.pixel(p), window.pixel(p)))
                    << p.x() << "," << p.y() << " " << hex(seen.pixel(p)).toStdString() << " under "
                    << hex(window.pixel(p)).toStdString();
            }
            // The window under the dialog is dimmed.
            const QPoint far(4, shown.window.height() - 4);
            EXPECT_NE(hex(window.pixel(far)).toStdString(), hex(shown.page().rgba()).toStdString());
            dialog->close();
            settle();
            EXPECT_FALSE(WindowScrim::of(dialog));
        }
    }
}

// At 1100 x 720 the picker is 640 px wide, its tiles stand in two
// columns, and no tile's title or subtitle is cut; in English too.
TEST(WindowDrawing, PickerIsTwoColumnsAndNothingIsCutAt1100)
{
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::ru ? "ru" : "en");
        ShownApp shown;
        shown.f.h->setLanguage(language);
        shown.f.h.locations().locationsCatalog = LocationsCatalog(
            {location("nl", "Нидерланды", "Netherlands"), location("fi", "Финляндия", "Finland"),
             location("de", "Германия", "Germany"), location("kz", "Казахстан", "Kazakhstan"),
             location("tr", "Турция", "Turkey"), location("us", "Соединённые Штаты", "United States")},
            false);
        PingRound round;
        for (const char* code : {"nl", "fi", "de", "kz", "tr", "us"})
            round.countries << CountryPing{code, {NodePing{QStringLiteral("node.") + code, 48, std::nullopt}}};
        round.countries[1].nodes[0].ms = 31;
        shown.f.h.locationPings().locationPingRound = round;
        settle();
        QPointer<LocationPickerDialog> dialog = showLocationPicker(shown.shell().tabScreen(0), shown.f.h.controller());
        settle();
        ASSERT_TRUE(dialog && dialog->isVisible());
        // As wide as a picker may be (its own scale: a dialog is a window of its own).
        EXPECT_EQ(dialog->width(), int(640 * UiScaleBox::scaleOf(dialog)));
        auto* view = dialog->findChild<PickerView*>();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->columns(), 2);
        QSet<int> columnsSeen;
        const QList<ChoiceTile*> tiles = dialog->findChildren<ChoiceTile*>();
        ASSERT_EQ(tiles.size(), 7);
        for (ChoiceTile* tile : tiles) {
            SCOPED_TRACE(tile->objectName().toStdString());
            EXPECT_EQ(tile->titleFit().text, tile->spec().title);
            EXPECT_EQ(tile->shownSubtitle(), tile->spec().subtitle);
            if (tile->objectName() != QLatin1String("loc_auto_tile"))
                columnsSeen << tile->x();
        }
        EXPECT_EQ(columnsSeen.size(), 2);
        // The header's badge, and a dialog as high as what it holds: nothing
        // to scroll, and under the lowest part only the column's margin.
        QWidget* badge = dialog->findChild<QWidget*>(QStringLiteral("loc_header_badge"));
        EXPECT_TRUE(badge && badge->isVisible());
        auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("loc_picker_scroll"));
        ASSERT_TRUE(area);
        EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
        int lowest = 0;
        for (QWidget* part : area->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (part->isVisible())
                lowest = std::max(lowest, part->mapTo(dialog, QPoint(0, part->height())).y());
        EXPECT_GT(lowest, 0);
        EXPECT_LE(dialog->height() - lowest, 24 + 2);
        dialog->close();
        settle();
    }
}

// The home screen's location plate at 1100 x 720 shows the whole name of
// the chosen location, of the automatic choice and of a long one.
TEST(WindowDrawing, LocationPlateIsNotCutAt1100)
{
    ShownApp shown;
    shown.f.h.locations().locationsCatalog =
        LocationsCatalog({location("de", "Германия", "Germany"), location("nl", "Нидерланды", "Netherlands"),
                          location("us", "Соединённые Штаты Америки", "United States of America")},
                         false);
    for (std::optional<QString> chosen : {std::optional<QString>(), std::optional<QString>("de"),
                                          std::optional<QString>("nl"), std::optional<QString>("us")}) {
        SCOPED_TRACE(chosen.value_or(QStringLiteral("auto")).toStdString());
        shown.f.h.locations().serverLocation = chosen;
        shown.f.h->notifyListeners();
        settle();
        auto* plate = shown.shell().tabScreen(0)->findChild<LocationPlate*>(QStringLiteral("home_location_chip"));
        ASSERT_TRUE(plate && plate->isVisible());
        ASSERT_FALSE(plate->model().label.isEmpty());
        EXPECT_EQ(plate->shownLabel(), plate->model().label);
    }
}

// The request form at 1100 x 720, in both languages: no label, pill or
// button is cut, nothing scrolls sideways, and the error line of a failed
// send is in sight even with the form scrolled to its top.
TEST(WindowDrawing, RequestFormIsNotCutAt1100AndShowsItsError)
{
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::ru ? "ru" : "en");
        ShownApp shown;
        shown.f.h->setLanguage(language);
        shown.f.h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        shown.f.h.locations().locationsCatalog =
            LocationsCatalog({location("nl", "Нидерланды", "Netherlands"), location("de", "Германия", "Germany")}, true);
        settle();
        QPointer<LocationPickerDialog> dialog = showLocationPicker(shown.shell().tabScreen(0), shown.f.h.controller());
        settle();
        ASSERT_TRUE(dialog && dialog->isVisible());
        dialog->setRequestFunction([](LocationRequestInput) -> QCoro::Task<LocationRequestOutcome> {
            co_return LocationRequestOutcome::rateLimited;
        });
        auto* open = dialog->findChild<QPushButton*>(QStringLiteral("loc_request_open"));
        ASSERT_TRUE(open && open->isVisible());
        open->click();
        settle();
        ASSERT_EQ(dialog->view(), LocationPickerDialog::View::request);
        auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("loc_picker_scroll"));
        ASSERT_TRUE(area);
        EXPECT_LE(area->widget()->width(), area->viewport()->width());
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->wordWrap() || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (!button->isVisible() || button->text().isEmpty())
                continue;
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_LE(button->sizeHint().width(), button->width());
            EXPECT_LE(button->mapTo(dialog, QPoint(button->width(), 0)).x(), dialog->width());
        }

        // A failed send: the form was at its top, the error line comes into sight.
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("loc_request_country"));
        ASSERT_TRUE(field);
        field->setText(QStringLiteral("Japan"));
        emit field->textEdited(field->text());
        settle();
        auto* games = dialog->findChild<QPushButton*>(QStringLiteral("loc_reason_games"));
        ASSERT_TRUE(games);
        games->click();
        area->verticalScrollBar()->setValue(0);
        auto* send = dialog->findChild<QPushButton*>(QStringLiteral("loc_request_send"));
        ASSERT_TRUE(send && send->isEnabled());
        send->click();
        settle();
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("loc_request_error"));
        ASSERT_TRUE(error && error->isVisible());
        const QRect seen(area->viewport()->mapTo(dialog, QPoint(0, 0)), area->viewport()->size());
        const QRect line(error->mapTo(dialog, QPoint(0, 0)), error->size());
        EXPECT_TRUE(seen.contains(line)) << line.y() << "+" << line.height() << " in " << seen.y() << "+" << seen.height() << " bar "
            << area->verticalScrollBar()->value() << "/" << area->verticalScrollBar()->maximum() << " content "
            << area->widget()->height() << " dialog " << dialog->height() << " error at " << error->y();
        dialog->close();
        settle();
    }
}
