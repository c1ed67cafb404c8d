// The product as the program entry wires it: the window program's start-up
// loads the App library from the bundle and starts it with its real ports,
// over the backend double (HTTPS, the demo's account, plans and locations),
// the real helper running the core double, and a private session bus with the
// keychain double, the way tools/demo.sh runs it. Every navigation hook of the
// home screen, its plan card and gate, the devices cell, the profile and the
// settings is clicked by its key; each
// must reach its real screen and lead back to where it started. And what the
// product sends (telemetry with its app-log lines, a diagnostic package) is
// read back from the backend double's record: no live secret is in it, the
// core's control secret included, as the helper handed it to the core.
// The account states the hooks show in are the backend double's: its
// sign-in, the account it then serves, and its refusal of an ended session.
//
// The app reads its development overrides once per process, so the tests
// share one window over one set of doubles.
#ifdef TARNWICK_BACKEND_DOUBLE_PATH

#include "Runner/main_window.h"
#include "core/iso_time.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/session_double.h"
#include "support/shell_tabs.h"
#include "support/temp_folder.h"
#include "window_wiring.h"
#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/support_topic.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/widgets/route_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

inline namespace session_product_wiring_test {

const QString kSessionDouble = QStringLiteral(TARNWICK_SESSION_DOUBLE);
const QString kBundle = QStringLiteral(TARNWICK_BUNDLE_FOLDER);

QWidget* visibleView(const QString& key)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->objectName() == key)
            return top;
        for (QWidget* w : top->findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
    }
    return nullptr;
}

// A press as the user gives it: a button clicks, anything else gets the pointer.
void press(QWidget* w)
{
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->click();
        return;
    }
    // The pointer lands on the innermost view under the centre; what it leaves
    // unhandled goes on to the views around it.
    const QPoint middle = w->rect().center();
    QWidget* target = w->childAt(middle);
    if (!target)
        target = w;
    const QPointF at = target->mapFrom(w, middle);
    const QPointF global = w->mapToGlobal(middle);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(target, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(target, &up);
}

// What is on screen, for a failure message: the visible windows and the current page.
std::string onScreen(MainShell* shell, RouteStack* routes)
{
    QStringList names;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            names << top->metaObject()->className() + QStringLiteral("/") + top->objectName();
    QWidget* top = routes->top();
    return QStringLiteral("tab %1, route depth %2 (top %3/%4), windows: %5")
        .arg(shownTab(*shell))
        .arg(routes->depth())
        .arg(QString::fromLatin1(top ? top->metaObject()->className() : "none"), top ? top->objectName() : QString())
        .arg(names.join(QStringLiteral(", ")))
        .toStdString();
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        drainPostedEvents();
}

// The backend double's account, as a sign-in on the auth screen names it.
const QString kEmail = QStringLiteral("user@example.com");
const QString kPassword = QStringLiteral("correct horse");

class ProductWorld;

// An account state a hook shows in. A guest's is that of a machine that never
// held a session: the window starts so and no step leads back to it, so those
// hooks come first.
struct State {
    std::function<void(ProductWorld&)> reach;
    bool guest = false;
    // A guest's state that only a session can take back (a refused trial's
    // block): its hooks come last of the guests'.
    bool keptUntilSession = false;
};

struct Hook {
    const char* name;
    int tab;              // the tab the view is on: 0 home, 1 profile, 5 settings
    State state;
    const char* key;      // the view pressed
    const char* screen;   // the object name of the real screen it leads to
    const char* back;     // the key of the way back; none: the dialog is closed with Escape
    int tabReached = -1;  // a hook that changes the tab: the tab shown then
    bool needsOffer = false;  // the screen reached depends on the app knowing the server's offer
};

// The window as the entry starts it, over the doubles as the demo runs them;
// one per process (the overrides are read once).
class ProductWorld {
public:
    ProductWorld() : session_(kSessionDouble, {QStringLiteral("--no-notifications")})
    {
        if (!session_.started()) {
            failure_ = session_.error().toStdString();
            return;
        }
        if (!wiring_.start(backendArguments())) {
            failure_ = wiring_.failure.toStdString();
            return;
        }
        const QByteArray home = folder_.file(QStringLiteral("home")).toUtf8();
        // The demo's development overrides (read once, by the app, from here on).
        env_.set("HOME", home)
            .set("XDG_CONFIG_HOME", home + "/.config")
            .set("XDG_DATA_HOME", home + "/.local/share")
            .set("XDG_STATE_HOME", home + "/.local/state")
            .set("XDG_CACHE_HOME", home + "/.cache")
            .set("DBUS_SESSION_BUS_ADDRESS", session_.address().toUtf8());
        for (const auto& [name, value] : wiring_.appOverrides())
            env_.set(name, value.toUtf8());

        window_ = std::make_unique<tarnwick_macos::MainWindow>(QStringList{QCoreApplication::applicationFilePath()});
        tarnwick_macos::MainWindow::StartUpFolders folders;
        folders.frameworks = kBundle;
        window_->startUp(folders);
        window_->resize(1100, 720);
        window_->show();
        if (!processEventsUntil([&] { return (app_ = window_->findChild<TarnwickApp*>()) != nullptr; }, 30s)) {
            failure_ = "the entry showed no root view";
            return;
        }
        // The controller's start-up reads the locations from the backend double.
        if (!waitFor([&] { return !controller().locationsCatalog().locations().isEmpty(); })) {
            failure_ = "the locations never arrived";
            return;
        }
        // The start-up offer decision may put a prompt over the window: the
        // hooks begin once it has been made.
        if (!waitFor([&] { return controller().offersTopic().startupSettled(); }))
            failure_ = "the start-up offer decision never ended";
    }

    const std::string& failure() const { return failure_; }
    TarnwickApp& app() { return *app_; }
    tarnwick_macos::MainWindow& window() { return *window_; }
    SessionDouble& session() { return session_; }
    AppController& controller() { return app_->controller(); }
    QString home() const { return folder_.file(QStringLiteral("home")); }
    QString recordFile() const { return folder_.file(QStringLiteral("sent.jsonl")); }
    // What the backend double's account requests answer from the next one on:
    // `account`'s keys over the double's own account and, when `revoked`, /me
    // refusing the session as one the server has ended.
    void serveAccount(const Json& account, bool revoked = false)
    {
        changes_["account"] = account;
        if (revoked)
            changes_["session"] = "revoked";
        else
            changes_.erase("session");
        writeChanges();
    }
    // The panel answers its stub with this "x-sub-state" from the next fetch on; none: the links.
    void servePanelStub(const std::optional<QString>& subState)
    {
        if (subState)
            changes_["panel"] = Json{{"subState", subState->toStdString()}};
        else
            changes_.erase("panel");
        writeChanges();
    }
    // The backend refuses trials to this machine (trial_disabled) from the next request on.
    void serveTrialsDisabled(bool disabled)
    {
        if (disabled)
            changes_["trial"] = "disabled";
        else
            changes_.erase("trial");
        writeChanges();
    }
    // What the helper handed the core double when it last started it.
    nlohmann::json coreConfig() const { return wiring_.coreConfig(); }

    // Waits in the event loop, asleep between wake-ups, until `done` holds. It
    // looks again at each change the controller announces, at each line the
    // backend double adds to its record, and every quarter second for what
    // announces nothing; a wait that spun would take the processor from the
    // doubles and the helper on a busy machine. `limit` is only a backstop.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s)
    {
        AppController& controller = app_->controller();
        const QString recordFile = this->recordFile();
        if (done())
            return true;
        QEventLoop loop;
        const auto look = [&] {
            if (done())
                loop.quit();
        };
        QObject::connect(&controller, &AppController::changed, &loop, look);
        // The record is made on the first request: its folder is watched until then.
        QFileSystemWatcher watcher({QFileInfo(recordFile).absolutePath()});
        const auto watchRecord = [&] {
            if (watcher.files().isEmpty() && QFileInfo::exists(recordFile))
                watcher.addPath(recordFile);
            look();
        };
        watchRecord();
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, watchRecord);
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, look);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, look);
        tick.start(250ms);
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }

private:
    QStringList backendArguments()
    {
        // The server's debug lever is on: the app's log lines go out as telemetry too.
        QFile levers(folder_.file(QStringLiteral("levers.json")));
        if (levers.open(QIODevice::WriteOnly))
            levers.write(R"({"debugLog": true})");
        levers.close();
        return {QStringLiteral("--levers"), levers.fileName(), QStringLiteral("--record"), recordFile(),
                QStringLiteral("--account"), accountFile()};
    }
    QString accountFile() const { return folder_.file(QStringLiteral("account.json")); }
    void writeChanges()
    {
        QFile file(accountFile());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::fromStdString(changes_.dump()));
    }

    TempFolder folder_;
    SessionDouble session_;
    window_wiring::Wiring wiring_;
    ScopedEnv env_;
    std::unique_ptr<tarnwick_macos::MainWindow> window_;
    TarnwickApp* app_ = nullptr;
    std::string failure_;
    // What the backend double serves over its own account, panel and trial answers.
    Json changes_ = Json::object();
};

// The offer as the app knows it once /offer has answered in this run. The
// start-up read may still be under way when the hooks begin, or may have
// failed on a busy machine: then the app's own refresh asks once more.
bool offerKnown(ProductWorld& world)
{
    AppController& controller = world.controller();
    world.waitFor([&] { return controller.offerLoaded(); }, 30s);
    if (!controller.offerLoaded())
        runTask(controller.refreshOffer(), 30s);
    return controller.offerLoaded() && controller.offer().has_value();
}

// ---- the account states the hooks show in ----

// The account's fields as the backend's /me names them.
Json accountFields(AccountStatus status, int daysLeft)
{
    return Json{{"accountId", 1001},
                {"status", accountStatusName(status).toStdString()},
                {"daysLeft", daysLeft},
                {"expireAt", isoUtcText(QDateTime::currentDateTimeUtc().addDays(daysLeft)).toStdString()},
                {"planTitle", "Personal"},
                {"planCode", "personal_1m"},
                {"autoRenew", false},
                {"devicesUsed", 1},
                {"deviceLimit", 3}};
}

// A session as the auth screen's sign-in makes it (the account's e-mail with
// it), whose account the backend now answers with `fields`; held already, it
// re-reads the account.
void signedIn(ProductWorld& world, const Json& fields)
{
    AppController& c = world.controller();
    world.serveAccount(fields);
    if (!c.hasSession()) {
        ASSERT_TRUE(runTask(c.loginWithEmail(kEmail, kPassword), 30s));
        // The session's panel is read once, before anything is put over it.
        ASSERT_TRUE(world.waitFor([&] { return !c.allProfiles().isEmpty(); }, 30s));
    }
    runTask(c.refreshAccount(), 30s);
    ASSERT_TRUE(c.account());
    EXPECT_EQ(c.account()->daysLeft, fields.value("daysLeft", -1)) << "the backend's account did not arrive";
}

// The subscription of the session held, refused by the panel with the stub `subState` at its next refresh.
void panelRefuses(ProductWorld& world, const QString& subState, SubscriptionBlockKind kind)
{
    AppController& c = world.controller();
    world.servePanelStub(subState);
    try {
        runTask(c.refreshSubscription(), 30s);
    } catch (const SubscriptionException&) {
    }
    ASSERT_TRUE(c.subscriptionBlock().has_value());
    EXPECT_EQ(c.subscriptionBlock()->kind(), kind);
}

const Json kActiveAccount = accountFields(AccountStatus::active, 20);

// Signed out of a session as the profile's sign-out makes it.
const State kSignedOut{[](ProductWorld& w) {
    signedIn(w, kActiveAccount);
    runTask(w.controller().signOut(), 30s);
}};
// The server ended the session: the account re-read finds it refused.
const State kSessionEnded{[](ProductWorld& w) {
    signedIn(w, kActiveAccount);
    w.serveAccount(kActiveAccount, true);
    runTask(w.controller().refreshAccount(), 30s);
    w.serveAccount(kActiveAccount);
    EXPECT_TRUE(w.controller().sessionEnded());
}};
const State kGuest{[](ProductWorld&) {}, true};
const State kActive{[](ProductWorld& w) { signedIn(w, kActiveAccount); }};
const State kTrialEnding{[](ProductWorld& w) { signedIn(w, accountFields(AccountStatus::trial, 2)); }};
const State kDeviceLimit{[](ProductWorld& w) {
    signedIn(w, kActiveAccount);
    panelRefuses(w, QStringLiteral("device_limit"), SubscriptionBlockKind::deviceLimit);
}};
const State kSuspended{[](ProductWorld& w) {
    signedIn(w, kActiveAccount);
    panelRefuses(w, QStringLiteral("suspended"), SubscriptionBlockKind::suspended);
}};
// No trial for this machine and no e-mail known: the gate offers the sign-in link.
const State kNoTrial{[](ProductWorld& w) {
                         w.serveTrialsDisabled(true);
                         runTask(w.controller().startTrial(), 30s);
                         w.serveTrialsDisabled(false);
                         ASSERT_TRUE(w.controller().subscriptionBlock().has_value());
                         EXPECT_EQ(w.controller().subscriptionBlock()->kind(), SubscriptionBlockKind::trialDisabled);
                     },
                     true, true};
const State kTrafficOut{[](ProductWorld& w) {
    Json fields = accountFields(AccountStatus::trial, 10);
    fields["trafficLimitGb"] = 10;
    fields["trafficUsedBytes"] = qint64(11) * 1000 * 1000 * 1000;
    signedIn(w, fields);
}};
const State kCannotTunnel{
    [](ProductWorld& w) {
        w.controller().accountTopic().setTunnelCapability(
            TunnelCapability{.blockers = {TunnelBlocker::notElevated}, .conclusive = true});
    },
    true};

// What one hook's state leaves is taken back before the next: a block by a
// refresh the panel answers with its links, once a session holds the panel.
void reset(ProductWorld& world)
{
    AppController& c = world.controller();
    c.accountTopic().setTunnelCapability(TunnelCapability{});
    world.servePanelStub(std::nullopt);
    if (c.subscriptionBlock() && c.subscriptionUrl()) {
        try {
            runTask(c.refreshSubscription(), 30s);
        } catch (const SubscriptionException&) {
        }
        EXPECT_FALSE(c.subscriptionBlock().has_value());
    }
}

}  // namespace session_product_wiring_test

class ProductWiring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new ProductWorld; }
    static void TearDownTestSuite()
    {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(world_->failure().empty()) << world_->failure(); }
    static ProductWorld& world() { return *world_; }

private:
    static inline ProductWorld* world_ = nullptr;
};

TEST_F(ProductWiring, EveryNavigationHookReachesItsRealScreenAndGoesBack)
{
    AppController& controller = world().controller();
    TarnwickApp* app = &world().app();
    auto* shell = app->findChild<MainShell*>();
    auto* routes = app->findChild<RouteStack*>();
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(routes, nullptr);

    std::vector<Hook> hooks{
        // ---- home: the dial, the gate, the plan card and its devices cell, the header, the plate ----
        {"dial of a signed-out user", 0, kSignedOut, "home_dial", "AuthScreen_login", "auth_back"},
        {"gate: I have an account", 0, kNoTrial, "home_gate_sign_in", "AuthScreen_login", "auth_back"},
        // The backend double holds a promotional offer for this machine: "choose a plan" shows it first.
        {"gate: choose a plan", 0, kNoTrial, "home_gate_cta", "OfferScreen", "offer_back", -1, true},
        {"plan card: sign in after sign-out", 0, kSignedOut, "home_plan_cta", "AuthScreen_login", "auth_back"},
        {"plan card: sign in after the session ended", 0, kSessionEnded, "home_plan_cta", "AuthScreen_login",
         "auth_back"},
        {"plan card: devices cell", 0, kActive, "home_fact_devices", "DevicesScreen", "detail_back"},
        {"plan card: free a device", 0, kDeviceLimit, "home_plan_cta", "DevicesScreen", "detail_back"},
        {"plan card: tariff cell", 0, kActive, "home_fact_tariff", "PaymentScreen", "shell_back", 6},
        {"plan card: status cell", 0, kActive, "home_fact_status", "PaymentScreen", "shell_back", 6},
        {"plan card: support of a suspended account", 0, kSuspended, "home_plan_cta", "SupportScreen", "shell_back",
         4},
        {"days pill", 0, kTrialEnding, "home_days_pill", "PaymentScreen", "shell_back", 6},
        {"dial with the traffic used up", 0, kTrafficOut, "home_dial", "home_traffic_out_modal",
         "home_traffic_out_close"},
        {"bell", 0, kGuest, "home_bell", "notices_screen", "detail_back"},
        {"location plate", 0, kGuest, "home_location_chip", "loc_picker", "loc_picker_close"},
        {"blocked hint: system check", 0, kCannotTunnel, "home_blocked_open", "system_check_screen", "detail_back"},
        // ---- profile ----
        {"profile: sign in", 1, kGuest, "profile_signin", "AuthScreen_login", "auth_back"},
        {"profile: create an account", 1, kGuest, "profile_create_account", "AuthScreen_register", "auth_back"},
        {"profile: forgot the password", 1, kSignedOut, "profile_signin_forgot", "AuthScreen_recover", "auth_back"},
        {"profile: devices", 1, kActive, "profile_devices_open", "DevicesScreen", "detail_back"},
        {"profile: saved cards", 1, kActive, "profile_billing_link", "BillingScreen", "detail_back"},
        {"profile: payment history", 1, kActive, "profile_payments_link", "PaymentsScreen", "detail_back"},
        {"profile: the plan", 1, kActive, "profile_sub_row", "PaymentScreen", "shell_back", 6},
        // ---- settings ----
        {"settings: split tunnel", 5, kGuest, "settings_open_whitelist", "WhitelistScreen", "shell_back", 3},
        {"settings: logs", 5, kGuest, "settings_open_logs", "logs_screen", "detail_back"},
        {"settings: system check", 5, kGuest, "settings_open_sys_check", "system_check_screen", "detail_back"},
        {"settings: offer", 5, kGuest, "settings_legal_offer", "LegalScreen_legal_offer", "detail_back"},
        {"settings: privacy", 5, kGuest, "settings_legal_privacy", "LegalScreen_legal_privacy", "detail_back"},
    };
    // The guests' hooks first, while the window has never held a session.
    std::stable_partition(hooks.begin(), hooks.end(),
                          [](const Hook& hook) { return hook.state.guest && !hook.state.keptUntilSession; });
    std::stable_partition(hooks.begin(), hooks.end(), [](const Hook& hook) { return hook.state.guest; });
    for (const Hook& hook : hooks) {
        SCOPED_TRACE(hook.name);
        ASSERT_EQ(routes->depth(), 1) << "a page of the previous hook is still open";
        reset(world());
        hook.state.reach(world());
        controller.notifyListeners();
        shell->selectTab(hook.tab);
        settle();

        const QString key = QString::fromLatin1(hook.key);
        QWidget* view = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (view = visibleView(key)) != nullptr; }, 5s))
            << "no view " << hook.key;
        if (hook.needsOffer) {
            ASSERT_TRUE(offerKnown(world())) << "the backend double's offer never reached the app";
        }
        press(view);
        const QString screen = QString::fromLatin1(hook.screen);
        QWidget* reached = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (reached = visibleView(screen)) != nullptr; }, 10s))
            << hook.key << " did not lead to " << hook.screen << "; " << onScreen(shell, routes);
        if (hook.tabReached >= 0) {
            EXPECT_EQ(shownTab(*shell), hook.tabReached);
            EXPECT_EQ(shellTab(*shell, hook.tabReached)->objectName(), screen);
        }

        if (hook.back) {
            QWidget* back = nullptr;
            ASSERT_TRUE(processEventsUntil([&] { return (back = visibleView(QString::fromLatin1(hook.back))) != nullptr; },
                                           5s))
                << "no way back " << hook.back;
            press(back);
        } else {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(reached->window(), &escape);
        }
        EXPECT_TRUE(processEventsUntil([&] { return visibleView(screen) == nullptr; }, 10s))
            << hook.screen << " is still shown";
        EXPECT_TRUE(processEventsUntil([&] { return visibleView(key) != nullptr; }, 5s))
            << "back did not return to " << hook.key;
        EXPECT_EQ(shownTab(*shell), hook.tab);
        EXPECT_EQ(routes->depth(), 1);
    }
}

// Every request the backend double recorded, in order of arrival.
struct SentRequest {
    QString method;
    QString path;
    QByteArray body;
};

QList<SentRequest> sentRequests(const QString& recordFile)
{
    QList<SentRequest> out;
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const Json line = Json::parse(file.readLine().toStdString(), nullptr, false);
        if (!line.is_object())
            continue;
        out.append({QString::fromStdString(line.value("method", "")), QString::fromStdString(line.value("path", "")),
                    QByteArray::fromBase64(QByteArray::fromStdString(line.value("body", "")))});
    }
    return out;
}

bool anySent(const QString& recordFile, const QString& path, const QByteArray& holding = {})
{
    for (const SentRequest& r : sentRequests(recordFile))
        if (r.path == path && r.body.contains(holding))
            return true;
    return false;
}

TEST_F(ProductWiring, NoLiveSecretLeavesTheMachineInTelemetryLogLinesOrADiagnosticPackage)
{
    AppController& controller = world().controller();
    const QString record = world().recordFile();
    // A sign-in as the auth screen makes it: the session token and the
    // subscription URL arrive from the backend and are stored the product's way.
    ASSERT_TRUE(runTask(controller.loginWithEmail(kEmail, kPassword), 30s));
    ASSERT_TRUE(controller.clientToken());
    ASSERT_TRUE(controller.subscriptionUrl());
    // The panel's link is fetched: its secret is one the core's log may hold.
    ASSERT_TRUE(world().waitFor([&] { return !controller.allProfiles().isEmpty(); }));
    const QString token = *controller.clientToken();
    const QString subUrl = *controller.subscriptionUrl();
    // One connect as the dial makes it: the helper hands the core double the
    // configuration with the control secret of this run, and the core's
    // control API answers only to it, so "connected" says it is the live one.
    runTask(controller.connect(), 60s);
    ASSERT_TRUE(world().waitFor([&] { return controller.connectionState() == VpnConnectionState::connected; }))
        << controller.connectFailureText().toStdString();
    const nlohmann::json config = world().coreConfig();
    ASSERT_TRUE(config.is_object()) << "no configuration reached the core";
    const QString control = QString::fromStdString(config.value("/experimental/clash_api/secret"_json_pointer, ""));
    ASSERT_FALSE(control.isEmpty()) << "no control secret in the core's configuration";
    // The run ends here, so the core's own lines do not go into the log file
    // the package reads while the lines below are written there.
    runTask(controller.disconnect(), 30s);
    ASSERT_TRUE(world().waitFor([&] { return controller.connectionState() == VpnConnectionState::disconnected; }));
    const QString linkSecret = QStringLiteral("11111111-2222-3333-4444-555555555555");
    const QString destination = QStringLiteral("bank-of-alice.example.org");
    ASSERT_TRUE(controller.allProfiles().first().secretValues().contains(linkSecret));
    // The debug lever has arrived: log lines go out as telemetry.
    ASSERT_TRUE(world().waitFor([&] { return anySent(record, QStringLiteral("/app/v1/heartbeat")); }));

    // A log line and an error event with the secrets in their texts and stack
    // (an error is sent at once, with what waits before it).
    controller.logUi(QStringLiteral("leak-check line: fetched %1 with token=%2, control %3").arg(subUrl, token, control));
    controller.reportUncaughtException(
        QStringLiteral("leak-check event: %1 refused Bearer %2, control %3").arg(subUrl, token, control),
        QStringLiteral("at fetch(%1) auth=%2").arg(subUrl, token));
    // The core's log as the package reads it from disk.
    const QString logs = world().home() + QStringLiteral("/.local/state/Tarnwick");
    ASSERT_TRUE(QDir().mkpath(logs));
    QFile coreLog(logs + QStringLiteral("/core.log"));
    ASSERT_TRUE(coreLog.open(QIODevice::WriteOnly | QIODevice::Truncate));
    coreLog.write(QStringLiteral("+0000 2026-12-15 10:00:00 ERROR leak-check-core outbound/vless[demo]: user %1 rejected\n"
                                 "+0000 2026-12-15 10:00:01 WARN leak-check-core clash-api: bad bearer %2\n"
                                 "+0000 2026-12-15 10:00:02 ERROR leak-check-core dns: exchange %3: i/o timeout\n"
                                 "+0000 2026-12-15 10:00:03 WARN leak-check-core fetch %4 token=%5\n")
                      .arg(linkSecret, control, destination, subUrl, token)
                      .toUtf8());
    coreLog.close();

    // The support chat's "send logs": a package of the three parts is uploaded.
    const ChatAction sendLogs{QStringLiteral("logs-1"), QStringLiteral("send_logs"), std::nullopt, std::nullopt,
                              std::nullopt};
    const std::optional<ChatActionOutcome> sent = runTask(controller.runChatAction(sendLogs), 60s);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(world().waitFor(
        [&] { return anySent(record, QStringLiteral("/app/v1/diag"), "leak-check-core"); }))
        << "no package with the core's lines reached the backend";
    ASSERT_TRUE(world().waitFor(
        [&] { return anySent(record, QStringLiteral("/app/v1/telemetry"), "leak-check event"); }));
    ASSERT_TRUE(anySent(record, QStringLiteral("/app/v1/telemetry"), "leak-check line"))
        << "the log line did not go out as telemetry";

    // Nothing that left for the telemetry or the diagnostic endpoint holds a
    // secret (the package is stored uncompressed: its texts are readable).
    int checked = 0;
    for (const SentRequest& r : sentRequests(record)) {
        if (r.path != QLatin1String("/app/v1/telemetry") && r.path != QLatin1String("/app/v1/diag"))
            continue;
        ++checked;
        for (const QString& secret : {token, subUrl, control, linkSecret, destination})
            EXPECT_FALSE(r.body.contains(secret.toUtf8()))
                << secret.toStdString() << " left in " << r.method.toStdString() << " " << r.path.toStdString();
    }
    EXPECT_GT(checked, 1);
}

#endif  // TARNWICK_BACKEND_DOUBLE_PATH

// Closing the window where no tray icon can hold the program (this bus has
// no tray host) while the tunnel is up: the window is minimised, the tunnel
// stays connected, and the first such close says so in one notification.
TEST_F(ProductWiring, ACloseWithoutATrayKeepsTheTunnelAndTellsOnce)
{
    ProductWorld& w = world();
    AppController& c = w.controller();
    // tests/session/under_weston.sh runs this case on Wayland too.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("wayland")) {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    }
    signedIn(w, kActiveAccount);
    w.session().expectOk(QStringLiteral("notify on"));
    runTask(c.connectViaAutoLocation(), 90s);
    ASSERT_TRUE(w.waitFor([&] { return c.connectionState() == VpnConnectionState::connected; }))
        << toString(c.connectionState()).toStdString();
    auto told = [&] {
        int n = 0;
        for (const QJsonValue call : w.session().expectOk(QStringLiteral("notify calls")).value("calls").toArray())
            n += call.toObject().value("summary").toString() == QStringLiteral("VPN остаётся включённым");
        return n;
    };
    for (int close = 0; close < 2; ++close) {
        w.window().showNormal();
        w.window().close();
        ASSERT_TRUE(w.waitFor([&] { return w.window().isMinimized(); }, 30s)) << "close " << close;
        EXPECT_TRUE(w.waitFor([&] { return told() == 1; }, 30s)) << "close " << close << ": " << told();
    }
    // The tunnel stays up. On a loaded machine a health check may renew it
    // meanwhile; that ends connected again by itself, while a close that
    // dropped it would leave it disconnected.
    EXPECT_TRUE(w.waitFor([&] { return c.connectionState() == VpnConnectionState::connected; }, 60s))
        << toString(c.connectionState()).toStdString();
    EXPECT_TRUE(w.window().isVisible());

    runTask(c.toggleConnection(), 60s);
    w.waitFor([&] { return c.connectionState() == VpnConnectionState::disconnected; }, 60s);
    w.session().expectOk(QStringLiteral("notify off"));
    w.window().showNormal();
}
