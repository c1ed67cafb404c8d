// What the shown window really puts on screen, read back from the window's
// own pixels (its backing store, as the window system gets it) rather than
// from a fresh offscreen render of one widget: a fresh render paints every
// widget anew and cannot show what an unpainted area keeps from before.
// The root view sits in a plain main window, as the window program hosts it.
#include "home_fixture.h"
#include "shown_app.h"
#include "shown_dialogs.h"

#include "support/line_text.h"
#include "support/busy_shown.h"
#include "support/picker_shows.h"
#include "support/shown_scrims.h"
#include "support/strip_words.h"
#include "support/shell_tabs.h"
#include "ui/app.h"
#include "ui/icons.h"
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
#include "ui/widgets/plan_block.h"
#include "ui/widgets/text_label.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/window_scrim.h"
#include "ui/widgets/kit_drop_down.h"
#include "ui/window_fit.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/service_icons.h"
#include "support/content_reply.h"
#include "support/paint_recorder.h"
#include "support/temp_folder.h"
#include "ui/design_variants.h"
#include "ui/widgets/renew_sheet.h"
#include "ui/widgets/app_picker.h"
#include "ui/widgets/ended_sessions_dialog.h"
#include "ui/widgets/update_dialog.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/profile_screen.h"
#include "ui/screens/whitelist_screen.h"
#include "core/update_manager.h"
#include "ui/content/content_store.h"
#include "core/shared_task.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QTimer>
#include <QCoro/QCoroSignal>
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

inline namespace shell_window_drawing_test {

QRect inkBox(const QImage& image, const QRect& area, QRgb background, int threshold = 60);
QRect referenceInk(const QString& text, const QFont& font, QSize size);
QRect inWindow(const QWidget* w, const QWidget* window);

// Every character a widget paints itself, its runs joined and its icon
// glyphs left out: for a tile the title, the pill's text, then the subtitle.
// A text cut for room differs from the text the widget was given.
QString paintedText(QWidget* widget)
{
    PaintRecorder recorder(widget->size());
    widget->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    QString text;
    for (const PaintRecorder::Text& run : recorder.texts())
        if (run.font.family() != QLatin1String(Lucide::kFamily))
            text += run.text;
    return text;
}

// A choice tile's texts as it tells assistive technology: its title, then
// its pill and its subtitle (which the description joins with ", ").
QString tileTexts(QWidget* tile)
{
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tile);
    return node->text(QAccessible::Name) + node->text(QAccessible::Description).split(QStringLiteral(", ")).join(QString());
}

// How many columns the picker's country tiles stand in (the automatic tile
// spans the list above them).
int tileColumns(const QWidget* picker)
{
    QSet<int> lefts;
    for (const ChoiceTile* tile : picker->findChildren<ChoiceTile*>())
        if (tile->isVisible() && tile->objectName() != QLatin1String("loc_auto_tile"))
            lefts << tile->mapTo(picker, QPoint()).x();
    return int(lefts.size());
}

void settle()
{
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
}

// The pixels the window system holds for a top-level window; for an
// overlay inside a window (a dialog), its part of that window's pixels.
QImage shownPixels(QWidget* window)
{
    QWidget* top = window->window();
    const QImage all = top->screen()->grabWindow(top->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
    if (top == window)
        return all;
    return all.copy(QRect(window->mapTo(top, QPoint(0, 0)), window->size()));
}

QString hex(QRgb c)
{
    return QColor::fromRgba(c).name(QColor::HexArgb);
}

QRect globalRect(const QWidget* w)
{
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

// The part of `w` the body's scroll view shows, in global coordinates.
QRect seenThrough(QScrollArea* area, const QWidget* w)
{
    return globalRect(w).intersected(globalRect(area->viewport()));
}

ServerLocation location(const char* code, const char* ru, const char* en)
{
    ServerLocation l;
    l.code = code;
    l.nameRu = QString::fromUtf8(ru);
    l.nameEn = QString::fromUtf8(en);
    return l;
}

// The location with one node, so that a ping round measures it.
ServerLocation withNode(ServerLocation l)
{
    l.nodes = {LocationNode{QStringLiteral("node.") + l.code, 443}};
    return l;
}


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

}  // namespace shell_window_drawing_test

// After another tab with pictures and text was shown, the settings page is
// opened and scrolled, then the window is made larger and it is scrolled
// again: between and beside its cards there is the page background, never
// what was drawn there before nor the bare window.
// A busy ring in the app window turns by the controller's clock, the one the
// window hands its decorations: no frame moves while that clock stands.
TEST(WindowDrawing, ABusyRingInTheAppWindowTurnsByTheControllersClock)
{
    ShownApp shown;
    auto* ring = new BusyRing(24, 2.5, shown.app);
    ring->setGeometry(10, 10, 48, 48);
    ring->show();
    settleShownWindow();
    const auto frame = [ring] {
        QImage image(ring->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        ring->render(&image);
        return image;
    };
    const QImage first = frame();
    settleShownWindow();
    EXPECT_EQ(frame(), first);
    shown.f.h.clock.advance(Millis(400));
    const QImage later = frame();
    EXPECT_NE(later, first);
    shown.f.h.clock.advance(BusyRing::kCycle);
    EXPECT_EQ(frame(), later);
}

TEST(WindowDrawing, ScrolledSettingsShowThePageBackgroundBetweenCards)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ShownApp shown(theme.mode);
        shown.shell().selectTab(4);   // support: pictures and a text feed
        settle();
        shown.shell().selectTab(1);   // profile tiles
        settle();
        shown.shell().selectTab(5);
        settle();
        QWidget* settings = shellTab(shown.shell(), 5);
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

inline namespace shell_window_drawing_test {

// The visible side column of a pushed page, or null.
QWidget* routeColumn(QWidget* page)
{
    for (QWidget* w : page->findChildren<QWidget*>(QStringLiteral("nav_route_column")))
        if (w->isVisible())
            return w;
    return nullptr;
}


}  // namespace shell_window_drawing_test

// Every pushed page (notices, logs, system check, legal documents, devices,
// saved cards, payment history) is opened as the product opens it: beside it
// stands the shell's side column, expanded from 720 logical px, compact
// below, none below 600; it follows the window when it is resized. The
// page's back pill never lies over the column.
TEST(WindowDrawing, APushedPageKeepsTheSideColumn)
{
    // Window widths in real pixels; the route scale makes 630 exactly 720
    // logical pixels and 525 exactly 600.
    struct Case {
        int windowWidth;
        int columnWidth;   // logical; 0: no column
    };
    const Case widths[] = {{1100, 248}, {630, 248}, {629, 76}, {525, 76}, {524, 0}, {1600, 248}};
    for (const PushedPage& pushed : kPushedPages) {
        SCOPED_TRACE(pushed.name);
        ShownApp shown;
        signedInWithADevice(shown);
        drain(shown);
        pushed.open(shown);
        drain(shown);
        ASSERT_EQ(shown.routes().depth(), 2);
        QWidget* page = shown.routes().top();
        for (const Case& c : widths) {
            SCOPED_TRACE(c.windowWidth);
            shown.resize(QSize(c.windowWidth, 720));
            ASSERT_EQ(shown.window.width(), c.windowWidth);
            if (!c.columnWidth) {
                EXPECT_EQ(routeColumn(page), nullptr);
                continue;
            }
            QWidget* col = routeColumn(page);
            ASSERT_NE(col, nullptr);
            EXPECT_EQ(col->width(), int(UiScaleBox::px(col, c.columnWidth)));
            EXPECT_EQ(col->mapTo(&shown.window, QPoint(0, 0)).x(), 0);
            EXPECT_TRUE(col->findChild<QWidget*>(QStringLiteral("nav_item_5")));
            QWidget* pill = page->findChild<QWidget*>(QStringLiteral("detail_back"));
            ASSERT_TRUE(pill && pill->isVisible());
            EXPECT_GE(pill->mapTo(&shown.window, QPoint(0, 0)).x(), col->width());
        }
    }
}

// A guest's account row opens the sign-in page; at 1100 px it has the
// expanded column. The tab pages themselves never get a second column.
TEST(WindowDrawing, TheSignInPageHasTheExpandedColumnAt1100)
{
    ShownApp shown;
    QWidget* accountRow = shown.shell().findChild<QWidget*>(QStringLiteral("nav_account_row"));
    ASSERT_TRUE(accountRow);
    clickWidget(accountRow);
    settle();
    ASSERT_EQ(shown.routes().depth(), 2);
    QWidget* col = routeColumn(shown.routes().top());
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->width(), int(UiScaleBox::px(col, 248)));
    EXPECT_TRUE(shown.shell().findChildren<QWidget*>(QStringLiteral("nav_route_column")).isEmpty());
}

inline namespace shell_window_drawing_test {

// The visible widgets inside the scroll views of `page` that draw something
// of their own (no visible widget children), each cut to the part its
// scroll view shows, in window coordinates.
QList<std::pair<QWidget*, QRect>> scrolledContent(QWidget* page, QWidget* window)
{
    QList<std::pair<QWidget*, QRect>> out;
    for (QScrollArea* area : page->findChildren<QScrollArea*>()) {
        if (!area->isVisible() || !area->widget())
            continue;
        const QRect seen(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
        for (QWidget* w : area->widget()->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->width() <= 0 || w->height() <= 0 || qobject_cast<QScrollBar*>(w))
                continue;
            bool leaf = true;
            for (QWidget* child : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                leaf = leaf && !child->isVisible();
            if (!leaf)
                continue;
            const QRect shown = QRect(w->mapTo(window, QPoint(0, 0)), w->size()).intersected(seen);
            if (!shown.isEmpty())
                out << std::pair{w, shown};
        }
    }
    return out;
}

// Scrolls every scroll view of `page` to `fraction` of its range.
void scrollAllTo(QWidget* page, double fraction)
{
    for (QScrollArea* area : page->findChildren<QScrollArea*>())
        if (area->isVisible())
            area->verticalScrollBar()->setValue(int(area->verticalScrollBar()->maximum() * fraction));
    settle();
}

struct PillPage {
    const char* name;
    std::function<QWidget*(ShownApp&)> open;   // the page that carries the pill
};

}  // namespace shell_window_drawing_test

// Pages with a back pill (pushed pages and the tabs beside home), with
// enough rows to scroll, at the usual and the smallest window: at the top,
// half way and at the end of their scroll, nothing the page draws lies
// under the pill and its backing: the split-tunnel rows (their switches and
// buttons) pass below it.
TEST(WindowDrawing, TheBackPillCoversNothingOnAScrolledPage)
{
    std::vector<PillPage> pages;
    for (const PushedPage& pushed : kPushedPages)
        pages.push_back({pushed.name, [&pushed](ShownApp& s) -> QWidget* {
                             pushed.open(s);
                             drain(s);
                             return s.routes().depth() == 2 ? s.routes().top() : nullptr;
                         }});
    for (const auto& [name, tab] : {std::pair{"profile", 1}, std::pair{"split tunnel", 3}, std::pair{"support", 4},
                                    std::pair{"settings", 5}, std::pair{"plans", 6}})
        pages.push_back({name, [tab](ShownApp& s) -> QWidget* {
                             s.shell().selectTab(tab);
                             drain(s);
                             return s.app;
                         }});
    for (const PillPage& c : pages) {
        for (QSize size : {QSize(1100, 720), QSize(665, 599)}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size.width()));
            ShownApp shown(ThemeMode::light, size);
            signedInWithADevice(shown);
            SplitTunnelRules rules = shown.f.h.controller().splitTunnel();
            for (int i = 0; i < 30; ++i)
                rules.sites << QStringLiteral("site%1.ru").arg(i);
            rules.enabled = true;
            shown.f.h.run(shown.f.h->setSplitTunnel(rules));
            drain(shown);
            QWidget* page = c.open(shown);
            ASSERT_TRUE(page);
            // The pill's backing: the page-coloured stadium the pill sits on.
            QWidget* backing = nullptr;
            for (BackPill* pill : page->findChildren<BackPill*>())
                if (pill->isVisible())
                    backing = pill->parentWidget();
            ASSERT_TRUE(backing);
            const QRect pill(backing->mapTo(&shown.window, QPoint(0, 0)), backing->size());
            for (double at : {0.0, 0.5, 1.0}) {
                scrollAllTo(page, at);
                for (const auto& [w, shownPart] : scrolledContent(page, &shown.window))
                    EXPECT_FALSE(shownPart.intersects(pill))
                        << at << " " << w->metaObject()->className() << " " << w->objectName().toStdString() << " at "
                        << shownPart.x() << "," << shownPart.y() << " " << shownPart.width() << "x"
                        << shownPart.height();
            }
        }
    }
}

inline namespace shell_window_drawing_test {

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


}  // namespace shell_window_drawing_test

// Every kind of modal on a server without a compositor: no black frame
// around its panel; around the panel's rounded corners and in the margin
// about it, the dimmed window, the same pixels the window itself shows
// there under its scrim; the window under the dialog is dimmed.
TEST(WindowDrawing, DialogsShowNoBlackFrameWithoutACompositor)
{
    for (const ShownTheme& theme : kShownThemes) {
        for (const DialogCase& c : kDialogs) {
            SCOPED_TRACE(std::string(theme.name) + " " + c.name);
            ShownApp shown(theme.mode);
            QPointer<QDialog> dialog = c.open(shown);
            settle();
            ASSERT_TRUE(dialog && dialog->isVisible());
            ASSERT_TRUE(shownScrimUnder(dialog));
            QWidget* panel = panelOf(dialog);
            ASSERT_TRUE(panel);
            const QImage seen = withoutCompositor(&shown.window);
            const QImage window = shownPixels(&shown.window);
            const QRect area(dialog->mapTo(&shown.window, QPoint(0, 0)), dialog->size());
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
            closeDialogs();
            EXPECT_TRUE(shownScrimsIn(&shown.window).isEmpty());
        }
    }
}

inline namespace shell_window_drawing_test {

// The parts of a dialog's panel a user reads or presses: its texts, fields,
// buttons and lists that are not inside one of its scroll views.
QList<QWidget*> panelParts(QWidget* panel)
{
    QList<QWidget*> out;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(panel) || w->width() <= 0 || w->height() <= 0)
            continue;
        if (!qobject_cast<TextLabel*>(w) && !qobject_cast<KitButton*>(w) && !qobject_cast<KitTextField*>(w) &&
            !qobject_cast<QScrollArea*>(w))
            continue;
        bool scrolled = false;
        bool inPart = false;
        for (QWidget* up = w->parentWidget(); up && up != panel; up = up->parentWidget()) {
            scrolled = scrolled || qobject_cast<QScrollArea*>(up);
            inPart = inPart || qobject_cast<KitButton*>(up) || qobject_cast<KitTextField*>(up);
        }
        if (!scrolled && !inPart)
            out << w;
    }
    return out;
}

}  // namespace shell_window_drawing_test

// Every kind of modal opened in the smallest window and in a large one, in
// both themes: the panel lies inside the window with its inset; its texts,
// fields, buttons and lists lie inside it and none is laid over another;
// every button inside a scrolling body can be scrolled whole into sight.
TEST(WindowDrawing, DialogsKeepTheirPartsWholeAndApartAtEverySize)
{
    // The window's own minimum when nothing smaller is available.
    const QSizeF minimum = WindowFit::minimumSize(QSizeF());
    const QSize smallest(int(std::ceil(minimum.width())), int(std::ceil(minimum.height())));
    for (const ShownTheme& theme : kShownThemes) {
        for (QSize size : {smallest, QSize(1100, 720), QSize(1600, 1000)}) {
            for (const DialogCase& c : kDialogs) {
                SCOPED_TRACE(std::string(theme.name) + " " + c.name + " " + std::to_string(size.width()));
                ShownApp shown(theme.mode, size);
                QPointer<QDialog> dialog = c.open(shown);
                settle();
                ASSERT_TRUE(dialog && dialog->isVisible());
                QWidget* panel = panelOf(dialog);
                const QRect window = globalRect(&shown.window);
                const QRect box = globalRect(panel);
                EXPECT_TRUE(window.adjusted(16, 16, -16, -16).contains(box))
                    << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
                const QList<QWidget*> parts = panelParts(panel);
                for (QWidget* part : parts) {
                    const QRect r = globalRect(part);
                    EXPECT_TRUE(box.contains(r)) << part->metaObject()->className() << " "
                                                 << part->objectName().toStdString();
                    for (QWidget* other : parts) {
                        if (other <= part || part->isAncestorOf(other) || other->isAncestorOf(part))
                            continue;
                        EXPECT_FALSE(r.intersects(globalRect(other)))
                            << part->metaObject()->className() << " " << part->objectName().toStdString() << " over "
                            << other->metaObject()->className() << " " << other->objectName().toStdString();
                    }
                }
                for (QScrollArea* body : panel->findChildren<QScrollArea*>()) {
                    if (!body->isVisibleTo(panel))
                        continue;
                    for (KitButton* button : body->findChildren<KitButton*>()) {
                        if (!button->isVisibleTo(panel))
                            continue;
                        body->ensureWidgetVisible(button, 0, 0);
                        settle();
                        EXPECT_EQ(seenThrough(body, button), globalRect(button)) << button->objectName().toStdString();
                    }
                }
                closeDialogs();
            }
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
        // Signed in, and the catalogue takes requests: the request link shows too.
        shown.f.h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        shown.f.h.restoreLocations(LocationsCatalog(
            {withNode(location("nl", "Нидерланды", "Netherlands")), withNode(location("fi", "Финляндия", "Finland")),
             withNode(location("de", "Германия", "Germany")), withNode(location("kz", "Казахстан", "Kazakhstan")),
             withNode(location("tr", "Турция", "Turkey")),
             withNode(location("us", "Соединённые Штаты", "United States"))},
            true));
        PingRound round;
        for (const char* code : {"nl", "fi", "de", "kz", "tr", "us"})
            round.countries << CountryPing{code, {NodePing{QStringLiteral("node.") + code, 48, std::nullopt}}};
        round.countries[1].nodes[0].ms = 31;
        shown.f.h.measurePings(round);
        settle();
        QPointer<LocationPickerDialog> dialog = showLocationPicker(shellTab(shown.shell(), 0), shown.f.h.controller());
        settle();
        ASSERT_TRUE(dialog && dialog->isVisible());
        // As wide as a picker may be (its own scale: a dialog is a window of its own).
        EXPECT_EQ(dialog->width(), int(640 * UiScaleBox::scaleOf(dialog)));
        auto* view = dialog->findChild<PickerView*>();
        ASSERT_TRUE(view);
        EXPECT_EQ(tileColumns(view), 2);
        const QList<ChoiceTile*> tiles = dialog->findChildren<ChoiceTile*>();
        ASSERT_EQ(tiles.size(), 7);
        for (ChoiceTile* tile : tiles) {
            SCOPED_TRACE(tile->objectName().toStdString());
            EXPECT_EQ(paintedText(tile), tileTexts(tile)) << "title and subtitle drawn whole";
        }
        // The header's lines, the ping times and the request link: each line is whole.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height());
            else
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        }
        auto* link = dialog->findChild<QAbstractButton*>(QStringLiteral("loc_request_open"));
        ASSERT_TRUE(link && link->isVisible());
        EXPECT_LE(link->sizeHint().width(), link->width());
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
// the chosen location, of the automatic choice (naming the location of the
// node in use, "Auto · <name>") and of a long one, in both languages; its
// label is drawn in the body type at the route's scale.
TEST(WindowDrawing, LocationPlateIsNotCutAt1100)
{
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::ru ? "ru" : "en");
        ShownApp shown;
        shown.f.h->setLanguage(language);
        ServerLocation us = location("us", "Соединённые Штаты Америки", "United States of America");
        us.nodes = {LocationNode{QStringLiteral("us1.example.com"), 443}};
        shown.f.h.restoreLocations(LocationsCatalog(
            {location("de", "Германия", "Germany"), location("nl", "Нидерланды", "Netherlands"), us}, false));
        // The node in use is in the long-named location.
        shown.f.h.subscribe({QStringLiteral(
            "vless://11111111-2222-3333-4444-555555555555@us1.example.com:443?security=tls#US")});
        const Strings strings(language);
        for (std::optional<QString> chosen : {std::optional<QString>(), std::optional<QString>("de"),
                                              std::optional<QString>("nl"), std::optional<QString>("us")}) {
            SCOPED_TRACE(chosen.value_or(QStringLiteral("auto")).toStdString());
            shown.f.h.restoreChosenLocation(chosen);
            shown.f.h->notifyListeners();
            settle();
            auto* plate = shellTab(shown.shell(), 0)->findChild<LocationPlate*>(QStringLiteral("home_location_chip"));
            ASSERT_TRUE(plate && plate->isVisible());
            // What the home screen hands the plate for this state.
            const PlateModel m = locationPlateOf(shown.f.h.controller());
            ASSERT_FALSE(m.label.isEmpty());
            if (!chosen) {
                EXPECT_EQ(m.label,
                          strings.fill(QStringLiteral("loc_auto_with"), QStringLiteral("name"),
                                       language == AppLanguage::en ? QStringLiteral("United States of America")
                                                                   : QStringLiteral("Соединённые Штаты Америки")));
            }
            QWidget* label = plate->findChild<QWidget*>(QStringLiteral("home_location_label"));
            ASSERT_TRUE(label && label->isVisible());
            EXPECT_EQ(paintedText(label), m.label);
            // The label's ink ends before the chevron's room, inside the plate.
            const QImage pixels = shownPixels(&shown.window);
            const QRect place = inWindow(plate, &shown.window);
            const double k = UiScaleBox::scaleOf(plate);
            const QRgb card = AppTheme::forMode(ThemeMode::light).card.rgb();
            // Past the side padding, the live dot, the 16 px ring or icon (20 px flag) and 8 px.
            const double lead = 12 + (m.live ? 14 : 0) + (m.switching || !m.flagCode ? 16 : 20) + 8;
            const QRect text(place.left() + int(lead * k) - 1, place.top(), place.width() - int(lead * k) - int(32 * k),
                             place.height());
            const QRect ink = inkBox(pixels, text, card);
            ASSERT_FALSE(ink.isNull());
            const QFont body = AppTheme::forMode(ThemeMode::light).text.bodyMedium.font(k);
            EXPECT_LE(std::abs(ink.width() - referenceInk(m.label, body, QSize(2000, 40)).width()), 2)
                << ink.width();
        }
    }
}

// A trial with two days left: the home screen's days pill shows its whole
// text between its icons at every window size, in both languages.
TEST(WindowDrawing, DaysPillIsNotCut)
{
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::ru ? "ru" : "en");
        ShownApp shown;
        shown.f.h->setLanguage(language);
        shown.f.setAccount(AccountStatus::trial, 2);
        shown.f.h->notifyListeners();
        settle();
        for (QSize size : {QSize(1100, 720), QSize(665, 599), QSize(1600, 1000)}) {
            SCOPED_TRACE(size.width());
            shown.resize(size);
            auto* pill = shellTab(shown.shell(), 0)->findChild<DaysPill*>(QStringLiteral("home_days_pill"));
            ASSERT_TRUE(pill && pill->isVisible());
            EXPECT_EQ(paintedText(pill), pill->model().text);
            EXPECT_EQ(pill->height(), int(36 * UiScaleBox::scaleOf(pill)));
        }
    }
}

// The home plan card after the window narrows past the width where its facts
// go from one row to pairs, and back: in the window's pixels the whole card
// stands above the window's bottom edge, with the page's colour below it,
// in the guest's two-fact form and in the signed-in one.
TEST(WindowDrawing, PlanCardStaysInTheWindowAcrossTheNarrowForm)
{
    for (bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "guest");
        ShownApp shown(ThemeMode::light, QSize(665, 599));
        if (signedIn) {
            shown.f.setAccount(AccountStatus::active, 20);
            shown.f.h->notifyListeners();
            settle();
        }
        for (QSize size : {QSize(1100, 720), QSize(665, 599), QSize(1100, 720), QSize(665, 599)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            shown.resize(size);
            auto* bar = shellTab(shown.shell(), 0)->findChild<PlanBar*>();
            ASSERT_TRUE(bar && bar->isVisible());
            const QWidget* tile = bar->findChild<QWidget*>(QStringLiteral("home_plan_tile"));
            ASSERT_TRUE(tile && tile->isVisible());
            const QImage pixels = shownPixels(&shown.window);
            const QRect card(tile->mapTo(&shown.window, QPoint(0, 0)), tile->size());
            const int x = card.center().x();
            const QRgb cardInk = AppTheme::forMode(ThemeMode::light).card.rgb();
            // Up from the window's bottom edge: the page first, then the card's own colour.
            int y = pixels.height() - 2;
            EXPECT_TRUE(near(pixels.pixel(x, y), shown.page().rgb())) << hex(pixels.pixel(x, y)).toStdString();
            while (y > 0 && !near(pixels.pixel(x, y), cardInk))
                --y;
            EXPECT_GE(pixels.height() - 1 - y, 8) << "card ends at " << y;
            EXPECT_LE(card.bottom(), pixels.height() - 1);
        }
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
        shown.f.h.restoreLocations(LocationsCatalog(
            {location("nl", "Нидерланды", "Netherlands"), location("de", "Германия", "Germany")}, true));
        settle();
        QPointer<LocationPickerDialog> dialog = showLocationPicker(shellTab(shown.shell(), 0), shown.f.h.controller());
        settle();
        ASSERT_TRUE(dialog && dialog->isVisible());
        shown.f.h.api[QStringLiteral("/app/v1/locations/request")] = [] {
            return AppControllerPorts::answer(HttpResult{429, QStringLiteral(R"({"code":"rate_limited"})"), {}});
        };
        auto* open = dialog->findChild<QAbstractButton*>(QStringLiteral("loc_request_open"));
        ASSERT_TRUE(open && open->isVisible());
        open->click();
        settle();
        ASSERT_EQ(pickerShows(dialog), PickerShows::request);
        auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("loc_picker_scroll"));
        ASSERT_TRUE(area);
        EXPECT_LE(area->widget()->width(), area->viewport()->width());
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->wordWrap() || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        }
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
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
        auto* send = dialog->findChild<QAbstractButton*>(QStringLiteral("loc_request_send"));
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

inline namespace shell_window_drawing_test {

// The visible top-level payment dialog named `name`.
PaymentDialogFrame* shownFrame(const char* name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<PaymentDialogFrame*>(w); d && d->isVisible() && d->objectName() == name)
            return d;
    return nullptr;
}

// The scroll view of a payment dialog's body.
QScrollArea* bodyOf(QDialog* frame)
{
    return frame->findChild<QScrollArea*>(QStringLiteral("payment_dialog_scroll"));
}

int lightness(QRgb c)
{
    return qRed(c) + qGreen(c) + qBlue(c);
}

// The drop-down list open in `window`, or null.
KitDropDownList* openDropDownList(const QWidget* window)
{
    for (KitDropDownList* list : window->findChildren<KitDropDownList*>())
        if (list->isVisible())
            return list;
    return nullptr;
}

void pressAt(QWidget* w, QPoint at)
{
    const QPointF p(at);
    QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

}  // namespace shell_window_drawing_test

// The pay road's e-mail dialog at the usual size, the minimum size and a
// window lower than the dialog's content, and after the window shrinks under
// the open dialog: the whole dialog lies inside the window with the inset
// around its panel; when the content is taller than that the body scrolls as
// one and its last part, the submit button, can be scrolled into sight; the
// panel casts its shadow on the dimmed window below it.
TEST(WindowDrawing, PaymentEmailDialogStaysInTheWindowAndScrollsAsOne)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ShownApp shown(theme.mode);
        startDetached(showPaymentEmailDialog(shellTab(shown.shell(), 0), shown.f.h.controller(), QStringLiteral("300 ₽"),
                                             QStringLiteral("Личная · 1 месяц — 300 ₽")),
                      shown.f.h->logSink(), QStringLiteral("e-mail dialog"));
        settle();
        QPointer<PaymentDialogFrame> frame = shownFrame("pay_email_dialog");
        ASSERT_TRUE(frame);
        for (QSize size : {QSize(1100, 720), QSize(665, 599), QSize(665, 360), QSize(1600, 1000)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            shown.resize(size);
            ASSERT_TRUE(frame && frame->isVisible());
            const QRect window = globalRect(&shown.window);
            EXPECT_TRUE(window.contains(globalRect(frame))) << frame->geometry().y() << "+" << frame->height();
            QWidget* panel = panelOf(frame);
            EXPECT_LE(panel->height(), size.height() - 48);
            EXPECT_LE(panel->width(), 440);
            QScrollArea* body = bodyOf(frame);
            QWidget* submit = frame->findChild<QWidget*>(QStringLiteral("pay_email_submit"));
            ASSERT_TRUE(submit);
            auto* child = frame->findChild<PaymentEmailPanel*>();
            ASSERT_TRUE(child);
            const bool tall = child->height() + 48 > size.height() - 48;
            EXPECT_EQ(body->verticalScrollBar()->maximum() > 0, tall);
            // Nothing sticks out sideways, scroll bar or not.
            EXPECT_LE(globalRect(child).right(), globalRect(body->viewport()).right());
            body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
            settle();
            EXPECT_EQ(seenThrough(body, submit), globalRect(submit));
            EXPECT_TRUE(window.contains(globalRect(submit)));
            body->verticalScrollBar()->setValue(0);
            settle();
        }
        // The shadow: just under the panel the dimmed window is darker than far from it.
        shown.resize(QSize(1100, 720));
        // Inside the panel, beside the content: the panel's own colour, not the window colour of the scroll view.
        const QPoint side = panelOf(frame)->mapTo(frame, QPoint(10, panelOf(frame)->height() / 2));
        const QColor card = AppTheme::forMode(theme.mode).card;
        EXPECT_TRUE(near(shownPixels(frame).pixel(side), card.rgb())) << hex(shownPixels(frame).pixel(side)).toStdString();
        const QImage pixels = shownPixels(&shown.window);
        const QRect box(panelOf(frame)->mapTo(&shown.window, QPoint(0, 0)), panelOf(frame)->size());
        const QRgb under = pixels.pixel(box.center().x(), box.bottom() + 8);
        const QRgb far = pixels.pixel(4, shown.window.height() - 4);
        EXPECT_LT(lightness(under), lightness(far)) << hex(under).toStdString() << " vs " << hex(far).toStdString();
        frame->reject();
        settle();
    }
}

// The e-mail dialog in English, where its title wraps to a second line at
// the dialog's width: in the window's pixels the title's last line is drawn
// whole, down to the lowest ink of the same text laid out with all the height
// it needs (the descender of "receipt?").
TEST(WindowDrawing, PaymentEmailDialogTitleKeepsItsWrappedLine)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ShownApp shown(theme.mode);
        shown.f.h->setLanguage(AppLanguage::en);
        settle();
        startDetached(showPaymentEmailDialog(shellTab(shown.shell(), 0), shown.f.h.controller(), QStringLiteral("$3"),
                                             QStringLiteral("Personal · 1 month — $3")),
                      shown.f.h->logSink(), QStringLiteral("e-mail dialog"));
        settle();
        QPointer<PaymentDialogFrame> frame = shownFrame("pay_email_dialog");
        ASSERT_TRUE(frame);
        for (QSize size : {QSize(1100, 720), QSize(665, 599), QSize(1600, 1000)}) {
            SCOPED_TRACE(size.width());
            shown.resize(size);
            ASSERT_TRUE(frame && frame->isVisible());
            auto* title = frame->findChild<TextLabel*>(QStringLiteral("pay_email_title"));
            ASSERT_TRUE(title && title->isVisible());
            const int w = title->width();
            ASSERT_GE(title->shownLines(w).size(), 2) << "the title no longer wraps at " << w;
            // The same text with room for every line, on a clear ground.
            TextLabel whole(title->text(), title->style());
            whole.setAlignment(Qt::AlignLeft | Qt::AlignTop);
            whole.resize(w, whole.heightForWidth(w) + 8);
            QImage ref(whole.size(), QImage::Format_ARGB32);
            ref.fill(Qt::transparent);
            whole.render(&ref, QPoint(), QRegion(), QWidget::DrawChildren);
            int bottom = -1;
            for (int y = ref.height() - 1; y >= 0 && bottom < 0; --y)
                for (int x = 0; x < ref.width(); ++x)
                    if (qAlpha(ref.pixel(x, y)) > 160) {
                        bottom = y;
                        break;
                    }
            ASSERT_GT(bottom, whole.lineHeight());
            const QImage pixels = shownPixels(frame);
            const QPoint at = title->mapTo(frame, QPoint(0, 0));
            const QRgb card = AppTheme::forMode(theme.mode).card.rgb();
            int inked = 0;
            int expected = 0;
            for (int x = 0; x < ref.width(); ++x) {
                if (qAlpha(ref.pixel(x, bottom)) <= 160)
                    continue;
                ++expected;
                const QRgb seen = pixels.pixel(at.x() + x, at.y() + bottom);
                if (std::abs(lightness(seen) - lightness(card)) > 120)
                    ++inked;
            }
            ASSERT_GT(expected, 0);
            EXPECT_GE(inked * 2, expected) << "lowest ink row " << bottom << " of a title " << title->height()
                                           << " px high: " << inked << " of " << expected << " drawn";
        }
        frame->reject();
        settle();
    }
}

// The checkout sheet with a long paywall from the server, at the minimum
// window size and at 1600 x 1000: the blocks scroll in a box of at most 30 %
// of the window's height less the inset, the sheet lies inside the window,
// and its pay button can be brought into sight inside the window.
TEST(WindowDrawing, CheckoutSheetKeepsThePayButtonInTheWindow)
{
    ShownApp shown(ThemeMode::dark, QSize(665, 599));
    QString blocks;
    for (int i = 0; i < 30; ++i)
        blocks += QStringLiteral(R"(%1{"id": "p%2", "kind": "text", "text": "Строка условий номер %2: доступ откроется после оплаты."})")
                      .arg(i ? QStringLiteral(",") : QString())
                      .arg(i);
    ASSERT_TRUE(adoptContentReply(shown.f.h,
        QStringLiteral(R"({"rev": 1, "docs": {"paywall": {"id": "paywall", "ver": 1, "blocks": [%1]}}})").arg(blocks)));
    startDetached(
        showRenewSheet(shellTab(shown.shell(), 0), shown.f.h.controller(), somePlans(), CheckoutReason::paywall),
        shown.f.h->logSink(), QStringLiteral("checkout sheet"));
    settle();
    QPointer<PaymentDialogFrame> frame = shownFrame("checkout_sheet_dialog");
    ASSERT_TRUE(frame);
    for (QSize size : {QSize(665, 599), QSize(1600, 1000)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        shown.resize(size);
        const QRect window = globalRect(&shown.window);
        EXPECT_TRUE(window.contains(globalRect(frame)));
        auto* cap = frame->findChild<QScrollArea*>(QStringLiteral("checkout_paywall_scroll"));
        ASSERT_TRUE(cap && cap->isVisible());
        EXPECT_LE(cap->height(), int(0.3 * (size.height() - 48)));
        EXPECT_GT(cap->verticalScrollBar()->maximum(), 0);
        // The blocks lie on the sheet's background (beside their text, short of the scroll bar).
        const QPoint side = cap->mapTo(frame, QPoint(cap->width() - 14, cap->height() / 2));
        EXPECT_TRUE(near(shownPixels(frame).pixel(side), AppTheme::dark().pageBackground.rgb()))
            << hex(shownPixels(frame).pixel(side)).toStdString();
        QWidget* pay = frame->findChild<QWidget*>(QStringLiteral("checkout_sheet_pay"));
        ASSERT_TRUE(pay && pay->isVisible());
        QScrollArea* body = bodyOf(frame);
        body->ensureWidgetVisible(pay, 0, 0);
        settle();
        EXPECT_EQ(seenThrough(body, pay), globalRect(pay));
        EXPECT_TRUE(window.contains(globalRect(pay)));
    }
    frame->reject();
    settle();
}

// The settings page's theme and language drop-downs in both themes: the
// field is drawn in the theme's field colour (never the platform's white box
// in the dark theme); a click opens the list in the theme's card colour, and
// a click on an entry chooses it.
TEST(WindowDrawing, SettingsDropDownsDrawInTheThemesColours)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ShownApp shown(theme.mode);
        shown.shell().selectTab(5);
        settle();
        const AppThemeData& colours = AppTheme::forMode(theme.mode);
        for (const char* key : {"settings_theme", "settings_language"}) {
            SCOPED_TRACE(key);
            auto* field = shellTab(shown.shell(), 5)->findChild<KitDropDown*>(QString::fromLatin1(key));
            ASSERT_TRUE(field && field->isVisible());
            const QImage pixels = shownPixels(&shown.window);
            // In the field's left padding, half way down.
            const QPoint inside = field->mapTo(&shown.window, QPoint(int(6 * field->unit()), field->height() / 2));
            EXPECT_TRUE(near(pixels.pixel(inside), colours.fieldFill.rgb()))
                << hex(pixels.pixel(inside)).toStdString() << " for " << colours.fieldFill.name().toStdString();
            // Every entry fits beside the chevron, uncut: the field paints it whole.
            const int shownIndex = field->currentIndex();
            const QSignalBlocker quiet(field);
            for (int i = 0; i < field->count(); ++i) {
                field->setCurrentIndex(i);
                PaintRecorder recorder(field->size());
                field->render(&recorder);
                QStringList runs;
                for (const PaintRecorder::Text& run : recorder.texts())
                    runs << run.text;
                EXPECT_EQ(runs, QStringList{field->itemText(i)});
            }
            field->setCurrentIndex(shownIndex);
        }
        auto* themeField = shellTab(shown.shell(), 5)->findChild<KitDropDown*>(QStringLiteral("settings_theme"));
        clickWidget(themeField);
        settle();
        QPointer<KitDropDownList> list = openDropDownList(&shown.window);
        ASSERT_TRUE(list && list->isVisible());
        EXPECT_GE(list->width(), themeField->width());
        // In the window, over everything in it, not a popup window of its own.
        EXPECT_FALSE(list->isWindow());
        EXPECT_EQ(list->window(), &shown.window);
        EXPECT_TRUE(shown.window.rect().contains(QRect(list->mapTo(&shown.window, QPoint()), list->size())));
        EXPECT_EQ(list->parentWidget()->children().last(), list.data());
        const QImage listPixels = shownPixels(list);
        const QPoint pad(list->width() / 2, 2);
        EXPECT_TRUE(near(listPixels.pixel(pad), colours.card.rgb()))
            << hex(listPixels.pixel(pad)).toStdString() << " for " << colours.card.name().toStdString();
        // The other theme's entry: light is 0, dark 1.
        const int other = theme.mode == ThemeMode::light ? 1 : 0;
        // Pressed where its text is painted in the list.
        PaintRecorder listRecorder(list->size());
        list->render(&listRecorder);
        QRectF otherRow;
        for (const PaintRecorder::Text& run : listRecorder.texts())
            if (run.text == themeField->itemText(other))
                otherRow = run.box;
        ASSERT_FALSE(otherRow.isEmpty());
        pressAt(list, otherRow.center().toPoint());
        settle();
        EXPECT_FALSE(list && list->isVisible());
        EXPECT_EQ(shown.f.h->themeMode(), other == 1 ? ThemeMode::dark : ThemeMode::light);
        // The page is made again in the new theme: its field takes the new colours.
        auto* again = shellTab(shown.shell(), 5)->findChild<KitDropDown*>(QStringLiteral("settings_theme"));
        ASSERT_TRUE(again);
        const QImage after = shownPixels(&shown.window);
        const QPoint inside = again->mapTo(&shown.window, QPoint(int(6 * again->unit()), again->height() / 2));
        EXPECT_TRUE(near(after.pixel(inside), AppTheme::forMode(shown.f.h->themeMode()).fieldFill.rgb()))
            << hex(after.pixel(inside)).toStdString();

        // A press beside the open list, on its own field too, closes it and goes no further.
        clickWidget(again);
        settle();
        QPointer<KitDropDownList> reopened = openDropDownList(&shown.window);
        ASSERT_TRUE(reopened && reopened->isVisible());
        clickWidget(again);
        settle();
        EXPECT_FALSE(reopened && reopened->isVisible());
        clickWidget(again);
        settle();
        ASSERT_TRUE(openDropDownList(&shown.window));
        clickWidget(shellTab(shown.shell(), 5));
        settle();
        EXPECT_FALSE(openDropDownList(&shown.window));
    }
}

inline namespace shell_window_drawing_test {

bool hasCyrillic(const QString& text)
{
    for (QChar ch : text)
        if (ch.unicode() >= 0x0400 && ch.unicode() <= 0x04FF)
            return true;
    return false;
}

// Every text a visible widget under `root` draws: labels, buttons, the back
// pill, fields' hints and contents.
QStringList shownTexts(QWidget* root)
{
    QStringList out;
    const auto note = [&](QWidget* w, const QString& text) {
        if (!text.isEmpty())
            out << QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (auto* t = qobject_cast<TextLabel*>(w))
            note(w, t->text());
        else if (auto* b = qobject_cast<KitButton*>(w))
            note(w, b->text());
        else if (auto* p = qobject_cast<BackPill*>(w))
            note(w, paintedText(p));
        else if (auto* l = qobject_cast<QLabel*>(w))
            note(w, l->text());
        else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            note(w, e->placeholderText());
            note(w, e->text());
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            note(w, plain->placeholderText());
            note(w, plain->toPlainText());
        } else if (auto* a = qobject_cast<QAbstractButton*>(w))
            note(w, a->text());
    }
    return out;
}

}  // namespace shell_window_drawing_test

// With every tab built in Russian, the language is switched to English from
// the settings page: at once, on every tab (the back pill, the support
// input's hint, the split-tunnel search field included), no widget draws a
// Russian text any more.
TEST(WindowDrawing, ALanguageSwitchRelabelsEveryTabAtOnce)
{
    ShownApp shown;
    SplitTunnelRules rules = shown.f.h.controller().splitTunnel();
    rules.enabled = true;
    // Nine entries: the search field comes with the ninth.
    for (int i = 0; i < 9; ++i)
        rules.sites << QStringLiteral("site%1.ru").arg(i);
    shown.f.h.run(shown.f.h->setSplitTunnel(rules));
    QList<int> tabs;
    for (int tab = 0; tab <= 10; ++tab) {
        if (!shellTab(shown.shell(), tab))
            continue;
        shown.shell().selectTab(tab);
        drain(shown);
        if (shownTab(shown.shell()) == tab)
            tabs << tab;
    }
    ASSERT_GE(tabs.size(), 6);
    shown.shell().selectTab(5);
    drain(shown);
    shown.f.h->setLanguage(AppLanguage::en);
    drain(shown);
    for (int tab : tabs) {
        SCOPED_TRACE(tab);
        shown.shell().selectTab(tab);
        drain(shown);
        const QStringList texts = shownTexts(&shown.window);
        ASSERT_FALSE(texts.isEmpty());
        for (const QString& text : texts)
            EXPECT_FALSE(hasCyrillic(text)) << text.toStdString();
        if (tab == 4) {
            EXPECT_EQ(texts.filter(QStringLiteral(": Message…")).size(), 1) << texts.join(QStringLiteral("\n")).toStdString();
        }
        if (tab != 0) {
            EXPECT_EQ(texts.filter(QStringLiteral("BackPill shell_back: Back")).size(), 1)
                << texts.join(QStringLiteral("\n")).toStdString();
        }
    }
}

// The split-tunnel search field, made while the app was light and Russian,
// after a switch to the dark theme and English: its box is drawn in the dark
// card colour and its hint is the English one.
TEST(WindowDrawing, TheSplitTunnelSearchFieldFollowsTheThemeAndTheLanguage)
{
    ShownApp shown(ThemeMode::light);
    SplitTunnelRules rules = shown.f.h.controller().splitTunnel();
    rules.enabled = true;
    // Nine entries: the search field comes with the ninth.
    for (int i = 0; i < 9; ++i)
        rules.sites << QStringLiteral("site%1.ru").arg(i);
    shown.f.h.run(shown.f.h->setSplitTunnel(rules));
    auto* screen = tabAs<WhitelistScreen>(shown, 3);
    ASSERT_TRUE(screen);
    drain(shown);
    shown.f.h->setThemeMode(ThemeMode::dark);
    shown.f.h->setLanguage(AppLanguage::en);
    drain(shown);
    auto* field = screen->findChild<KitTextField*>(QStringLiteral("wl_search"));
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_EQ(field->edit()->placeholderText(), QStringLiteral("Search the list"));
    auto* area = screen->findChild<QScrollArea*>(QStringLiteral("wl_list"));
    ASSERT_TRUE(area);
    area->ensureWidgetVisible(field, 0, 0);
    settle();
    const QImage pixels = shownPixels(&shown.window);
    const QPoint inside = field->mapTo(&shown.window, QPoint(field->width() - 24, field->height() / 2));
    const QColor card = DesignVariants::cardColor(AppTheme::forMode(ThemeMode::dark));
    EXPECT_TRUE(near(pixels.pixel(inside), card.rgb()))
        << hex(pixels.pixel(inside)).toStdString() << " instead of " << hex(card.rgb()).toStdString();
}

// Every kind of modal in both themes: where a list or a scrolling body of
// the panel leaves its corner free (the rounded corner of its first card),
// the panel's own colour shows, never the platform's light fill of a scroll
// view (white corners around the device facts in the dark theme).
TEST(WindowDrawing, DialogBodiesLieOnThePanelsColour)
{
    for (const ShownTheme& theme : kShownThemes) {
        for (const DialogCase& c : kDialogs) {
            SCOPED_TRACE(std::string(theme.name) + " " + c.name);
            ShownApp shown(theme.mode);
            QPointer<QDialog> dialog = c.open(shown);
            settle();
            ASSERT_TRUE(dialog && dialog->isVisible());
            QWidget* panel = panelOf(dialog);
            const QImage pixels = shownPixels(dialog);
            const QPoint top = panel->mapTo(dialog, QPoint(panel->width() / 2, 3));
            const QRgb surface = pixels.pixel(top);
            int areas = 0;
            for (QScrollArea* area : panel->findChildren<QScrollArea*>()) {
                if (!area->isVisibleTo(panel) || !area->widget())
                    continue;
                const QPoint corner = area->viewport()->mapTo(dialog, QPoint(1, 1));
                // A body that fills the panel starts in the panel's own rounded corner.
                const QPoint fromPanel = area->viewport()->mapTo(panel, QPoint(1, 1));
                if (fromPanel.x() < 24 && fromPanel.y() < 24)
                    continue;
                ++areas;
                EXPECT_TRUE(near(pixels.pixel(corner), surface))
                    << area->objectName().toStdString() << " " << hex(pixels.pixel(corner)).toStdString() << " on "
                    << hex(surface).toStdString();
            }
            if (std::string(c.name) == "device details") {
                EXPECT_GE(areas, 1);
            }
            closeDialogs();
        }
    }
}

// The logs page with lines longer and more than its box shows, in both
// themes: both kit bars are up, and the corner where they meet shows the
// box's own colour, not the platform's boxed square.
TEST(WindowDrawing, WhereTwoScrollBarsMeetTheCornerIsThePanesColour)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ShownApp shown(theme.mode);
        for (int i = 0; i < 200; ++i)
            shown.f.h.log(QStringLiteral("line %1: ").arg(i) + QString(QStringLiteral("x")).repeated(400));
        clickOnTab(shown, 5, "settings_open_logs");
        drain(shown);
        auto* view = shown.routes().top()->findChild<QPlainTextEdit*>(QStringLiteral("logs_view"));
        ASSERT_TRUE(view && view->isVisible());
        ASSERT_TRUE(view->verticalScrollBar()->isVisible());
        ASSERT_TRUE(view->horizontalScrollBar()->isVisible());
        const QRect viewport(view->viewport()->mapTo(&shown.window, QPoint(0, 0)), view->viewport()->size());
        const QRect vertical(view->verticalScrollBar()->mapTo(&shown.window, QPoint(0, 0)), view->verticalScrollBar()->size());
        const QRect horizontal(view->horizontalScrollBar()->mapTo(&shown.window, QPoint(0, 0)),
                               view->horizontalScrollBar()->size());
        const QRect corner(QPoint(vertical.left(), horizontal.top()), QPoint(vertical.right(), horizontal.bottom()));
        ASSERT_FALSE(corner.isEmpty());
        const QImage pixels = shownPixels(&shown.window);
        const QColor box = AppTheme::forMode(theme.mode).card;
        for (const QPoint& p : {corner.center(), corner.topLeft() + QPoint(1, 1), corner.bottomRight() - QPoint(1, 1)})
            EXPECT_TRUE(near(pixels.pixel(p), box.rgb()))
                << p.x() << "," << p.y() << " " << hex(pixels.pixel(p)).toStdString() << " in a "
                << hex(box.rgb()).toStdString() << " box; viewport ends at " << viewport.right() << ","
                << viewport.bottom();
    }
}

// ---- the home screen's words, its strip and the location dialog, read from the shown window ----

inline namespace shell_window_drawing_test {

// The box of the pixels in `area` that stand out from `background`.
QRect inkBox(const QImage& image, const QRect& area, QRgb background, int threshold)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            const int d = std::max({std::abs(qRed(c) - qRed(background)), std::abs(qGreen(c) - qGreen(background)),
                                    std::abs(qBlue(c) - qBlue(background))});
            if (d > threshold)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The ink box of `text` drawn centred in `size` with `font`.
QRect referenceInk(const QString& text, const QFont& font, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
    p.end();
    return inkBox(image, image.rect(), qRgb(255, 255, 255));
}

QRect inWindow(const QWidget* w, const QWidget* window)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// How many pixels of `area` are within `slack` of `colour` on every channel.
bool nearColour(QRgb c, QRgb colour, int slack)
{
    return std::abs(qRed(c) - qRed(colour)) <= slack && std::abs(qGreen(c) - qGreen(colour)) <= slack &&
           std::abs(qBlue(c) - qBlue(colour)) <= slack;
}

int pixelsNear(const QImage& image, const QRect& area, QRgb colour, int slack)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += nearColour(image.pixel(x, y), colour, slack);
    return n;
}

// The columns of `area` that hold a pixel near `colour`: the first and the
// last, or an empty span (first past last) when none does.
std::pair<int, int> columnsNear(const QImage& image, const QRect& area, QRgb colour, int slack)
{
    int first = area.right() + 1;
    int last = area.left() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (nearColour(image.pixel(x, y), colour, slack)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

// Pixels of clear colour (not grey, not near black).
int colourfulPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y)).toHsv();
            n += c.hsvSaturationF() > 0.35 && c.valueF() > 0.25;
        }
    return n;
}

QRgb over(QRgb base, const QColor& top)
{
    const double a = top.alphaF();
    return qRgb(int(std::round(qRed(base) * (1 - a) + top.red() * a)),
                int(std::round(qGreen(base) * (1 - a) + top.green() * a)),
                int(std::round(qBlue(base) * (1 - a) + top.blue() * a)));
}

}  // namespace shell_window_drawing_test

// A first connect puts its hint box in the action slot under the state
// lines. The service strip below keeps that room: while the hint comes and
// goes it stays where it was and is drawn the same, pixel for pixel, with
// the hint and the plate above it, in both themes and at two sizes.
TEST(WindowDrawing, ServiceStripStaysPutWhileTheFirstConnectHintComesAndGoes)
{
    for (const ShownTheme& theme : kShownThemes) {
        for (QSize size : {QSize(1100, 720), QSize(1600, 1000)}) {
            SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(theme.name).arg(size.width()).arg(size.height()).toStdString());
            ShownApp shown(theme.mode, size);
            shown.f.h.restoreLocations(LocationsCatalog({location("de", "Германия", "Germany")}, false));
            shown.f.h->notifyListeners();
            settle();
            QWidget* home = shellTab(shown.shell(), 0);
            auto* strip = home->findChild<ServiceIconsStrip*>(QStringLiteral("home_services_strip"));
            ASSERT_TRUE(strip && strip->isVisible());
            auto* plate = home->findChild<LocationPlate*>(QStringLiteral("home_location_chip"));
            ASSERT_TRUE(plate && plate->isVisible());
            const QRect place = inWindow(strip, &shown.window);
            const QImage before = shownPixels(&shown.window).copy(place);

            shown.f.h.session().setPhase(ConnectPhase::network);
            shown.f.h->notifyListeners();
            settle();
            auto* hint = home->findChild<FirstConnectHint*>(QStringLiteral("home_hint_box"));
            ASSERT_TRUE(hint && hint->isVisible());
            EXPECT_EQ(inWindow(strip, &shown.window), place);
            EXPECT_LT(inWindow(hint, &shown.window).bottom(), inWindow(plate, &shown.window).top());
            EXPECT_LT(inWindow(plate, &shown.window).bottom(), place.top());
            EXPECT_TRUE(shownPixels(&shown.window).copy(place) == before) << "the strip was drawn differently";

            shown.f.h.session().setPhase(ConnectPhase::idle);
            shown.f.h->notifyListeners();
            settle();
            EXPECT_FALSE(home->findChild<FirstConnectHint*>(QStringLiteral("home_hint_box")));
            EXPECT_EQ(inWindow(strip, &shown.window), place);
        }
    }
}

// The state headline and the strip's caption are drawn at the route's
// scale: the headline's ink is as wide as the small headline style's at
// 87.5 %, the caption's as the small body text's (weight 500) at 87.5 %,
// and the caption is in the muted ink.
TEST(WindowDrawing, HomeHeadlineAndStripCaptionAreDrawnAtTheRouteScale)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ShownApp shown(theme.mode);
        QWidget* home = shellTab(shown.shell(), 0);
        const AppThemeData& data = AppTheme::forMode(theme.mode);
        const QImage pixels = shownPixels(&shown.window);
        const QRgb page = shown.page().rgb();

        auto* headline = home->findChild<StateHeadline*>(QStringLiteral("home_state_headline"));
        ASSERT_TRUE(headline && headline->isVisible());
        const double k = UiScaleBox::scaleOf(headline);
        ASSERT_LT(k, 1.0);
        const QRect drawn = inkBox(pixels, inWindow(headline, &shown.window), page);
        const QRect expected = referenceInk(settledTextOf(headline), data.text.headlineSmall.font(k), headline->size());
        const QRect unscaled = referenceInk(settledTextOf(headline), data.text.headlineSmall.font(), headline->size());
        ASSERT_GT(unscaled.width() - expected.width(), 3);
        EXPECT_LE(std::abs(drawn.width() - expected.width()), 1) << drawn.width() << " vs " << expected.width();

        auto* strip = home->findChild<ServiceIconsStrip*>(QStringLiteral("home_services_strip"));
        ASSERT_TRUE(strip && strip->isVisible());
        TextStyle caption = data.text.bodySmall;
        caption.weight = 500;
        const int captionHeight = int(std::ceil(QFontMetricsF(caption.font(k)).height()));
        QRect captionArea = inWindow(strip, &shown.window);
        captionArea.setTop(captionArea.bottom() - captionHeight + 1);
        const QRect captionInk = inkBox(pixels, captionArea, page);
        const QSize box(strip->width(), captionHeight);
        const QString captionText = stripWordsOf(strip).caption;
        ASSERT_FALSE(captionText.isEmpty());
        const QRect captionExpected = referenceInk(captionText, caption.font(k), box);
        ASSERT_GT(referenceInk(captionText, caption.font(), box).width() - captionExpected.width(), 3);
        EXPECT_LE(std::abs(captionInk.width() - captionExpected.width()), 1)
            << captionInk.width() << " vs " << captionExpected.width();
        EXPECT_GT(pixelsNear(pixels, captionInk, mutedOf(data).rgb(), 24), 3);
        EXPECT_EQ(pixelsNear(pixels, captionInk, data.scheme.onSurface.rgb(), 6), 0);
    }
}

// The automatic tile at the window's smallest size, at 1100 x 720 and at
// 1600 x 1000, in both languages and themes: its title is whole, its pill
// stands clear left of the check, and both are drawn there.
TEST(WindowDrawing, PickerAutoTileKeepsItsTitleAndPillClearOfTheCheck)
{
    for (const ShownTheme& theme : kShownThemes) {
        for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
            for (QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
                SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(theme.name, language == AppLanguage::ru ? "ru" : "en")
                                 .arg(size.width())
                                 .toStdString());
                ShownApp shown(theme.mode, size);
                shown.f.h->setLanguage(language);
                shown.f.h.restoreLocations(LocationsCatalog(
                    {location("nl", "Нидерланды", "Netherlands"), location("fi", "Финляндия", "Finland")}, false));
                settle();
                QPointer<LocationPickerDialog> dialog =
                    showLocationPicker(shellTab(shown.shell(), 0), shown.f.h.controller());
                settle();
                ASSERT_TRUE(dialog && dialog->isVisible());
                EXPECT_EQ(tileColumns(dialog->findChild<PickerView*>()), 2);
                auto* tile = dialog->findChild<ChoiceTile*>(QStringLiteral("loc_auto_tile"));
                ASSERT_TRUE(tile);
                QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tile);
                ASSERT_TRUE(node->state().selected);
                ASSERT_TRUE(node->text(QAccessible::Description)
                                .startsWith(shown.f.h->strings().get(QStringLiteral("loc_recommended"))))
                    << "the tile has its pill";
                EXPECT_TRUE(paintedText(tile).startsWith(node->text(QAccessible::Name))) << "the title is drawn whole";
                const QImage pixels = shownPixels(dialog);
                // Inside the selected tile's border and clear of its rounded corners.
                const QRect inner =
                    QRect(tile->mapTo(dialog.data(), QPoint(0, 0)), tile->size()).adjusted(8, 8, -8, -8);
                const StatusColors& palette = StatusColors::of(tile);
                const QRgb primary = AppTheme::forMode(theme.mode).scheme.primary.rgb();
                const auto [pillLeft, pillRight] = columnsNear(pixels, inner, palette.successBg.rgb(), 6);
                ASSERT_LT(pillLeft, pillRight) << "the pill is drawn";
                EXPECT_GT(pixelsNear(pixels, QRect(QPoint(pillLeft, inner.top()), QPoint(pillRight, inner.bottom())),
                                     palette.success.rgb(), 60),
                          4)
                    << "with its text";
                const auto [checkLeft, checkRight] = columnsNear(
                    pixels, QRect(QPoint(pillRight + 1, inner.top()), inner.bottomRight()), primary, 40);
                ASSERT_LT(checkLeft, checkRight) << "the check is drawn right of the pill";
                EXPECT_LT(pillRight + 8, checkLeft);
                dialog->close();
                settle();
            }
        }
    }
}

inline namespace shell_window_drawing_test {

// An API answer given only when `gate` fires.
QCoro::Task<HttpResult> heldAnswer(QPointer<QTimer> gate, HttpResult answer)
{
    if (gate)
        co_await qCoro(gate.data(), &QTimer::timeout);
    co_return answer;
}

// The request form open in a shown window.
struct ShownForm {
    ShownApp shown;
    QPointer<LocationPickerDialog> dialog;

    ShownForm(ThemeMode theme, QSize size) : shown(theme, size)
    {
        shown.f.h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        shown.f.h.restoreLocations(LocationsCatalog(
            {location("nl", "Нидерланды", "Netherlands"), location("de", "Германия", "Germany")}, true));
        settle();
        dialog = showLocationPicker(shellTab(shown.shell(), 0), shown.f.h.controller());
        settle();
        if (auto* open = dialog ? dialog->findChild<QAbstractButton*>(QStringLiteral("loc_request_open")) : nullptr)
            open->click();
        settle();
    }
    ~ShownForm()
    {
        if (dialog)
            dialog->close();
        settle();
    }
    template <class T>
    T* find(const char* name) const { return dialog->findChild<T*>(QString::fromLatin1(name)); }
    void typeCountry(const QString& text)
    {
        auto* field = find<QLineEdit>("loc_request_country");
        field->setText(text);
        emit field->textEdited(text);
        settle();
    }
};

}  // namespace shell_window_drawing_test

// The form in both themes at 1100 x 720: typed letters offer countries as
// rows with their flags, the list as high as its rows; the explanation's
// counter counts against 500; a send shows the busy ring in the send
// button and stops the way back; the answer brings the done view with its
// success badge.
TEST(WindowDrawing, RequestFormSuggestsWithFlagsCountsAndShowsItsBusySendAndDone)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        // A flag image for every country of the table, in a clear colour.
        TempFolder flags;
        QImage red(8, 8, QImage::Format_ARGB32);
        red.fill(qRgb(200, 30, 40));
        for (const CountryOption& option : countryOptions())
            ASSERT_TRUE(red.save(flags.path() + QLatin1Char('/') + option.code + QStringLiteral(".png")));
        QDir::setSearchPaths(QStringLiteral("flags"), {flags.path()});
        const std::shared_ptr<void> unsetFlags(nullptr,
                                               [](void*) { QDir::setSearchPaths(QStringLiteral("flags"), {}); });
        ShownForm form(theme.mode, QSize(1100, 720));
        ASSERT_TRUE(form.dialog && pickerShows(form.dialog) == PickerShows::request);

        form.typeCountry(QStringLiteral("a"));
        auto* list = form.find<QListWidget>("loc_request_suggestions");
        ASSERT_TRUE(list && list->isVisible());
        ASSERT_GE(list->count(), 3);
        EXPECT_LE(list->height(), 240);
        // Every row is seen without scrolling, and the list ends under its last row.
        const QRect last = list->visualItemRect(list->item(list->count() - 1));
        EXPECT_LE(last.bottom(), list->viewport()->height());
        EXPECT_LT(list->viewport()->height() - last.bottom(), last.height());
        const QImage pixels = shownPixels(form.dialog);
        for (int i = 0; i < list->count(); ++i) {
            const QRect row = list->visualItemRect(list->item(i));
            const QRect lead(list->viewport()->mapTo(form.dialog.data(), row.topLeft()),
                             QSize(std::min(row.width(), 36), row.height()));
            // A flag leads the row: coloured ink, which neither the card nor the grey text has.
            EXPECT_GT(colourfulPixels(pixels, lead), 40) << list->item(i)->text().toStdString();
        }

        form.typeCountry(QStringLiteral("Japan"));
        form.find<QPushButton>("loc_reason_games")->click();
        auto* counter = form.find<QLabel>("loc_request_reason_counter");
        ASSERT_TRUE(counter && counter->isVisible());
        EXPECT_EQ(counter->text(), QStringLiteral("0/500"));
        form.find<QPlainTextEdit>("loc_request_reason_text")->setPlainText(QStringLiteral("ping"));
        settle();
        EXPECT_EQ(counter->text(), QStringLiteral("4/500"));

        auto* gate = new QTimer(form.dialog);
        gate->setSingleShot(true);
        form.shown.f.h.api[QStringLiteral("/app/v1/locations/request")] = [gate = QPointer<QTimer>(gate)] {
            return heldAnswer(gate, HttpResult{204, {}, {}});
        };
        auto* send = form.find<KitButton>("loc_request_send");
        auto* back = form.find<QAbstractButton>("loc_request_back");
        ASSERT_TRUE(send && back && send->isEnabled());
        const QRect sendPlace = inWindow(send, form.dialog);
        // The white ink on the button: the label, as wide as its text.
        const QColor fill = send->background();
        const QRect labelInk = inkBox(shownPixels(form.dialog), sendPlace.adjusted(4, 4, -4, -4), fill.rgb(), 90);
        EXPECT_GT(labelInk.width(), 40);
        send->click();
        settle();
        EXPECT_TRUE(showsBusyRing(send));
        EXPECT_FALSE(back->isEnabled());
        auto* ring = send->findChild<BusyRing*>();
        ASSERT_TRUE(ring && ring->isVisible());
        // The label has given way to the ring, a small round mark in the middle.
        const QRect ringInk = inkBox(shownPixels(form.dialog), sendPlace.adjusted(4, 4, -4, -4), fill.rgb(), 90);
        EXPECT_LE(ringInk.width(), 24) << ringInk.width();
        EXPECT_LE(std::abs(ringInk.center().x() - sendPlace.center().x()), 3);

        gate->start(0);
        settle();
        ASSERT_EQ(pickerShows(form.dialog), PickerShows::done);
        auto* badge = form.find<QWidget>("loc_request_done_badge");
        ASSERT_TRUE(badge && badge->isVisible());
        const StatusColors& palette = StatusColors::of(badge);
        const QRect badgePlace = inWindow(badge, form.dialog);
        const QImage done = shownPixels(form.dialog);
        EXPECT_GT(pixelsNear(done, badgePlace, palette.success.rgb(), 40), 10);
        auto* text = form.find<QLabel>("loc_request_done_text");
        ASSERT_TRUE(text && text->isVisible());
        EXPECT_TRUE(text->text().contains(QStringLiteral("Japan")));
        // The dialog is as high as the done view, not the height it had for the form.
        EXPECT_LT(form.dialog->height(), 360 * UiScaleBox::scaleOf(form.dialog) + 80);
    }
}

// At the window's smallest size the reason pills wrap onto a second row
// inside the form, and the chosen one is drawn with the selected fill
// inside its primary border; nothing scrolls sideways.
TEST(WindowDrawing, ReasonPillsWrapAtTheSmallestSizeAndTheChosenOneIsFilled)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ShownForm form(theme.mode, QSize(665, 599));
        ASSERT_TRUE(form.dialog && pickerShows(form.dialog) == PickerShows::request);
        const AppThemeData& data = AppTheme::forMode(theme.mode);
        auto* area = form.find<QScrollArea>("loc_picker_scroll");
        ASSERT_TRUE(area);
        EXPECT_LE(area->widget()->width(), area->viewport()->width());
        QSet<int> rows;
        auto* rowsHost = form.find<QWidget>("loc_request_reasons");
        for (const char* key : {"loc_reason_games", "loc_reason_service", "loc_reason_speed", "loc_reason_work",
                                "loc_reason_other"}) {
            auto* pill = form.find<QPushButton>(key);
            ASSERT_TRUE(pill && pill->isVisible());
            rows << pill->y();
            EXPECT_LE(pill->x() + pill->width(), rowsHost->width());
        }
        EXPECT_GE(rows.size(), 2);
        auto* chosen = form.find<QPushButton>("loc_reason_speed");
        area->ensureWidgetVisible(chosen);
        chosen->click();
        settle();
        const QImage pixels = shownPixels(form.dialog);
        const QRect at = inWindow(chosen, form.dialog);
        const QRgb fill = over(data.card.rgb(), AppChoice::selectedFill(data.scheme));
        // Inside the border, above the label.
        EXPECT_GT(pixelsNear(pixels, QRect(at.center().x() - 10, at.top() + 4, 20, 3), fill, 3), 30)
            << hex(pixels.pixel(at.center().x(), at.top() + 5)).toStdString() << " want " << hex(fill).toStdString();
        EXPECT_GT(pixelsNear(pixels, QRect(at.left(), at.top(), at.width(), 2), data.scheme.primary.rgb(), 50), 10);
    }
}

// The sign-in page opened from the side column while the window is at its
// smallest and shown again after the window grows: its form stands centred in
// the wider page and the window's pixels show it there (its title and both
// ends of the sign-in button), in both themes. The page's fade-in is seen
// part way and then whole, as a user sees it, before the window grows.
TEST(WindowDrawing, SignInFormOpenedSmallFollowsTheGrownWindow)
{
    for (const ShownTheme& theme : kShownThemes) {
        for (QSize grown : {QSize(1100, 720), QSize(1600, 1000)}) {
            SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(QLatin1String(theme.name)).arg(grown.width()).arg(grown.height()).toStdString());
            ShownApp shown(theme.mode, QSize(665, 599), {}, AnimationClock::Runs::held);
            shown.animations.endRuns();
            shown.settle();
            QWidget* row = shown.shown(QStringLiteral("nav_account_row"));
            ASSERT_TRUE(row);
            row->setFocus(Qt::TabFocusReason);
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(row, &key);
            }
            shown.settle();
            shown.animations.advance(Millis(60));
            shown.settle();
            shown.animations.endRuns();
            shown.settle();
            ASSERT_TRUE(shown.shown(QStringLiteral("auth_mode_login"))) << "no sign-in page";
            shown.resize(grown);
            shown.animations.endRuns();
            shown.settle();

            QWidget* form = shown.shown(QStringLiteral("auth_mode_login"));
            ASSERT_TRUE(form);
            G1Page* page = nullptr;
            for (QWidget* w = form; w && !page; w = w->parentWidget())
                page = qobject_cast<G1Page*>(w);
            ASSERT_TRUE(page);
            const QRect view = shown.inWindow(page->scroll()->viewport());
            const QRect at = shown.inWindow(form);
            EXPECT_NEAR(at.center().x(), view.center().x(), 1) << "form at " << at.x() << ", page " << view.x()
                                                               << "+" << view.width();

            const QImage pixels = shownPixels(&shown.window);
            const QRgb background = shown.page().rgb();
            QWidget* title = shown.shown(QStringLiteral("auth_title"));
            QWidget* submit = shown.shown(QStringLiteral("auth_submit"));
            ASSERT_TRUE(title && submit);
            const QRect heading = shown.inWindow(title);
            int ink = 0;
            for (int y = heading.top(); y <= heading.bottom(); ++y)
                for (int x = heading.left(); x <= heading.right(); ++x)
                    ink += !near(pixels.pixel(x, y), background);
            EXPECT_GT(ink, 20) << "no title drawn at " << heading.x() << "," << heading.y();
            const QRect button = shown.inWindow(submit);
            for (int x : {button.left() + button.width() / 10, button.right() - button.width() / 10})
                EXPECT_FALSE(near(pixels.pixel(x, button.center().y()), background)) << "page colour at " << x;
        }
    }
}
