// The notification bridge against a desktop notification server on a private
// session bus (tools/session_double), with App played over the channel.
#include "native/app_calls.h"
#include "native/native_fakes.h"
#include "support/fake_clock.h"
#include "support/session_double.h"
#include "support/temp_folder.h"
#include "tarnwick_macos/desktop_notifications.h"
#include "tarnwick_macos/notify_bridge.h"

#include <QFile>
#include <QJsonArray>

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace tarnwick_macos;
using native_test::AppCaller;

namespace {

const QString kDouble = QStringLiteral(TARNWICK_SESSION_DOUBLE);

struct NotificationsTest : ::testing::Test {
    ChannelBus bus;
    FakeClock clock;
    std::unique_ptr<NotifyBridge> bridge;
    AppCaller app{QString::fromLatin1(kNotifyChannelName), &bus};

    void start(const QString& address, DesktopNotificationSettings settings = {})
    {
        settings.busAddress = address;
        bridge = std::make_unique<NotifyBridge>(MethodChannel(QString::fromLatin1(kNotifyChannelName), ChannelSide::native, &bus),
                                                std::make_unique<DesktopNotificationCenter>(settings), native_test::delayOn(clock),
                                                clock.uptime());
    }
    QVariantMap post(const QString& title, const QString& body)
    {
        return app.callMap(QStringLiteral("showBalloon"), QVariantMap{{"title", title}, {"body", body}});
    }
    bool waitForEvents(int count)
    {
        return processEventsUntil([&] { return app.events.size() >= count; });
    }
};

QJsonArray callsOf(SessionDouble& session)
{
    return session.expectOk(QStringLiteral("notify calls")).value(QStringLiteral("calls")).toArray();
}

using Event = QPair<QString, QVariant>;

}  // namespace

TEST_F(NotificationsTest, APostCarriesTheDefaultActionAndTheDesktopEntry)
{
    SessionDouble session(kDouble, {"--no-secrets"});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(session.address());

    EXPECT_EQ(app.callMap(QStringLiteral("notifyStatus")),
              (QVariantMap{{"status", "authorized"}, {"raw", 2}, {"alert", 2}, {"nc", 1}, {"style", 1}}));
    session.expectOk(QStringLiteral("notify capabilities actions,body,persistence"));
    EXPECT_EQ(app.callMap(QStringLiteral("notifyStatus")).value("nc"), 2);

    EXPECT_EQ(post(QStringLiteral("Подключено"), QStringLiteral("Узел: Амстердам")),
              (QVariantMap{{"accepted", true}, {"id", 1}, {"error", ""}, {"clickable", true}}));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(app.events.first(), (Event{"balloonShow", qint64(1)}));

    const QJsonArray calls = callsOf(session);
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject call = calls.first().toObject();
    EXPECT_EQ(call.value("app"), "Tarnwick");
    EXPECT_EQ(call.value("summary"), "Подключено");
    EXPECT_EQ(call.value("body"), "Узел: Амстердам");
    EXPECT_EQ(call.value("replaces"), 0);
    EXPECT_EQ(call.value("actions"), (QJsonArray{"default", "Tarnwick"}));
    EXPECT_EQ(call.value("hints"), (QJsonObject{{"desktop-entry", "ru.tarnwick.mac"}}));
    EXPECT_EQ(call.value("timeout"), -1);

    // A request finds the server and says so, without a prompt.
    EXPECT_EQ(app.callMap(QStringLiteral("requestNotifications")).value("asked"), false);
}

// The program names its desktop entry (the installed one's id, without
// ".desktop") and its icon, so the server shows both.
TEST_F(NotificationsTest, APostNamesTheProgramsEntryAndIcon)
{
    SessionDouble session(kDouble, {"--no-secrets"});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    const QString before = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.tarnwick.app.desktop"));
    DesktopNotificationSettings settings;
    settings.appIcon = QStringLiteral("file:///opt/tarnwick/assets/tray_icon_mac.png");
    start(session.address(), settings);
    post(QStringLiteral("t"), QStringLiteral("b"));
    ASSERT_TRUE(waitForEvents(1));
    QGuiApplication::setDesktopFileName(before);
    const QJsonObject call = callsOf(session).first().toObject();
    EXPECT_EQ(call.value("hints"), (QJsonObject{{"desktop-entry", "ru.tarnwick.app"}}));
    EXPECT_EQ(call.value("icon"), "file:///opt/tarnwick/assets/tray_icon_mac.png");
}

TEST_F(NotificationsTest, ClicksComeBackWithTheirNumberAndUnknownIdsAsZero)
{
    SessionDouble session(kDouble, {"--no-secrets"});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(session.address());
    post(QStringLiteral("a"), QString());
    post(QStringLiteral("b"), QString());
    ASSERT_TRUE(waitForEvents(2));
    const QJsonArray calls = callsOf(session);
    ASSERT_EQ(calls.size(), 2);
    const qint64 second = calls.at(1).toObject().value("id").toInteger();
    app.events.clear();

    session.expectOk(QStringLiteral("notify click %1").arg(second));
    session.expectOk(QStringLiteral("notify click %1 snooze").arg(second));   // not the default action: no click
    session.expectOk(QStringLiteral("notify click 999"));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(app.events, (QList<Event>{{"balloonClick", qint64(2)}, {"balloonClick", qint64(0)}}));

    // A closed notification is forgotten: a late click names nothing of this run.
    session.expectOk(QStringLiteral("notify close %1").arg(second));
    session.expectOk(QStringLiteral("notify click %1").arg(second));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(app.events.last(), (Event{"balloonClick", qint64(0)}));
}

TEST_F(NotificationsTest, WithoutAServerThePermissionIsDeniedAndNothingIsPosted)
{
    SessionDouble session(kDouble, {"--no-secrets", "--no-notifications"});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(session.address());

    EXPECT_EQ(post(QStringLiteral("a"), QString()),
              (QVariantMap{{"accepted", false}, {"id", 0}, {"error", "denied status=1 alert=0 nc=0 style=0"}, {"clickable", false}}));
    EXPECT_EQ(app.callMap(QStringLiteral("requestNotifications")),
              (QVariantMap{{"status", "denied"}, {"raw", 1}, {"alert", 0}, {"nc", 0}, {"style", 0}, {"asked", true}}));
    ASSERT_TRUE(waitForEvents(1));
    const QVariantMap auth = app.events.first().second.toMap();
    EXPECT_EQ(app.events.first().first, "notifyAuth");
    EXPECT_EQ(auth.value("source"), "request");
    EXPECT_EQ(auth.value("before"), "denied");
    EXPECT_EQ(auth.value("granted"), false);
    EXPECT_TRUE(callsOf(session).isEmpty());

    // A server that comes up later is found by the next post.
    session.expectOk(QStringLiteral("notify on"));
    EXPECT_EQ(post(QStringLiteral("b"), QString()).value("id"), 1);
}

TEST_F(NotificationsTest, AServerErrorIsTheAddFailure)
{
    SessionDouble session(kDouble, {"--no-secrets"});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(session.address());
    session.expectOk(QStringLiteral("notify fail Too many notifications"));
    EXPECT_EQ(post(QStringLiteral("a"), QString()),
              (QVariantMap{{"accepted", false}, {"id", 0}, {"error", "add: Too many notifications"}, {"clickable", false}}));
    drainPostedEvents();
    EXPECT_TRUE(app.events.isEmpty());
}

TEST(NotificationSettingsPage, TheFirstCandidateThatStartsIsOpened)
{
    TempFolder temp;
    // The page's file appears whole (a rename), so the test never reads it half written.
    const QString page = temp.write(QStringLiteral("settings-page"), "#!/bin/sh\necho \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.ran\"\n");
    QFile::setPermissions(page, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DesktopNotificationSettings none;
    none.busAddress = QStringLiteral("unix:path=") + temp.file(QStringLiteral("no-bus"));
    none.settingsPages = {{{temp.file(QStringLiteral("missing"))}, {}},
                          {{temp.file(QStringLiteral("also-missing")), QStringLiteral("x")}, {}}};
    EXPECT_FALSE(DesktopNotificationCenter(none).openSettings());

    DesktopNotificationSettings one = none;
    one.settingsPages.append({{page, QStringLiteral("notifications")}, {}});
    EXPECT_TRUE(DesktopNotificationCenter(one).openSettings());
    EXPECT_TRUE(processEventsUntil([&] { return temp.exists(QStringLiteral("settings-page.ran")); }));
    EXPECT_EQ(temp.read(QStringLiteral("settings-page.ran")), "notifications\n");
}

// The running desktop's own page goes first, before pages of other desktops
// that happen to be installed too.
TEST(NotificationSettingsPage, TheRunningDesktopsOwnPageIsTriedFirst)
{
    TempFolder temp;
    const QByteArray script = "#!/bin/sh\necho \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.ran\"\n";
    const QString gnome = temp.write(QStringLiteral("gnome-page"), script);
    const QString xfce = temp.write(QStringLiteral("xfce-page"), script);
    for (const QString& file : {gnome, xfce})
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DesktopNotificationSettings settings;
    settings.busAddress = QStringLiteral("unix:path=") + temp.file(QStringLiteral("no-bus"));
    settings.settingsPages = {{{gnome, QStringLiteral("notifications")}, {QStringLiteral("GNOME")}},
                              {{xfce}, {QStringLiteral("XFCE")}}};
    settings.currentDesktop = QStringLiteral("XFCE");
    EXPECT_TRUE(DesktopNotificationCenter(settings).openSettings());
    EXPECT_TRUE(processEventsUntil([&] { return temp.exists(QStringLiteral("xfce-page.ran")); }));
    EXPECT_FALSE(temp.exists(QStringLiteral("gnome-page.ran")));
}
