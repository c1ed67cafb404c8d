// The split-tunnel tab in the whole app's shown window: the search field and
// the message bar as the window draws them after a theme switch, both ways.
#include "home_fixture.h"

#include "support/animation_clock.h"
#include "support/shell_tabs.h"
#include "core/connection_state.h"
#include "core/one_shot_signal.h"
#include "support/session_seed.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/screens/whitelist_screen.h"
#include "ui/state/app_controller.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/text_label.h"
#include "ui/ui_scale.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace split_tunnel_window {

void settleWindow()
{
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
}

struct SplitTunnelWindow {
    AnimationClock animations{AnimationClock::Runs::ended};
    HomeFixture f;
    QMainWindow window;
    TarnwickApp* app = nullptr;

    SplitTunnelWindow()
    {
        app = new TarnwickApp(f.h.controller());
        window.setCentralWidget(app);
        window.resize(1100, 900);
        window.show();
        settleWindow();
    }
    ~SplitTunnelWindow()
    {
        window.close();
        settleWindow();
    }
    void turn()
    {
        for (int i = 0; i < 4; ++i) {
            f.h.drain();
            settleWindow();
        }
    }
    QWidget* shown(const QString& key) const
    {
        for (QWidget* w : window.findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QRect inWindow(const QWidget* w) const { return QRect(w->mapTo(&window, QPoint()), w->size()); }
    // The tab shown over own lists of `count` sites (site00.ru, …), switched on.
    void showSites(int count)
    {
        SplitTunnelRules rules = f.h->splitTunnel();
        rules.enabled = true;
        for (int i = 0; i < count; ++i)
            rules.sites << QStringLiteral("site%1.ru").arg(i, 2, 10, QLatin1Char('0'));
        f.h.run(f.h->setSplitTunnel(rules));
        shellIn(*app).selectTab(3);
        turn();
    }
};

double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The strongest contrast inside `box` against the colour at `ground`.
double contrastIn(const QImage& image, const QRect& box, QPoint ground)
{
    const double g = luminance(image.pixelColor(ground));
    double best = 1;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const double l = luminance(image.pixelColor(x, y));
            best = std::max(best, (std::max(l, g) + 0.05) / (std::min(l, g) + 0.05));
        }
    return best;
}

}  // namespace split_tunnel_window

using namespace split_tunnel_window;

// The tab is kept while the theme switches: its search field is filled like
// the cards beside it in the new theme, what is typed there reads on it, and
// the message after a removal is readable on its bar.
TEST(SplitTunnelWindowDrawing, TheSearchFieldAndTheMessageBarFollowAThemeSwitch)
{
    for (const ThemeMode to : {ThemeMode::dark, ThemeMode::light}) {
        SCOPED_TRACE(to == ThemeMode::dark ? "to dark" : "to light");
        SplitTunnelWindow w;
        w.f.h.ensureSettingsRestored();
        w.f.h->setThemeMode(to == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
        SplitTunnelRules rules = w.f.h->splitTunnel();
        rules.enabled = true;
        for (int i = 0; i < 10; ++i)
            rules.sites << QStringLiteral("site%1.ru").arg(i);
        w.f.h.run(w.f.h->setSplitTunnel(rules));
        shellIn(*w.app).selectTab(3);
        w.turn();
        ASSERT_NE(w.shown(QStringLiteral("wl_search")), nullptr);
        w.f.h->setThemeMode(to);
        w.turn();

        QWidget* field = w.shown(QStringLiteral("wl_search"));
        QWidget* entries = w.shown(QStringLiteral("wl_entries"));
        ASSERT_NE(field, nullptr);
        ASSERT_NE(entries, nullptr);
        QImage drawn = w.window.grab().toImage();
        const QRect fieldBox = w.inWindow(field);
        const QRect entriesBox = w.inWindow(entries);
        // The field's fill right of its hint, and the entries card's fill beside its first row.
        const QColor fieldFill = drawn.pixelColor(fieldBox.right() - 40, fieldBox.center().y());
        const QColor cardFill = drawn.pixelColor(entriesBox.left() + 6, entriesBox.top() + 20);
        EXPECT_EQ(fieldFill.name(), cardFill.name());
        EXPECT_EQ(luminance(fieldFill) < 0.2, to == ThemeMode::dark) << fieldFill.name().toStdString();

        // What is typed there reads on that fill.
        auto* edit = field->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setText(QStringLiteral("site"));
        w.turn();
        field = w.shown(QStringLiteral("wl_search"));
        edit = field->findChild<QLineEdit*>();
        drawn = w.window.grab().toImage();
        // Only where the typed word lies: the clear button stands at the field's end.
        QRect typed = w.inWindow(edit);
        typed.setWidth(int(QFontMetricsF(edit->font()).horizontalAdvance(edit->text())) + 4);
        EXPECT_GT(contrastIn(drawn, typed, QPoint(typed.left(), w.inWindow(field).top() + 3)), 4.5);
        edit->clear();
        w.turn();

        auto* remove = qobject_cast<QAbstractButton*>(
            w.shown(QStringLiteral("wl_entry-site0.ru"))->findChild<QWidget*>(QStringLiteral("wl_remove")));
        ASSERT_NE(remove, nullptr);
        remove->click();
        w.turn();
        QWidget* text = w.shown(QStringLiteral("wl_snack_text"));
        QWidget* bar = w.shown(QStringLiteral("wl_snack"));
        ASSERT_NE(text, nullptr);
        ASSERT_NE(bar, nullptr);
        drawn = w.window.grab().toImage();
        const QRect barBox = w.inWindow(bar);
        EXPECT_GT(contrastIn(drawn, w.inWindow(text), QPoint(barBox.left() + 4, barBox.center().y())), 4.5);
        // The window's one bar: the shared bar's colour in this theme, at the shared bar's place.
        const QColor barInk = QColor(drawn.pixel(barBox.left() + 4, barBox.center().y()));
        const QColor shared = snackBarFill(AppTheme::of(bar));
        EXPECT_LE(std::abs(barInk.red() - shared.red()) + std::abs(barInk.green() - shared.green()) +
                      std::abs(barInk.blue() - shared.blue()),
                  6)
            << barInk.name().toStdString() << " vs " << shared.name().toStdString();
        const QMarginsF place = snackBarMargins(bar);
        EXPECT_NEAR(barBox.left(), place.left() * UiScaleBox::px(bar, 1), 2);
        // Centred on the content column beside the side column, not on the window.
        QWidget* side = w.shown(QStringLiteral("nav_side_expanded"));
        ASSERT_NE(side, nullptr);
        const double content = (w.inWindow(side).right() + 1 + w.window.width()) / 2.0;
        EXPECT_NEAR(barBox.center().x(), content, 3) << "the bar stands over the side column's half";
    }
}

// What the user works with stays where it stands in the window: the search
// field while letters are typed and the list below it shrinks, and a preset
// pressed while connected, when the reconnect notice comes in above it.
TEST(SplitTunnelWindowDrawing, TheFieldAndAPressedPresetStayWhereTheyStand)
{
    SplitTunnelWindow w;
    w.f.h.ensureSettingsRestored();
    w.showSites(30);
    QWidget* field = w.shown(QStringLiteral("wl_search"));
    ASSERT_NE(field, nullptr);
    auto* scroll = qobject_cast<QScrollArea*>(w.shown(QStringLiteral("wl_list")));
    ASSERT_NE(scroll, nullptr);
    // The field scrolled up near the top of the list, then typed into.
    scroll->verticalScrollBar()->setValue(field->mapTo(scroll->widget(), QPoint()).y() - 40);
    w.turn();
    const int fieldAt = w.inWindow(field).top();
    auto* edit = field->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    for (const char* typed : {"s", "si", "site0", "site05"}) {
        SCOPED_TRACE(typed);
        edit->setText(QString::fromLatin1(typed));
        w.turn();
        field = w.shown(QStringLiteral("wl_search"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(w.inWindow(field).top(), fieldAt);
        EXPECT_TRUE(field->findChild<QLineEdit*>()->hasFocus());
    }
    edit->clear();
    w.window.setFocus();
    w.turn();

    // Connected, a preset pressed: the notice that comes above it does not move it.
    w.f.connected();
    w.turn();
    const SplitTunnelPreset& preset = splitTunnelPresets().first();
    QWidget* tile = w.shown(QStringLiteral("wl_preset_") + preset.id);
    ASSERT_NE(tile, nullptr);
    scroll->verticalScrollBar()->setValue(tile->mapTo(scroll->widget(), QPoint()).y() - 120);
    w.turn();
    const int tileAt = w.inWindow(tile).top();
    ASSERT_EQ(w.shown(QStringLiteral("wl_reconnect_notice")), nullptr);
    const QPoint centre = tile->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, tile->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, tile->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(tile, &press);
    QApplication::sendEvent(tile, &release);
    w.turn();
    ASSERT_TRUE(w.f.h->splitTunnelReconnectRequired());
    tile = w.shown(QStringLiteral("wl_preset_") + preset.id);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(w.inWindow(tile).top(), tileAt);
}


// A preset added while the list's first rows stand at the window's foot: the
// bar that tells of the addition stands above the rows it added, not over
// them, and comes back to its place when they scroll away.
TEST(SplitTunnelWindowDrawing, TheBarOfAnAdditionStandsClearOfTheRowsItAdded)
{
    SplitTunnelWindow w;
    w.f.h.ensureSettingsRestored();
    shellIn(*w.app).selectTab(3);
    w.turn();
    auto* scroll = qobject_cast<QScrollArea*>(w.shown(QStringLiteral("wl_list")));
    ASSERT_NE(scroll, nullptr);
    const SplitTunnelPreset& preset = splitTunnelPresets().first();
    QWidget* tile = w.shown(QStringLiteral("wl_preset_") + preset.id);
    ASSERT_NE(tile, nullptr);
    // The presets high on the page, the empty list under them at the foot.
    const int tileInContent = tile->mapTo(scroll->widget(), QPoint()).y();
    scroll->verticalScrollBar()->setValue(tileInContent - (scroll->viewport()->height() - 260));
    w.turn();
    const QPoint centre = tile->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, tile->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, tile->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(tile, &press);
    QApplication::sendEvent(tile, &release);
    w.turn();

    QWidget* bar = w.shown(QStringLiteral("wl_snack"));
    ASSERT_NE(bar, nullptr);
    const QRect barBox = w.inWindow(bar);
    const QRect viewport = w.inWindow(scroll->viewport());
    // Where the bar stands when nothing is in its way.
    const QMarginsF margins = snackBarMargins(bar);
    const double u = UiScaleBox::px(bar, 1);
    const QRect foot(barBox.left(), int(std::round(w.window.height() - margins.bottom() * u)) - barBox.height(),
                     barBox.width(), barBox.height());
    int underTheFoot = 0;
    for (const QString& site : preset.sites) {
        QWidget* row = w.shown(QStringLiteral("wl_entry-") + site);
        if (!row)
            continue;   // on the list's next page
        const QRect shown = w.inWindow(row) & viewport;
        if (shown.isEmpty())
            continue;
        underTheFoot += shown.intersects(foot) ? 1 : 0;
        EXPECT_FALSE(shown.intersects(barBox)) << site.toStdString() << " is covered";
    }
    ASSERT_GT(underTheFoot, 0) << "the rows stand where the bar would have stood";
    EXPECT_TRUE(w.window.rect().contains(barBox));

    // Scrolled down out of the window's foot, the rows leave the bar its own place.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + 600);
    w.turn();
    for (const QString& site : preset.sites) {
        if (QWidget* row = w.shown(QStringLiteral("wl_entry-") + site)) {
            ASSERT_FALSE((w.inWindow(row) & viewport).intersects(foot)) << site.toStdString();
        }
    }
    EXPECT_EQ(w.inWindow(bar).top(), foot.top());
}

// A page of the list chosen at the pager, with the pager at the bottom of the
// window: the window shows that page from its first row, and the pager is
// still in sight to go on, both ways.
TEST(SplitTunnelWindowDrawing, APageChosenAtThePagerShowsFromItsFirstRowWithThePagerInSight)
{
    SplitTunnelWindow w;
    w.window.resize(1100, 720);
    w.f.h.ensureSettingsRestored();
    w.showSites(13);
    auto* scroll = qobject_cast<QScrollArea*>(w.shown(QStringLiteral("wl_list")));
    ASSERT_NE(scroll, nullptr);
    // The pager scrolled into the window, as a user reaches it under the rows.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    w.turn();
    const auto inView = [&](const QString& key) {
        QWidget* shown = w.shown(key);
        if (!shown)
            return false;
        const QRect view(scroll->viewport()->mapTo(&w.window, QPoint()), scroll->viewport()->size());
        return view.contains(w.inWindow(shown));
    };
    ASSERT_TRUE(inView(QStringLiteral("wl_pager")));

    for (const auto& [press, first] : {std::pair{"wl_page_2", "wl_entry-site10.ru"}, std::pair{"wl_page_1", "wl_entry-site00.ru"}}) {
        SCOPED_TRACE(press);
        auto* button = qobject_cast<QAbstractButton*>(w.shown(QString::fromLatin1(press)));
        ASSERT_NE(button, nullptr);
        button->click();
        w.turn();
        EXPECT_TRUE(inView(QString::fromLatin1(first))) << "the page's first row";
        EXPECT_TRUE(inView(QStringLiteral("wl_pager"))) << "the pager";
    }
}

// The server list's explanation belongs to its own switch's row, above the
// game switch, not after the game switch where it read as the games' text.
TEST(SplitTunnelWindowDrawing, TheServerListsExplanationStandsUnderItsOwnSwitch)
{
    SplitTunnelWindow w;
    w.f.h.ensureSettingsRestored();
    SplitTunnelRules rules = w.f.h->splitTunnel();
    rules.serverEnabled = true;
    w.f.h.run(w.f.h->setSplitTunnel(rules));
    shellIn(*w.app).selectTab(3);
    w.turn();
    QWidget* server = w.shown(QStringLiteral("wl_server_toggle"));
    QWidget* how = nullptr;
    for (TextLabel* label : w.window.findChildren<TextLabel*>())
        if (label->isVisible() && label->text() == w.f.h->strings().get(QStringLiteral("wl_server_how")))
            how = label;
    QWidget* game = w.shown(QStringLiteral("wl_game_toggle"));
    ASSERT_NE(server, nullptr);
    ASSERT_NE(how, nullptr);
    ASSERT_NE(game, nullptr);
    // In the server switch's own row, under its figures, and above the game switch.
    QWidget* row = server;
    while (row && !qobject_cast<G3Row*>(row))
        row = row->parentWidget();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isAncestorOf(how));
    QWidget* summary = w.shown(QStringLiteral("wl_server_summary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_GT(w.inWindow(how).top(), w.inWindow(summary).bottom());
    EXPECT_LT(w.inWindow(how).bottom(), w.inWindow(game).top());
}

// A press on the reconnect button shows it at work while the VPN goes down and
// comes up again, and then says how it ended.
TEST(SplitTunnelWindowDrawing, TheReconnectButtonShowsItIsAtWorkAndThenHowItEnded)
{
    SplitTunnelWindow w;
    w.f.h.ensureSettingsRestored();
    // A session with a server to connect to, connected.
    restoreSessionWithoutAccount(w.f.h, QStringLiteral("token-1"), QStringLiteral("https://panel.test/sub/abc"));
    w.f.h.panel = [](const QUrl&) {
        return FetchResult{QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A"), {}};
    };
    try {
        w.f.h.run(w.f.h->refreshSubscription());
    } catch (const SubscriptionException&) {
    }
    w.f.connected();
    w.turn();
    w.f.h.run(w.f.h->setSplitTunnel(w.f.h->splitTunnel().copyWith({.enabled = true})));
    shellIn(*w.app).selectTab(3);
    w.turn();
    ASSERT_TRUE(w.f.h->splitTunnelReconnectRequired());
    auto* now = qobject_cast<KitButton*>(w.shown(QStringLiteral("wl_reconnect_now")));
    ASSERT_NE(now, nullptr);
    // The connect after the disconnect is handed to the connection machine,
    // which holds it here (a real one takes its seconds).
    auto hold = std::make_shared<OneShotSignal>();
    w.f.h->machine().registerCoreRetirement([](std::shared_ptr<OneShotSignal> g) -> QCoro::Task<> { co_await g->wait(); }(hold));
    now->click();
    w.turn();
    ASSERT_EQ(w.f.h->connectionState(), VpnConnectionState::connecting);
    // The notice stays, its button busy, its line saying what goes on; no word on the outcome yet.
    now = qobject_cast<KitButton*>(w.shown(QStringLiteral("wl_reconnect_now")));
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(now->isEnabled());
    auto* ring = now->findChild<BusyRing*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    auto* body = qobject_cast<TextLabel*>(w.shown(QStringLiteral("wl_reconnect_body")));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text(), w.f.h->strings().get(QStringLiteral("wl_reconnecting")));
    EXPECT_EQ(w.shown(QStringLiteral("wl_snack_text")), nullptr);

    // The core comes up: the connection is made again.
    hold->fire();
    w.turn();
    w.f.h->machine().onCoreReady();
    for (int i = 0; i < 3; ++i)
        w.turn();
    ASSERT_EQ(w.f.h->connectionState(), VpnConnectionState::connected);
    EXPECT_EQ(w.shown(QStringLiteral("wl_reconnect_notice")), nullptr) << "the notice has done its work";
    auto* said = qobject_cast<TextLabel*>(w.shown(QStringLiteral("wl_snack_text")));
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text(), w.f.h->strings().get(QStringLiteral("wl_reconnected")));
}
