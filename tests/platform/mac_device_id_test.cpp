#include "core/platform_ports.h"
#include "core/state_error.h"
#include "platform/mac/keychain_secure_storage.h"
#include "platform/mac/mac_device_id.h"

#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>

inline namespace platform_mac_device_id_test {

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The window program's end of "tarnwick/mac": hardware information as
// scripted, and a keychain kept in a map (it outlives providers, as the real
// keychain outlives runs of the app).
class DeviceIdTest : public ::testing::Test {
protected:
    DeviceIdTest()
    {
        native.answerWith("keychainRead", [this](const QVariant& args) {
            const QString key = args.toMap().value("key").toString();
            return keychain.contains(key) ? ChannelReply::success(keychain.value(key)) : ChannelReply::success();
        });
        native.answerWith("keychainWrite", [this](const QVariant& args) {
            const QVariantMap m = args.toMap();
            keychain.insert(m.value("key").toString(), m.value("value").toString());
            return ChannelReply::success();
        });
    }

    void hardware(QVariant reply) { native.answer("hardwareInfo", std::move(reply)); }

    MacDeviceIdProvider provider() { return MacDeviceIdProvider(std::make_shared<KeychainSecureStorage>()); }

    QString deviceIdOf(MacDeviceIdProvider& p) { return runTask(p.deviceId()); }

    FakeNativeSide native{"tarnwick/mac"};
    QHash<QString, QString> keychain;
};

}  // namespace platform_mac_device_id_test

TEST_F(DeviceIdTest, TheUuidDecidesAndIsTrimmedAndLowerCased)
{
    hardware(QVariantMap{{"platformUUID", "  0A1B2C3D-AAAA-BBBB-CCCC-0123456789AB \n"}, {"serial", "C02XYZ"}});
    auto p = provider();
    const QString id = deviceIdOf(p);
    EXPECT_EQ(id, sha256Hex("macos|0a1b2c3d-aaaa-bbbb-cccc-0123456789ab||"));
    EXPECT_EQ(p.lastSourceNote(), "rung=uuid");

    // Another serial on a machine with the same UUID changes nothing.
    hardware(QVariantMap{{"platformUUID", "0a1b2c3d-aaaa-bbbb-cccc-0123456789ab"}, {"serial", "OTHER"}});
    EXPECT_EQ(deviceIdOf(p), id);
    EXPECT_EQ(native.count("keychainRead"), 0);   // the keychain is only for the seed
    EXPECT_TRUE(UnusableDeviceIds::isUsable(id));
}

TEST_F(DeviceIdTest, TheSerialServesWhenThereIsNoUuid)
{
    hardware(QVariantMap{{"platformUUID", "  "}, {"serial", " C02XYZ "}});
    auto p = provider();
    EXPECT_EQ(deviceIdOf(p), sha256Hex("macos||c02xyz|"));
    EXPECT_EQ(p.lastSourceNote(), "rung=serial");
}

TEST_F(DeviceIdTest, WithoutHardwareIdentityASeedIsMadeOnceAndKeptAcrossRuns)
{
    hardware(QVariantMap{{"platformUUID", 42}, {"serial", QVariantList{}}, {"model", "Mac14,2"}});
    auto first = provider();
    const QString id = deviceIdOf(first);
    EXPECT_EQ(first.lastSourceNote(), "rung=seed");
    const QString seed = keychain.value("hwid.seed.v1");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(seed).hasMatch()) << seed.toStdString();
    EXPECT_EQ(id, sha256Hex("macos|||" + seed));

    // The next run of the app (a new provider) reads the same seed and gets the same id.
    auto second = provider();
    EXPECT_EQ(deviceIdOf(second), id);
    EXPECT_EQ(native.count("keychainWrite"), 1);
}

TEST_F(DeviceIdTest, ANullReplyAndABlankStoredSeedLeadToAFreshSeed)
{
    hardware(QVariant());
    keychain.insert("hwid.seed.v1", "   ");
    auto p = provider();
    const QString id = deviceIdOf(p);
    const QString seed = keychain.value("hwid.seed.v1");
    EXPECT_EQ(seed.size(), 32);
    EXPECT_EQ(id, sha256Hex("macos|||" + seed));
}

TEST_F(DeviceIdTest, AStoredSeedIsUsedAsStored)
{
    hardware(QVariantMap{});
    keychain.insert("hwid.seed.v1", " ABCDEF ");
    auto p = provider();
    EXPECT_EQ(deviceIdOf(p), sha256Hex("macos|||abcdef"));   // the sources normalise it
    EXPECT_EQ(keychain.value("hwid.seed.v1"), " ABCDEF ");
}

TEST_F(DeviceIdTest, AChannelErrorFailsWithItsCodeAndNote)
{
    native.fail("hardwareInfo", "iokit_failed", "no platform expert");
    auto p = provider();
    try {
        deviceIdOf(p);
        FAIL() << "expected DeviceIdException";
    } catch (const DeviceIdException& e) {
        EXPECT_STREQ(e.what(), "DeviceIdException: hardwareInfo failed: iokit_failed no platform expert");
    }
    EXPECT_EQ(p.lastSourceNote(), "failed: iokit_failed");
}

TEST_F(DeviceIdTest, AKeychainFailureOfTheSeedPassesThrough)
{
    hardware(QVariantMap{});
    native.fail("keychainRead", "errSecInteractionNotAllowed", "locked");
    auto p = provider();
    EXPECT_THROW(deviceIdOf(p), StateError);
}

TEST(DeviceIdSources, OnlyTheFirstNonEmptySourceIsKept)
{
    const auto all = MacHwidSources::of(" U ", "S", "seed");
    EXPECT_EQ(all.raw(), "macos|u||");
    EXPECT_EQ(MacHwidSources::of("", " S ", "seed").raw(), "macos||s|");
    EXPECT_EQ(MacHwidSources::of("", "", " SEED ").raw(), "macos|||seed");
    EXPECT_EQ(MacHwidSources::of("", "", "").rung(), "none");
}

TEST(UnusableDeviceIds, FormatAndKnownConstants)
{
    const QString good = sha256Hex("macos|u||");
    EXPECT_TRUE(UnusableDeviceIds::isUsable(good));
    EXPECT_FALSE(UnusableDeviceIds::isUsable(good.toUpper()));
    EXPECT_FALSE(UnusableDeviceIds::isUsable(good.left(63)));
    EXPECT_FALSE(UnusableDeviceIds::isUsable(QString(64, '0')));
    for (const char* id : {"be5be69f55e91af25e54ecc2154d4da359b67b3b27e25f5cc0b3ff54eb74dff3",
                           "005c8f090ab85c60b05b53dcc2a8143d7416f4deccae064ecceb604ade84ba4f"}) {
        EXPECT_FALSE(UnusableDeviceIds::isUsable(id));
        EXPECT_TRUE(UnusableDeviceIds::isUnusable(QString(id).toUpper()));
    }
}

TEST(MacOsDisplayName, VersionAndBuildFromTheVersionText)
{
    EXPECT_EQ(macOsDisplayName("Version 14.2.1 (Build 23C71)"), "macOS 14.2.1 (23C71)");
    EXPECT_EQ(macOsDisplayName("Version 13.6"), "macOS 13.6");
    EXPECT_EQ(macOsDisplayName("version 13.6"), "macOS");
    EXPECT_EQ(macOsDisplayName(""), "macOS");
}

TEST(MacHardwareInfo, MistypedFieldsReadAsEmpty)
{
    const auto info = MacHardwareInfo::fromMap({{"platformUUID", 5}, {"serial", "S1"}, {"computerName", "Mac"}});
    EXPECT_EQ(info.platformUUID, "");
    EXPECT_EQ(info.serial, "S1");
    EXPECT_EQ(MacHardwareInfo::fromMap({{"platformUUID", "U1"}, {"serial", QVariantList{"S1"}}}).serial, "");
}
