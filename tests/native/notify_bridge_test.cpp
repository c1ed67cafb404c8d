#include "app_calls.h"
#include "native_fakes.h"
#include "support/fake_clock.h"
#include "tarnwick_macos/desktop_notifications.h"
#include "tarnwick_macos/notify_bridge.h"

#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tarnwick_macos;
using native_test::AppCaller;

inline namespace native_notify_bridge_test {

// A notification centre that answers at once from its fields, except for
// the permission request, which waits until the test answers it.
struct FakeCenter final : NotificationCenter {
    NotificationSettings settings{2, 2, 2, 1};
    std::optional<QString> addError;
    QStringList added;   // identifiers
    QList<AuthorizationDone> requests;
    ResponseHandler responses;
    AttentionState attention;
    qint64 nextAttention = 40;
    QList<qint64> attentionRequests;
    QList<qint64> cancelled;

    void readSettings(SettingsDone done) override { done(settings); }
    void requestAuthorization(AuthorizationDone done) override { requests.append(std::move(done)); }
    void add(const QString& identifier, const QString&, const QString&, AddDone done) override
    {
        if (!addError)
            added.append(identifier);
        done(addError);
    }
    void setResponseHandler(ResponseHandler handler) override { responses = std::move(handler); }
    bool openSettings() override { return true; }
    AttentionState attentionState() override { return attention; }
    qint64 requestAttention() override
    {
        attentionRequests.append(++nextAttention);
        return nextAttention;
    }
    void cancelAttention(qint64 request) override { cancelled.append(request); }

    // The user answers the oldest open permission prompt.
    void answer(bool granted, std::optional<PermissionError> error = std::nullopt)
    {
        ASSERT_FALSE(requests.isEmpty());
        if (granted)
            settings = {2, 2, 2, 1};
        else if (!error)
            settings = {1, 0, 0, 0};
        requests.takeFirst()(granted, std::move(error));
    }
};

struct NotifyTest : ::testing::Test {
    ChannelBus bus;
    FakeClock clock;
    FakeCenter* center = new FakeCenter;
    NotifyBridge bridge{MethodChannel(QString::fromLatin1(kNotifyChannelName), ChannelSide::native, &bus),
                        std::unique_ptr<NotificationCenter>(center), native_test::delayOn(clock), clock.uptime()};
    AppCaller app{QString::fromLatin1(kNotifyChannelName), &bus};

    std::shared_ptr<native_test::PendingCall> balloon(const QVariant& arguments = QVariantMap{{"title", "T"}, {"body", "B"}})
    {
        return app.send(QStringLiteral("showBalloon"), arguments);
    }
    // Everything queued so far has been delivered both ways.
    void settle() { drainPostedEvents(); }
    QString id(qint64 n) const { return bridge.identifier(n); }
};

QVariantMap accepted(qint64 id)
{
    return {{"accepted", true}, {"id", id}, {"error", ""}, {"clickable", true}};
}

QVariantMap refused(const QString& error)
{
    return {{"accepted", false}, {"id", 0}, {"error", error}, {"clickable", false}};
}

QVariantMap authEvent(const char* source, const char* before, bool granted, int status, const QString& error = {})
{
    // An answer leaves the permission authorized (2) or denied (1).
    const bool on = status == 2;
    return {{"status", on ? "authorized" : "denied"}, {"raw", status}, {"alert", on ? 2 : 0}, {"nc", on ? 2 : 0},
            {"style", on ? 1 : 0}, {"source", source}, {"before", before}, {"granted", granted}, {"error", error}};
}

using Event = QPair<QString, QVariant>;

}  // namespace native_notify_bridge_test

TEST_F(NotifyTest, AuthorizedPostRepliesThenSendsBalloonShow)
{
    auto reply = balloon();
    ASSERT_TRUE(processEventsUntil([&] { return reply->answered() && !app.events.isEmpty(); }));
    EXPECT_EQ(reply->map(), accepted(1));
    EXPECT_EQ(center->added, QStringList{id(1)});
    EXPECT_EQ(app.events, (QList<Event>{{"balloonShow", qint64(1)}}));
    // This run's token, eight hex digits, between the name and the number.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tarnwick-[0-9a-f]{8}-1$")).match(center->added.value(0)).hasMatch())
        << center->added.value(0).toStdString();
}

TEST_F(NotifyTest, DeniedTakesNoNumber)
{
    center->settings = {1, 0, 0, 0};
    auto first = balloon();
    settle();
    EXPECT_EQ(first->map(), refused("denied status=1 alert=0 nc=0 style=0"));
    center->settings = {7, 2, 1, 1};
    auto second = balloon();
    settle();
    EXPECT_EQ(second->map(), refused("unknown status=7 alert=2 nc=1 style=1"));
    EXPECT_TRUE(center->added.isEmpty());
    EXPECT_TRUE(app.events.isEmpty());

    center->settings = {3, 2, 2, 1};   // provisional posts
    auto third = balloon();
    settle();
    EXPECT_EQ(third->map(), accepted(1));
}

TEST_F(NotifyTest, APromptGrantedWithinTwoSecondsPostsAfterNotifyAuth)
{
    center->settings = {0, 0, 0, 0};
    auto reply = balloon();
    settle();
    ASSERT_EQ(center->requests.size(), 1);
    clock.advance(1999ms);
    settle();
    EXPECT_FALSE(reply->answered());
    center->answer(true);
    settle();
    EXPECT_EQ(reply->map(), accepted(1));
    EXPECT_EQ(app.events, (QList<Event>{{"notifyAuth", authEvent("toast", "notDetermined", true, 2)}, {"balloonShow", qint64(1)}}));
    clock.advance(10s);   // the pending step was cancelled
    settle();
    EXPECT_EQ(app.events.size(), 2);
}

TEST_F(NotifyTest, APromptAnsweredAfterFiveSecondsGetsThePendingReplyAtTwoSeconds)
{
    center->settings = {0, 0, 0, 0};
    auto reply = balloon();
    settle();
    clock.advance(1999ms);
    settle();
    EXPECT_FALSE(reply->answered());
    clock.advance(1ms);
    settle();
    QVariantMap pending = accepted(1);
    pending.insert("pending", true);
    EXPECT_EQ(reply->map(), pending);

    clock.advance(3s);
    center->answer(true);
    settle();
    EXPECT_EQ(app.events, (QList<Event>{{"notifyAuth", authEvent("toast", "notDetermined", true, 2)}, {"balloonShow", qint64(1)}}));
    EXPECT_EQ(center->added, QStringList{id(1)});
}

TEST_F(NotifyTest, ALateGrantPostsUpToSixHundredSecondsAfterTheRequest)
{
    center->settings = {0, 0, 0, 0};
    auto inTime = balloon();
    auto tooLate = balloon();
    settle();
    ASSERT_EQ(center->requests.size(), 2);
    clock.advance(600'000ms);
    center->answer(true);   // exactly 600 s: still posted
    clock.advance(1ms);
    center->answer(true);   // 600.001 s
    settle();
    EXPECT_EQ(center->added, QStringList{id(1)});
    EXPECT_EQ(app.eventNames(), (QStringList{"notifyAuth", "balloonShow", "notifyAuth"}));

    // Eleven minutes: nothing posted.
    center->settings = {0, 0, 0, 0};
    auto eleven = balloon();
    settle();
    clock.advance(11min);
    center->answer(true);
    settle();
    EXPECT_EQ(center->added, QStringList{id(1)});
}

TEST_F(NotifyTest, APromptRefusedWithinTwoSecondsRepliesNotGranted)
{
    center->settings = {0, 0, 0, 0};
    auto plain = balloon();
    auto withError = balloon();
    settle();
    center->answer(false);
    center->answer(false, PermissionError{"UNErrorDomain", 1, "Notifications are not allowed"});
    settle();
    EXPECT_EQ(plain->map(), refused("not_granted"));
    EXPECT_EQ(withError->map(), refused("not_granted: UNErrorDomain#1 Notifications are not allowed"));
    EXPECT_EQ(app.events.last().second.toMap().value("error"), "UNErrorDomain#1 Notifications are not allowed");
    EXPECT_TRUE(center->added.isEmpty());

    // A refusal after the pending reply says nothing more.
    app.events.clear();
    center->settings = {0, 0, 0, 0};
    auto late = balloon();
    settle();
    clock.advance(2s);
    center->answer(false);
    settle();
    EXPECT_EQ(late->map().value("pending"), true);
    EXPECT_EQ(app.eventNames(), QStringList{"notifyAuth"});
}

TEST_F(NotifyTest, ARefusedAddRepliesWithTheSystemsReasonAndNoShow)
{
    center->addError = QStringLiteral("Notifications are disabled");
    auto reply = balloon();
    settle();
    EXPECT_EQ(reply->map(), refused("add: Notifications are disabled"));
    EXPECT_TRUE(app.events.isEmpty());
    center->addError.reset();
    auto next = balloon();
    settle();
    EXPECT_EQ(next->map(), accepted(2));   // the refused one took its number
}

TEST_F(NotifyTest, RequestNotificationsAsksOnlyWhenNotAllowed)
{
    const QVariantMap authorized{{"status", "authorized"}, {"raw", 2}, {"alert", 2}, {"nc", 2}, {"style", 1}};
    QVariantMap expected = authorized;
    expected.insert("asked", false);
    EXPECT_EQ(app.callMap(QStringLiteral("requestNotifications")), expected);
    EXPECT_EQ(app.callMap(QStringLiteral("notifyStatus")), authorized);
    EXPECT_TRUE(center->requests.isEmpty());

    center->settings = {1, 0, 0, 0};
    EXPECT_EQ(app.callMap(QStringLiteral("requestNotifications")),
              (QVariantMap{{"status", "denied"}, {"raw", 1}, {"alert", 0}, {"nc", 0}, {"style", 0}, {"asked", true}}));
    ASSERT_EQ(center->requests.size(), 1);
    center->answer(false);
    settle();
    EXPECT_EQ(app.events, (QList<Event>{{"notifyAuth", authEvent("request", "denied", false, 1)}}));
}

TEST_F(NotifyTest, ClicksBeforeReadyKeepTheFirstFourInOrder)
{
    for (const qint64 n : {3, 1, 4, 1, 5})
        center->responses(id(n), true);
    center->responses(id(9), false);   // another action is no click
    settle();
    EXPECT_TRUE(app.events.isEmpty());
    EXPECT_TRUE(app.call(QStringLiteral("ready")).isSuccess());
    settle();
    EXPECT_EQ(app.events, (QList<Event>{{"balloonClick", qint64(3)}, {"balloonClick", qint64(1)},
                                        {"balloonClick", qint64(4)}, {"balloonClick", qint64(1)}}));
    app.events.clear();
    app.call(QStringLiteral("ready"));
    settle();
    EXPECT_TRUE(app.events.isEmpty());

    // After ready, at once; identifiers of other runs give 0.
    for (const QString& other : {QStringLiteral("tarnwick-0000abcd-2"), id(7) + "x", QString(), QStringLiteral("other")})
        center->responses(other, true);
    center->responses(id(12), true);
    settle();
    EXPECT_EQ(app.events, (QList<Event>{{"balloonClick", qint64(0)}, {"balloonClick", qint64(0)}, {"balloonClick", qint64(0)},
                                        {"balloonClick", qint64(0)}, {"balloonClick", qint64(12)}}));
}

TEST_F(NotifyTest, ShowBalloonMakesTheBridgeReady)
{
    center->responses(id(1), true);
    center->settings = {1, 0, 0, 0};
    balloon();
    settle();
    EXPECT_EQ(app.events, (QList<Event>{{"balloonClick", qint64(1)}}));
    center->responses(id(2), true);   // ready now: a click goes out at once
    settle();
    EXPECT_EQ(app.events, (QList<Event>{{"balloonClick", qint64(1)}, {"balloonClick", qint64(2)}}));
}

TEST_F(NotifyTest, ShowBalloonArgumentsFallBackToTheirDefaults)
{
    struct Recorder final : NotificationCenter {
        QStringList posts;
        void readSettings(SettingsDone done) override { done({2, 2, 2, 1}); }
        void requestAuthorization(AuthorizationDone) override {}
        void add(const QString&, const QString& title, const QString& body, AddDone done) override
        {
            posts.append(title + "|" + body);
            done(std::nullopt);
        }
        void setResponseHandler(ResponseHandler) override {}
        bool openSettings() override { return false; }
        AttentionState attentionState() override { return {}; }
        qint64 requestAttention() override { return 0; }
        void cancelAttention(qint64) override {}
    };
    ChannelBus otherBus;
    auto* recorder = new Recorder;
    NotifyBridge other(MethodChannel(QString::fromLatin1(kNotifyChannelName), ChannelSide::native, &otherBus),
                       std::unique_ptr<NotificationCenter>(recorder), native_test::delayOn(clock), clock.uptime());
    AppCaller caller(QString::fromLatin1(kNotifyChannelName), &otherBus);
    for (const QVariant& arguments : {QVariant(QVariantList{QStringLiteral("t")}), QVariant(QStringLiteral("t")),
                                      QVariant(QVariantMap{{"title", qint64(5)}, {"body", "b"}}),
                                      QVariant(QVariantMap{{"title", "t"}, {"body", true}}), QVariant()})
        caller.call(QStringLiteral("showBalloon"), arguments);
    EXPECT_EQ(recorder->posts, (QStringList{"Tarnwick|", "Tarnwick|", "Tarnwick|b", "t|", "Tarnwick|"}));
}

TEST_F(NotifyTest, FlashTaskbarReasonsAndStop)
{
    struct Case {
        AttentionState state;
        bool requested;
        const char* reason;
    };
    const Case cases[] = {
        {{false, true, true}, false, "hidden"},
        {{true, true, true}, false, "focused"},
        {{true, true, false}, false, "active"},
        {{true, false, false}, true, ""},
    };
    // Without a request, stop does nothing.
    EXPECT_FALSE(app.call(QStringLiteral("stopTaskbarFlash")).value().isValid());
    EXPECT_TRUE(center->cancelled.isEmpty());
    for (const Case& c : cases) {
        center->attention = c.state;
        EXPECT_EQ(app.callMap(QStringLiteral("flashTaskbar")), (QVariantMap{{"requested", c.requested}, {"reason", c.reason}}));
    }
    EXPECT_EQ(center->attentionRequests, QList<qint64>{41});
    app.call(QStringLiteral("flashTaskbar"));   // a second request replaces the first
    EXPECT_TRUE(app.call(QStringLiteral("stopTaskbarFlash")).isSuccess());
    app.call(QStringLiteral("stopTaskbarFlash"));
    EXPECT_EQ(center->cancelled, QList<qint64>{42});
}

TEST_F(NotifyTest, OtherMethodsAreNotImplementedAndSettingsOpen)
{
    EXPECT_TRUE(app.notImplemented(QStringLiteral("showToast")));
    EXPECT_EQ(app.call(QStringLiteral("openNotificationSettings")).value(), true);
}

TEST(DesktopAttention, AHiddenMainWindowHasNothingToFlash)
{
    QWidget window;
    DesktopNotificationCenter desktop(DesktopNotificationSettings{}, &window);
    EXPECT_FALSE(desktop.attentionState().shown);
    window.show();
    EXPECT_TRUE(desktop.attentionState().shown);
    const qint64 first = desktop.requestAttention();
    EXPECT_GT(desktop.requestAttention(), first);   // every request has its own number
    EXPECT_FALSE(DesktopNotificationCenter(DesktopNotificationSettings{}).attentionState().shown);   // no main window
}
