#include "core/app_secret.h"
#include "core/client_caps.h"
#include "core/device_headers.h"
#include "core/hmac.h"
#include "core/os_header.h"
#include "core/vless_link.h"
#include "platform/device_profile_io.h"

#include <gtest/gtest.h>

using Items = QList<std::pair<QString, QString>>;

struct CleanCase {
    QString input;
    int maxLength;
    QString expected;
};

class SanitizeDeviceHeader : public ::testing::TestWithParam<CleanCase> {};

TEST_P(SanitizeDeviceHeader, KeepsPrintableAsciiAndTransliteratesCyrillic)
{
    EXPECT_EQ(sanitizeDeviceHeader(GetParam().input, GetParam().maxLength), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, SanitizeDeviceHeader, ::testing::Values(
    CleanCase{QString::fromUtf8("  Мой\tMac\a Pro  "), 64, "Moy Mac Pro"},
    CleanCase{QString::fromUtf8("Щука ёж"), 64, "Shchuka yozh"},
    CleanCase{QString::fromUtf8("ЖЁЛТЫЙ Ъ Ь"), 64, "ZhYoLTYY"},
    CleanCase{QString::fromUtf8("日本語"), 64, ""},
    CleanCase{QString::fromUtf8("a\r\nb\x7f" "c\x01"), 64, "a bc"},
    CleanCase{QString::fromUtf8("emoji 😀 here"), 64, "emoji here"},
    CleanCase{QString(100, 'u'), 128, QString(100, 'u')},
    CleanCase{QString(100, 'm'), 64, QString(64, 'm')},
    CleanCase{QString(63, 'm') + " tail", 64, QString(63, 'm')},   // cut, then the right end trimmed
    CleanCase{"text", 0, ""},
    CleanCase{"", 64, ""}));

TEST(SanitizeDeviceHeader, NothingIsEmpty)
{
    EXPECT_EQ(sanitizeDeviceHeader(std::nullopt), "");
}

struct ModelCase {
    std::optional<QString> vendor;
    std::optional<QString> model;
    QString expected;
};

class ComposeDeviceModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ComposeDeviceModel, JoinsVendorAndModelOnce)
{
    EXPECT_EQ(composeDeviceModel(GetParam().vendor, GetParam().model), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComposeDeviceModel, ::testing::Values(
    ModelCase{"Apple", "MacBookPro18,3", "Apple MacBookPro18,3"},
    ModelCase{"Apple", "APPLE Virtual Machine", "APPLE Virtual Machine"},
    ModelCase{"Apple", "apple", "apple"},
    ModelCase{"Apple", "TO BE FILLED BY O.E.M.", "Apple"},
    ModelCase{"Apple", "  N/A ", "Apple"},
    ModelCase{"System manufacturer", "Mac14,2", "Mac14,2"},
    ModelCase{std::nullopt, "Mac14,2", "Mac14,2"},
    ModelCase{"Apple", std::nullopt, "Apple"},
    ModelCase{std::nullopt, std::nullopt, ""},
    ModelCase{"Apple", QString(70, 'x'), "Apple " + QString(58, 'x')}));

TEST(DeviceHeaders, OsWordAlwaysOthersOnlyWhenKnown)
{
    EXPECT_EQ(DeviceHeaders::build("Apple Mac14,2", "14.5.0").items(),
              (Items{{"x-device-os", "macOS"}, {"x-ver-os", "14.5.0"}, {"x-device-model", "Apple Mac14,2"}}));
    EXPECT_EQ(DeviceHeaders::build("", "  ").items(), (Items{{"x-device-os", "macOS"}}));
    EXPECT_EQ(DeviceHeaders::build(QString::fromUtf8("Мак"), "").items(),
              (Items{{"x-device-os", "macOS"}, {"x-device-model", "Mak"}}));
}

TEST(DeviceProfile, UserAgentIsCleanedToAHundredAndTwentyEightAndLeftOutWhenEmpty)
{
    const HttpHeaders profile{{"x-device-os", "macOS"}};
    const QString longAgent = "Tarnwick/0.1.10 " + QString(150, 'a');
    const HttpHeaders withAgent = withUserAgent(profile, longAgent);
    ASSERT_EQ(withAgent.items().size(), 2);
    EXPECT_EQ(withAgent.items()[1].first, "user-agent");
    EXPECT_EQ(withAgent.items()[1].second, longAgent.left(128));
    EXPECT_EQ(withUserAgent(profile, " \t ").items(), profile.items());
    // The machine's own profile always begins with the OS word.
    const HttpHeaders own = deviceProfileHeaders("Tarnwick/0.1.10 (macOS; macos-legacy)");
    ASSERT_FALSE(own.items().isEmpty());
    EXPECT_EQ(own.items().front(), (std::pair<QString, QString>{"x-device-os", "macOS"}));
    EXPECT_EQ(own.value("User-Agent"), "Tarnwick/0.1.10 (macOS; macos-legacy)");
}

TEST(OsHeader, FitsTheServersFormatOrIsEmpty)
{
    EXPECT_EQ(formatOsHeader("arm64", 0, 14, 5), "14.5.0 arm64");
    EXPECT_EQ(formatOsHeader("x64", 123456, 10, 15), "10.15.123456 x64");
    EXPECT_EQ(formatOsHeader("", 1, 13, 6), "13.6.1");
    EXPECT_EQ(formatOsHeader("arm64", 0, 100, 1), "");
    EXPECT_EQ(formatOsHeader("arm64", 1234567, 14, 1), "");
    EXPECT_EQ(formatOsHeader("riscv", 0, 14, 1), "");
    EXPECT_EQ(numericOsVersion("  14.5.0 arm64 "), "14.5.0");
    EXPECT_EQ(numericOsVersion("14.5.0"), "14.5.0");
    EXPECT_EQ(numericOsVersion(""), "");
}

TEST(ClientIdentity, AppTagAndCaps)
{
    const ClientIdentity id{"0.1.10", "macos-legacy"};
    EXPECT_EQ(id.appTag(), "macos-legacy/0.1.10");
    EXPECT_EQ(ClientIdentity::fromBuild().appTag(), "macos-legacy/0.1.10");
    EXPECT_STREQ(kClientCaps, "tcp,grpc,ws,h2,httpupgrade,reality,tls,vision,vmess,trojan,ss,hy2,tuic,anytls,sub202");
    EXPECT_EQ(capsTokenOfNetwork("http"), "h2");
    EXPECT_EQ(capsTokenOfNetwork("grpc"), "grpc");
}

// Test builds have the development overrides; a package build reads no secret from its environment.
TEST(AppSecret, WithTheDevelopmentOverridesTheEnvironmentWinsOverTheBuildSetting)
{
    qputenv("TARNWICK_SIGNING_SECRET", "");
    EXPECT_EQ(appHmacSecret(), "");   // set but empty: nothing is signed
    qputenv("TARNWICK_SIGNING_SECRET", "s3cret");
    EXPECT_EQ(appHmacSecret(), "s3cret");
    qunsetenv("TARNWICK_SIGNING_SECRET");
}

TEST(RequestHeaders, EachKindCarriesItsIdentityHeadersAndLeavesUnknownsOut)
{
    const HttpHeaders profile{{"x-device-os", "macOS"}, {"user-agent", "UA"}};
    const QString app = "macos-legacy/0.1.10";

    EXPECT_EQ(RequestHeaders::apiDevice(profile, app, "h1").items(),
              (Items{{"x-device-os", "macOS"}, {"user-agent", "UA"}, {"X-Tw-App", app}, {"x-hwid", "h1"}}));
    EXPECT_EQ(RequestHeaders::apiDevice(profile, app, "").items(),
              (Items{{"x-device-os", "macOS"}, {"user-agent", "UA"}, {"X-Tw-App", app}}));

    EXPECT_EQ(RequestHeaders::pulse(profile, app, "14.5.0 arm64", "h1", "tok", true).items(),
              (Items{{"x-device-os", "macOS"}, {"user-agent", "UA"}, {"Content-Type", "application/json"},
                          {"X-Tw-App", app}, {"X-Tw-OS", "14.5.0 arm64"}, {"x-hwid", "h1"},
                          {"Authorization", "Bearer tok"}}));
    EXPECT_EQ(RequestHeaders::pulse(profile, app, "", "", "", false).items(),
              (Items{{"x-device-os", "macOS"}, {"user-agent", "UA"}, {"X-Tw-App", app}}));

    const HttpHeaders sub = RequestHeaders::subscriptionFetch(profile, app, "h1", "");
    EXPECT_EQ(sub.value("x-hwid"), "h1");
    EXPECT_EQ(sub.value("X-Tw-Caps"), kClientCaps);
    EXPECT_EQ(sub.value("X-Tw-Location"), "auto");
    EXPECT_EQ(RequestHeaders::subscriptionFetch(profile, app, "", "de").value("X-Tw-Location"), "de");
    EXPECT_EQ(RequestHeaders::subscriptionFetch(profile, app, "", "de").value("x-hwid"), std::nullopt);
}

TEST(LinkVariant, NamesTheKindOfLink)
{
    VlessLink vless;
    vless.protocol = "vless";
    vless.type = "tcp";
    vless.security = "reality";
    vless.flow = " XTLS-RPRX-VISION ";
    EXPECT_EQ(linkVariant(vless), "tcp/reality+vision");
    vless.type = "ws";
    vless.security = "tls";
    EXPECT_EQ(linkVariant(vless), "ws/tls");   // vision never runs over ws
    VlessLink vmess;
    vmess.protocol = "vmess";
    vmess.type = "http";
    vmess.security = "tls";
    EXPECT_EQ(linkVariant(vmess), "vmess:h2/tls");
    VlessLink trojan;
    trojan.protocol = "trojan";
    trojan.type = "grpc";
    trojan.security = "tls";
    EXPECT_EQ(linkVariant(trojan), "trojan:grpc/tls");
    VlessLink ss;
    ss.protocol = "ss";
    EXPECT_EQ(linkVariant(ss), "ss");
}

TEST(RequestSigner, SignsTheMessageWithTheServerTimeOrNothingWithoutASecret)
{
    const QDateTime serverNow = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const RequestSigner unsigned_(HmacSha256(), "", [serverNow] { return serverNow; });
    EXPECT_TRUE(unsigned_.headersFor("device").items().isEmpty());

    const RequestSigner signer(HmacSha256(), "key", [serverNow] { return serverNow; });
    const HttpHeaders h = signer.headersFor("abc");
    EXPECT_EQ(h.value("X-Tw-Ts"), "1700000000");
    // HMAC-SHA256 of "abc.1700000000" under "key" (openssl dgst -sha256 -hmac key).
    EXPECT_EQ(h.value("X-Tw-Sig"), "0d5b07d87f160580ca703ba7236128bb402e2162861e1567345d4d0e341e6420");
}
