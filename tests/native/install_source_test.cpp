#include "mover_fixture.h"
#include "platform/mac/mac_install_token.h"
#include "support/run_task.h"
#include "tarnwick_macos/install_rows.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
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

// --- the download-events database --------------------------------------------

const char kEventId[] = "6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B";
const char kEmptyId[] = "11111111-2222-4333-8444-555555555555";

class EventsDatabase : public ::testing::Test {
protected:
    TempFolder temp;
    QString path = temp.file(QStringLiteral("QuarantineEventsV2"));
    sqlite3* db = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        exec("CREATE TABLE LSQuarantineEvent (LSQuarantineEventIdentifier TEXT PRIMARY KEY NOT NULL,"
             " LSQuarantineTimeStamp REAL, LSQuarantineAgentName TEXT,"
             " LSQuarantineDataURLString TEXT, LSQuarantineOriginURLString TEXT)");
        exec(QStringLiteral("INSERT INTO LSQuarantineEvent VALUES ('%1', 0, 'Safari', '%2', '%3')")
                 .arg(QLatin1String(kEventId), QLatin1String(kDataUrl), QLatin1String(kOriginUrl)).toUtf8());
        exec(QStringLiteral("INSERT INTO LSQuarantineEvent VALUES ('%1', 0, 'curl', NULL, '')").arg(QLatin1String(kEmptyId)).toUtf8());
        exec("INSERT INTO LSQuarantineEvent VALUES ('not-a-uuid', 0, 'x', 'https://x', 'https://y')");
    }
    void TearDown() override { sqlite3_close(db); }
    void exec(const QByteArray& sql) { ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sql.constData(); }
};

TEST_F(EventsDatabase, FindsTheEventInAnyLetterCase)
{
    const auto urls = QuarantineEvents::urls(path, QString::fromLatin1(kEventId).toLower());
    ASSERT_TRUE(urls.has_value());
    EXPECT_EQ(urls->data, QString::fromLatin1(kDataUrl));
    EXPECT_EQ(urls->origin, QString::fromLatin1(kOriginUrl));
}

TEST_F(EventsDatabase, NullAndEmptyColumnsReadAsAbsent)
{
    const auto urls = QuarantineEvents::urls(path, QString::fromLatin1(kEmptyId));
    ASSERT_TRUE(urls.has_value());
    EXPECT_EQ(urls->data, std::nullopt);
    EXPECT_EQ(urls->origin, std::nullopt);
}

TEST_F(EventsDatabase, NoRowANonUuidOrNoDatabaseGiveNothing)
{
    EXPECT_FALSE(QuarantineEvents::urls(path, QStringLiteral("AAAAAAAA-2222-4333-8444-555555555555")).has_value());
    // The row exists, but an identifier that is no UUID never reaches the database.
    EXPECT_FALSE(QuarantineEvents::urls(path, QStringLiteral("not-a-uuid")).has_value());
    EXPECT_FALSE(QuarantineEvents::urls(path, QStringLiteral("{%1}").arg(QLatin1String(kEventId))).has_value());
    EXPECT_FALSE(QuarantineEvents::urls(temp.file(QStringLiteral("missing")), QString::fromLatin1(kEventId)).has_value());
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("missing"))));   // read-only: nothing created
}

TEST_F(EventsDatabase, ALockedDatabaseIsGivenUpAfterTheBusyTimeOut)
{
    exec("BEGIN EXCLUSIVE");
    EXPECT_FALSE(QuarantineEvents::urls(path, QString::fromLatin1(kEventId)).has_value());
    exec("COMMIT");
    EXPECT_TRUE(QuarantineEvents::urls(path, QString::fromLatin1(kEventId)).has_value());
}

}  // namespace
