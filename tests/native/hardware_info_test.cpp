#include "platform/mac/mac_device_id.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"
#include "system_facts_fixture.h"
#include "tarnwick_macos/hardware_info.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace tarnwick_macos;
using native_test::FileTree;
using native_test::FixtureRoot;

inline namespace native_hardware_info_test {

const QByteArray kMachineId = "0123456789abcdef0123456789abcdef\n";
const QString kMachineUuid = QStringLiteral("4CFEF385-9CA0-88F0-B3F6-A0998EF8F2D3");

// The texts of the "hardwareInfo" reply.
struct HardwareTexts {
    QString platformUUID, serial, model, osVersion, osBuild, arch, computerName;
};

struct HardwareCase {
    const char* name;
    FileTree tree;
    HardwareTexts expected;
};

HardwareTexts info(QString uuid, QString serial, QString model, QString osVersion, QString osBuild, QString arch,
                   QString computerName)
{
    return HardwareTexts{uuid, serial, model, osVersion, osBuild, arch, computerName};
}

const QString kBuildArch = QSysInfo::buildCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("arm64") : QStringLiteral("x64");

const HardwareCase kHardwareCases[] = {
    {"laptop",
     {{"etc/machine-id", kMachineId},
      {"sys/class/dmi/id/product_serial", "PF2ABCDE\n"},
      {"sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9\n"},
      {"etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"},
      {"proc/sys/kernel/osrelease", "6.1.0-13-amd64\n"},
      {"proc/sys/kernel/arch", "x86_64\n"},
      {"etc/machine-info", "PRETTY_HOSTNAME=\"Anna's \\\"work\\\" laptop\"\n"},
      {"proc/sys/kernel/hostname", "anna-x1\n"}},
     info(kMachineUuid, "PF2ABCDE", "ThinkPad X1 Carbon Gen 9", "12.0.0", "6.1.0-13-amd64", "x64", "Anna's \"work\" laptop")},
    {"board without DMI",
     {{"etc/machine-id", kMachineId},
      {"proc/device-tree/model", QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31)},
      {"usr/lib/os-release", "VERSION_ID=13\n"},
      {"proc/sys/kernel/osrelease", "6.6.31+rpt-rpi-v8\n"},
      {"proc/sys/kernel/arch", "aarch64\n"},
      {"etc/hostname", "pi\n"}},
     info(kMachineUuid, "", "Raspberry Pi 4 Model B Rev 1.4", "13.0.0", "6.6.31+rpt-rpi-v8", "arm64", "pi")},
    {"placeholder serial",
     {{"sys/class/dmi/id/product_serial", "To Be Filled By O.E.M.\n"},
      {"sys/class/dmi/id/product_name", "System Product Name\n"},
      {"etc/os-release", "VERSION_ID=\"22.04\"\n"},
      {"proc/sys/kernel/arch", "x86_64\n"},
      {"etc/machine-info", "ICON_NAME=computer\n"},
      {"proc/sys/kernel/hostname", "desk\n"}},
     info("", "", "System Product Name", "22.4.0", "", "x64", "desk")},
    {"nothing readable", {}, info("", "", "", "0.0.0", "", kBuildArch, "")},
};

class HardwareFacts : public ::testing::TestWithParam<HardwareCase>, public native_test::SharedBusPlugin {};

}  // namespace native_hardware_info_test

TEST_P(HardwareFacts, AlwaysAnswerTheEightKeys)
{
    const HardwareCase& c = GetParam();
    FixtureRoot root(c.tree);
    start(SystemFactSources{root.path()});

    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app);
    const QVariantMap reply = runTask(mac.invokeMethod(QStringLiteral("hardwareInfo"))).toMap();
    EXPECT_EQ(reply.keys(), (QStringList{"arch", "computerName", "model", "osBuild", "osVersion", "platformUUID", "serial", "translated"}));
    EXPECT_EQ(reply.value(QStringLiteral("translated")), QVariant(false));
    const auto text = [&reply](const char* key) {
        const QVariant v = reply.value(QString::fromLatin1(key));
        return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("<not a text>");
    };
    EXPECT_EQ(text("model"), c.expected.model);
    EXPECT_EQ(text("osVersion"), c.expected.osVersion);
    EXPECT_EQ(text("osBuild"), c.expected.osBuild);
    EXPECT_EQ(text("arch"), c.expected.arch);
    EXPECT_EQ(text("computerName"), c.expected.computerName);

    // The app side reads the two device-id sources of the same reply.
    const MacHardwareInfo read = runTask(readMacHardwareInfo());
    EXPECT_EQ(read.platformUUID, c.expected.platformUUID);
    EXPECT_EQ(read.serial, c.expected.serial);
}

INSTANTIATE_TEST_SUITE_P(Trees, HardwareFacts, ::testing::ValuesIn(kHardwareCases),
                         [](const auto& info) { return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString(); });

TEST(HardwareInfo, ThePlatformIdIsAnAppOwnUuidThatNeverShowsTheMachineId)
{
    const QString id = HardwareInfo::platformUuid(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_EQ(id, kMachineUuid);   // letter case of the machine id does not matter
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-8[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")).match(id).hasMatch());
    EXPECT_NE(HardwareInfo::platformUuid(QStringLiteral("0123456789abcdef0123456789abcdee")), id);
    for (const char* bad : {"", "0123456789abcdef", "0123456789abcdef0123456789abcdeg", "uninitialized"})
        EXPECT_EQ(HardwareInfo::platformUuid(QString::fromLatin1(bad)), "") << bad;
}

TEST(HardwareInfo, VendorFillersAreNoSerialNumber)
{
    for (const char* filler : {"To Be Filled By O.E.M.", "Default string", "System Serial Number", "0", "00000000",
                               "XXXXXXXXXX", "Not Specified", "N/A", " none ", "0123456789"})
        EXPECT_TRUE(HardwareInfo::isPlaceholderSerial(QString::fromLatin1(filler))) << filler;
    for (const char* serial : {"PF2ABCDE", "C02XK1ABJG5H", "5CG1234XYZ", "00000001"})
        EXPECT_FALSE(HardwareInfo::isPlaceholderSerial(QString::fromLatin1(serial))) << serial;
}

inline namespace native_hardware_info_test {
struct DeviceIdTest : ::testing::Test, native_test::SharedBusPlugin {};
}  // namespace native_hardware_info_test

TEST_F(DeviceIdTest, TheProviderGivesTheSameIdOnTwoRunsOfTheSameMachine)
{
    FixtureRoot root({{"etc/machine-id", kMachineId}, {"proc/sys/kernel/hostname", "desk\n"}});
    auto storage = std::make_shared<MemoryStorage>();
    start(SystemFactSources{root.path()});
    const QString first = runTask(MacDeviceIdProvider(storage).deviceId());
    sharedRegistrar.dropView();

    native_test::TestRegistrar again(ChannelBus::instance());
    bindSystemFactRows(*TarnwickMacosPlugin::registerWithRegistrar(again, environment()), SystemFactSources{root.path()});
    MacDeviceIdProvider provider(storage);
    EXPECT_EQ(runTask(provider.deviceId()), first);
    EXPECT_EQ(provider.lastSourceNote(), "rung=uuid");
    EXPECT_EQ(first.size(), 64);
    EXPECT_EQ(storage->writes, 0);   // the hardware identity needs no seed
}
