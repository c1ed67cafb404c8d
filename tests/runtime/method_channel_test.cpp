#include "runtime/method_channel.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Each test gets its own bus so handlers never leak between tests.
struct ChannelTest : ::testing::Test {
    ChannelBus bus;
};
}  // namespace

TEST_F(ChannelTest, AppCallsNativeAndGetsTheScriptedValue)
{
    FakeNativeSide native("tarnwick/mac", &bus);
    native.answer("networkState", QVariantMap{{"iface", "en0"}, {"up", true}, {"mtu", 1500}});
    MethodChannel channel("tarnwick/mac", ChannelSide::app, &bus);

    const QVariant reply = runTask(channel.invokeMethod("networkState", QVariantMap{{"probe", 1}}));
    const QVariantMap map = reply.toMap();
    EXPECT_EQ(map.value("iface").toString(), "en0");
    EXPECT_EQ(map.value("up").toBool(), true);
    EXPECT_EQ(map.value("mtu").typeId(), QMetaType::LongLong);   // integers travel as 64-bit
    ASSERT_EQ(native.count("networkState"), 1);
    EXPECT_EQ(native.argumentsOf("networkState").first().toMap().value("probe").toLongLong(), 1);
}

TEST_F(ChannelTest, ErrorsAndNotImplementedReachTheCallerAsExceptions)
{
    FakeNativeSide native("tarnwick/mac", &bus);
    native.fail("keychainRead", "bad_args", "key must be a string", QVariantMap{{"arg", "key"}});
    MethodChannel channel("tarnwick/mac", ChannelSide::app, &bus);

    try {
        runTask(channel.invokeMethod("keychainRead", 5));
        FAIL() << "expected an error answer";
    } catch (const ChannelCallError& e) {
        EXPECT_EQ(e.error.code, "bad_args");
        EXPECT_EQ(e.error.message, "key must be a string");
        EXPECT_EQ(e.error.details.toMap().value("arg").toString(), "key");
        EXPECT_STREQ(e.what(), "ChannelCallError: tarnwick/mac.keychainRead: bad_args: key must be a string");
    }
    EXPECT_THROW(runTask(channel.invokeMethod("unknownMethod")), ChannelNotImplemented);

    MethodChannel nobody("tarnwick/notify", ChannelSide::app, &bus);
    EXPECT_THROW(runTask(nobody.invokeMethod("show")), ChannelNotImplemented);
}

TEST_F(ChannelTest, NativeCallsAppInTheOtherDirection)
{
    MethodChannel appSide("tarnwick/uri", ChannelSide::app, &bus);
    QStringList seen;
    appSide.setMethodCallHandler([&](const MethodCall& call, ChannelResult result) {
        seen << call.method;
        if (call.method == "paid")
            result.success(QVariantMap{{"handled", true}});
        else if (call.method == "shutdown")
            result.error("busy", "still shutting down");
        else
            result.notImplemented();
    });
    FakeNativeSide native("tarnwick/uri", &bus);

    EXPECT_TRUE(runTask(native.callApp("paid", QVariantMap{{"order", "42"}})).toMap().value("handled").toBool());
    EXPECT_THROW(runTask(native.callApp("shutdown")), ChannelCallError);
    EXPECT_THROW(runTask(native.callApp("show")), ChannelNotImplemented);
    EXPECT_EQ(seen, QStringList({"paid", "shutdown", "show"}));
}

TEST_F(ChannelTest, CallsAreNeverAnsweredSynchronously)
{
    FakeNativeSide native("tarnwick/mac", &bus);
    native.answer("ping", "pong");
    MethodChannel channel("tarnwick/mac", ChannelSide::app, &bus);
    bool answered = false;
    channel.invokeMethod("ping", {}, [&](ChannelReply r) {
        answered = true;
        EXPECT_EQ(r.value().toString(), "pong");
    });
    EXPECT_FALSE(answered);
    EXPECT_EQ(native.count("ping"), 0);   // not even delivered yet
    EXPECT_TRUE(processEventsUntil([&] { return answered; }));
}

TEST_F(ChannelTest, HeldCallsWaitForRelease)
{
    FakeNativeSide native("tarnwick/mac", &bus);
    native.answer("install", true);
    native.hold("install");
    MethodChannel channel("tarnwick/mac", ChannelSide::app, &bus);
    bool answered = false;
    channel.invokeMethod("install", {}, [&](ChannelReply) { answered = true; });
    EXPECT_TRUE(processEventsUntil([&] { return native.count("install") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(native.release("install"));
    EXPECT_TRUE(processEventsUntil([&] { return answered; }));
    EXPECT_FALSE(native.release("install"));
}

TEST_F(ChannelTest, AHandlerThatNeverAnswersStillReleasesTheCaller)
{
    MethodChannel nativeSide("tarnwick/autostart", ChannelSide::native, &bus);
    nativeSide.setMethodCallHandler([](const MethodCall&, ChannelResult) { /* drops the result */ });
    MethodChannel channel("tarnwick/autostart", ChannelSide::app, &bus);
    EXPECT_THROW(runTask(channel.invokeMethod("enable"), 2s), ChannelNotImplemented);
}

TEST_F(ChannelTest, AThrowingHandlerAnswersAnError)
{
    MethodChannel nativeSide("tarnwick/autostart", ChannelSide::native, &bus);
    nativeSide.setMethodCallHandler([](const MethodCall&, ChannelResult) -> void { throw std::runtime_error("broken"); });
    MethodChannel channel("tarnwick/autostart", ChannelSide::app, &bus);
    try {
        runTask(channel.invokeMethod("enable"));
        FAIL();
    } catch (const ChannelCallError& e) {
        EXPECT_EQ(e.error.code, "handler_failed");
    }
}

TEST(ChannelValue, CopiesSupportedValuesAndRefusesOthers)
{
    const QVariantMap in{{"list", QStringList{"a", "b"}},
                         {"bytes", QByteArray("\x00\x01", 2)},
                         {"nested", QVariantList{1u, 2.5, QVariant(), QVariantMap{{"k", false}}}}};
    auto out = toChannelValue(in);
    ASSERT_TRUE(out);
    const QVariantMap m = out->toMap();
    EXPECT_EQ(m.value("list").typeId(), QMetaType::QVariantList);
    EXPECT_EQ(m.value("bytes").toByteArray().size(), 2);
    const QVariantList nested = m.value("nested").toList();
    EXPECT_EQ(nested[0].typeId(), QMetaType::LongLong);
    EXPECT_EQ(nested[1].toDouble(), 2.5);
    EXPECT_FALSE(nested[2].isValid());

    EXPECT_FALSE(toChannelValue(QVariant(QDateTime::currentDateTimeUtc())));
    EXPECT_FALSE(toChannelValue(QVariantList{QVariant::fromValue(static_cast<void*>(nullptr))}));
    EXPECT_FALSE(toChannelValue(QVariant(std::numeric_limits<qulonglong>::max())));

    ChannelBus bus;
    MethodChannel channel("tarnwick/mac", ChannelSide::app, &bus);
    EXPECT_THROW(channel.invokeMethod("x", QVariant(QDateTime::currentDateTimeUtc()), [](ChannelReply) {}),
                 std::invalid_argument);
}

TEST_F(ChannelTest, AnUnsupportedAnswerBecomesAnError)
{
    MethodChannel nativeSide("tarnwick/mac", ChannelSide::native, &bus);
    nativeSide.setMethodCallHandler(
        [](const MethodCall&, ChannelResult r) { r.success(QVariant(QDateTime::currentDateTimeUtc())); });
    MethodChannel channel("tarnwick/mac", ChannelSide::app, &bus);
    try {
        runTask(channel.invokeMethod("now"));
        FAIL();
    } catch (const ChannelCallError& e) {
        EXPECT_EQ(e.error.code, "bad_result");
    }
}
