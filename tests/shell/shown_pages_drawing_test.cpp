// Pages of the shell as the window shows them: the whole app in a shown main
// window, the page opened by its own button or tab, and what it puts on
// screen read back from the window.
#include "home_fixture.h"
#include "support/animation_clock.h"
#include "support/glyph_ink.h"
#include "support/http_answers.h"

#include "support/shell_tabs.h"
#include "ui/app.h"
#include "core/shared_task.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/main_shell.h"
#include "ui/state/app_controller.h"
#include "ui/theme.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/design_variants_screens_g3.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>

#include <algorithm>
#include <functional>
#include <optional>
#include <cmath>

#include <gtest/gtest.h>

namespace {

void shownSettle()
{
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
}

// Tab pressed and let go on the focused control (on `fallback` when none
// has the focus); the control the focus went to.
QWidget* tabOn(QWidget* fallback)
{
    QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(from, &tab);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(from, &up);
    shownSettle();
    return QApplication::focusWidget();
}

struct ShownPagesWindow {
    AnimationClock animations{AnimationClock::Runs::ended};
    HomeFixture f;
    QMainWindow window;
    TarnwickApp* app = nullptr;

    explicit ShownPagesWindow(QSize size, const std::function<void(HomeFixture&)>& prepare = {})
    {
        if (prepare)
            prepare(f);
        app = new TarnwickApp(f.h.controller());
        window.setCentralWidget(app);
        window.resize(size);
        window.show();
        shownSettle();
    }
    ~ShownPagesWindow()
    {
        window.close();
        shownSettle();
    }

    // The shown widget of that name, anywhere in the window.
    QWidget* shown(const QString& key) const
    {
        for (QWidget* w : window.findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QRect inWindow(QWidget* w) const { return QRect(w->mapTo(&window, QPoint()), w->size()); }
};

double shownLuminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The strongest contrast between any pixel inside `box` of `image` and the
// colour at its top left corner (the ground the text stands on).
double strongestContrast(const QImage& image, const QRect& box)
{
    const double ground = shownLuminance(image.pixelColor(box.topLeft()));
    double best = 1;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const double l = shownLuminance(image.pixelColor(x, y));
            best = std::max(best, (std::max(l, ground) + 0.05) / (std::min(l, ground) + 0.05));
        }
    }
    return best;
}

// Presses the shown control of that name as a pointer would; false when none shows.
bool pressShown(const ShownPagesWindow& w, const QString& key)
{
    QWidget* control = w.shown(key);
    if (!control)
        return false;
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->click();
    else
        clickWidget(control);
    return true;
}

}  // namespace

// The legal page is made before it is pushed under the route's back pill: its
// title takes the top row beside the pill and the offer/privacy switch stands
// below it, never under the pill, down to the smallest window.
TEST(PushedPagesDrawing, TheLegalSwitchStandsClearOfTheBackPill)
{
    for (const QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        ShownPagesWindow w(size);
        shellIn(*w.app).selectTab(5);
        shownSettle();
        pressShown(w, QStringLiteral("settings_legal_offer"));
        shownSettle();
        ASSERT_EQ(w.app->findChild<RouteStack*>()->depth(), 2);
        QWidget* pill = w.shown(QStringLiteral("detail_back"));
        QWidget* segmented = w.shown(QStringLiteral("g3_legal"));
        ASSERT_NE(pill, nullptr);
        ASSERT_NE(segmented, nullptr);
        EXPECT_FALSE(w.inWindow(pill).intersects(w.inWindow(segmented)))
            << "pill " << w.inWindow(pill).x() << "," << w.inWindow(pill).y() << " switch " << w.inWindow(segmented).x()
            << "," << w.inWindow(segmented).y() << " " << w.inWindow(segmented).width();
        // Both options of the switch are inside the window.
        EXPECT_TRUE(w.window.rect().contains(w.inWindow(segmented)));
    }
}

// The system check is made before it is pushed, like the legal page: under
// the route's back pill its title stays fixed at the top, clear of the pill,
// and the cards scroll below it, never under the pill.
TEST(PushedPagesDrawing, TheSystemCheckScrollsBelowItsTitleAndClearOfTheBackPill)
{
    for (const QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        ShownPagesWindow w(size);
        // A check already made: opening the page changes nothing it shows, so
        // nothing but the push itself can give it the back pill's form.
        w.f.h.run(w.f.h->refreshEnvReport());
        shellIn(*w.app).selectTab(5);
        shownSettle();
        ASSERT_TRUE(pressShown(w, QStringLiteral("settings_open_sys_check")));
        for (int i = 0; i < 4; ++i) {
            w.f.h.drain();
            shownSettle();
        }
        ASSERT_EQ(w.app->findChild<RouteStack*>()->depth(), 2);
        QWidget* pill = w.shown(QStringLiteral("detail_back"));
        auto* list = qobject_cast<QAbstractScrollArea*>(w.shown(QStringLiteral("sys_check_list")));
        ASSERT_NE(pill, nullptr);
        ASSERT_NE(list, nullptr);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        shownSettle();
        const QRect pillBox = w.inWindow(pill);
        const QRect shownList = w.inWindow(list->viewport());
        EXPECT_FALSE(pillBox.intersects(shownList))
            << "pill " << pillBox.y() << "+" << pillBox.height() << " list from " << shownList.y();
        // Scrolled to the end, the title still stands in the window above the list.
        TextLabel* title = nullptr;
        for (TextLabel* label : w.window.findChildren<TextLabel*>())
            if (label->isVisible() && label->text() == w.f.h->strings().get(QStringLiteral("sys_check_title")))
                title = label;
        ASSERT_NE(title, nullptr);
        const QRect titleBox = w.inWindow(title);
        EXPECT_TRUE(w.window.rect().contains(titleBox));
        EXPECT_LE(titleBox.bottom(), shownList.top());
        EXPECT_FALSE(titleBox.intersects(pillBox));
    }
}

// The split-tunnel tab opened with the shell's back pill: scrolled, its rows
// pass under a clear band below the held title, never under the pill (the
// first row's switch and the add buttons stay reachable).
TEST(PushedPagesDrawing, TheSplitTunnelListScrollsBelowTheBackPill)
{
    for (const QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        ShownPagesWindow w(size);
        SplitTunnelRules rules = w.f.h->splitTunnel();
        rules.sites = {QStringLiteral("a.ru"), QStringLiteral("b.ru"), QStringLiteral("c.ru"),
                       QStringLiteral("d.ru"), QStringLiteral("e.ru"), QStringLiteral("f.ru")};
        rules.enabled = true;
        w.f.h.run(w.f.h->setSplitTunnel(rules));
        shellIn(*w.app).selectTab(3);
        for (int i = 0; i < 4; ++i) {
            w.f.h.drain();
            shownSettle();
        }
        QWidget* pill = w.shown(QStringLiteral("shell_back"));
        auto* list = qobject_cast<QAbstractScrollArea*>(w.shown(QStringLiteral("wl_list")));
        ASSERT_NE(pill, nullptr);
        ASSERT_NE(list, nullptr);
        for (const int step : {0, 60, 100000}) {
            SCOPED_TRACE(step);
            list->verticalScrollBar()->setValue(step);
            shownSettle();
            const QRect pillBox = w.inWindow(pill);
            const QRect shownList = w.inWindow(list->viewport());
            EXPECT_FALSE(pillBox.intersects(shownList))
                << "pill " << pillBox.y() << "+" << pillBox.height() << " list from " << shownList.y();
        }
        // The band above the list is the title row's, not a share of the page.
        EXPECT_LT(w.inWindow(list->viewport()).top(), w.inWindow(pill).bottom() + 80);
        // The title stays in the window beside the pill.
        QWidget* header = w.shown(QStringLiteral("wl_header"));
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(w.window.rect().contains(w.inWindow(header)));
    }
}

// The plans tab is kept while the theme switches: its title and its legal
// line are drawn in the new theme's colours, readable on the new page
// background, both ways.
TEST(PlansTabDrawing, TheTitleAndTheLegalLineFollowAThemeSwitch)
{
    for (const ThemeMode to : {ThemeMode::dark, ThemeMode::light}) {
        SCOPED_TRACE(to == ThemeMode::dark ? "to dark" : "to light");
        ShownPagesWindow w(QSize(1100, 720));
        w.f.h.ensureSettingsRestored();
        w.f.h.api[QStringLiteral("/app/v1/plans")] = [] {
            return answerNow(HttpResult{200, QStringLiteral(R"({"plans": [
                {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
                {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990}]})"),
                                        {}});
        };
        w.f.h->setThemeMode(to == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
        shownSettle();
        shellIn(*w.app).selectTab(6);
        QLabel* title = nullptr;
        for (int i = 0; i < 20 && !title; ++i) {
            w.f.h.drain();
            shownSettle();
            title = qobject_cast<QLabel*>(w.shown(QStringLiteral("plans_title")));
        }
        ASSERT_NE(title, nullptr);
        w.f.h->setThemeMode(to);
        for (int i = 0; i < 4; ++i) {
            w.f.h.drain();
            shownSettle();
        }
        title = qobject_cast<QLabel*>(w.shown(QStringLiteral("plans_title")));
        ASSERT_NE(title, nullptr);
        const QImage shown = w.window.grab().toImage();
        EXPECT_GT(strongestContrast(shown, w.inWindow(title)), 4.5);
        // The offer and privacy line under the pay button too.
        QWidget* legal = w.shown(QStringLiteral("payment_legal"));
        ASSERT_NE(legal, nullptr);
        EXPECT_GT(strongestContrast(shown, w.inWindow(legal)), 4.5);
    }
}

// Pages through the shell as the program wires it, tab pages under the
// shell's pill and a page pushed from settings under the route's: at one
// window size the pill stands in one place on every page, whatever column
// the page centres below it, and is drawn there.
TEST(PushedPagesDrawing, TheBackPillStandsInOnePlaceOnEveryPage)
{
    const struct {
        const char* name;
        int tab;
        const char* push;   // a settings row that pushes a page, else none
        bool paid;
    } pages[] = {
        {"settings", 5, nullptr, false}, {"add device", 2, nullptr, false}, {"my plan", 6, nullptr, true},
        {"plans", 6, nullptr, false},    {"split tunnel", 3, nullptr, false}, {"support", 4, nullptr, false},
        {"legal", 5, "settings_legal_offer", false},
    };
    for (const QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
        std::optional<QRect> first;
        for (const auto& page : pages) {
            SCOPED_TRACE(std::string(page.name) + " " + std::to_string(size.width()));
            ShownPagesWindow w(size, [&](HomeFixture& f) {
                if (page.paid)
                    f.setAccount(AccountStatus::active, 20);
                f.h.api[QStringLiteral("/app/v1/plans")] = [] {
                    return answerNow(HttpResult{
                        200,
                        R"({"plans": [{"code": "personal_1m", "title": "Personal", "months": 1, "priceRub": 299,
                                       "deviceLimit": 3}]})",
                        {}});
                };
            });
            shellIn(*w.app).selectTab(page.tab);
            for (int i = 0; i < 4; ++i) {
                w.f.h.drain();
                shownSettle();
            }
            if (page.push) {
                ASSERT_TRUE(pressShown(w, QString::fromLatin1(page.push)));
                for (int i = 0; i < 4; ++i) {
                    w.f.h.drain();
                    shownSettle();
                }
            }
            QWidget* pill = w.shown(QString::fromLatin1(page.push ? "detail_back" : "shell_back"));
            ASSERT_NE(pill, nullptr);
            const QRect pillBox = w.inWindow(pill);
            EXPECT_TRUE(w.window.rect().contains(pillBox));
            if (!first)
                first = pillBox;
            EXPECT_EQ(pillBox.topRight(), first->topRight())
                << "pill ends at " << pillBox.right() << "," << pillBox.top() << ", on the first page at "
                << first->right() << "," << first->top();
            // Drawn there: the pill's label has ink on its own ground.
            const QImage shown = w.window.grab().toImage();
            EXPECT_GT(inkCount(inkMask(shown, pillBox, pillBox.topLeft() + QPoint(pillBox.width() - 6, pillBox.height() / 2))), 20);
        }
    }
}

namespace {

// Pixels of `box` in a grab of the window that are not the page's own colour.
int inkedPixels(const QImage& shown, const QRect& box, const QColor& page)
{
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            count += std::abs(c.red() - page.red()) + std::abs(c.green() - page.green()) + std::abs(c.blue() - page.blue()) > 6;
        }
    return count;
}

}  // namespace

// Under what a page pins at its top (the legal page's title, the back pill's
// row over the phone set-up) what scrolls up fades out under a band of the
// page, in the colours of the theme shown now: at no scroll is any of it
// drawn in the band, as a cut line under the title or beside the pill.
TEST(PushedPagesDrawing, WhatScrollsUpStaysOutOfTheBandUnderWhatThePagePins)
{
    for (const bool legal : {true, false}) {
        SCOPED_TRACE(legal ? "legal" : "phone set-up");
        ShownPagesWindow w(QSize(665, 599), [](HomeFixture& f) { f.h.ensureSettingsRestored(); });
        shellIn(*w.app).selectTab(legal ? 5 : 2);
        shownSettle();
        // The legal page, or the phone set-up: taller than the window, under the tab's back pill.
        ASSERT_TRUE(pressShown(w, legal ? QStringLiteral("settings_legal_offer") : QStringLiteral("install_pick_iphone")));
        shownSettle();
        // The list and the band, found again after a theme switch has made the page anew.
        QAbstractScrollArea* list = nullptr;
        QRect band;
        const auto locate = [&] {
            list = nullptr;
            if (legal) {
                list = qobject_cast<QAbstractScrollArea*>(w.shown(QStringLiteral("legal_list")));
                QWidget* title = nullptr;
                for (QWidget* t : w.window.findChildren<G3TitleRow*>())
                    title = t->isVisible() ? t : title;
                if (!title)
                    return;
                // The band right under the pinned title, across the reading column.
                const QRect box = w.inWindow(title);
                band = QRect(box.left(), box.bottom() + 1, box.width(), 5);
            } else {
                G2Pane* pane = nullptr;
                for (G2Pane* p : w.window.findChildren<G2Pane*>())
                    pane = p->isVisible() ? p : pane;
                QWidget* pill = w.shown(QStringLiteral("shell_back"));
                if (!pane || !pill)
                    return;
                list = pane->scroll();
                // The pill's row before the pill, across the page.
                const QRect at = w.inWindow(pill);
                const QRect page = w.inWindow(pane);
                band = QRect(page.left(), at.top(), at.left() - 8 - page.left(), at.height());
            }
        };
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
            w.f.h->setThemeMode(mode);
            shownSettle();
            locate();
            ASSERT_NE(list, nullptr);
            QScrollBar* bar = list->verticalScrollBar();
            ASSERT_GT(bar->maximum(), 60) << "the page scrolls";
            const QColor page = AppTheme::of(list).pageBackground;
            for (int offset = 0; offset <= std::min(bar->maximum(), 150); offset += 3) {
                bar->setValue(offset);
                shownSettle();
                const QImage shown = w.window.grab().toImage();
                const int inked = inkedPixels(shown, band, page);
                EXPECT_EQ(inked, 0) << "scrolled by " << offset;
                if (inked > 0)
                    break;
            }
            bar->setValue(0);
            shownSettle();
        }
    }
}

namespace {

// Pixels of the focus ring's colour in the band just outside `w` (where the
// kit draws it) in a grab of the window.
int ringPixelsAround(ShownPagesWindow& w, QWidget* control, const QColor& ring)
{
    if (!control)
        return 0;
    const QImage shown = w.window.grab().toImage();
    const QRect box = w.inWindow(control);
    int count = 0;
    for (const QRect band : {QRect(box.left(), box.top() - 3, box.width(), 3), QRect(box.left(), box.bottom() + 1, box.width(), 3)})
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                if (shown.rect().contains(x, y)) {
                    const QColor c = shown.pixelColor(x, y);
                    if (std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 60)
                        ++count;
                }
    return count;
}

void pointerClick(QWidget* w)
{
    const QPointF c = QRectF(w->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

}  // namespace

// A click on a side row or on the back pill changes the page and the column
// is made again under the pointer: the focus Qt hands on from the row that
// went away draws no ring, and the next Tab draws it.
TEST(PushedPagesDrawing, AClickedSideRowOrBackPillLeavesNoFocusRingAndTabBringsIt)
{
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        for (const char* target : {"nav_item_5", "shell_back", "nav_item_0"}) {
            SCOPED_TRACE(std::string(mode == ThemeMode::dark ? "dark " : "light ") + target);
            ShownPagesWindow w({1100, 720}, [&](HomeFixture& f) { f.h->setThemeMode(mode); });
            QApplication::setActiveWindow(&w.window);
            const QColor ring = AppTheme::of(w.app).focusRing;
            if (QString::fromLatin1(target) == QStringLiteral("shell_back")) {
                shellIn(*w.app).selectTab(5);
                shownSettle();
            }
            QWidget* clicked = w.shown(QString::fromLatin1(target));
            ASSERT_NE(clicked, nullptr);
            pointerClick(clicked);
            for (int i = 0; i < 3; ++i) {
                w.f.h.drain();
                shownSettle();
            }
            QWidget* focused = QApplication::focusWidget();
            EXPECT_LT(ringPixelsAround(w, focused, ring), 4)
                << "ring around " << (focused ? focused->objectName().toStdString() : std::string("nothing"));

            QWidget* tabbed = tabOn(w.app);
            ASSERT_NE(tabbed, nullptr);
            EXPECT_GT(ringPixelsAround(w, tabbed, ring), 20) << "no ring around " << tabbed->objectName().toStdString();
        }
    }
}

// The pay road's e-mail dialog over the plans tab, opened after a click on
// its side row, typed into and closed with a key: the focus handed on to a
// side row that is not the current page draws no ring there, so one row
// alone looks picked; Tab afterwards still brings the ring.
TEST(PushedPagesDrawing, AfterTheEmailDialogClosesOnlyTheCurrentSideRowLooksPicked)
{
    for (const int closeKey : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
        SCOPED_TRACE(closeKey);
        ShownPagesWindow w({1100, 720});
        QApplication::setActiveWindow(&w.window);
        QWidget* plansRow = w.shown(QStringLiteral("nav_item_6"));
        ASSERT_NE(plansRow, nullptr);
        pointerClick(plansRow);
        for (int i = 0; i < 3; ++i) {
            w.f.h.drain();
            shownSettle();
        }
        startDetached(
            [](QWidget* context, AppController& controller) -> QCoro::Task<> {
                co_await showPaymentEmailDialog(context, controller, std::nullopt, std::nullopt);
            }(shellTab(shellIn(*w.app), 6), w.f.h.controller()),
            w.f.h->logSink(), QStringLiteral("pay e-mail"));
        shownSettle();
        QWidget* typing = QApplication::focusWidget();
        ASSERT_NE(typing, nullptr);
        for (const int key : {int(Qt::Key_A), closeKey}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_A ? QStringLiteral("a") : QString());
            QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : typing, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : typing, &release);
            shownSettle();
        }
        // The e-mail entered was not valid: Return leaves the dialog open; close it as Escape does.
        for (QDialog* d : w.window.findChildren<QDialog*>())
            if (d->isVisible())
                d->reject();
        for (int i = 0; i < 3; ++i) {
            w.f.h.drain();
            shownSettle();
        }
        // Where the window puts the focus of a dialog gone is the window's
        // business: Qt hands it on with the Tab reason to the next stop in
        // its chain, which may be the first side row.
        QWidget* home = w.shown(QStringLiteral("nav_item_0"));
        ASSERT_NE(home, nullptr);
        home->setFocus(Qt::TabFocusReason);
        shownSettle();
        QWidget* current = w.shown(QStringLiteral("nav_item_6"));
        ASSERT_NE(current, nullptr);
        EXPECT_TRUE(current->property("selected").toBool());
        for (QWidget* row : w.window.findChildren<QWidget*>()) {
            if (!row->isVisible() || !row->objectName().startsWith(QStringLiteral("nav_")) ||
                row->property("selected").toBool())
                continue;
            const FocusRing* ring = FocusRing::of(row);
            EXPECT_FALSE(ring && ring->shown()) << "a ring on " << row->objectName().toStdString();
        }

        QWidget* tabbed = tabOn(w.app);
        ASSERT_NE(tabbed, nullptr);
        const FocusRing* ring = FocusRing::of(tabbed);
        EXPECT_TRUE(ring && ring->shown()) << "no ring on " << tabbed->objectName().toStdString();
    }
}
