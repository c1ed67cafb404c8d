// The app's notification functions against the window program's bridge and
// a desktop notification server on a private session bus.
#include "native/native_fakes.h"
#include "platform/system_toast_io.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/session_double.h"
#include "tarnwick_macos/desktop_notifications.h"
#include "tarnwick_macos/notify_bridge.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tarnwick_macos;

namespace {

const QString kDouble = QStringLiteral(TARNWICK_SESSION_DOUBLE);

struct SystemToastsOverBridge : ::testing::Test {
    ChannelBus bus;
    FakeClock clock;
    std::unique_ptr<NotifyBridge> bridge;
    SystemToastIo& io = SystemToastIo::instance();

    void SetUp() override { io.reset(&bus, clock.timerFactory()); }
    void TearDown() override
    {
        io.reset();
        bridge.reset();
    }
    void start(const QString& address)
    {
        DesktopNotificationSettings settings;
        settings.busAddress = address;
        bridge = std::make_unique<NotifyBridge>(
            MethodChannel(QString::fromLatin1(kNotifyChannelName), ChannelSide::native, &bus),
            std::make_unique<DesktopNotificationCenter>(settings), native_test::delayOn(clock), clock.uptime());
    }
};

}  // namespace

TEST_F(SystemToastsOverBridge, AToastIsShownAndItsClickRunsItsOwnCallback)
{
    SessionDouble session(kDouble, {"--no-secrets"});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(session.address());

    int fallback = 0;
    setUnknownBalloonClickHandler([&] { ++fallback; });

    int firstClicks = 0;
    int secondClicks = 0;
    const SystemToastResult first = runTask(io.showSystemToast("Поддержка", "Ответ", [&] { ++firstClicks; }));
    EXPECT_EQ(first.text(), "показан (Центр уведомлений)");
    const SystemToastResult second = runTask(io.showSystemToast("Предложение", "Скидка", [&] { ++secondClicks; }));
    EXPECT_TRUE(second.shown);

    const QJsonArray calls = session.expectOk(QStringLiteral("notify calls")).value(QStringLiteral("calls")).toArray();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(0).toObject().value("summary"), "Поддержка");
    const qint64 firstServerId = calls.at(0).toObject().value("id").toInteger();
    session.expectOk(QStringLiteral("notify click %1").arg(firstServerId));
    ASSERT_TRUE(processEventsUntil([&] { return firstClicks == 1; }));
    EXPECT_EQ(secondClicks, 0);
    EXPECT_EQ(fallback, 0);
}

TEST_F(SystemToastsOverBridge, WithoutANotificationServerThePermissionReadsDenied)
{
    SessionDouble session(kDouble, {"--no-secrets", "--no-notifications"});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(session.address());

    const std::optional<NotificationAuth> auth = runTask(notificationAuthHooks().read());
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->blocked());
    EXPECT_FALSE(auth->allowed());
    const SystemToastResult result = runTask(io.showSystemToast("t", "b", [] {}));
    EXPECT_FALSE(result.shown);
    EXPECT_FALSE(result.accepted);
    EXPECT_TRUE(result.detail->startsWith("система отказала: denied"));
}
