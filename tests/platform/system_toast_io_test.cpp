// The app's end of "tarnwick/notify" against a scripted window program and
// hand-driven time.
#include "platform/system_toast_io.h"
#include "support/fake_clock.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <QVariantMap>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace platform_system_toast_io_test {

struct SystemToastIoTest : ::testing::Test {
    ChannelBus bus;
    FakeClock clock;
    std::unique_ptr<FakeNativeSide> native = std::make_unique<FakeNativeSide>(QString::fromLatin1(kNotifyChannel), &bus);
    SystemToastIo& io = SystemToastIo::instance();

    void SetUp() override { io.reset(&bus, clock.timerFactory()); }
    void TearDown() override { io.reset(); }

    void accept(qint64 id, bool clickable = true)
    {
        native->answer(QStringLiteral("showBalloon"),
                       QVariantMap{{"accepted", true}, {"id", id}, {"clickable", clickable}});
    }
    // Raises a toast whose click appends `id` to `clicks`; waits for its confirmation.
    SystemToastResult shown(qint64 id, QList<qint64>& clicks)
    {
        accept(id);
        auto out = startTask(io.showSystemToast(QStringLiteral("t"), QStringLiteral("b"), [&clicks, id] { clicks << id; }));
        EXPECT_TRUE(processEventsUntil([&] { return takenAndWaitingForShow(); }));
        event("balloonShow", id);
        EXPECT_TRUE(processEventsUntil([&] { return out->done; }));
        return out->value.value_or(SystemToastResult{});
    }
    // The reply was taken and the wait for the shell's confirmation runs, all of it still ahead.
    bool takenAndWaitingForShow() const { return clock.nextDue() == Millis(1'200); }
    void event(const char* method, QVariant argument)
    {
        runTask(native->callApp(QString::fromLatin1(method), std::move(argument)));
    }
};

}  // namespace platform_system_toast_io_test

TEST_F(SystemToastIoTest, AConfirmedToastIsShownAndItsClickRunsItsOwnCallback)
{
    QList<qint64> clicks;
    const SystemToastResult result = shown(3, clicks);
    EXPECT_TRUE(result.shown);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.text(), "показан (Центр уведомлений)");
    EXPECT_EQ(native->argumentsOf("showBalloon").first(), (QVariantMap{{"title", "t"}, {"body", "b"}}));
    event("balloonClick", 3);
    EXPECT_EQ(clicks, QList<qint64>{3});
}

TEST_F(SystemToastIoTest, ClickCallbacksKeepTheEightNewestAndAClickDropsOlderOnes)
{
    QList<qint64> clicks;
    int fallback = 0;
    io.setUnknownBalloonClickHandler([&] { ++fallback; });
    for (qint64 id = 1; id <= 9; ++id)
        shown(id, clicks);
    event("balloonClick", 1);
    EXPECT_EQ(fallback, 1);
    EXPECT_TRUE(clicks.isEmpty());
    // The eight newest kept their callbacks: clicked oldest first, each runs its own.
    for (qint64 id = 2; id <= 9; ++id)
        event("balloonClick", id);
    EXPECT_EQ(clicks, (QList<qint64>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(fallback, 1);
    clicks.clear();

    io.reset(&bus, clock.timerFactory());
    for (qint64 id : {3, 4, 6})
        shown(id, clicks);
    event("balloonClick", 5);   // nothing stored under 5: the fallback, and 3 and 4 go
    event("balloonClick", 6);
    EXPECT_EQ(clicks, QList<qint64>{6});
    // Nothing is kept: clicked again, none of the three runs a callback.
    for (qint64 id : {3, 4, 6})
        event("balloonClick", id);
    EXPECT_EQ(clicks, QList<qint64>{6});

    for (qint64 id : {3, 4, 5, 6})
        shown(id, clicks);
    clicks.clear();
    event("balloonClick", 5);
    EXPECT_EQ(clicks, QList<qint64>{5});
    // 3 and 4 went with that click; 6 stays (the next click below runs it).
    event("balloonClick", 3);
    event("balloonClick", 4);
    EXPECT_EQ(clicks, QList<qint64>{5});
    // An id that is no integer means the last notification.
    event("balloonClick", QStringLiteral("x"));
    EXPECT_EQ(clicks, (QList<qint64>{5, 6}));
}

TEST_F(SystemToastIoTest, PendingTimedOutHiddenAndUnclickableOutcomes)
{
    QList<qint64> clicks;
    // Waiting for the permission prompt: no wait at all.
    native->answer(QStringLiteral("showBalloon"), QVariantMap{{"accepted", true}, {"id", 1}, {"pending", true}});
    SystemToastResult result = runTask(io.showSystemToast("t", "b", [&clicks] { clicks << 1; }));
    EXPECT_FALSE(result.shown);
    EXPECT_TRUE(result.accepted);
    EXPECT_TRUE(result.pending);
    EXPECT_EQ(result.detail, "ждёт разрешения уведомлений");

    // No confirmation by 1,200 ms; a late one changes nothing.
    accept(2);
    auto late = startTask(io.showSystemToast("t", "b", [&clicks] { clicks << 2; }));
    ASSERT_TRUE(processEventsUntil([&] { return takenAndWaitingForShow(); }));
    clock.advance(1199ms);
    drainPostedEvents();
    EXPECT_FALSE(late->done);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return late->done; }));
    EXPECT_FALSE(late->value->shown);
    EXPECT_TRUE(late->value->accepted);
    EXPECT_FALSE(late->value->pending);
    EXPECT_EQ(late->value->text(), "НЕ показан (Центр уведомлений: принято системой, показ не подтверждён)");
    event("balloonShow", 2);
    event("balloonClick", 1);
    event("balloonClick", 2);
    EXPECT_EQ(clicks, (QList<qint64>{1, 2})) << "callbacks stay for accepted toasts";

    // Confirmed at 1,199 ms, not clickable.
    accept(3, false);
    auto inTime = startTask(io.showSystemToast("t", "b", [] {}));
    ASSERT_TRUE(processEventsUntil([&] { return takenAndWaitingForShow(); }));
    clock.advance(1199ms);
    event("balloonShow", 3);
    ASSERT_TRUE(processEventsUntil([&] { return inTime->done; }));
    EXPECT_TRUE(inTime->value->shown);
    EXPECT_EQ(inTime->value->channel, "Центр уведомлений, клик недоступен");

    // Hidden by the shell.
    accept(4);
    auto hidden = startTask(io.showSystemToast("t", "b", [] {}));
    ASSERT_TRUE(processEventsUntil([&] { return takenAndWaitingForShow(); }));
    event("balloonHide", 4);
    ASSERT_TRUE(processEventsUntil([&] { return hidden->done; }));
    EXPECT_FALSE(hidden->value->accepted);
    EXPECT_EQ(hidden->value->detail, "принято системой, оболочка убрала балун, не показав");

    // A reply without an integer id takes the next one by count.
    native->answer(QStringLiteral("showBalloon"), QVariantMap{{"accepted", true}, {"id", "7"}, {"pending", true}});
    runTask(io.showSystemToast("t", "b", [&clicks] { clicks << 5; }));
    event("balloonClick", 5);   // a toast numbered 7 would stay unclicked
    EXPECT_EQ(clicks, (QList<qint64>{1, 2, 5}));
}

TEST_F(SystemToastIoTest, RefusalsEmptyRepliesAndChannelFailuresAreNotShown)
{
    int ran = 0;
    native->answer(QStringLiteral("showBalloon"), QVariantMap{{"accepted", false}, {"error", "denied"}});
    EXPECT_EQ(runTask(io.showSystemToast("t", "b", [&ran] { ++ran; })).text(),
              "НЕ показан (Центр уведомлений: система отказала: denied)");
    native->answer(QStringLiteral("showBalloon"), QVariant());
    EXPECT_EQ(runTask(io.showSystemToast("t", "b", [&ran] { ++ran; })).detail, "плагин вернул пустой ответ");
    // Neither keeps its callback: no click, on the last id or the next, runs one.
    event("balloonClick", 0);
    event("balloonClick", 1);
    EXPECT_EQ(ran, 0);

    struct Failure {
        std::function<void(FakeNativeSide&, const QString&)> script;
        QString text;
    };
    const Failure failures[] = {
        {[](FakeNativeSide&, const QString&) {}, QStringLiteral("канал tarnwick/notify не поднят")},
        {[](FakeNativeSide& n, const QString& m) { n.fail(m, QStringLiteral("boom"), QStringLiteral("x")); },
         QStringLiteral("канал ответил ошибкой boom")},
    };
    for (const Failure& f : failures) {
        native.reset();   // its handler goes with it
        native = std::make_unique<FakeNativeSide>(QString::fromLatin1(kNotifyChannel), &bus);
        for (const char* method : {"showBalloon", "flashTaskbar", "notifyStatus", "requestNotifications",
                                   "openNotificationSettings", "stopTaskbarFlash"})
            f.script(*native, QString::fromLatin1(method));
        EXPECT_EQ(runTask(io.showSystemToast("t", "b", [] {})).detail, f.text);
        EXPECT_EQ(runTask(io.flashTaskbar()), (TaskbarFlashResult{false, f.text}));
        EXPECT_EQ(runTask(io.readNotificationAuth()), std::nullopt);
        EXPECT_EQ(runTask(io.requestNotificationAuth()), std::nullopt);
        EXPECT_FALSE(runTask(io.openNotificationSettings()));
        runTask(io.stopTaskbarFlash());   // nothing to stop, nothing thrown
    }
    // Without any handler on the app side as well (no window program at all).
    native.reset();
    EXPECT_EQ(runTask(io.showSystemToast("t", "b", [] {})).detail, "канал tarnwick/notify не поднят");
}

TEST_F(SystemToastIoTest, ReadyGoesOnceTheFallbackIsSet)
{
    io.setUnknownBalloonClickHandler(nullptr);
    drainPostedEvents();
    EXPECT_EQ(native->count("ready"), 0);
    io.setUnknownBalloonClickHandler([] {});
    ASSERT_TRUE(processEventsUntil([&] { return native->count("ready") == 1; }));
    // Without a fallback an unknown click is dropped.
    io.setUnknownBalloonClickHandler(nullptr);
    event("balloonClick", 42);
}

struct FlashCase {
    QVariant reply;
    TaskbarFlashResult result;
};

TEST_F(SystemToastIoTest, FlashReasonsAndStopOnlyAfterARequestedFlash)
{
    const FlashCase cases[] = {
        {QVariantMap{{"requested", false}, {"reason", "hidden"}}, {false, "значка в Dock нет"}},
        {QVariantMap{{"requested", false}, {"reason", "focused"}}, {false, "окно уже активно"}},
        {QVariantMap{{"requested", false}, {"reason", "active"}}, {false, "программа на переднем плане"}},
        {QVariantMap{{"requested", false}, {"reason", "no_window"}}, {false, "окна ещё нет"}},
        {QVariantMap{{"requested", false}, {"reason", "odd"}}, {false, "odd"}},
        {QVariant(), {false, "канал молчит"}},
    };
    native->answer(QStringLiteral("stopTaskbarFlash"), QVariant());
    for (const FlashCase& c : cases) {
        native->answer(QStringLiteral("flashTaskbar"), c.reply);
        EXPECT_EQ(runTask(io.flashTaskbar()), c.result) << c.result.reason.toStdString();
    }
    runTask(io.stopTaskbarFlash());
    EXPECT_EQ(native->count("stopTaskbarFlash"), 0);

    native->answer(QStringLiteral("flashTaskbar"), QVariantMap{{"requested", true}, {"reason", ""}});
    EXPECT_EQ(runTask(io.flashTaskbar()), (TaskbarFlashResult{true, ""}));
    runTask(io.stopTaskbarFlash());
    runTask(io.stopTaskbarFlash());
    EXPECT_EQ(native->count("stopTaskbarFlash"), 1);
}

TEST_F(SystemToastIoTest, PermissionRepliesAndEvents)
{
    native->answer(QStringLiteral("notifyStatus"),
                   QVariantMap{{"status", "authorized"}, {"raw", "2"}, {"alert", 2}, {"nc", 1}, {"style", 1}});
    const std::optional<NotificationAuth> auth = runTask(notificationAuthHooks().read());
    ASSERT_TRUE(auth);
    EXPECT_FALSE(auth->raw);
    EXPECT_TRUE(auth->allowed());
    EXPECT_FALSE(auth->blocked());
    EXPECT_EQ(auth->wire(), "status=authorized raw=- alert=2 nc=1 style=1");

    native->answer(QStringLiteral("requestNotifications"), QVariantMap{{"status", "denied"}, {"asked", true}});
    const std::optional<NotificationAuth> asked = runTask(notificationAuthHooks().request());
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->blocked());
    EXPECT_EQ(asked->asked, true);
    for (const QVariant& bad : {QVariant(QStringLiteral("authorized")), QVariant(QVariantMap{{"status", ""}}),
                                QVariant(QVariantMap{{"status", 1}})}) {
        native->answer(QStringLiteral("notifyStatus"), bad);
        EXPECT_EQ(runTask(notificationAuthHooks().read()), std::nullopt);
    }
    native->answer(QStringLiteral("openNotificationSettings"), true);
    EXPECT_TRUE(runTask(notificationAuthHooks().openSettings()));
    native->answer(QStringLiteral("openNotificationSettings"), QVariant());
    EXPECT_FALSE(runTask(notificationAuthHooks().openSettings()));

    QList<NotificationAuthAnswer> answers;
    notificationAuthHooks().setListener([&](const NotificationAuthAnswer& a) { answers << a; });
    event("notifyAuth", QVariantMap{{"source", "request"}, {"before", "notDetermined"}, {"granted", false}});
    EXPECT_TRUE(answers.isEmpty()) << "no status, no answer";
    const QString error = QString(100, 'a') + QString(100, 'b');
    event("notifyAuth", QVariantMap{{"source", 5}, {"granted", true}, {"error", error}, {"status", "denied"}, {"raw", 1}});
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].wire(), "source=? before=? granted=true status=denied raw=1 alert=- nc=- style=- error=" +
                                     QString(100, 'a') + QString(60, 'b') + "…");
    notificationAuthHooks().setListener(nullptr);
    event("notifyAuth", QVariantMap{{"status", "denied"}});
    EXPECT_EQ(answers.size(), 1);
}
