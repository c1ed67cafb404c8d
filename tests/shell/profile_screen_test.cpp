// The profile tab over the controller harness: the face per account, the
// subscription value, the traffic tile, the devices tile at a given width,
// the device loads per e-mail and session, the refresh, the copied support
// code and the session line; then /me and the device list over real HTTPS
// against the backend double.
#include "support/animation_clock.h"
#include "support/busy_shown.h"
#include "support/shell_tabs.h"
#include "ui/app.h"
#include "ui/design_variants.h"
#include "ui/main_shell.h"
#include "ui/screens/profile_screen.h"
#include "ui/state/app_controller.h"
#include "ui/ui_scale.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include "core/one_shot_signal.h"

#include "support/account_email.h"
#include "support/controller_harness.h"
#include "support/glyph_ink.h"
#include "support/http_answers.h"

#include "over_https.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWindow>
#include <QVBoxLayout>

inline namespace shell_profile_screen_test {

std::function<QCoro::Task<HttpResult>()> answering(int status, QString body = {})
{
    return [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

AccountInfo accountOf(AccountStatus status, int daysLeft = 5, std::optional<QDateTime> expiry = std::nullopt)
{
    AccountInfo a;
    a.accountId = QStringLiteral("1001");
    a.status = status;
    a.daysLeft = daysLeft;
    a.expiry = std::move(expiry);
    return a;
}

QString devicesJson(int n, int online = 0)
{
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"publicId", "a" + std::to_string(i)}, {"appOnline", i < online}});
    return QString::fromStdString(Json{{"devices", list}}.dump());
}

const QDateTime kExpiry(QDate(2026, 1, 20), QTime(12, 0), Qt::UTC);

// A window whose page grid gives the devices tile a row of 600 px (two
// columns of device chips), tall enough that the page needs no scroll bar.
const QSize kSixHundredPixelTile(632, 1600);

// A refresh running shows as the busy ring on the refresh button.
bool showsBusy(QWidget* button)
{
    return qobject_cast<KitButton*>(button) && showsBusyRing(button);
}

// The words a link row draws: its label.
QString linkText(QWidget* link)
{
    auto* label = link ? link->findChild<TextLabel*>() : nullptr;
    return label ? label->text() : QString();
}

struct ProfileFixture : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    QWidget window;
    RouteStack* routes = nullptr;
    MessageHost* host = nullptr;
    QPointer<ProfileScreen> screen;

    void SetUp() override
    {
        window.resize(1000, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new ProfileScreen(h.controller());
        routes = new RouteStack(screen);
        layout->addWidget(routes);
        host = MessageHost::install(routes, h.clock.timerFactory());
        window.show();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 6; ++i)
            h.drain();
    }
    void signIn(const AccountInfo& account, const QString& token = QStringLiteral("tok-1"))
    {
        h.seedSession(token, std::nullopt);
        claimAccountEmail(h, QStringLiteral("user@example.com"));
        h.setAccount(account);
        h->notifyListeners();
        settle();
    }
    int calls(const QString& path) const
    {
        int n = 0;
        for (const auto& c : h.apiCalls)
            n += c.url.path() == path;
        return n;
    }
    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        for (T* w : screen->findChildren<T*>(key))
            if (w->isVisibleTo(screen))
                return w;
        return nullptr;
    }
    // The devices tile as the page's grid shows it.
    QWidget* devicesTile() const { return find("profile_devices_tile"); }
};

}  // namespace shell_profile_screen_test

TEST_F(ProfileFixture, FacePerAccount)
{
    EXPECT_EQ(find("profile_account_tile"), nullptr);
    EXPECT_NE(find("G1ProfileView"), nullptr);
    const struct {
        const char* name;
        AccountStatus status;
        const char* email;
        bool tiles;
    } cases[] = {
        {"trial with e-mail", AccountStatus::trial, "user@example.com", true},
        {"active with e-mail", AccountStatus::active, "user@example.com", true},
        {"active with an empty e-mail", AccountStatus::active, "", false},
        {"expired", AccountStatus::expired, "user@example.com", false},
        {"disabled", AccountStatus::disabled, "user@example.com", false},
    };
    // The e-mail is the one the session's account claims.
    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    for (const auto& c : cases) {
        h.setAccount(accountOf(c.status));
        claimAccountEmail(h, QString::fromLatin1(c.email));
        h->notifyListeners();
        settle();
        EXPECT_EQ(find("profile_account_tile") != nullptr, c.tiles) << c.name;
        EXPECT_EQ(find("G1ProfileView") != nullptr, !c.tiles) << c.name;
    }
}

// The subscription tile carries its own mark, not the page header's user glyph.
TEST_F(ProfileFixture, TheSubscriptionTileHasItsOwnGlyph)
{
    h.api["/app/v1/app-devices"] = answering(200, devicesJson(0));
    signIn(accountOf(AccountStatus::active, 9, kExpiry));
    QWidget* tile = find("profile_sub_tile");
    ASSERT_NE(tile, nullptr);
    BentoHeader* header = nullptr;
    for (BentoHeader* h : screen->findChildren<BentoHeader*>())
        if (h->isVisibleTo(screen))
            header = h;
    ASSERT_NE(header, nullptr);
    auto* tileBadge = tile->findChild<BentoBadge*>();
    auto* headerBadge = header->findChild<BentoBadge*>();
    ASSERT_TRUE(tileBadge && headerBadge);
    // Each badge's glyph (in its middle, on the badge's own fill: 22 px in the
    // header's 40 px badge, 20 px in a tile's 36 px one) against the user glyph.
    const auto isUserGlyph = [](BentoBadge* badge, double side) {
        const QImage drawn = renderedWidget(badge);
        const QImage ink = inkMask(drawn, drawn.rect(), QPoint(3, drawn.height() / 2));
        const QImage user = paintedGlyph(Lucide::circleUserRound, drawn.size(), side);
        return inkMismatch(ink, inkMask(user, user.rect(), QPoint(0, 0))) < 0.3;
    };
    EXPECT_TRUE(isUserGlyph(headerBadge, 22)) << "the header's mark";
    EXPECT_FALSE(isUserGlyph(tileBadge, 20)) << "the tile repeats the header's glyph";
}

TEST_F(ProfileFixture, SubscriptionValueAndTrafficTile)
{
    const Strings s = h->strings();
    AccountInfo paid = accountOf(AccountStatus::active, 0, kExpiry);
    paid.planTitle = QStringLiteral("Семейный");
    const struct {
        const char* name;
        AccountInfo account;
        QString value;
    } cases[] = {
        {"trial without expiry", accountOf(AccountStatus::trial, 3), s.get("account_status_trial")},
        {"trial with expiry", accountOf(AccountStatus::trial, 3, kExpiry),
         s.fill("profile_sub_row_trial", "date", s.date(kExpiry))},
        {"active without title or expiry", accountOf(AccountStatus::active, 0), s.get("account_status_active")},
        {"active with both", paid,
         s.fillAll("profile_sub_row_paid", {{"plan", QStringLiteral("Семейный")}, {"date", s.date(kExpiry)}})},
    };
    h.api["/app/v1/app-devices"] = answering(200, devicesJson(0));
    for (const auto& c : cases) {
        signIn(c.account);
        auto* value = find<TextLabel>("profile_link_value");
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(value->text(), c.value) << c.name;
        EXPECT_EQ(find("profile_days_figure") != nullptr, c.account.daysLeft > 0) << c.name;
        EXPECT_EQ(find("profile_traffic_tile"), nullptr) << c.name;
    }
    // In English a Russian plan name does not stand in an English sentence.
    h.controller().setLanguage(AppLanguage::en);
    const Strings en(AppLanguage::en);
    signIn(paid);
    {
        auto* value = find<TextLabel>("profile_link_value");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text(), en.fillAll("profile_sub_row_paid",
                                            {{"plan", en.get("account_status_active")}, {"date", en.date(kExpiry)}}));
        EXPECT_FALSE(value->text().contains(QRegularExpression(QStringLiteral("\\p{Cyrillic}")))) << value->text().toStdString();
    }
    AccountInfo latin = paid;
    latin.planTitle = QStringLiteral("Family");
    signIn(latin);
    ASSERT_NE(find<TextLabel>("profile_link_value"), nullptr);
    EXPECT_TRUE(find<TextLabel>("profile_link_value")->text().startsWith(QStringLiteral("Family until ")));
    h.controller().setLanguage(AppLanguage::ru);

    AccountInfo limited = accountOf(AccountStatus::active, 10, kExpiry);
    limited.trafficLimitGb = 50;
    signIn(limited);
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    QWidget* traffic = find("profile_traffic_tile");
    ASSERT_NE(traffic, nullptr);
    EXPECT_GT(traffic->width(), 0);
    EXPECT_GT(traffic->height(), 0);
    limited.trafficLimitGb = 0;
    signIn(limited);
    EXPECT_EQ(find("profile_traffic_tile"), nullptr);
}

// In a window that gives the devices tile 600 px (two columns), the tile
// shows the first two devices side by side, 270 px each and 12 px apart,
// with a link to all of them or to their management.
TEST_F(ProfileFixture, DevicesTileAtSixHundredPixels)
{
    window.resize(kSixHundredPixelTile);
    const Strings s = h->strings();
    const struct {
        int entries;
        int online;
        int chips;
        QString link;
    } cases[] = {
        {5, 1, 2, s.fill("bento_devices_all", "n", 5)},
        {2, 0, 2, s.get("bento_devices_manage")},
        {0, 0, 0, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        h.api["/app/v1/app-devices"] = answering(200, devicesJson(c.entries, c.online));
        signIn(accountOf(AccountStatus::trial), QStringLiteral("tok-") + QString::number(c.entries));
        QWidget* tile = devicesTile();
        ASSERT_NE(tile, nullptr);
        const double u = UiScaleBox::px(screen, 1);
        ASSERT_NEAR(tile->width(), 600 * u, 1);
        const QList<QWidget*> chips = tile->findChildren<QWidget*>("profile_device_chip");
        EXPECT_EQ(chips.size(), c.chips);
        // Two columns: the chips stand in one row, each 270 px wide, 12 px apart.
        for (QWidget* chip : chips) {
            EXPECT_TRUE(chip->isVisibleTo(tile));
            EXPECT_NEAR(chip->width(), 270 * u, 1);
            EXPECT_EQ(chip->mapTo(tile, QPoint()).y(), chips.first()->mapTo(tile, QPoint()).y());
        }
        if (chips.size() == 2) {
            const int left = std::min(chips[0]->mapTo(tile, QPoint()).x(), chips[1]->mapTo(tile, QPoint()).x());
            const int right = std::max(chips[0]->mapTo(tile, QPoint()).x(), chips[1]->mapTo(tile, QPoint()).x());
            EXPECT_NEAR(right - left - chips[0]->width(), 12 * u, 1);
        }
        auto* link = tile->findChild<QWidget*>("profile_devices_all");
        auto* summary = tile->findChild<QWidget*>("profile_devices_summary");
        if (c.entries == 0) {
            EXPECT_EQ(link, nullptr);
            EXPECT_EQ(summary, nullptr);
            EXPECT_NE(tile->findChild<QWidget*>("profile_devices_empty"), nullptr);
        } else {
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(linkText(link), c.link);
            ASSERT_NE(summary, nullptr);
        }
    }
}

TEST_F(ProfileFixture, DeviceLoadsFollowTheEmailAndSession)
{
    h.api["/app/v1/app-devices"] = answering(200, devicesJson(1));
    signIn(accountOf(AccountStatus::trial), "tok-1");
    EXPECT_EQ(calls("/app/v1/app-devices"), 1);
    h->notifyListeners();
    settle();
    EXPECT_EQ(calls("/app/v1/app-devices"), 1);   // same key: no new load
    h.renewToken(QStringLiteral("tok-2"));
    h->notifyListeners();
    settle();
    EXPECT_EQ(calls("/app/v1/app-devices"), 2);   // a new token loads once

    // A load that ends after the key changed is dropped; the current key loads.
    auto gate = std::make_shared<OneShotSignal>();
    h.api["/app/v1/app-devices"] = [gate] { return heldWith(gate, HttpResult{200, devicesJson(4), {}}); };
    h.renewToken(QStringLiteral("tok-3"));
    h->notifyListeners();
    settle();
    ASSERT_EQ(calls("/app/v1/app-devices"), 3);   // held at the gate
    claimAccountEmail(h, QStringLiteral("other@example.com"));
    h->notifyListeners();
    settle();
    h.api["/app/v1/app-devices"] = answering(200, devicesJson(2));
    gate->fire();
    settle();
    EXPECT_EQ(calls("/app/v1/app-devices"), 4);
    EXPECT_EQ(linkText(find("profile_devices_all")), h->strings().get("bento_devices_manage"));

    // Losing the e-mail with the session forgets the lists: signed in again, the tile waits for a new list.
    h.run(h->signOut());
    settle();
    EXPECT_EQ(devicesTile(), nullptr);
    auto held = std::make_shared<OneShotSignal>();
    h.api["/app/v1/app-devices"] = [held] { return heldWith(held, HttpResult{200, devicesJson(2), {}}); };
    signIn(accountOf(AccountStatus::trial), "tok-3");
    ASSERT_NE(devicesTile(), nullptr);
    EXPECT_NE(find("profile_devices_loading"), nullptr);
    EXPECT_EQ(find("profile_devices_all"), nullptr);
    held->fire();
    settle();
}

TEST_F(ProfileFixture, OnlineChipCarriesTheSuccessDot)
{
    h.api["/app/v1/app-devices"] = answering(200, devicesJson(2, 1));
    signIn(accountOf(AccountStatus::trial));
    QWidget* tile = devicesTile();
    ASSERT_NE(tile, nullptr);
    const QList<QWidget*> chips = tile->findChildren<QWidget*>("profile_device_chip");
    ASSERT_EQ(chips.size(), 2);
    auto* state = chips[0]->findChild<TextLabel*>("profile_device_state");
    EXPECT_EQ(state->text(), h->strings().get("devices_online"));
    EXPECT_EQ(state->style().color, StatusColors::light().success);
}

TEST_F(ProfileFixture, TwoQuickRefreshesSendOneAccountRequest)
{
    h.api["/app/v1/app-devices"] = answering(200, devicesJson(0));
    signIn(accountOf(AccountStatus::trial));
    const int signedIn = calls("/app/v1/me");
    auto gate = std::make_shared<OneShotSignal>();
    h.api["/app/v1/me"] = [gate] {
        return heldWith(gate, HttpResult{200, R"({"accountId": 1001, "status": "trial", "daysLeft": 5})", {}});
    };
    find<QAbstractButton>("profile_refresh")->click();
    settle();
    ASSERT_TRUE(showsBusy(find("profile_refresh")));
    find<QAbstractButton>("profile_refresh")->click();
    settle();
    gate->fire();
    settle();
    EXPECT_EQ(calls("/app/v1/me"), signedIn + 1);
    EXPECT_FALSE(showsBusy(find("profile_refresh")));
}

TEST_F(ProfileFixture, CopiedSupportCodeAndTheSessionLine)
{
    h.api["/app/v1/app-devices"] = answering(200, devicesJson(0));
    AccountInfo account = accountOf(AccountStatus::trial);
    account.serverSupportCode = QStringLiteral("P-1001-ABCD");
    signIn(account);
    find<QAbstractButton>("profile_copy_code")->click();
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "P-1001-ABCD");
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->objectName(), "profile_copied");
    // The app's snack bar, not a bare label.
    auto* copied = host->current()->findChild<TextLabel*>("snack_bar_text");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), h->strings().get("copied"));
    EXPECT_EQ(find("profile_session_line"), nullptr);

    // The session's first bytes show the line, set in place on the page shown.
    ASSERT_TRUE(h.clash && h.clash->snapshots);
    QPointer<QWidget> page = find("profile_list");
    ASSERT_TRUE(page);
    h.clash->snapshots(TrafficSnapshot{10, 20, 3'000'000, 40'000'000});
    settle();
    auto* line = find<TextLabel>("profile_session_line");
    ASSERT_NE(line, nullptr);
    const QString first = line->text();
    h.clash->snapshots(TrafficSnapshot{10, 20, 6'000'000, 90'000'000});
    settle();
    EXPECT_NE(line->text(), first);
    EXPECT_EQ(find("profile_list"), page.data()) << "the page is the same one";
}

// ---- over HTTPS against the backend double ----------------------------------------------------

inline namespace shell_profile_screen_test {

// The tab over a controller whose /me and device list go over real HTTPS to the double.
struct ProfileOverHttps : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    OverHttps wire;
    backend_double::AccountEndpoints& account = wire.backend.account;
    std::unique_ptr<ControllerHarness> h;
    QWidget window;
    QPointer<ProfileScreen> screen;

    void SetUp() override
    {
        if (!wire.start())
            GTEST_SKIP() << "the backend double cannot listen";
        h = wire.harness();
        // Two columns of devices: a tile shows two and links to the rest.
        window.resize(kSixHundredPixelTile);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new ProfileScreen(h->controller());
        layout->addWidget(new RouteStack(screen));
        window.show();
    }
    void TearDown() override
    {
        delete screen.data();
        h.reset();
    }
    bool until(const std::function<bool()>& done) { return wire.until(*h, done); }
    void signIn(const QString& token)
    {
        h->seedSession(token, std::nullopt);
        claimAccountEmail(*h, QStringLiteral("user@example.com"));
        h->setAccount(accountOf(AccountStatus::trial));
        h->controller().notifyListeners();
    }
    // The devices tile's link as the page's grid shows it.
    QWidget* shown(const QString& key) const
    {
        for (QWidget* w : screen->findChildren<QWidget*>(key))
            if (w->isVisibleTo(screen))
                return w;
        return nullptr;
    }
    QString devicesLink() const { return linkText(shown("profile_devices_all")); }
};

}  // namespace shell_profile_screen_test

TEST_F(ProfileOverHttps, DevicesLoadOncePerTokenAndTwoQuickRefreshesSendOneMe)
{
    for (int i = 0; i < 5; ++i)
        account.appDevices << Json{{"publicId", "a" + std::to_string(i)}, {"appOnline", i == 0}};
    signIn(account.sessionToken);
    const QString allFive = h->controller().strings().fill("bento_devices_all", "n", 5);
    ASSERT_TRUE(until([&] { return devicesLink() == allFive; }));
    EXPECT_EQ(wire.sent("GET", "/app/v1/app-devices"), 1);
    h->controller().notifyListeners();
    ASSERT_TRUE(until([this] { return *wire.onWire == 0; }));
    EXPECT_EQ(wire.sent("GET", "/app/v1/app-devices"), 1);

    // A new session token loads once.
    account.sessionToken = QStringLiteral("session-2");
    account.appDevices.removeLast();
    h->renewToken(account.sessionToken);
    h->controller().notifyListeners();
    const QString allFour = h->controller().strings().fill("bento_devices_all", "n", 4);
    ASSERT_TRUE(until([&] { return wire.sent("GET", "/app/v1/app-devices") == 2 && devicesLink() == allFour; }));
    h->controller().notifyListeners();
    ASSERT_TRUE(until([this] { return *wire.onWire == 0; }));
    EXPECT_EQ(wire.sent("GET", "/app/v1/app-devices"), 2);
    EXPECT_EQ(wire.backend.server.requestsTo("GET", "/app/v1/app-devices")[1].header("Authorization"),
              std::optional<QByteArray>("Bearer session-2"));

    // Two quick refreshes: the first /me is held on the double's clock.
    wire.backend.server.answerOnce(
        "GET", "/app/v1/me",
        backend_double::Answer::json(200, QByteArray::fromStdString(account.account.dump())).after(std::chrono::seconds(1)));
    const int before = wire.sent("GET", "/app/v1/me");
    screen->findChild<QAbstractButton*>("profile_refresh")->click();
    ASSERT_TRUE(until([&] { return wire.sent("GET", "/app/v1/me") == before + 1 && showsBusy(shown("profile_refresh")); }));
    qobject_cast<QAbstractButton*>(shown("profile_refresh"))->click();
    h->drain();
    wire.backend.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(until([this] { return !showsBusy(shown("profile_refresh")); }));
    EXPECT_EQ(wire.sent("GET", "/app/v1/me"), before + 1);
    ASSERT_TRUE(h->controller().account().has_value());
    EXPECT_EQ(h->controller().account()->daysLeft, 7);
}

TEST_F(ProfileOverHttps, ALoadThatEndsAfterTheSessionChangedIsDropped)
{
    // The first list answers late, on the double's clock: five devices of the first session.
    const QByteArray late = QByteArray::fromStdString(devicesJson(5).toStdString());
    wire.backend.server.answerOnce("GET", "/app/v1/app-devices",
                                   backend_double::Answer::json(200, late).after(std::chrono::seconds(1)));
    account.appDevices = {Json{{"publicId", "b1"}}, Json{{"publicId", "b2"}}};
    signIn(account.sessionToken);
    ASSERT_TRUE(until([this] { return wire.sent("GET", "/app/v1/app-devices") == 1; }));
    ASSERT_TRUE(until([this] { return shown("profile_devices_tile") != nullptr; }));
    ASSERT_NE(shown("profile_devices_loading"), nullptr) << "the list is on its way";

    // A new session meanwhile: the late list is dropped and the new session's list loads.
    account.sessionToken = QStringLiteral("session-2");
    h->renewToken(account.sessionToken);
    h->controller().notifyListeners();
    wire.backend.clock.advance(std::chrono::seconds(1));
    const QString manage = h->controller().strings().get("bento_devices_manage");
    ASSERT_TRUE(until([&] { return wire.sent("GET", "/app/v1/app-devices") == 2 && devicesLink() == manage; }));

    // Signed out while a load runs: nothing of it is filled in.
    wire.backend.server.answerOnce("GET", "/app/v1/app-devices",
                                   backend_double::Answer::json(200, late).after(std::chrono::seconds(1)));
    account.sessionToken = QStringLiteral("session-3");
    h->renewToken(account.sessionToken);
    h->controller().notifyListeners();
    ASSERT_TRUE(until([this] { return wire.sent("GET", "/app/v1/app-devices") == 3; }));
    h->run(h->controller().signOut());
    wire.backend.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(until([this] { return *wire.onWire == 0; }));
    EXPECT_EQ(wire.sent("GET", "/app/v1/app-devices"), 3);
    EXPECT_EQ(shown("profile_devices_tile"), nullptr);

    // Signed in again: the tile waits for the new list, the late one is nowhere.
    wire.backend.server.answerOnce("GET", "/app/v1/app-devices",
                                   backend_double::Answer::json(200, late).after(std::chrono::seconds(1)));
    signIn(QStringLiteral("session-3"));
    ASSERT_TRUE(until([this] { return wire.sent("GET", "/app/v1/app-devices") == 4; }));
    ASSERT_TRUE(until([this] { return shown("profile_devices_tile") != nullptr; }));
    EXPECT_NE(shown("profile_devices_loading"), nullptr);
    EXPECT_EQ(shown("profile_device_chip"), nullptr);
    EXPECT_EQ(shown("profile_devices_all"), nullptr);
    wire.backend.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(until([this] { return *wire.onWire == 0; }));
}

// ---- the tab in the shown window --------------------------------------------------------------

inline namespace shell_profile_screen_test {

// The app's root view in a shown main window, as the window program hosts it,
// on the profile tab of a signed-in trial with two app installs.
struct ProfileInTheWindow : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    QMainWindow window;
    TarnwickApp* app = nullptr;

    void SetUp() override
    {
        // Installs with a version: their chips carry the version's tip.
        h.api["/app/v1/app-devices"] = answering(200, QStringLiteral(R"({"devices": [
            {"publicId": "a0", "deviceName": "iPhone", "appOnline": true, "appBuild": "ios/2.3.0"},
            {"publicId": "a1", "deviceName": "Pixel 8", "appBuild": "android/2.2.1"}]})"));
        h.api["/app/v1/vpn-devices"] = answering(200, R"({"devices": []})");
        // The tips' rest time runs on the controller's clock, as the app window gives it.
        h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        claimAccountEmail(h, QStringLiteral("user@example.com"));
        h.setAccount(accountOf(AccountStatus::trial, 5, kExpiry));
        app = new TarnwickApp(h.controller());
        window.setCentralWidget(app);
        window.resize(1100, 720);
        window.show();
        settle();
        shellIn(*app).selectTab(1);
        settle();
    }
    void TearDown() override
    {
        window.close();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            h.drain();
            QApplication::sendPostedEvents();
        }
    }
    // A shown widget of the window by key.
    QWidget* shown(const QString& key) const
    {
        for (QWidget* w : window.findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // The window the window system gives a press at `global` to: a shown
    // window over the main one that takes input there (a tool tip, say), else
    // the main window.
    QWindow* windowUnder(QPoint global) const
    {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w != window.windowHandle() && w->isVisible() && w->geometry().contains(global) &&
                !(w->flags() & Qt::WindowTransparentForInput))
                return w;
        }
        return window.windowHandle();
    }
    // The pointer moves to `global` over the main window (entering and leaving widgets on its way).
    void pointTo(QPoint global)
    {
        const QPointF at = window.mapFromGlobal(QPointF(global));
        QMouseEvent move(QEvent::MouseMove, at, QPointF(global), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.windowHandle(), &move);
        QApplication::sendPostedEvents();
    }
    // One left click at `global`, given to the window under it as the window
    // system gives it: that window finds the widget under the pointer itself.
    void clickAt(QPoint global)
    {
        pointTo(global);
        QWindow* target = windowUnder(global);
        const QPointF at = QPointF(target->mapFromGlobal(global));
        QMouseEvent press(QEvent::MouseButtonPress, at, QPointF(global), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, QPointF(global), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
        settle();
    }
    void clickOnce(QWidget* w) { clickAt(w->mapToGlobal(w->rect().center())); }
    // Qt's tip window, when one is shown.
    static QWidget* shownTip()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QTipLabel"))
                return w;
        return nullptr;
    }
    // The page the routes show now, by its class name.
    std::string shownPage() const
    {
        QWidget* top = app->findChild<RouteStack*>()->currentWidget();
        if (!top)
            return {};
        for (const char* name : {"DevicesScreen", "PaymentsScreen", "BillingScreen"})
            if (auto* page = top->findChild<QWidget*>(QString::fromLatin1(name)); page && page->isVisible())
                return name;
        return top->metaObject()->className();
    }
};

}  // namespace shell_profile_screen_test

// The tile links open their page on the first press of a shown tab, also
// right after the tab opened and after its device list came in.
TEST_F(ProfileInTheWindow, ATileLinkOpensItsPageOnTheFirstPress)
{
    const struct {
        const char* link;
        const char* page;
    } cases[] = {
        {"profile_devices_all", "DevicesScreen"},
        {"profile_payments_link", "PaymentsScreen"},
        {"profile_billing_link", "BillingScreen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_TRUE(shown("profile_account_tile")) << "the tile page is shown";
        QWidget* link = shown(QString::fromLatin1(c.link));
        ASSERT_NE(link, nullptr);
        clickOnce(link);
        EXPECT_EQ(shownPage(), c.page) << "one press opens the page";
        app->findChild<RouteStack*>()->popToFirst();
        settle();
        shellIn(*app).selectTab(0);
        settle();
        shellIn(*app).selectTab(1);
        settle();
    }
}


// A chip's version tip stands below the chip, over the link under it, and
// the pointer that goes on from the chip to the link clicks where the tip
// stood: the press opens the devices page, it is not spent on the tip.
TEST_F(ProfileInTheWindow, TheLinkUnderADevicesTipOpensOnTheFirstPress)
{
    QWidget* chip = nullptr;
    for (QWidget* c : window.findChildren<QWidget*>("profile_device_chip"))
        if (c->isVisible() && !c->toolTip().isEmpty())
            chip = c;
    ASSERT_NE(chip, nullptr);
    QWidget* link = shown("profile_devices_all");
    ASSERT_NE(link, nullptr);

    pointTo(chip->mapToGlobal(chip->rect().center()));
    h.advance(Millis(400));
    settle();
    QWidget* tip = shownTip();
    ASSERT_NE(tip, nullptr) << "the tip shows after 400 ms of rest";
    const QRect onLink = QRect(tip->mapToGlobal(QPoint()), tip->size())
                             .intersected(QRect(link->mapToGlobal(QPoint()), link->size()));
    ASSERT_FALSE(onLink.isEmpty()) << "the tip stands over the link";

    clickAt(onLink.center());
    EXPECT_EQ(shownPage(), "DevicesScreen") << "one press opens the page";
}

// The support code stands on its caption's line, 8 px after it, at the
// page's scale: the caption keeps to its own width.
TEST_F(ProfileInTheWindow, TheSupportCodeStandsOnItsCaptionsLine)
{
    for (const QSize size : {QSize(1100, 720), QSize(665, 599), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        settle();
        QWidget* caption = nullptr;
        for (TextLabel* label : window.findChildren<TextLabel*>())
            if (label->isVisible() && label->text() == h->strings().get("device_support_code"))
                caption = label;
        QWidget* code = shown("profile_support_code");
        ASSERT_TRUE(caption && code);
        const QImage image = window.grab().toImage();
        const QColor tile = image.pixelColor(caption->mapTo(&window, QPoint(1, 1)));
        // The rows and columns of a widget's drawing that hold ink.
        const auto inkOf = [&](QWidget* w) {
            QRect ink;
            const QRect at(w->mapTo(&window, QPoint()), w->size());
            for (int y = at.top(); y <= at.bottom(); ++y)
                for (int x = at.left(); x <= at.right(); ++x)
                    if (std::abs(image.pixelColor(x, y).lightness() - tile.lightness()) > 60)
                        ink |= QRect(x, y, 1, 1);
            return ink;
        };
        const QRect a = inkOf(caption), b = inkOf(code);
        ASSERT_FALSE(a.isEmpty() || b.isEmpty());
        EXPECT_NEAR(a.center().y(), b.center().y(), 2) << "one middle line";
        const double gap = b.left() - a.right() - 1;
        EXPECT_NEAR(gap, UiScaleBox::px(code, 8), 3) << "8 px apart";
    }
}

// At every window width the tile page's link labels are drawn whole: a label
// the tile's half cannot hold takes a second line, never an ellipsis.
TEST_F(ProfileInTheWindow, TheTileLinksDrawTheirWholeLabelsAtEveryWidth)
{
    for (const QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(QString("%1 px").arg(size.width()).toStdString());
        window.resize(size);
        settle();
        ASSERT_TRUE(shown("profile_payments_tile"));
        for (const char* key : {"profile_billing_link", "profile_payments_link"}) {
            QWidget* link = shown(QString::fromLatin1(key));
            ASSERT_NE(link, nullptr) << key;
            auto* label = link->findChild<TextLabel*>(QStringLiteral("bento_link_text"));
            ASSERT_NE(label, nullptr) << key;
            const QStringList lines = label->shownLines(label->width());
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_FALSE(lines.last().endsWith(QChar(0x2026))) << key << ": " << lines.join('|').toStdString();
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << key;
        }
    }
}

// The sign-out action's label is drawn whole at every window width and in
// both languages: as wide as where the tile has room to spare.
TEST_F(ProfileInTheWindow, TheSignOutLabelIsDrawnWholeAtEveryWidth)
{
    claimAccountEmail(h, QStringLiteral("a.rather.long.address.of.someone@example-mail-service.com"));
    for (const AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        h->setLanguage(language);
        std::optional<int> roomy;
        for (const QSize size : {QSize(1600, 1000), QSize(1100, 720), QSize(665, 599)}) {
            SCOPED_TRACE(QString("%1 px").arg(size.width()).toStdString());
            window.resize(size);
            settle();
            QWidget* button = shown("profile_sign_out");
            ASSERT_NE(button, nullptr);
            const QImage image = window.grab().toImage();
            const QRect at(button->mapTo(&window, QPoint()), button->size());
            const auto [left, right] = drawnColumns(image, at, at.topLeft() + QPoint(1, 1), 50);
            ASSERT_GE(left, 0) << "the label is drawn";
            const int ink = right - left + 1;
            if (!roomy)
                roomy = ink;
            EXPECT_NEAR(ink, *roomy, 2) << "the label is not cut";
            EXPECT_TRUE(QRect(QPoint(), window.size()).contains(at));
        }
    }
}

// An address not yet confirmed: the «enter the code» link's label stands on
// the warning's first line, at every window width and in both languages.
TEST_F(ProfileInTheWindow, TheEnterCodeLinkStandsOnTheWarningsLine)
{
    ASSERT_FALSE(h->accountEmailVerified());
    for (const AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        h->setLanguage(language);
        for (const QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
            SCOPED_TRACE(QString("%1 px").arg(size.width()).toStdString());
            window.resize(size);
            settle();
            auto* warning = static_cast<TextLabel*>(shown("profile_email_unverified"));
            QWidget* link = shown("profile_enter_code");
            ASSERT_TRUE(warning && link);
            const QImage image = window.grab().toImage();
            const QColor tile = image.pixelColor(warning->mapTo(&window, QPoint(0, 0)) - QPoint(2, 0));
            // The rows of a band of the window's drawing that hold ink.
            const auto inkRows = [&](const QRect& at) {
                int top = -1, bottom = -1;
                for (int y = at.top(); y <= at.bottom(); ++y)
                    for (int x = at.left(); x <= at.right(); ++x)
                        if (std::abs(image.pixelColor(x, y).lightness() - tile.lightness()) > 50) {
                            top = top < 0 ? y : top;
                            bottom = y;
                            break;
                        }
                return std::pair{top, bottom};
            };
            // The warning's first line only: a wrapped warning has more below it.
            const QPoint at = warning->mapTo(&window, QPoint());
            const auto [wTop, wBottom] = inkRows(QRect(at, QSize(warning->width(), int(warning->lineHeight()))));
            const auto [lTop, lBottom] = inkRows(QRect(link->mapTo(&window, QPoint()), link->size()));
            ASSERT_TRUE(wTop >= 0 && lTop >= 0);
            EXPECT_NEAR((wTop + wBottom) / 2.0, (lTop + lBottom) / 2.0, 1.5) << "one middle line";
        }
    }
}
