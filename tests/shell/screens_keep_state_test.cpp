// Screens keep their widgets through controller changes: with the connection
// up, the 1 s ticker and a traffic snapshot every second on the fake clock,
// and a log line per turn, a hundred notifications leave every named view the
// same object and every scrolled area where the user left it; a press whose
// release comes after a notification still clicks.
#include "home_fixture.h"
#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/session_seed.h"
#include "support/http_answers.h"

#include "support/offer_fixtures.h"

#include "support/parts_made.h"
#include "ui/g1/g1_money_views.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/billing_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/install_screen.h"
#include "ui/screens/legal_screen.h"
#include "ui/screens/logs_screen.h"
#include "ui/screens/notices_screen.h"
#include "ui/screens/offer_screen.h"
#include "ui/screens/payments_screen.h"
#include "ui/screens/profile_screen.h"
#include "ui/screens/quest_screen.h"
#include "ui/screens/server_doc_screen.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/support_screen.h"
#include "ui/screens/system_check_screen.h"
#include "ui/screens/tg_proxy_screen.h"
#include "ui/screens/whitelist_screen.h"
#include "ui/screens/location_picker.h"
#include "ui/screens/location_picker_views.h"
#include "ui/screens/payment_screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

inline namespace shell_screens_keep_state_test {

const char* const kPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300, "deviceLimit": 5, "trafficGb": 50},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840, "deviceLimit": 5, "trafficGb": 50},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990, "deviceLimit": 5, "trafficGb": 50},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600, "deviceLimit": 10},
    {"code": "family_12m", "title": "Семейная", "months": 12, "priceRub": 5400, "deviceLimit": 10}
]})";

// A started campaign with a deadline, slots, links, a long task and a form:
// its page scrolls in a 720 px window.
QString campaignBody(const QDateTime& now)
{
    Json form = Json::array();
    for (const char* key : {"name", "link", "story", "extra"})
        form.push_back({{"key", key},
                        {"kind", std::string(key) == "link" ? "url" : "multiline"},
                        {"label", std::string("Поле ") + key},
                        {"required", true}});
    std::string task;
    for (int i = 1; i <= 12; ++i)
        task += "Шаг задания номер " + std::to_string(i) + ": сделайте то, что в нём сказано.\n\n";
    const Json body = {{"quest",
                        {{"id", "q_spring"},
                         {"rev", 3},
                         {"status", "active"},
                         {"tab", true},
                         {"title", "Весенний квест"},
                         {"reward", "30 дней"},
                         {"task", task},
                         {"endsAt", now.addDays(5).addSecs(12 * 3600).toUTC().toString(Qt::ISODate).toStdString()},
                         {"slotsLeft", 7},
                         {"links", Json::array({{{"label", "Канал"}, {"url", "https://example.com/channel"}}})},
                         {"form", form}}},
                       {"participation", {{"state", "started"}, {"attempt", 1}}}};
    return QString::fromStdString(body.dump());
}

ServerLocation country(const char* code, const char* name)
{
    ServerLocation l;
    l.code = QString::fromLatin1(code);
    l.nameRu = QString::fromUtf8(name);
    l.nameEn = QString::fromUtf8(name);
    l.load = LocationLoad::low;
    return l;
}

// Enough countries that the picker's list scrolls in a 720 px window.
LocationsCatalog manyCountries()
{
    QList<ServerLocation> all;
    for (const auto& [code, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"de", "Германия"}, {"nl", "Нидерланды"}, {"fi", "Финляндия"}, {"se", "Швеция"}, {"no", "Норвегия"},
             {"pl", "Польша"}, {"lv", "Латвия"}, {"lt", "Литва"}, {"ee", "Эстония"}, {"fr", "Франция"},
             {"es", "Испания"}, {"it", "Италия"}, {"gb", "Великобритания"}, {"us", "США"}, {"ca", "Канада"},
             {"jp", "Япония"}, {"sg", "Сингапур"}, {"tr", "Турция"}, {"kz", "Казахстан"}, {"am", "Армения"},
             {"ge", "Грузия"}, {"ch", "Швейцария"}, {"at", "Австрия"}, {"cz", "Чехия"}})
        all << country(code, name);
    return LocationsCatalog(all, false);
}

struct Scene {
    AnimationClock animations{AnimationClock::Runs::ended};
    HomeFixture f;
    ControllerHarness& h = f.h;
    QWidget window;
    QPointer<QWidget> root;
    int seconds = 0;

    Scene()
    {
        window.resize(1100, 720);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        h.restoreLocations(manyCountries());
        h.api[QStringLiteral("/app/v1/plans")] = [] { return answerNow(HttpResult{200, kPlans, {}}); };
        h.api[QStringLiteral("/app/v1/topups")] = [] {
            return answerNow(HttpResult{200, R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 199}]})", {}});
        };
    }

    void activeAccount()
    {
        h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        const QDateTime expiry = h.clock.wall()().addDays(20);
        f.setAccount(AccountStatus::active, 20, [&](AccountInfo& a) {
            a.expiry = expiry;
            a.trafficLimitGb = 50;
            a.trafficUsedBytes = 5'000'000'000;
            a.deviceLimit = 5;
            a.devicesUsed = 2;
        });
        claimAccountEmail(h, QStringLiteral("user@example.com"));
    }
    void put(QWidget* screen)
    {
        root = screen;
        window.layout()->addWidget(screen);
        screen->show();   // a dialog laid into the page is hidden until shown
        window.show();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            h.drain();
            QApplication::processEvents();
        }
    }
    // One second of a connected session: the ticker, a traffic snapshot and a log line.
    void second()
    {
        ++seconds;
        h.clock.advanceStepwise(1s);
        if (h.clash && h.clash->snapshots) {
            TrafficSnapshot snapshot;
            snapshot.up = 1000 + seconds;
            snapshot.down = 9000 + seconds;
            snapshot.uploadTotal = 1000 * seconds;
            snapshot.downloadTotal = 9000 * seconds;
            h.clash->snapshots(snapshot);
        }
        h.log(QStringLiteral("tick %1").arg(seconds));
        settle();
    }
};

// Every named view under `root`, and the scroll areas that can scroll.
struct Views {
    QList<QPair<QString, QPointer<QWidget>>> named;
    QList<QPair<QPointer<QScrollArea>, int>> scrolled;

    static Views of(QWidget* root)
    {
        Views v;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                v.named.append({w->objectName(), w});
        }
        for (QScrollArea* area : root->findChildren<QScrollArea*>()) {
            QScrollBar* bar = area->verticalScrollBar();
            if (area->isVisibleTo(root) && bar->maximum() > 0) {
                bar->setValue(std::max(1, bar->maximum() / 2));
                v.scrolled.append({area, bar->value()});
            }
        }
        return v;
    }
};

struct ScreenCase {
    const char* name;
    std::function<QWidget*(Scene&)> make;
    bool mustScroll = false;
};

const ScreenCase kScreens[] = {
    {"home",
     [](Scene& s) -> QWidget* {
         s.f.setAccount(AccountStatus::trial, 3);
         return new HomeScreen(s.h.controller(), s.f.hooks(), nullptr, s.h.clock.timerFactory(),
                               [&s] { return s.h.clock.wall()(); });
     }},
    {"location picker",
     [](Scene& s) -> QWidget* {
         auto* dialog = new LocationPickerDialog(s.h.controller(), &s.window);
         dialog->setWindowFlags(Qt::Widget);   // inside the window, where the test can lay it out
         return dialog;
     },
     true},
    {"plans my plan",
     [](Scene& s) -> QWidget* {
         s.activeAccount();
         return new PaymentScreen(s.h.controller(), [] {}, true);
     }},
    {"plans picker",
     [](Scene& s) -> QWidget* {
         s.f.setAccount(AccountStatus::trial, 3);
         return new PaymentScreen(s.h.controller(), [] {}, true);
     }},
    {"notices", [](Scene& s) -> QWidget* { return new NoticesScreen(s.h.controller()); }},
    {"devices",
     [](Scene& s) -> QWidget* {
         s.activeAccount();
         return new DevicesScreen(s.h.controller());
     }},
    {"profile",
     [](Scene& s) -> QWidget* {
         s.activeAccount();
         return new ProfileScreen(s.h.controller());
     }},
    {"support", [](Scene& s) -> QWidget* { return new SupportScreen(s.h.controller(), SupportFileSaver::platform()); }},
    {"settings", [](Scene& s) -> QWidget* { return new SettingsScreen(s.h.controller()); }},
    {"split tunnel", [](Scene& s) -> QWidget* { return new WhitelistScreen(s.h.controller()); }},
    {"quests",
     [](Scene& s) -> QWidget* {
         s.activeAccount();
         s.h.quests().restoreQuestTab(true);
         return new QuestScreen(s.h.controller(), s.h.clock.timerFactory());
     }},
    {"quests campaign",
     [](Scene& s) -> QWidget* {
         s.activeAccount();
         const QString body = campaignBody(s.h.clock.wall()());
         s.h.api[QStringLiteral("/app/v1/quest")] = [body] { return answerNow(HttpResult{200, body, {}}); };
         s.h.run(s.h.refreshQuest(QStringLiteral("старт"), true));
         EXPECT_TRUE(s.h->quest() && s.h->quest()->campaign) << "the campaign was read";
         auto* screen = new QuestScreen(s.h.controller(), s.h.clock.timerFactory(), s.h.clock.wall());
         screen->setTabVisible(true);
         return screen;
     }},
    {"install", [](Scene& s) -> QWidget* { return new InstallScreen(s.h.controller(), true); }},
    {"telegram", [](Scene& s) -> QWidget* { return new TgProxyScreen(s.h.controller(), true); }},
    {"server doc", [](Scene& s) -> QWidget* { return new ServerDocScreen(s.h.controller(), QStringLiteral("site"), true); }},
    {"logs", [](Scene& s) -> QWidget* { return new LogsScreen(s.h.controller()); }},
    {"legal", [](Scene& s) -> QWidget* { return new LegalScreen(s.h.controller(), LegalKind::privacy); }},
    {"system check", [](Scene& s) -> QWidget* { return new SystemCheckScreen(s.h.controller()); }},
    {"billing",
     [](Scene& s) -> QWidget* {
         s.activeAccount();
         return new BillingScreen(s.h.controller());
     }},
    {"payments",
     [](Scene& s) -> QWidget* {
         s.activeAccount();
         return new PaymentsScreen(s.h.controller());
     }},
    {"sign in", [](Scene& s) -> QWidget* { return new AuthScreen(s.h.controller(), AuthEntry::login); }},
    {"offer",
     [](Scene& s) -> QWidget* {
         return new OfferScreen(s.h.controller(), testOffer(QStringLiteral("spring")), s.h.clock.timerFactory(),
                                s.h.clock.wall());
     }},
};

class ScreensKeepState : public ::testing::TestWithParam<ScreenCase> {};

}  // namespace shell_screens_keep_state_test

TEST_P(ScreensKeepState, AHundredNotificationsWhileConnectedKeepEveryViewAndScroll)
{
    const ScreenCase& c = GetParam();
    Scene s;
    s.h.markConnected();
    s.put(c.make(s));
    ASSERT_TRUE(s.root);
    s.settle();
    const Views before = Views::of(s.root);
    ASSERT_FALSE(before.named.isEmpty()) << c.name;
    if (c.mustScroll) {
        ASSERT_FALSE(before.scrolled.isEmpty()) << c.name << ": nothing to scroll";
    }
    for (int i = 0; i < 100; ++i)
        s.second();
    ASSERT_EQ(s.h->connectionState(), VpnConnectionState::connected);
    for (const auto& [name, widget] : before.named)
        EXPECT_TRUE(widget && widget->objectName() == name) << c.name << ": \"" << name.toStdString() << "\" was made again";
    for (const auto& [area, value] : before.scrolled) {
        ASSERT_TRUE(area) << c.name;
        EXPECT_EQ(area->verticalScrollBar()->value(), value) << c.name << ": " << area->objectName().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreensKeepState, ::testing::ValuesIn(kScreens),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// ---- a press and its release on either side of a notification ---------------------------------

inline namespace shell_screens_keep_state_test {

void press(QWidget* w)
{
    const QPointF c = QRectF(w->rect()).center();
    QMouseEvent e(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void release(QWidget* w)
{
    const QPointF c = QRectF(w->rect()).center();
    QMouseEvent e(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

QWidget* shown(QWidget* root, const QString& key)
{
    for (QWidget* w : root->findChildren<QWidget*>(key))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

struct PressCase {
    const char* name;
    bool connected;
    std::function<QWidget*(Scene&)> make;
    // The view pressed, found in the screen.
    std::function<QWidget*(QWidget* screen)> target;
};

QWidget* firstButtonNamed(QWidget* root, const QString& part)
{
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->objectName().contains(part) && b->isVisibleTo(root) && b->isEnabled())
            return b;
    return nullptr;
}

const PressCase kPresses[] = {
    {"home action slot", false,
     [](Scene& s) -> QWidget* {
         s.h.failSubscription(QStringLiteral("offline"));
         return new HomeScreen(s.h.controller(), s.f.hooks(), nullptr, s.h.clock.timerFactory());
     },
     [](QWidget* screen) { return shown(screen, QStringLiteral("home_sub_retry")); }},
    {"home gate button", false,
     [](Scene& s) -> QWidget* {
         s.f.setAccount(AccountStatus::expired, 0);
         return new HomeScreen(s.h.controller(), s.f.hooks(), nullptr, s.h.clock.timerFactory());
     },
     [](QWidget* screen) { return shown(screen, QStringLiteral("home_gate_cta")); }},
    {"picker tile", true,
     [](Scene& s) -> QWidget* {
         auto* dialog = new LocationPickerDialog(s.h.controller(), &s.window);
         dialog->setWindowFlags(Qt::Widget);
         return dialog;
     },
     [](QWidget* screen) { return shown(screen, QStringLiteral("loc_tile_nl")); }},
    {"plan card", true,
     [](Scene& s) -> QWidget* {
         s.f.setAccount(AccountStatus::trial, 3);
         return new PaymentScreen(s.h.controller(), [] {}, true);
     },
     // A term card of the plan picker ("plan_<code>").
     [](QWidget* screen) { return firstButtonNamed(screen, QStringLiteral("plan_personal_")); }},
    {"plans tab my-plan renew", true,
     [](Scene& s) -> QWidget* {
         s.activeAccount();
         return new PaymentScreen(s.h.controller(), [] {}, true);
     },
     [](QWidget* screen) { return shown(screen, QStringLiteral("myplan_renew")); }},
    {"plans tab family switch", true,
     [](Scene& s) -> QWidget* {
         s.f.setAccount(AccountStatus::trial, 3);
         return new PaymentScreen(s.h.controller(), [] {}, true);
     },
     [](QWidget* screen) { return firstButtonNamed(screen, QStringLiteral("family")); }},
};

class PressAcrossANotification : public ::testing::TestWithParam<PressCase> {};

}  // namespace shell_screens_keep_state_test

TEST_P(PressAcrossANotification, StillClicks)
{
    const PressCase& c = GetParam();
    Scene s;
    if (c.connected)
        s.h.markConnected();
    s.put(c.make(s));
    QPointer<QWidget> target = c.target(s.root);
    ASSERT_TRUE(target) << c.name;
    int clicks = 0;
    if (auto* button = qobject_cast<QAbstractButton*>(target.data()))
        QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    else if (auto* tile = qobject_cast<ChoiceTile*>(target.data()))
        QObject::connect(tile, &ChoiceTile::tapped, [&] { ++clicks; });
    else
        FAIL() << c.name << ": not a button";
    press(target);
    s.second();
    s.second();
    ASSERT_TRUE(target) << c.name << ": the pressed view was made again";
    release(target);
    EXPECT_EQ(clicks, 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Buttons, PressAcrossANotification, ::testing::ValuesIn(kPresses),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- scroll positions the user keeps ----------------------------------------------------------

TEST(PickerScroll, KeepsItsOffsetThroughTenSecondsOfTicksWhileConnected)
{
    Scene s;
    s.h.markConnected();
    auto* dialog = new LocationPickerDialog(s.h.controller(), &s.window);
    dialog->setWindowFlags(Qt::Widget);
    s.put(dialog);
    QScrollArea* area = nullptr;
    for (QScrollArea* a : dialog->findChildren<QScrollArea*>())
        if (a->isVisibleTo(dialog) && a->verticalScrollBar()->maximum() > 0)
            area = a;
    ASSERT_TRUE(area);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() - 5);
    const int offset = area->verticalScrollBar()->value();
    ASSERT_GT(offset, 0);
    // Pings arrive and the selection moves meanwhile: the tiles change, the list stays.
    for (int i = 0; i < 10; ++i) {
        s.second();
        if (i == 4)
            s.h.restoreLocations(manyCountries());
    }
    EXPECT_EQ(area->verticalScrollBar()->value(), offset);
}

TEST(MyPlanScroll, KeepsItsOffsetThroughAControllerChange)
{
    Scene s;
    s.window.resize(1100, 420);   // low enough that the page scrolls
    s.activeAccount();
    auto* screen = new PaymentScreen(s.h.controller(), [] {}, true);
    s.put(screen);
    QWidget* page = shown(screen, QStringLiteral("plans_my_plan"));
    ASSERT_TRUE(page);
    auto* view = qobject_cast<G1MyPlanView*>(page);
    ASSERT_TRUE(view);
    QScrollArea* area = nullptr;
    for (QScrollArea* a : page->findChildren<QScrollArea*>())
        if (a->verticalScrollBar()->maximum() > 0)
            area = a;
    ASSERT_TRUE(area);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const int offset = area->verticalScrollBar()->value();
    ASSERT_GT(offset, 0);
    // What the page shows changes (traffic used), and so does something it does not show.
    AccountInfo used = *s.h.accountTopic().session().account;
    used.trafficUsedBytes = 6'000'000'000;
    rereadAccount(s.h, used);
    s.h->notifyListeners();
    s.settle();
    EXPECT_EQ(shown(screen, QStringLiteral("plans_my_plan")), page);
    EXPECT_EQ(area->verticalScrollBar()->value(), offset);
    // Made again, the page would put new cards into its column.
    PartsMade cards([column = view->findChild<QWidget*>(QStringLiteral("g1_my_plan"))](QObject* o) { return o == column; },
                    nullptr);
    s.h.log(QStringLiteral("unrelated"));
    s.settle();
    EXPECT_EQ(cards.count(), 0);
    EXPECT_EQ(area->verticalScrollBar()->value(), offset);
}
