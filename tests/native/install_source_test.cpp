#include "mover_fixture.h"
#include "platform/mac/mac_install_token.h"
#include "support/run_task.h"
#include "tarnwick_macos/install_rows.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

using namespace tarnwick_macos;
using native_test::makeBundle;
using native_test::PluginFixture;

namespace {

const char kDataUrl[] = "https://dl.tarnwick.net/Tarnwick-0.1.10.tar.gz?aid=abcdefgh2345";
const char kOriginUrl[] = "https://tarnwick.net/download?aid=zzzzzzzz2222";
const char kImage[] = "/home/anna/Downloads/Tarnwick_aid_qqqqqqqq3333.dmg";

struct SourceCase {
    const char* name;
    const char* dataUrl;     // nullptr: attribute not set
    const char* originUrl;
    const char* agent;
    QVariantMap expected;    // besides "images"
    const char* token;       // what App's probe derives
};

const SourceCase kSourceCases[] = {
    {"both_urls", kDataUrl, kOriginUrl, "Firefox",
     {{"event", false}, {"agent", "Firefox"}, {"dataUrl", kDataUrl}, {"originUrl", kOriginUrl}}, "abcdefgh2345"},
    {"data_only", kDataUrl, nullptr, nullptr, {{"event", false}, {"agent", ""}, {"dataUrl", kDataUrl}}, "abcdefgh2345"},
    {"empty_data_url", "", kOriginUrl, nullptr, {{"event", false}, {"agent", ""}, {"originUrl", kOriginUrl}}, "zzzzzzzz2222"},
    {"none", nullptr, nullptr, nullptr, {{"event", false}}, "qqqqqqqq3333"},
};

class InstallSourceRow : public ::testing::TestWithParam<SourceCase> {};

// False with the reason when this file system takes no user attributes.
bool setAttribute(const QString& path, const char* name, const char* value, std::string* why)
{
    if (::setxattr(QFile::encodeName(path).constData(), name, value, std::strlen(value), 0) == 0)
        return true;
    *why = std::string("user attributes refused here: ") + std::strerror(errno);
    return false;
}

TEST_P(InstallSourceRow, ReportsTheDownloadFactsAndTheAttachedImages)
{
    const SourceCase& c = GetParam();
    TempFolder temp;
    InstallSourceSettings settings;
    settings.bundle = makeBundle(temp.file(QStringLiteral("Downloads/tarnwick")));
    settings.systemRoot = temp.file(QStringLiteral("root"));
    temp.write(QStringLiteral("root/sys/block/loop0/loop/backing_file"), QByteArray(kImage) + "\n");
    std::string why;
    for (const auto& [attr, value] : {std::pair{"user.xdg.origin.url", c.dataUrl}, std::pair{"user.xdg.referrer.url", c.originUrl},
                                      std::pair{"user.xdg.publisher", c.agent}})
        if (value && !setAttribute(settings.bundle, attr, value, &why))
            GTEST_SKIP() << why;

    PluginFixture fx;
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(fx.registrar, fx.environment());
    bindInstallRows(*plugin, settings);
    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app, &fx.bus);
    QVariantMap expected = c.expected;
    expected.insert("images", QVariantList{QString::fromLatin1(kImage)});
    EXPECT_EQ(runTask(mac.invokeMethod(QStringLiteral("installSource"))).toMap(), expected);

    MacInstallTokenProbeOptions options;
    options.bus = &fx.bus;
    const MacInstallToken token = runTask(macInstallTokenProbe(options));
    EXPECT_EQ(token.token, std::optional<QString>(QString::fromLatin1(c.token)));
}

INSTANTIATE_TEST_SUITE_P(Attributes, InstallSourceRow, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallSource, UrlStringTakesUrlsAndNonEmptyTexts)
{
    EXPECT_EQ(InstallSource::urlString(QVariant(QUrl(QStringLiteral("https://a.example/x?aid=1")))), "https://a.example/x?aid=1");
    EXPECT_EQ(InstallSource::urlString(QVariant(QStringLiteral("ftp://b"))), "ftp://b");
    EXPECT_EQ(InstallSource::urlString(QVariant(QString())), std::nullopt);
    EXPECT_EQ(InstallSource::urlString(QVariant(qint64(3))), std::nullopt);
    EXPECT_EQ(InstallSource::urlString(std::nullopt), std::nullopt);
}

}  // namespace
