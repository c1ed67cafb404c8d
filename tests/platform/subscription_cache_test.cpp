#include "ui/state/offer_store.h"
#include "ui/state/subscription_cache.h"

#include "core/json_read.h"
#include "platform/secure_storage.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QString kLink = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A");
const QDateTime kNow(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);

QString doc(qint64 fetchedAtMs, const QString& body, int schema = 1)
{
    Json d = Json::object();
    d["schema"] = schema;
    d["fetchedAtMs"] = fetchedAtMs;
    d["body"] = jsonText(body);
    return jsonCompact(d);
}

// A store whose every operation fails.
class BrokenStorage final : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw std::runtime_error("keychain locked");
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override
    {
        throw std::runtime_error("keychain locked");
        co_return;
    }
    QCoro::Task<> remove(QString) override
    {
        throw std::runtime_error("keychain locked");
        co_return;
    }
};

struct Cache : ::testing::Test {
    TempFolder folder;
    std::shared_ptr<FileSecureStorage> storage = std::make_shared<FileSecureStorage>(folder.path());
    QStringList log;
    SubscriptionCache cache{storage, [this](const QString& line) { log.append(line); }, [] { return kNow; }};

    std::optional<QString> stored() { return runTask(storage->read("subscription")); }
};

TEST_F(Cache, SaveLoadRoundTrip)
{
    runTask(cache.save(kLink, kNow.addSecs(-60)));
    EXPECT_EQ(stored(), encodeOfferCache(kLink, kNow.addSecs(-60)));
    EXPECT_TRUE(stored()->startsWith(R"({"schema":1,"fetchedAtMs":)"));
    const auto loaded = runTask(cache.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->links.size(), 1);
    EXPECT_EQ(loaded->fetchedAt, kNow.addSecs(-60));
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(Cache, SizeCapOnWriteAndRead)
{
    // Blanks count once in the document (a line break would be escaped to two characters).
    QString body = kLink + QString(kMaxSubscriptionCacheChars - doc(kNow.toMSecsSinceEpoch(), kLink).size(), ' ');
    ASSERT_EQ(encodeOfferCache(body, kNow).size(), kMaxSubscriptionCacheChars);
    runTask(cache.save(body, kNow));
    EXPECT_TRUE(runTask(cache.load()));

    body += ' ';
    runTask(cache.save(body, kNow));
    EXPECT_EQ(log.last(), QStringLiteral("subscription cache skipped: %1 chars").arg(kMaxSubscriptionCacheChars + 1));
    EXPECT_EQ(stored()->size(), kMaxSubscriptionCacheChars);   // the older document stays
    EXPECT_FALSE(decodeSubscriptionCache(encodeOfferCache(body, kNow), kNow));
}

TEST_F(Cache, UnusableDocumentsAreDroppedAndErased)
{
    const QString cases[] = {
        doc(kNow.addSecs(1).toMSecsSinceEpoch(), kLink),   // fetched in the future
        doc(kNow.toMSecsSinceEpoch(), kLink, 2),            // another schema
        doc(kNow.toMSecsSinceEpoch(), "ssr://abc"),         // no usable link
        doc(0, kLink),                                      // no fetch time
        R"({"schema":1,"fetchedAtMs":1.5,"body":"x"})",
        "not json",
    };
    for (const QString& text : cases) {
        runTask(storage->write("subscription", text));
        log.clear();
        EXPECT_FALSE(runTask(cache.load())) << text.toStdString();
        EXPECT_EQ(log, QStringList{"subscription cache is unusable — dropped"});
        EXPECT_FALSE(stored()) << text.toStdString();
    }
    // A malformed link beside a good one does not spoil the snapshot.
    runTask(storage->write("subscription", doc(kNow.toMSecsSinceEpoch(), "vless://@x.example.com:443\n" + kLink)));
    EXPECT_TRUE(runTask(cache.load()));
}

TEST_F(Cache, LockErasesWithALogLine)
{
    runTask(cache.save(kLink, kNow));
    runTask(cache.lock("stub:expired"));
    EXPECT_FALSE(stored());
    EXPECT_EQ(log, QStringList{"subscription cache locked (stub:expired) — сервер ответил отказом, снимок с диска "
                               "подключать нельзя"});
}

TEST(CacheErrors, StorageFailuresBecomeLogLines)
{
    QStringList log;
    SubscriptionCache cache{std::make_shared<BrokenStorage>(), [&log](const QString& line) { log.append(line); },
                            [] { return kNow; }};
    EXPECT_NO_THROW(runTask(cache.save(kLink, kNow)));
    EXPECT_FALSE(runTask(cache.load()));
    EXPECT_NO_THROW(runTask(cache.erase()));
    EXPECT_EQ(log, (QStringList{"subscription cache write failed: keychain locked",
                                "subscription cache read failed: keychain locked",
                                "subscription cache delete failed: keychain locked"}));
}

}  // namespace
