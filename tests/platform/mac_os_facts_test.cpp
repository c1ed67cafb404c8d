#include "platform/mac/mac_os_facts.h"

#include "core/launch_source.h"
#include "support/temp_folder.h"
#include "tarnwick/build_settings.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSysInfo>

#include <cstring>

using namespace std::chrono_literals;

namespace {

// The byte forms sysctlbyname hands back on a Mac.
QByteArray macText(const char* s, int extraNuls = 1) { return QByteArray(s) + QByteArray(extraNuls, '\0'); }

QByteArray int32Bytes(int32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), sizeof v); }
QByteArray int64Bytes(int64_t v) { return QByteArray(reinterpret_cast<const char*>(&v), sizeof v); }

QByteArray timevalBytes(int64_t seconds, int32_t micros)
{
    QByteArray b(16, '\x7f');   // padding after the microseconds is not read
    std::memcpy(b.data(), &seconds, 8);
    std::memcpy(b.data() + 8, &micros, 4);
    return b;
}

Sysctl fixture(QHash<QString, QByteArray> values)
{
    return Sysctl([values](const QString& name) -> std::optional<QByteArray> {
        auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return *it;
    });
}

const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

}  // namespace

TEST(Sysctl, TextIsCutAtTheFirstNulTrimmedAndEmptyIsNothing)
{
    const Sysctl s = fixture({{"a", macText(" MacBookPro18,3", 3)},
                              {"b", QByteArray("Mac\0junk", 8)},
                              {"c", QByteArray("no-nul")},
                              {"d", macText("   ")},
                              {"e", QByteArray("\xff\xfe" "x", 3)}});
    EXPECT_EQ(s.string("a"), "MacBookPro18,3");
    EXPECT_EQ(s.string("b"), "Mac");
    EXPECT_EQ(s.string("c"), "no-nul");
    EXPECT_EQ(s.string("d"), std::nullopt);
    EXPECT_EQ(s.string("e"), QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbdx"));   // replaced, not dropped
    EXPECT_EQ(s.string("missing"), std::nullopt);
}

TEST(Sysctl, IntegersAreFourOrEightBytes)
{
    const Sysctl s = fixture({{"i32", int32Bytes(-7)}, {"i64", int64Bytes(1LL << 40)}, {"odd", QByteArray(2, '\1')}});
    EXPECT_EQ(s.integer("i32"), -7);
    EXPECT_EQ(s.integer("i64"), 1LL << 40);
    EXPECT_EQ(s.integer("odd"), std::nullopt);
    EXPECT_EQ(s.integer("missing"), std::nullopt);
}

TEST(Sysctl, TimevalAcceptsOnlyValidSecondsAndMicroseconds)
{
    struct Case {
        QByteArray bytes;
        std::optional<qint64> ms;
    } cases[] = {
        {timevalBytes(1'700'000'000, 250'000), 1'700'000'000'250LL},
        {timevalBytes(1, 0), 1000},
        {timevalBytes(0, 0), std::nullopt},                   // boot at the epoch is no answer
        {timevalBytes(-5, 0), std::nullopt},
        {timevalBytes(1'700'000'000, 1'000'000), std::nullopt},
        {timevalBytes(1'700'000'000, -1), std::nullopt},
        {timevalBytes(8'640'000'000'000, 0), std::nullopt},
        {timevalBytes(1'700'000'000, 0).left(15), std::nullopt},
        {timevalBytes(1'700'000'000, 0) + '\0', std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = fixture({{"t", c.bytes}}).timeval("t");
        if (c.ms) {
            ASSERT_TRUE(t.has_value());
            EXPECT_EQ(t->toMSecsSinceEpoch(), *c.ms);
            EXPECT_EQ(t->timeSpec(), Qt::UTC);
        } else {
            EXPECT_FALSE(t.has_value()) << c.bytes.toHex().constData();
        }
    }
}

TEST(Sysctl, AThrowingReaderReadsAsNothing)
{
    const Sysctl s([](const QString&) -> std::optional<QByteArray> { throw std::runtime_error("boom"); });
    EXPECT_EQ(s.string("kern.osproductversion"), std::nullopt);
    EXPECT_EQ(macMachineArch(s), "x64");
}

struct VersionCase {
    const char* text;
    std::optional<MacVersion> product;
};

class ProductVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ProductVersion, ParsesTwoOrThreeNumbers)
{
    EXPECT_EQ(parseMacProductVersion(GetParam().text), GetParam().product);
}

INSTANTIATE_TEST_SUITE_P(Forms, ProductVersion, ::testing::Values(
    VersionCase{"14.5", MacVersion{14, 5, 0}},
    VersionCase{" 10.15.7 ", MacVersion{10, 15, 7}},
    VersionCase{"14.5.1.2", std::nullopt},
    VersionCase{"1234567.1", std::nullopt},
    VersionCase{"14", std::nullopt},
    VersionCase{"14.x", std::nullopt},
    VersionCase{"", std::nullopt}));

TEST(PlatformVersion, FindsTheFirstVersionAnywhere)
{
    EXPECT_EQ(parseMacPlatformVersion("Version 14.2.1 (Build 23C71)"), (MacVersion{14, 2, 1}));
    EXPECT_EQ(parseMacPlatformVersion("macOS Version 13.6 (Build 22G120) Version 99.1"), (MacVersion{13, 6, 0}));
    EXPECT_EQ(parseMacPlatformVersion("version 14.2"), std::nullopt);
    EXPECT_EQ(parseMacPlatformVersion("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1"), std::nullopt);
}

TEST(MacOsVersionHeader, ProductVersionFirstThenThePlatformDescription)
{
    const QByteArray arm = int32Bytes(1);
    EXPECT_EQ(macOsVersionHeader(fixture({{"kern.osproductversion", macText("14.5")}, {"hw.optional.arm64", arm}}),
                                 "Version 1.2"),
              "14.5.0 arm64");
    // Four numbers do not parse; the description is used instead.
    EXPECT_EQ(macOsVersionHeader(fixture({{"kern.osproductversion", macText("14.5.0.1")}}),
                                 "Version 13.6.1 (Build 22G313)"),
              "13.6.1 x64");
    EXPECT_EQ(macOsVersionHeader(fixture({}), "Version 12.7 (Build 21H1015)"), "12.7.0 x64");
    EXPECT_EQ(macOsVersionHeader(fixture({}), "nothing here"), "");
    // A version the server's format cannot hold is sent as nothing, never malformed.
    EXPECT_EQ(macOsVersionHeader(fixture({{"kern.osproductversion", macText("100.1")}}), ""), "");
}

TEST(MacMachineArch, OnlyTheIntegerOneIsAppleSilicon)
{
    EXPECT_EQ(macMachineArch(fixture({{"hw.optional.arm64", int32Bytes(1)}})), "arm64");
    EXPECT_EQ(macMachineArch(fixture({{"hw.optional.arm64", int64Bytes(1)}})), "arm64");
    EXPECT_EQ(macMachineArch(fixture({{"hw.optional.arm64", int32Bytes(0)}})), "x64");
    EXPECT_EQ(macMachineArch(fixture({})), "x64");   // an Intel Mac of an older system has no such value
}

TEST(MacDeviceModel, PrefixesAppleAndDropsPlaceholders)
{
    EXPECT_EQ(macDeviceModel(fixture({{"hw.model", macText("MacBookPro18,3")}})), "Apple MacBookPro18,3");
    EXPECT_EQ(macDeviceModel(fixture({{"hw.model", macText("apple virtual machine")}})), "apple virtual machine");
    EXPECT_EQ(macDeviceModel(fixture({{"hw.model", macText("To Be Filled By O.E.M.")}})), "");
    EXPECT_EQ(macDeviceModel(fixture({})), "");
}

TEST(MacDeviceProfile, BuildsTheProfileHeaders)
{
    using Items = QList<std::pair<QString, QString>>;
    const Items expected{{"x-device-os", "macOS"}, {"x-ver-os", "14.5.0"}, {"x-device-model", "Apple Mac14,2"}};
    EXPECT_EQ(macDeviceProfile("14.5.0 arm64", fixture({{"hw.model", macText("Mac14,2")}})).items(), expected);
    EXPECT_EQ(macDeviceProfile("", fixture({})).items(), (Items{{"x-device-os", "macOS"}}));
}

TEST(MacSecondsSinceBoot, WholeSecondsAndNothingForAFutureBoot)
{
    const WallClock now = [] { return kNow; };
    const qint64 nowS = kNow.toSecsSinceEpoch();
    EXPECT_EQ(macSecondsSinceBoot(fixture({{"kern.boottime", timevalBytes(nowS - 3600, 999'999)}}), now), 3599);
    EXPECT_EQ(macSecondsSinceBoot(fixture({{"kern.boottime", timevalBytes(nowS, 0)}}), now), 0);
    EXPECT_EQ(macSecondsSinceBoot(fixture({{"kern.boottime", timevalBytes(nowS + 10, 0)}}), now), std::nullopt);
    EXPECT_EQ(macSecondsSinceBoot(fixture({}), now), std::nullopt);
}

// The Linux layer answers the same names in the macOS byte forms.
class LinuxLayer : public ::testing::Test {
protected:
    LinuxSysctlSources sources(const char* machine)
    {
        return {root.path(), [m = QString::fromLatin1(machine)] { return m; }};
    }
    Sysctl reader(const char* machine)
    {
        auto src = sources(machine);
        return Sysctl([src](const QString& name) { return linuxSysctlBytes(name, src); });
    }
    TempFolder root;
};

TEST_F(LinuxLayer, AnswersFromOsReleaseSysProcAndUname)
{
    root.write("etc/os-release", "NAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\nID=ubuntu\n");
    root.write("sys/class/dmi/id/product_name", "ThinkPad X1 Carbon\n");
    root.write("proc/stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 5\n");
    const Sysctl s = reader("aarch64");

    EXPECT_EQ(linuxSysctlBytes("hw.model", sources("aarch64")), macText("ThinkPad X1 Carbon"));
    EXPECT_EQ(s.string("kern.osproductversion"), "24.04");
    EXPECT_EQ(s.integer("hw.optional.arm64"), 1);
    ASSERT_TRUE(s.timeval("kern.boottime"));
    EXPECT_EQ(s.timeval("kern.boottime")->toSecsSinceEpoch(), 1'700'000'000);
    EXPECT_EQ(macOsVersionHeader(s, ""), "24.4.0 arm64");
    EXPECT_EQ(macDeviceModel(s), "Apple ThinkPad X1 Carbon");
}

TEST_F(LinuxLayer, MissingFactsAreNothing)
{
    root.write("etc/os-release", "NAME=Debian\nVERSION_ID=\"12\"\n");
    root.write("sys/class/dmi/id/product_name", "System Product Name\n");
    root.write("sys/firmware/devicetree/base/model", QByteArray("Raspberry Pi 4 Model B\0", 23));
    const Sysctl s = reader("x86_64");
    EXPECT_EQ(s.integer("hw.optional.arm64"), std::nullopt);
    EXPECT_EQ(s.timeval("kern.boottime"), std::nullopt);
    // A distribution that numbers only its major releases is still read.
    EXPECT_EQ(s.string("kern.osproductversion"), "12.0");
    EXPECT_EQ(macOsVersionHeader(s, "#1 SMP Debian 6.1.76-1"), "12.0.0 x64");
    // The placeholder is passed on as the machine says it; the model rules drop it.
    EXPECT_EQ(macDeviceModel(s), "");
    EXPECT_EQ(linuxSysctlBytes("kern.hostname", sources("x86_64")), std::nullopt);
}

TEST_F(LinuxLayer, TheStartLineNamesTheSystemFromOsReleaseAndTheHeaderKeepsItsForm)
{
    struct Case {
        const char* system;
        QByteArray osRelease;
        const char* name;
        const char* header;
    };
    const Case cases[] = {
        {"debian",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
         "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n",
         "Debian GNU/Linux 12", "12.0.0 x64"},
        {"ubuntu",
         "PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\nVERSION=\"24.04.1 LTS (Noble Numbat)\"\n"
         "ID=ubuntu\nID_LIKE=debian\n",
         "Ubuntu 24.04", "24.4.0 x64"},
        {"fedora",
         "NAME=\"Fedora Linux\"\nVERSION=\"41 (Workstation Edition)\"\nID=fedora\nVERSION_ID=41\n"
         "PRETTY_NAME=\"Fedora Linux 41 (Workstation Edition)\"\n",
         "Fedora Linux 41", "41.0.0 x64"},
        // A rolling release has no version; only a pretty name; quoting undone.
        {"arch", "NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux", ""},
        {"pretty only", "PRETTY_NAME='My OS 3'\n", "My OS 3", ""},
        {"escaped", "NAME=\"Say \\\"Hi\\\" Linux\"\nVERSION_ID=1.2\n", "Say \"Hi\" Linux 1.2", "1.2.0 x64"},
        {"empty", "", "Linux", ""},
    };
    for (const Case& c : cases) {
        TempFolder system;
        system.write("etc/os-release", c.osRelease);
        root.write("etc/os-release", c.osRelease);
        EXPECT_EQ(platformOsName(system.path()), c.name) << c.system;
        EXPECT_EQ(formatAppStartLine(QStringLiteral("x64"), platformOsName(system.path()), std::nullopt, LaunchSource::manual),
                  QStringLiteral("app_start Tarnwick %1 (%2, x64 на %3), запуск: вручную")
                      .arg(QString::fromUtf8(build_settings::kAppVersion), QString::fromUtf8(build_settings::kPlatformTag),
                           QString::fromUtf8(c.name)))
            << c.system;
        // The header is the version and the processor word, whatever the system's name.
        EXPECT_EQ(macOsVersionHeader(reader("x86_64"), ""), c.header) << c.system;
    }
    // The file systemd reads first is the one that counts; usr/lib's stands in when etc has none.
    TempFolder system;
    system.write("usr/lib/os-release", "NAME=Debian\nVERSION_ID=13\n");
    EXPECT_EQ(platformOsName(system.path()), "Debian 13");
    EXPECT_EQ(platformOsName(system.path() + "/none"), "Linux");
}

TEST(ReadSysctlBytes, NeverFailsOnThisMachine)
{
    // Whatever the machine has, the process reader answers or gives nothing.
    EXPECT_NO_THROW(readSysctlBytes("kern.boottime"));
    EXPECT_EQ(readSysctlBytes("no.such.name"), std::nullopt);
    const auto boot = Sysctl::instance().timeval("kern.boottime");
    if (boot) {
        EXPECT_LT(*boot, QDateTime::currentDateTimeUtc());
    }
}

#ifndef Q_OS_MACOS
#include "platform/mac/mac_device_info.h"

// The device lists show what this computer sends as its system: on Linux that
// is the running system's own name, never a Mac's.
TEST(DeviceInfo, TheSystemSentForThisComputerIsTheRunningOne)
{
    const QString expected = QSysInfo::prettyProductName().trimmed();
    const QString os = MacDeviceInfo::current().os;
    EXPECT_FALSE(os.contains(QStringLiteral("macOS"))) << os.toStdString();
    EXPECT_EQ(os, expected.isEmpty() || expected.startsWith(QStringLiteral("Unknown")) ? QStringLiteral("Linux") : expected);
    EXPECT_EQ(platformOsDisplayName(), os);
}
#endif
