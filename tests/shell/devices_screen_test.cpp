// The devices page: the joined list, the device kind, the seat knowledge and
// the texts as case tables, then the page offscreen over the controller
// harness with the devices endpoints scripted per path, and over real HTTPS
// against the backend double's device lists and unlink paths.
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/theme.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/state/app_controller.h"
#include "ui/ui_scale.h"
#include "ui/widgets/ended_sessions_dialog.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include "core/one_shot_signal.h"

#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/controller_harness.h"
#include "support/http_answers.h"
#include "support/run_task.h"
#include "support/session_seed.h"

#include "home_fixture.h"
#include "over_https.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <optional>

using namespace std::chrono_literals;

inline namespace shell_devices_screen_test {

AppDevice app(const char* id, std::optional<QString> seat = std::nullopt, bool online = false,
              std::optional<QDateTime> seen = std::nullopt, bool current = false)
{
    AppDevice d;
    d.publicId = QString::fromLatin1(id);
    d.vpnDeviceId = std::move(seat);
    d.appOnline = online;
    d.lastSeenAt = std::move(seen);
    d.isCurrent = current;
    return d;
}

VpnDevice seat(const char* id, std::optional<QString> title = std::nullopt)
{
    VpnDevice d;
    d.publicId = QString::fromLatin1(id);
    d.title = std::move(title);
    return d;
}

QDateTime at(int day)
{
    return QDateTime(QDate(2026, 1, day), QTime(12, 0), Qt::UTC);
}

// "app-id/seat-id" per entry ("-" for a missing side).
QStringList shapeOf(const QList<DeviceEntry>& entries)
{
    QStringList out;
    for (const DeviceEntry& e : entries)
        out << (e.app ? e.app->publicId : "-") + "/" + (e.seat ? e.seat->publicId : "-") +
                   (e.seatNo ? "#" + QString::number(*e.seatNo) : "");
    return out;
}

}  // namespace shell_devices_screen_test

TEST(JoinDevices, PairsInstallsWithSeatsAndOrdersTheList)
{
    const struct {
        const char* name;
        QList<AppDevice> apps;
        QList<VpnDevice> seats;
        QStringList expected;
    } cases[] = {
        {"shared seat: the first install takes it", {app("a1", "s1"), app("a2", "s1")}, {seat("s1")},
         {"a1/s1#1", "a2/-"}},
        {"repeated seat id listed once", {}, {seat("s1"), seat("s1"), seat("s2")}, {"-/s1#1", "-/s2#3"}},
        {"unknown seat id", {app("a1", "zz")}, {seat("s1")}, {"a1/-", "-/s1#1"}},
        {"current, then online, then the rest newest first, never seen last",
         {app("old", std::nullopt, false, at(2)), app("never"), app("on", std::nullopt, true, at(1)),
          app("new", std::nullopt, false, at(5)), app("me", std::nullopt, false, at(1), true)},
         {seat("free")},
         {"me/-", "on/-", "new/-", "old/-", "never/-", "-/free#1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shapeOf(joinDevices(c.apps, c.seats)), c.expected) << c.name;
}

TEST(JoinDevices, DerivedTexts)
{
    const Strings ru(AppLanguage::ru);
    const QList<DeviceEntry> seats = joinDevices({}, {seat("s1", "Phone"), seat("s2", "  "), seat("s3")});
    EXPECT_EQ(seats[0].name(ru), "Phone");
    EXPECT_EQ(seats[2].name(ru), ru.get("device_fallback_name") + " 3");

    AppDevice mac = app("a1");
    mac.appBuild = "macos-legacy/0.1.10";
    mac.osName = "macOS 14";
    mac.deviceName = "Anna's Mac";
    DeviceEntry entry{mac, std::nullopt, std::nullopt};
    EXPECT_EQ(entry.version(), "0.1.10");
    EXPECT_EQ(entry.details(ru), "macOS 14 · Tarnwick 0.1.10");
    mac.deviceName.reset();
    entry.app = mac;
    EXPECT_EQ(entry.name(ru), "macOS 14");
    EXPECT_EQ(entry.details(ru), "Tarnwick 0.1.10");   // the OS name is the name already
    mac.appBuild = "0.1.9/";
    entry.app = mac;
    EXPECT_EQ(entry.version(), "0.1.9/");
}

TEST(DeviceKind, ByPlatformThenByName)
{
    const struct {
        std::optional<QString> platform;
        std::optional<QString> os;
        std::optional<QString> title;
        G2Device kind;
    } cases[] = {
        {"ios", "Android 14", std::nullopt, G2Device::iphone},
        {"windows", std::nullopt, std::nullopt, G2Device::pc},
        {"tv", std::nullopt, std::nullopt, G2Device::tv},
        {"other", "Android", std::nullopt, G2Device::other},
        {std::nullopt, "ANDROID 13", std::nullopt, G2Device::android},
        {"macos", "iPhone OS", std::nullopt, G2Device::iphone},
        {std::nullopt, std::nullopt, "Living room TV", G2Device::tv},
        {std::nullopt, std::nullopt, "Smarttv box", G2Device::other},
        {std::nullopt, "Windows 11", std::nullopt, G2Device::pc},
        {std::nullopt, "macOS", std::nullopt, G2Device::other},
        {std::nullopt, std::nullopt, std::nullopt, G2Device::other},
    };
    for (const auto& c : cases) {
        DeviceEntry entry;
        if (c.os || c.platform) {
            AppDevice a = app("a");
            a.osName = c.os;
            a.platform = c.platform;
            entry.app = a;
        }
        if (c.title)
            entry.seat = seat("s", c.title);
        EXPECT_EQ(deviceKindOf(entry), c.kind) << c.os.value_or(c.title.value_or("-")).toStdString();
    }
}

TEST(DeviceKind, SeatKnowledge)
{
    const DeviceEntry withSeat{app("a", "s"), seat("s"), 1};
    const DeviceEntry namesMissingSeat{app("a", "zz"), std::nullopt, std::nullopt};
    const DeviceEntry namesNone{app("a"), std::nullopt, std::nullopt};
    EXPECT_TRUE(seatKnownFor(withSeat, false));
    EXPECT_FALSE(seatKnownFor(namesMissingSeat, true));
    EXPECT_TRUE(seatKnownFor(namesNone, true));
    EXPECT_FALSE(seatKnownFor(namesNone, false));
}

// ---- the page ---------------------------------------------------------------------------------

inline namespace shell_devices_screen_test {

std::function<QCoro::Task<HttpResult>()> answering(int status, QString body = {})
{
    return [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

QString list(std::initializer_list<Json> devices, const char* status = nullptr)
{
    Json body{{"devices", Json::array()}};
    for (const Json& d : devices)
        body["devices"].push_back(d);
    if (status)
        body["status"] = status;
    return QString::fromStdString(body.dump());
}

// The colour a widget shows at a point of its own, read from its window's drawing.
QColor devDrawnAt(QWidget* w, QPoint local)
{
    QWidget* top = w->window();
    return top->grab().toImage().pixelColor(w->mapTo(top, local));
}

// `fg` laid over `bg` by its alpha.
QColor devOver(const QColor& fg, const QColor& bg)
{
    const double a = fg.alphaF();
    return QColor::fromRgbF(a * fg.redF() + (1 - a) * bg.redF(), a * fg.greenF() + (1 - a) * bg.greenF(),
                            a * fg.blueF() + (1 - a) * bg.blueF());
}

bool devNear(const QColor& a, const QColor& b, int tolerance = 10)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The fill a pill is drawn in, just in from its start at mid height, against
// the backdrop just before it.
bool devPillDrawnIn(QWidget* pill, G2Tone tone)
{
    const QColor backdrop = devDrawnAt(pill, QPoint(-2, pill->height() / 2));
    const QColor fill = devDrawnAt(pill, QPoint(int(UiScaleBox::px(pill, 6)), pill->height() / 2));
    return devNear(fill, devOver(g2ToneColors(pill, tone).background, backdrop));
}

// Ink of a given colour inside a widget's drawing.
int devPixelsNear(QWidget* w, const QColor& colour)
{
    QWidget* top = w->window();
    const QImage image = top->grab().toImage();
    const QPoint origin = w->mapTo(top, QPoint());
    int n = 0;
    for (int y = 0; y < w->height(); ++y)
        for (int x = 0; x < w->width(); ++x)
            n += devNear(image.pixelColor(origin + QPoint(x, y)), colour, 40);
    return n;
}

// Whether a widget is drawn whole inside `top`: shown, at least as tall as
// its text needs at its width, and not cut by any box it sits in.
::testing::AssertionResult devDrawnWhole(QWidget* w, QWidget* top)
{
    if (!w || !w->isVisibleTo(top))
        return ::testing::AssertionFailure() << "not shown";
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (w->hasHeightForWidth() && w->height() < w->heightForWidth(w->width()))
        return ::testing::AssertionFailure() << name.toStdString() << " is " << w->height() << " px high, needs "
                                             << w->heightForWidth(w->width());
    if (w->height() < w->minimumSizeHint().height())
        return ::testing::AssertionFailure() << name.toStdString() << " squeezed below its least height";
    for (QWidget* box = w->parentWidget(); box; box = box->parentWidget()) {
        const QRect inBox(w->mapTo(box, QPoint()), w->size());
        if (!box->rect().contains(inBox))
            return ::testing::AssertionFailure() << name.toStdString() << " is cut by "
                                                 << box->metaObject()->className() << " " << box->objectName().toStdString();
        if (box == top)
            break;
    }
    return ::testing::AssertionSuccess();
}

// An unlink runs while the page shows it: its row's ring, or the unlink
// actions held back until it ends.
bool unlinkShown(const DevicesScreen& screen)
{
    for (const QAbstractButton* b : screen.findChildren<QAbstractButton*>()) {
        const QString name = b->objectName();
        if ((name.startsWith(QLatin1String("device_unlink")) || name == QLatin1String("devices_unlink_all")) &&
            b->isVisibleTo(&screen) && !b->isEnabled())
            return true;
    }
    return false;
}

struct DevicesFixture : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    QWidget window;
    RouteStack* routes = nullptr;
    MessageHost* host = nullptr;
    QPointer<DevicesScreen> screen;

    void SetUp() override
    {
        window.resize(900, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        routes = new RouteStack(new QWidget);
        layout->addWidget(routes);
        host = MessageHost::install(routes, h.clock.timerFactory());
        window.show();
    }
    void TearDown() override { delete screen.data(); }
    void signIn()
    {
        h.seedSession("tok-1", std::nullopt);
        claimAccountEmail(h, QStringLiteral("user@example.com"));
    }
    void lists(QString apps, QString seats)
    {
        h.api["/app/v1/app-devices"] = answering(200, apps);
        h.api["/app/v1/vpn-devices"] = answering(200, seats);
    }
    DevicesScreen& open()
    {
        screen = new DevicesScreen(h.controller());
        routes->push(screen);
        settle();
        return *screen;
    }
    void settle()
    {
        for (int i = 0; i < 6; ++i)
            h.drain();
    }
    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        for (T* w : screen->findChildren<T*>(key))
            if (w->isVisibleTo(screen))
                return w;
        return nullptr;
    }
    int calls(const QString& method, const QString& path) const
    {
        int n = 0;
        for (const auto& c : h.apiCalls)
            n += c.method == method && c.url.path() == path;
        return n;
    }
    QDialog* dialog(const QString& key) const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == key)
                return d;
        return nullptr;
    }
    QStringList rowKeys() const
    {
        QStringList keys;
        for (QWidget* w : screen->findChildren<QWidget*>())
            if (w->objectName().startsWith("device_row_") && w->isVisibleTo(screen) &&
                w->objectName() != "device_row_name" && w->objectName() != "device_row_state" &&
                w->objectName() != "device_row_sub" && w->objectName() != "device_row_details" &&
                w->objectName() != "device_row_no_seat" && w->objectName() != "device_row_online")
                keys << w->objectName();
        return keys;
    }
};

}  // namespace shell_devices_screen_test

TEST_F(DevicesFixture, RowsKeyedByIdWithRepeatsTakingTheirIndex)
{
    signIn();
    lists(list({{{"publicId", "a1"}}, {{"publicId", "a1"}}}), list({{{"publicId", "s1"}}, {{"publicId", "s2"}}}));
    open();
    EXPECT_EQ(calls("GET", "/app/v1/app-devices"), 1);
    EXPECT_EQ(calls("GET", "/app/v1/vpn-devices"), 1);
    ASSERT_NE(find("devices_list_card"), nullptr);
    QStringList keys = rowKeys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"device_row_a1", "device_row_a1_1", "device_row_s1", "device_row_s2"}));
    EXPECT_NE(find("devices_slots_hint"), nullptr);
}

TEST_F(DevicesFixture, RowFormFollowsItsWidth)
{
    signIn();
    lists(list({{{"publicId", "a1"}, {"osName", "Windows"}, {"appBuild", "win/1.0"}},
                {{"publicId", "a2"}, {"vpnDeviceId", "s1"}}}),
          list({{{"publicId", "s1"}}}));
    open();
    QWidget* row = find("device_row_a1");
    ASSERT_NE(row, nullptr);
    const double scale = UiScaleBox::px(row, 1);
    // Out of the card's layout, so only the width under test reaches it.
    row->setParent(nullptr);
    row->resize(int(std::ceil(560 * scale)), 80);
    row->show();
    EXPECT_NE(row->findChild<QWidget*>("device_row_state"), nullptr);
    EXPECT_EQ(row->findChild<QWidget*>("device_row_sub"), nullptr);
    row->resize(int(std::floor(559 * scale)), 80);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* sub = row->findChild<TextLabel*>("device_row_sub");
    EXPECT_EQ(row->findChild<QWidget*>("device_row_state"), nullptr);
    ASSERT_NE(sub, nullptr);
    // An install naming no seat while another names one holds no VPN place.
    EXPECT_TRUE(sub->text().contains(h->strings().get("g2_device_row_no_seat")));
    EXPECT_TRUE(sub->text().contains("Tarnwick 1.0"));
    EXPECT_EQ(row->findChild<QWidget*>("device_row_online"), nullptr);
    delete row;
}

TEST_F(DevicesFixture, ANarrowOnlineRowSaysSoInTheSuccessColourSemiBold)
{
    signIn();
    lists(list({{{"publicId", "a1"}, {"osName", "Windows"}, {"appBuild", "win/1.0"}, {"appOnline", true}}}),
          list({}));
    open();
    QWidget* row = find("device_row_a1");
    ASSERT_NE(row, nullptr);
    // Alone in a box at the app's scale, 400 logical px wide: the narrow form.
    row->setParent(nullptr);
    UiScaleBox box(UiScaleBox::kRouteScale, row);
    const double scale = UiScaleBox::px(row, 1);
    box.resize(int(std::floor(400 * scale)), 80);
    box.show();
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    auto* online = row->findChild<TextLabel*>("device_row_online");
    ASSERT_NE(online, nullptr);
    ASSERT_TRUE(online->isVisibleTo(row));
    EXPECT_EQ(online->text(), h->strings().get("devices_online"));
    EXPECT_EQ(online->style().weight, 600);
    const QColor success = StatusColors::of(online).success;
    EXPECT_GT(devPixelsNear(online, success), 5) << "drawn in the success colour";
    // The rest of the line stays muted, after the state.
    auto* rest = row->findChild<TextLabel*>("device_row_sub");
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(rest->text().contains("Tarnwick 1.0"));
    EXPECT_EQ(devPixelsNear(rest, success), 0);
    EXPECT_GE(rest->mapTo(row, QPoint()).x(), online->mapTo(row, QPoint()).x() + online->width());
    // Drawn: the dot follows the state a blank's width after it, not farther.
    const QImage image = box.grab().toImage().copy(QRect(row->mapTo(&box, QPoint()), row->size()));
    const QColor ground = image.pixelColor(row->width() - 2, 1);
    const auto inkColumns = [&](QWidget* w) {
        const QRect area(w->mapTo(row, QPoint()), w->size());
        int first = -1, last = -1;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (!devNear(image.pixelColor(x, y), ground, 60)) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
        return std::pair(first, last);
    };
    const int stateEnd = inkColumns(online).second;
    const int dotStart = inkColumns(rest).first;
    ASSERT_GE(stateEnd, 0);
    ASSERT_GE(dotStart, 0);
    EXPECT_GT(dotStart - stateEnd, 1);
    EXPECT_LT(dotStart - stateEnd, 8 * scale) << "one blank between the state and the rest";
}

// The detail sheet of a connected install says how long it has run and how
// much went each way, in the language's units.
TEST_F(DevicesFixture, TheDetailSheetGivesUptimeAndSessionVolumes)
{
    const Strings ru(AppLanguage::ru), en(AppLanguage::en);
    const struct {
        AppLanguage language;
        qint64 uptime;
        QString uptimeText;
        qint64 down;
        const char* downText;
        qint64 up;
        const char* upText;
    } cases[] = {
        {AppLanguage::ru, 59, ru.fill("g2_device_dur_m", "m", 1), 1048575, "1024 КБ", 1048576, "1 МБ"},
        {AppLanguage::ru, 3660, ru.fillAll("g2_device_dur_hm", {{"h", 1}, {"m", 1}}), 1610612736, "1,5 ГБ", 1048575,
         "1024 КБ"},
        {AppLanguage::en, 90000, en.fillAll("g2_device_dur_dh", {{"d", 1}, {"h", 1}}), 1048575, "1024 KB", 1048576,
         "1 MB"},
        {AppLanguage::en, 7200, en.fillAll("g2_device_dur_hm", {{"h", 2}, {"m", 0}}), 1610612736, "1.5 GB", 1048576,
         "1 MB"},
    };
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uptime);
        h.controller().setLanguage(c.language);
        lists(list({{{"publicId", "a1"},
                     {"appOnline", true},
                     {"connectionState", "connected"},
                     {"uptimeS", c.uptime},
                     {"currentSessionDownBytes", c.down},
                     {"currentSessionUpBytes", c.up}}}),
              list({}));
        delete screen.data();
        open();
        QWidget* row = find("device_row_a1");
        ASSERT_NE(row, nullptr);
        const QPointF centre = QRectF(row->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, row->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(row, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, row->mapToGlobal(centre), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &release);
        settle();
        QDialog* sheet = dialog("device_detail_dialog");
        ASSERT_NE(sheet, nullptr);
        const auto value = [sheet](const char* key) {
            auto* label = sheet->findChild<TextLabel*>(QString::fromLatin1(key) + "_value");
            return label ? label->text() : QString();
        };
        const Strings s(c.language);
        EXPECT_EQ(value("device_fact_uptime"), c.uptimeText);
        EXPECT_EQ(value("device_fact_session"),
                  s.fillAll("g2_device_session_value",
                            {{"down", QString::fromUtf8(c.downText)}, {"up", QString::fromUtf8(c.upText)}}));
        sheet->reject();
        settle();
    }
}

// The list is read by this very install: the service's last beat from it
// may be older than its online window, or from before a connect. Its row is
// online, marked as this device, and its sheet gives this app's own state.
TEST_F(DevicesFixture, ThisDeviceIsOnlineInTheAppsOwnStateWhateverItsLastBeatSaid)
{
    signIn();
    lists(list({{{"publicId", "me"},
                 {"isCurrent", true},
                 {"appOnline", false},
                 {"connectionState", "idle"},
                 {"lastSeenAt", "2026-04-30T11:00:00Z"}},
                {{"publicId", "other"}, {"appOnline", false}, {"lastSeenAt", "2026-04-30T11:00:00Z"}}}),
          list({}));
    h.markConnected();
    open();
    QWidget* row = find("device_row_me");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->findChild<QWidget*>("device_this_pill"), nullptr);
    EXPECT_NE(dynamic_cast<G2Pill*>(row->findChild<QWidget*>("device_row_state")), nullptr) << "online";
    // Another install keeps what the service said of it.
    QWidget* other = find("device_row_other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(dynamic_cast<G2Pill*>(other->findChild<QWidget*>("device_row_state")), nullptr);

    clickWidget(row);
    settle();
    QDialog* sheet = dialog("device_detail_dialog");
    ASSERT_NE(sheet, nullptr);
    auto* connection = sheet->findChild<TextLabel*>("device_fact_connection_value");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->text(), h->strings().get("state_connected"));
    sheet->reject();
    settle();
}

TEST_F(DevicesFixture, UnlinkAllNeedsTwoSeatsAndAConfirmation)
{
    signIn();
    lists(list({}), list({{{"publicId", "s1"}}}));
    open();
    EXPECT_EQ(find("devices_unlink_all"), nullptr);

    lists(list({}), list({{{"publicId", "s1"}}, {{"publicId", "s2"}}}));
    delete screen.data();
    open();
    auto* all = find<QAbstractButton>("devices_unlink_all");
    ASSERT_NE(all, nullptr);
    h.api["/app/v1/vpn-devices/unlink-all"] = answering(204);
    all->click();
    settle();
    QDialog* confirm = dialog("devices_unlink_all_dialog");
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QAbstractButton*>("devices_unlink_all_cancel")->click();
    settle();
    EXPECT_EQ(calls("POST", "/app/v1/vpn-devices/unlink-all"), 0);

    find<QAbstractButton>("devices_unlink_all")->click();
    settle();
    dialog("devices_unlink_all_dialog")->findChild<QAbstractButton*>("devices_unlink_all_confirm")->click();
    settle();
    EXPECT_EQ(calls("POST", "/app/v1/vpn-devices/unlink-all"), 1);
    EXPECT_EQ(calls("GET", "/app/v1/vpn-devices"), 3);   // reloaded after the unlink
}

TEST_F(DevicesFixture, RowUnlinkGoesAtOnceAndARefusalShowsTheNetworkText)
{
    signIn();
    lists(list({}), list({{{"publicId", "s1"}}}));
    open();
    auto* unlink = find<QAbstractButton>("device_unlink_s1");
    ASSERT_NE(unlink, nullptr);
    h.api["/app/v1/vpn-devices/s1/unlink"] = answering(500, R"({"code": "oops"})");
    unlink->click();
    settle();
    EXPECT_GE(calls("POST", "/app/v1/vpn-devices/s1/unlink"), 1);
    EXPECT_EQ(dialog("device_detail_dialog"), nullptr);
    ASSERT_NE(host->current(), nullptr);
    // The app's snack bar, not a bare label.
    EXPECT_EQ(host->current()->objectName(), "devices_unlink_failed");
    auto* text = host->current()->findChild<TextLabel*>("snack_bar_text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), h->strings().get("trial_err_network"));
    EXPECT_FALSE(unlinkShown(*screen));
    EXPECT_TRUE(find<QAbstractButton>("device_unlink_s1")->isEnabled());
}

TEST_F(DevicesFixture, TheHeadingItsLeadAndGlyphAreDrawnWhole)
{
    signIn();
    AccountInfo account;
    account.status = AccountStatus::active;
    account.deviceLimit = 3;
    account.devicesUsed = 1;
    h.setAccount(account);
    lists(list({{{"publicId", "a1"}, {"osName", "Windows"}}}), list({{{"publicId", "s1"}}}));
    for (const QSize size : {QSize(900, 760), QSize(640, 560), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        delete screen.data();
        // Shown first with its spinner; the list comes after, on the page as it stands.
        h.api["/app/v1/app-devices"] = [] { return AppControllerPorts::answer(HttpResult{503, {}, {}}); };
        open();
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        lists(list({{{"publicId", "a1"}, {"osName", "Windows"}}}), list({{{"publicId", "s1"}}}));
        screen->findChild<QAbstractButton*>("devices_retry")->click();
        settle();
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        ASSERT_NE(find("device_row_a1"), nullptr);
        EXPECT_TRUE(devDrawnWhole(find("devices_title"), &window));
        auto* heading = find("devices_title")->parentWidget();
        ASSERT_NE(heading, nullptr);
        EXPECT_TRUE(devDrawnWhole(heading, &window));
        for (QWidget* part : heading->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (part->isVisibleTo(heading)) {
                EXPECT_TRUE(devDrawnWhole(part, &window));
            }
        EXPECT_TRUE(devDrawnWhole(find("devices_used_pill"), &window));
        EXPECT_TRUE(devDrawnWhole(find("devices_list_card"), &window));
    }
}

// The vertical middle of the ink drawn inside a widget's box (rows with a pixel
// far from the colour at the box's top right corner, where nothing is drawn).
std::optional<double> devInkMiddle(QWidget* w)
{
    QWidget* top = w->window();
    const QImage image = top->grab().toImage();
    const QRect box(w->mapTo(top, QPoint()), w->size());
    const QColor ground = image.pixelColor(box.topRight() + QPoint(-1, 1));
    int first = -1;
    int last = -1;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (!devNear(image.pixelColor(x, y), ground, 60)) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    if (first < 0)
        return std::nullopt;
    return (first + last) / 2.0;
}

TEST_F(DevicesFixture, AWideRowStandsCentredOnItsIconAndTheSeatPillUnderTheHeading)
{
    signIn();
    AccountInfo account;
    account.status = AccountStatus::active;
    account.deviceLimit = 3;
    account.devicesUsed = 1;
    h.setAccount(account);
    // One line of text (no details) is where a top-aligned column shows most.
    lists(list({{{"publicId", "a1"}, {"deviceName", "Demo Mac"}, {"vpnDeviceId", "s1"}}}), list({{{"publicId", "s1"}}}));
    for (const QSize size : {QSize(900, 760), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        delete screen.data();
        open();
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        QWidget* row = find("device_row_a1");
        ASSERT_NE(row, nullptr);
        auto* icon = row->findChild<G2DeviceIcon*>();
        ASSERT_NE(icon, nullptr);
        const double iconMiddle = icon->mapTo(&window, QPoint()).y() + (icon->height() - 1) / 2.0;
        for (const char* key : {"device_row_name", "device_row_state"}) {
            SCOPED_TRACE(key);
            auto* text = row->findChild<QWidget*>(key);
            ASSERT_TRUE(text && text->isVisibleTo(row));
            const std::optional<double> ink = devInkMiddle(text);
            ASSERT_TRUE(ink);
            EXPECT_NEAR(*ink, iconMiddle, 3.0 * UiScaleBox::px(row, 1));
        }
        // The pill's drawing is centred under the centred title.
        QWidget* title = find("devices_title");
        QWidget* pill = find("devices_used_pill");
        ASSERT_TRUE(title && pill);
        const double titleMiddle = title->mapTo(&window, QPoint()).x() + title->width() / 2.0;
        const double pillMiddle = pill->mapTo(&window, QPoint()).x() + pill->width() / 2.0;
        EXPECT_NEAR(pillMiddle, titleMiddle, 2.0);
        EXPECT_TRUE(devPillDrawnIn(pill, G2Tone::neutral));
    }
}

// Thin lines in the theme's divider colour part the rows of the list, one
// between each two rows, none above the first or below the last.
TEST_F(DevicesFixture, TheRowsAreDividedByThinLines)
{
    signIn();
    lists(list({{{"publicId", "a1"}, {"deviceName", "iPhone"}},
                {{"publicId", "a2"}, {"deviceName", "Pixel"}},
                {{"publicId", "a3"}, {"deviceName", "Mac"}}}),
          list({}));
    open();
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    QList<QWidget*> rows;
    for (const char* key : {"device_row_a1", "device_row_a2", "device_row_a3"})
        rows << find(QString::fromLatin1(key));
    ASSERT_FALSE(rows.contains(nullptr));
    std::sort(rows.begin(), rows.end(), [this](QWidget* a, QWidget* b) {
        return a->mapTo(&window, QPoint()).y() < b->mapTo(&window, QPoint()).y();
    });
    const AppThemeData& theme = AppTheme::of(rows.first());
    const QColor divider = theme.divider.isValid() ? theme.divider : theme.scheme.outlineVariant;
    QWidget* card = find("devices_list_card");
    ASSERT_NE(card, nullptr);
    const QImage image = window.grab().toImage();
    const int x = rows.first()->mapTo(&window, QPoint(rows.first()->width() / 2, 0)).x();
    // The rows of pixels between the list's top and its last row that are drawn in the divider colour.
    QList<int> lines;
    const int top = card->mapTo(&window, QPoint()).y();
    const int bottom = card->mapTo(&window, QPoint(0, card->height() - 1)).y();
    for (int y = top; y <= bottom; ++y)
        if (devNear(image.pixelColor(x, y), divider, 4) && !devNear(divider, image.pixelColor(x, top + 2), 4))
            lines << y;
    ASSERT_EQ(lines.size(), 2) << "one line between each two rows";
    for (int i = 0; i < 2; ++i) {
        const int above = rows[i]->mapTo(&window, QPoint(0, rows[i]->height() - 1)).y();
        const int below = rows[i + 1]->mapTo(&window, QPoint()).y();
        EXPECT_GT(lines[i], above);
        EXPECT_LT(lines[i], below);
    }
}

TEST_F(DevicesFixture, TheUnlinkAllConfirmationIsDrawnWhole)
{
    signIn();
    lists(list({}), list({{{"publicId", "s1"}}, {{"publicId", "s2"}}}));
    open();
    find<QAbstractButton>("devices_unlink_all")->click();
    settle();
    QDialog* confirm = dialog("devices_unlink_all_dialog");
    ASSERT_NE(confirm, nullptr);
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    // The title, the body and both actions stand whole inside the dialog, and the
    // confirming action is drawn in the danger colour.
    const Strings s = h->strings();
    int texts = 0;
    for (TextLabel* label : confirm->findChildren<TextLabel*>()) {
        if (!label->isVisibleTo(confirm))
            continue;
        EXPECT_TRUE(devDrawnWhole(label, confirm)) << label->text().toStdString();
        texts += label->text() == s.get("vpn_unlink_all_title") || label->text() == s.get("g2_unlink_all_body");
    }
    EXPECT_EQ(texts, 2);
    auto* cancel = confirm->findChild<QAbstractButton*>("devices_unlink_all_cancel");
    auto* yes = confirm->findChild<QAbstractButton*>("devices_unlink_all_confirm");
    ASSERT_TRUE(cancel && yes);
    EXPECT_TRUE(devDrawnWhole(cancel, confirm));
    EXPECT_TRUE(devDrawnWhole(yes, confirm));
    EXPECT_GT(devPixelsNear(yes, StatusColors::of(yes).error), 20) << "the unlink action is drawn in the danger colour";
    // The body stands on the dialog's own surface, not on a box of another fill.
    QWidget* scroll = confirm->findChild<QWidget*>("g3_dialog_scroll");
    ASSERT_NE(scroll, nullptr);
    const QColor surface = devDrawnAt(scroll, QPoint(-int(UiScaleBox::px(scroll, 6)), 2));
    for (const QPoint at : {QPoint(2, 2), QPoint(scroll->width() - 3, 2), QPoint(2, scroll->height() - 3)})
        EXPECT_TRUE(devNear(devDrawnAt(scroll, at), surface, 3)) << devDrawnAt(scroll, at).name().toStdString();
    cancel->click();
    settle();
}

TEST_F(DevicesFixture, DisabledSeatListCountsAsNoSeats)
{
    signIn();
    lists(list({{{"publicId", "a1"}, {"vpnDeviceId", "s1"}}}), list({{{"publicId", "s1"}}, {{"publicId", "s2"}}}, "disabled"));
    open();
    EXPECT_EQ(rowKeys(), QStringList{"device_row_a1"});
    EXPECT_EQ(find("devices_unlink_all"), nullptr);
    EXPECT_EQ(find("device_unlink_s1"), nullptr);
    EXPECT_EQ(find("devices_slots_hint"), nullptr);
    EXPECT_EQ(find("device_row_no_seat"), nullptr);
}

TEST_F(DevicesFixture, UsagePillTurnsWarnAboveTheLimit)
{
    signIn();
    lists(list({}), list({}));
    AccountInfo account;
    account.status = AccountStatus::active;
    account.deviceLimit = 3;
    account.devicesUsed = 4;
    h.setAccount(account);
    open();
    QWidget* pill = find("devices_used_pill");
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(devPillDrawnIn(pill, G2Tone::warn));
    EXPECT_FALSE(devPillDrawnIn(pill, G2Tone::neutral));
    account.devicesUsed = 3;
    h.setAccount(account);
    settle();
    EXPECT_TRUE(devPillDrawnIn(find("devices_used_pill"), G2Tone::neutral));
    EXPECT_FALSE(devPillDrawnIn(find("devices_used_pill"), G2Tone::warn));
}

TEST_F(DevicesFixture, SignedOutHintsAndTheSignInStartsTheFirstLoad)
{
    lists(list({{{"publicId", "a1"}}}), list({}));
    open();
    EXPECT_NE(find("devices_sign_in_hint"), nullptr);
    EXPECT_EQ(calls("GET", "/app/v1/app-devices"), 0);
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    // The button takes the column up to 344 px, centred under the title.
    QWidget* button = find("devices_sign_in");
    QWidget* title = find("devices_title");
    ASSERT_TRUE(button && title);
    EXPECT_NEAR(button->width(), UiScaleBox::px(button, 344), 1);
    EXPECT_NEAR(button->mapTo(&window, QPoint()).x() + button->width() / 2.0,
                title->mapTo(&window, QPoint()).x() + title->width() / 2.0, 2.0);
    EXPECT_GT(devPixelsNear(button, AppTheme::of(button).scheme.primary), button->width() * button->height() / 2)
        << "drawn where it stands";
    find<QAbstractButton>("devices_sign_in")->click();
    settle();
    ASSERT_NE(qobject_cast<AuthScreen*>(routes->top()), nullptr);
    signIn();
    h->notifyListeners();
    settle();
    EXPECT_EQ(calls("GET", "/app/v1/app-devices"), 1);
    routes->pop();
    settle();
    EXPECT_NE(find("device_row_a1"), nullptr);
}

// An open page follows its facts through their own signals: the
// controller's change notice is held back the whole time, and a sign-in
// (which starts the first load) and the account's device limit still reach
// the rows and the heading.
TEST_F(DevicesFixture, AnOpenPageFollowsItsFactsWithoutTheChangeNotice)
{
    lists(list({{{"publicId", "a1"}}}), list({}));
    open();
    const QSignalBlocker quiet(&h.controller());
    EXPECT_NE(find("devices_sign_in_hint"), nullptr);
    signIn();
    settle();
    EXPECT_EQ(calls("GET", "/app/v1/app-devices"), 1);
    EXPECT_NE(find("device_row_a1"), nullptr);

    const Strings s = h->strings();
    const QString lead = s.fill("g2_devices_lead", "devices", s.devicesLabel(3));
    const auto showsLead = [&] {
        for (TextLabel* label : screen->findChildren<TextLabel*>())
            if (label->isVisibleTo(screen) && label->text() == lead)
                return true;
        return false;
    };
    EXPECT_FALSE(showsLead());
    AccountInfo account;
    account.status = AccountStatus::active;
    account.accountId = QStringLiteral("acc");
    account.deviceLimit = 3;
    rereadAccount(h, account);
    settle();
    EXPECT_TRUE(showsLead());
}

TEST_F(DevicesFixture, ALaterLoadThatBringsTheSeatsClearsTheirFailure)
{
    signIn();
    h.api["/app/v1/app-devices"] = answering(200, list({{{"publicId", "a1"}}}));
    h.api["/app/v1/vpn-devices"] = answering(200, "not json");
    open();
    ASSERT_NE(find("devices_seats_failed"), nullptr);
    h.api["/app/v1/vpn-devices"] = answering(200, list({{{"publicId", "s1"}}}));
    find("devices_seats_failed")->findChild<QAbstractButton*>("devices_retry")->click();
    settle();
    EXPECT_EQ(find("devices_seats_failed"), nullptr);
    EXPECT_NE(find("device_row_s1"), nullptr);

    // A failed first app list shows its own card, and the seats alone.
    delete screen.data();
    h.api["/app/v1/app-devices"] = answering(500);
    open();
    EXPECT_NE(find("devices_load_failed"), nullptr);
    EXPECT_NE(find("device_row_s1"), nullptr);
}

TEST_F(DevicesFixture, ALoadAskedWhileOneRunsRunsOnceMoreAfterIt)
{
    signIn();
    lists(list({}), list({{{"publicId", "s1"}}, {{"publicId", "s2"}}}));
    h.api["/app/v1/vpn-devices/s1/unlink"] = answering(204);
    h.api["/app/v1/vpn-devices/s2/unlink"] = answering(204);
    open();
    ASSERT_NE(find("device_row_s2"), nullptr);
    // The reload after the first unlink waits for its app list; the second
    // unlink asks for a load meanwhile.
    auto gate = std::make_shared<OneShotSignal>();
    h.api["/app/v1/app-devices"] = [gate] { return heldWith(gate, HttpResult{200, list({}), {}}); };
    find<QAbstractButton>("device_unlink_s1")->click();
    settle();
    ASSERT_EQ(calls("GET", "/app/v1/app-devices"), 2);
    find<QAbstractButton>("device_unlink_s2")->click();
    settle();
    EXPECT_EQ(calls("POST", "/app/v1/vpn-devices/s2/unlink"), 1);
    EXPECT_EQ(calls("GET", "/app/v1/app-devices"), 2) << "not while one runs";
    h.api["/app/v1/app-devices"] = answering(200, list({}));
    gate->fire();
    settle();
    EXPECT_EQ(calls("GET", "/app/v1/app-devices"), 3);
    EXPECT_EQ(calls("GET", "/app/v1/vpn-devices"), 3);
}

// ---- the ended-sessions dialog ------------------------------------------------------------------

TEST(EndedSessionsDialogTest, ButtonsByReasonFamilyAndSignIn)
{
    QWidget window;
    window.resize(800, 700);
    window.show();
    const struct {
        const char* name;
        const char* reason;
        bool signedIn;
        bool offerFamily;
        QStringList buttons;
        const char* press;
        EndedSessionsChoice answer;
    } cases[] = {
        {"cap", "server_cap", true, true, {"ended_sessions_devices", "ended_sessions_ok"}, "ended_sessions_devices",
         EndedSessionsChoice::devices},
        {"plan limit, family", "session_limit", true, true,
         {"ended_sessions_upgrade", "ended_sessions_devices", "ended_sessions_ok"}, "ended_sessions_upgrade",
         EndedSessionsChoice::upgradeFamily},
        {"plan limit, no family", "session_limit", true, false, {"ended_sessions_devices", "ended_sessions_ok"},
         "ended_sessions_ok", EndedSessionsChoice::ok},
        {"signed out", "session_limit", false, false, {"ended_sessions_ok"}, "ended_sessions_ok",
         EndedSessionsChoice::ok},
        {"escape", "session_limit", true, true, {"ended_sessions_upgrade", "ended_sessions_devices", "ended_sessions_ok"},
         nullptr, EndedSessionsChoice::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto showing = showEndedSessionsDialog(&window, EndedSessions(c.reason, {}, 2),
                                               QDateTime::currentDateTime(), c.signedIn, c.offerFamily,
                                               Strings(AppLanguage::ru));
        QCoreApplication::processEvents();
        QDialog* d = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* dd = qobject_cast<QDialog*>(w); dd && dd->isVisible() && dd->objectName() == "ended_sessions_dialog")
                d = dd;
        ASSERT_NE(d, nullptr);
        QStringList present;
        for (const char* key : {"ended_sessions_upgrade", "ended_sessions_devices", "ended_sessions_ok"})
            if (d->findChild<QAbstractButton*>(key))
                present << key;
        EXPECT_EQ(present, c.buttons);
        EXPECT_EQ(d->findChild<QWidget*>("ended_sessions_family_hint") != nullptr,
                  c.buttons.contains("ended_sessions_upgrade"));
        if (c.press) {
            d->findChild<QAbstractButton*>(c.press)->click();
        } else {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(d, &esc);
        }
        EXPECT_EQ(runTask(std::move(showing)), c.answer);
        QCoreApplication::processEvents();
    }
}

// ---- over HTTPS against the backend double ----------------------------------------------------

inline namespace shell_devices_screen_test {

// The page over a controller whose device calls go over real HTTPS to the
// double's account: its two lists and its unlink paths, failures scripted per path.
struct DevicesOverHttps : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    OverHttps wire;
    backend_double::AccountEndpoints& account = wire.backend.account;
    backend_double::BackendDouble& server = wire.backend.server;
    std::unique_ptr<ControllerHarness> h;
    QWidget window;
    RouteStack* routes = nullptr;
    QPointer<DevicesScreen> screen;

    void SetUp() override
    {
        if (!wire.start())
            GTEST_SKIP() << "the backend double cannot listen";
        h = wire.harness();
        h->seedSession(account.sessionToken, std::nullopt);
        claimAccountEmail(*h, QStringLiteral("user@example.com"));
        window.resize(900, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        routes = new RouteStack(new QWidget);
        layout->addWidget(routes);
        MessageHost::install(routes, h->clock.timerFactory());
        window.show();
    }
    void TearDown() override
    {
        delete screen.data();
        // The bar host runs on the controller's clock; both go before the pipeline.
        delete routes;
        h.reset();
    }
    void seats(QStringList ids)
    {
        account.vpnDevices.clear();
        for (const QString& id : ids)
            account.vpnDevices << Json{{"publicId", id.toStdString()}};
        account.refreshUnlinkPaths();
    }
    // Opens a fresh page and waits for its first load.
    void open()
    {
        delete screen.data();
        screen = new DevicesScreen(h->controller());
        routes->push(screen);
        ASSERT_TRUE(loaded());
    }
    bool until(const std::function<bool()>& done) { return wire.until(*h, done); }
    // Every request the page made has had its answer.
    bool answered() const { return *wire.onWire == 0; }
    // The first list is in (its spinner gone), nothing is on the wire and no unlink runs.
    bool loaded()
    {
        return until([this] { return !shown("devices_loading") && answered() && !unlinkShown(*screen); });
    }
    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        for (T* w : screen->findChildren<T*>(key))
            if (w->isVisibleTo(screen))
                return w;
        return nullptr;
    }
    bool shown(const char* key) const { return find(QString::fromLatin1(key)) != nullptr; }
    QDialog* dialog(const QString& key) const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == key)
                return d;
        return nullptr;
    }
};

}  // namespace shell_devices_screen_test

TEST_F(DevicesOverHttps, ListsJoinAndUnlinksFreeTheirSeats)
{
    seats({"s1", "s2", "s3"});
    account.appDevices = {Json{{"publicId", "a1"}, {"vpnDeviceId", "s1"}}};
    open();
    EXPECT_EQ(wire.sent("GET", "/app/v1/app-devices"), 1);
    EXPECT_EQ(wire.sent("GET", "/app/v1/vpn-devices"), 1);
    EXPECT_TRUE(shown("device_row_a1"));
    EXPECT_FALSE(shown("device_row_s1"));   // joined with its app
    EXPECT_TRUE(shown("device_row_s2"));

    find<QAbstractButton>("device_unlink_s2")->click();
    ASSERT_TRUE(until([this] { return wire.sent("GET", "/app/v1/vpn-devices") == 2 && answered(); }));
    EXPECT_EQ(wire.sent("POST", "/app/v1/vpn-devices/s2/unlink"), 1);
    EXPECT_FALSE(shown("device_row_s2"));
    EXPECT_TRUE(shown("device_row_s3"));

    find<QAbstractButton>("devices_unlink_all")->click();
    h->drain();
    QDialog* confirm = dialog("devices_unlink_all_dialog");
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QAbstractButton*>("devices_unlink_all_confirm")->click();
    ASSERT_TRUE(until([this] { return wire.sent("GET", "/app/v1/vpn-devices") == 3 && answered(); }));
    EXPECT_EQ(wire.sent("POST", "/app/v1/vpn-devices/unlink-all"), 1);
    EXPECT_TRUE(account.vpnDevices.isEmpty());
    EXPECT_FALSE(shown("device_row_s3"));
    EXPECT_TRUE(shown("device_row_a1"));
}

// This computer, connected, as the service lists it from its heartbeat (the
// double's wiring of the demo): one row, marked as this device, online and
// connected, holding the account's VPN place.
TEST_F(DevicesOverHttps, ThisComputerConnectedIsListedOnlineAndMarked)
{
    backend_double::HeartbeatEndpoint heartbeat(server);
    backend_double::listInstallsThatBeat(account, heartbeat);
    seats({"demo-mac"});
    h->useDeviceId(QStringLiteral("ab").repeated(32));
    h->activateTelemetry();
    h->markConnected();
    bool beat = false;
    h->run([](ControllerHarness* c, bool* done) -> QCoro::Task<> {
        co_await c->sendHeartbeat(c->pulseSnapshot().toJson());
        *done = true;
    }(h.get(), &beat));
    ASSERT_TRUE(until([&] { return beat && answered(); }));
    ASSERT_EQ(heartbeat.lastBeats().size(), 1);
    open();
    QStringList rows;
    for (QWidget* w : screen->findChildren<QWidget*>())
        if (w->objectName().startsWith("device_row_app-") && w->isVisibleTo(screen))
            rows << w->objectName();
    ASSERT_EQ(rows.size(), 1) << rows.join(", ").toStdString();
    EXPECT_FALSE(shown("device_row_demo-mac")) << "the place is this computer's, not a row of its own";
    QWidget* row = find(rows.first());
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->findChild<QWidget*>("device_this_pill"), nullptr) << "marked as this device";
    EXPECT_NE(dynamic_cast<G2Pill*>(row->findChild<QWidget*>("device_row_state")), nullptr)
        << "online, not last seen";
}

TEST_F(DevicesOverHttps, EachListFailsOnItsOwnAndALaterLoadThatBringsItClearsTheFailure)
{
    using Kind = backend_double::Answer::Kind;
    seats({"s1"});
    account.appDevices = {Json{{"publicId", "a1"}}};
    // A dropped GET is sent again, by the pipeline and by the client: four drops fail the list.
    const QList<backend_double::Answer> drops(4, backend_double::Answer::of(Kind::drop));
    const struct {
        const char* name;
        const char* path;
        QList<backend_double::Answer> answers;
        const char* failure;
        const char* other;
    } cases[] = {
        {"apps: 500", "/app/v1/app-devices", {backend_double::Answer::empty(500)}, "devices_load_failed", "device_row_s1"},
        {"apps: dropped", "/app/v1/app-devices", drops, "devices_load_failed", "device_row_s1"},
        {"apps: not JSON", "/app/v1/app-devices", {backend_double::Answer::text(200, "<html>down</html>", "text/html")},
         "devices_load_failed", "device_row_s1"},
        {"seats: 500", "/app/v1/vpn-devices", {backend_double::Answer::empty(500)}, "devices_seats_failed",
         "device_row_a1"},
        {"seats: dropped", "/app/v1/vpn-devices", drops, "devices_seats_failed", "device_row_a1"},
        {"seats: not JSON", "/app/v1/vpn-devices", {backend_double::Answer::text(200, "not json")},
         "devices_seats_failed", "device_row_a1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const backend_double::Answer& a : c.answers)
            server.answerOnce("GET", QString::fromLatin1(c.path), a);
        const int before = wire.sent("GET", c.path);
        open();
        EXPECT_EQ(wire.sent("GET", c.path), before + c.answers.size());
        ASSERT_TRUE(shown(c.failure));
        EXPECT_TRUE(shown(c.other));

        find(QString::fromLatin1(c.failure))->findChild<QAbstractButton*>("devices_retry")->click();
        ASSERT_TRUE(until([&] { return wire.sent("GET", c.path) == before + c.answers.size() + 1; }));
        ASSERT_TRUE(loaded());
        EXPECT_FALSE(shown(c.failure));
        EXPECT_TRUE(shown("device_row_a1"));
        EXPECT_TRUE(shown("device_row_s1"));
    }
}

TEST_F(DevicesOverHttps, AnUnlinkWhileALoadRunsLoadsOnceMoreAfterIt)
{
    seats({"s1", "s2", "s3"});
    open();
    ASSERT_TRUE(shown("device_row_s1"));
    // The app list of the reload after the first unlink is held on the double's clock.
    server.answerOnce("GET", "/app/v1/app-devices",
                      backend_double::Answer::json(200, R"({"devices": []})").after(std::chrono::seconds(1)));
    find<QAbstractButton>("device_unlink_s3")->click();
    ASSERT_TRUE(until([this] { return wire.sent("GET", "/app/v1/app-devices") == 2 && !unlinkShown(*screen); }));
    ASSERT_FALSE(answered());

    // The row shows its ring while the unlink is under way, and loses it when it ends.
    find<QAbstractButton>("device_unlink_s1")->click();
    bool ringSeen = false;
    ASSERT_TRUE(until([&] {
        const bool running = unlinkShown(*screen);
        ringSeen = ringSeen || running;
        return wire.sent("POST", "/app/v1/vpn-devices/s1/unlink") == 1 && ringSeen && !running;
    }));
    EXPECT_FALSE(answered()) << "the first reload still runs";
    EXPECT_EQ(wire.sent("GET", "/app/v1/app-devices"), 2);

    wire.backend.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(until([this] { return wire.sent("GET", "/app/v1/vpn-devices") == 3 && answered(); }));
    EXPECT_EQ(wire.sent("GET", "/app/v1/app-devices"), 3);
    EXPECT_FALSE(shown("device_row_s1"));
    EXPECT_FALSE(shown("device_row_s3"));
    EXPECT_TRUE(shown("device_row_s2"));
}
