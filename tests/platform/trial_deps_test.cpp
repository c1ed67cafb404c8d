#include "platform/trial_deps_io.h"

#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSysInfo>

namespace {

TEST(TrialDeps, EveryBuildMakesItsOwnObjectsThatReachTheWindowProgram)
{
    FakeNativeSide native{"tarnwick/mac"};
    QVariantMap keychain;
    native.answerWith("keychainRead", [&](const QVariant& args) {
        return ChannelReply::success(keychain.value(args.toMap().value("key").toString()));
    });
    native.answerWith("keychainWrite", [&](const QVariant& args) {
        keychain.insert(args.toMap().value("key").toString(), args.toMap().value("value"));
        return ChannelReply::success();
    });
    native.answer("hardwareInfo", QVariantMap{{"platformUUID", "UUID-1"}});

    const TrialDeps deps = buildTrialDeps();
    const TrialDeps other = buildTrialDeps();
    ASSERT_TRUE(deps.deviceIds && deps.storage);
    EXPECT_NE(deps.deviceIds, other.deviceIds);
    EXPECT_NE(deps.storage, other.storage);

    EXPECT_EQ(runTask(deps.deviceIds->deviceId()),
              QString::fromLatin1(QCryptographicHash::hash("macos|uuid-1||", QCryptographicHash::Sha256).toHex()));
    runTask(deps.storage->write("settings", "{}"));
    EXPECT_EQ(runTask(other.storage->read("settings")), "{}");   // one keychain behind every store

    // A machine without hardware identity keeps its seed in the keychain.
    native.answer("hardwareInfo", QVariantMap{});
    runTask(deps.deviceIds->deviceId());
    EXPECT_TRUE(keychain.contains(QStringLiteral("hwid.seed.v1")));

    EXPECT_EQ(deps.deviceInfo.name, MacDeviceInfo::current().name);
    EXPECT_EQ(deps.deviceInfo.os, MacDeviceInfo::current().os);
}

TEST(TrialDeps, DeviceNameIsTheHostNameWithoutLocal)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Annas-MacBook-Air.local", "Annas-MacBook-Air"},
        {"studio.localdomain", "studio.localdomain"},
        {"a.local.lan", "a.local.lan"},
        {".local", "Mac"},
        {"", "Mac"},
    };
    for (const auto& [host, name] : cases)
        EXPECT_EQ(MacDeviceInfo::of(host, {}).name, name) << host;
    EXPECT_EQ(MacDeviceInfo::of("m", "Version 14.2.1 (Build 23C71)").os, "macOS 14.2.1 (23C71)");
    EXPECT_EQ(MacDeviceInfo::of("m", "#1 SMP Debian").os, "macOS");
}

}  // namespace
