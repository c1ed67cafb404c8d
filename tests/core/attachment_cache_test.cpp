// The attachment cache's order of use, its 50 MiB bound and its evictions.
#include "core/attachment_cache.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// What the cache holds at most.
constexpr qint64 kCacheLimit = 50 * kMiB;

QByteArray sized(qint64 n)
{
    return QByteArray(n, 'x');
}

}  // namespace

TEST(AttachmentCacheTest, EvictsTheLeastRecentlyUsed)
{
    AttachmentCache cache;
    cache.put("a", sized(20 * kMiB));
    cache.put("b", sized(20 * kMiB));
    cache.put("c", sized(20 * kMiB));
    EXPECT_EQ(cache.total(), 40 * kMiB);
    EXPECT_FALSE(cache.get("a"));
    EXPECT_TRUE(cache.get("b"));
    EXPECT_TRUE(cache.get("c"));

    AttachmentCache used;
    used.put("a", sized(20 * kMiB));
    used.put("b", sized(20 * kMiB));
    ASSERT_TRUE(used.get("a"));
    used.put("c", sized(20 * kMiB));
    EXPECT_FALSE(used.get("b"));
    EXPECT_TRUE(used.get("a"));
    EXPECT_TRUE(used.get("c"));
}

TEST(AttachmentCacheTest, BoundAndReplacement)
{
    AttachmentCache cache;
    cache.put("a", "old");
    cache.put("a", sized(kCacheLimit + 1));
    EXPECT_EQ(cache.get("a"), QByteArray("old"));   // too large: nothing changed
    cache.put("b", "12345");
    cache.put("a", "1234567");
    EXPECT_EQ(cache.total(), 12);
    // The replaced "a" became the newest: filling up to the limit evicts "b" alone.
    cache.put("filler", sized(kCacheLimit - 7));
    EXPECT_EQ(cache.total(), kCacheLimit);
    EXPECT_FALSE(cache.get("b"));
    EXPECT_EQ(cache.get("a"), QByteArray("1234567"));
    cache.put("full", sized(kCacheLimit));
    EXPECT_EQ(cache.total(), kCacheLimit);
    EXPECT_FALSE(cache.get("a"));
    EXPECT_FALSE(cache.get("filler"));
    cache.clear();
    EXPECT_EQ(cache.total(), 0);
    EXPECT_FALSE(cache.get("full"));
}
