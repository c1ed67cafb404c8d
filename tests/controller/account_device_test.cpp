// The device id: the storage cache, the hardware fallback, one load at a time.
#include "support/controller_harness.h"
#include "support/temp_folder.h"

#include "core/one_shot_signal.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

const QString kCached = QString(64, QLatin1Char('a'));

MacHardwareInfo aMac()
{
    MacHardwareInfo info;
    info.platformUUID = QStringLiteral("0F6C1E2A-1111-2222-3333-444455556666");
    return info;
}

QCoro::Task<MacHardwareInfo> heldHardware(OneShotSignal* gate)
{
    co_await gate->wait();
    co_return aMac();
}

QCoro::Task<MacHardwareInfo> failingHardware(int* calls)
{
    if ((*calls)++ == 0)
        throw DeviceIdException(QStringLiteral("no hardware answer"));
    co_return aMac();
}

bool loggedStartingWith(const ControllerHarness& h, const QString& prefix)
{
    for (const QString& line : h.logTexts())
        if (line.startsWith(prefix))
            return true;
    return false;
}

}  // namespace

TEST(DeviceId, CachedIdIsUsedWithoutTheHardware)
{
    TempFolder attributionFolder;
    ControllerHarness::Options options;
    options.stored = {{"deviceId.v2", kCached}};
    options.attributionStore = [path = attributionFolder.path()] {
        return std::make_shared<ProgramDataAttributionStore>(path, [](Millis) -> QCoro::Task<> { co_return; });
    };
    ControllerHarness h(options);
    EXPECT_FALSE(h->apiDeviceHeaders().contains("x-hwid"));
    EXPECT_EQ(h.run(h.ensureDeviceId()), kCached);
    EXPECT_EQ(h.hardwareReads, 0);
    EXPECT_TRUE(h.controller().accountTopic().deviceIdFromCache());
    EXPECT_TRUE(h.logged("hwid from cache in 0ms"));
    EXPECT_EQ(h->apiDeviceHeaders().value("x-hwid"), kCached);
    EXPECT_EQ(h->apiDeviceHeaders().value("X-Tw-App"), QStringLiteral("macos-legacy/0.1.10"));

    // The attribution client names the device by the same id in its events.
    h->startAttribution();
    h.drain();
    const auto event = std::find_if(h.apiCalls.cbegin(), h.apiCalls.cend(), [](const ControllerHarness::ApiCall& call) {
        return call.url.path().endsWith(QStringLiteral("/attribution/events"));
    });
    ASSERT_NE(event, h.apiCalls.cend());
    EXPECT_EQ(event->headers.value(QStringLiteral("X-Hwid")), kCached);
}

TEST(DeviceId, UnusableCachedValuesAreComputedAgain)
{
    const QList<QString> unusable{
        QString(63, QLatin1Char('a')),
        QString(64, QLatin1Char('A')),
        QString(64, QLatin1Char('g')),
        QString(),
    };
    for (const QString& value : unusable) {
        ControllerHarness::Options options;
        options.stored = {{"deviceId.v2", value}, {"deviceId", "legacy"}};
        ControllerHarness h(options);
        const std::optional<QString> id = h.run(h.ensureDeviceId());
        ASSERT_TRUE(id.has_value());
        EXPECT_NE(*id, value);
        EXPECT_EQ(h.hardwareReads, 1);
        EXPECT_FALSE(h.controller().accountTopic().deviceIdFromCache());
        h.drain();
        EXPECT_EQ(h.storage->items.value("deviceId.v2"), *id);
        EXPECT_FALSE(h.storage->items.contains("deviceId"));
        EXPECT_TRUE(h.logged("hwid collected in 0ms (rung=uuid)"));
    }
}

TEST(DeviceId, EarlyCallersShareOneLoad)
{
    OneShotSignal gate;
    ControllerHarness::Options options;
    options.hardware = [&gate] { return heldHardware(&gate); };
    ControllerHarness h(options);
    QCoro::Task<std::optional<QString>> first = h.ensureDeviceId();
    QCoro::Task<std::optional<QString>> second = h.ensureDeviceId();
    h.drain();
    EXPECT_FALSE(h->apiDeviceHeaders().contains("x-hwid"));
    gate.fire();
    const std::optional<QString> a = h.run(std::move(first));
    const std::optional<QString> b = h.run(std::move(second));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a, b);
    EXPECT_EQ(h.hardwareReads, 1);
}

TEST(DeviceId, FailedLoadIsRetriedByTheNextCaller)
{
    int calls = 0;
    ControllerHarness::Options options;
    options.hardware = [&calls] { return failingHardware(&calls); };
    ControllerHarness h(options);
    EXPECT_FALSE(h.run(h.ensureDeviceId()).has_value());
    EXPECT_TRUE(loggedStartingWith(h, "device id init failed after 0ms: "));
    EXPECT_FALSE(h.deviceId().has_value());
    EXPECT_TRUE(h.run(h.ensureDeviceId()).has_value());
    EXPECT_EQ(calls, 2);
}

TEST(DeviceId, StorageReadFailureIsAFailedLoad)
{
    ControllerHarness h;
    h.storage->failing = {QStringLiteral("read deviceId.v2")};
    EXPECT_FALSE(h.run(h.ensureDeviceId()).has_value());
    EXPECT_EQ(h.hardwareReads, 0);
    EXPECT_TRUE(loggedStartingWith(h, "device id init failed after "));
}
