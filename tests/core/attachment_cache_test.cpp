// The attachment cache's order of use, its 50 MiB bound and its evictions.
#include "core/attachment_cache.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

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
    EXPECT_EQ(cache.ids(), (QList<QString>{"b", "c"}));
    EXPECT_EQ(cache.total(), 40 * kMiB);

    AttachmentCache used;
    used.put("a", sized(20 * kMiB));
    used.put("b", sized(20 * kMiB));
    ASSERT_TRUE(used.get("a"));
    used.put("c", sized(20 * kMiB));
    EXPECT_EQ(used.ids(), (QList<QString>{"a", "c"}));
    EXPECT_FALSE(used.get("b"));
}

TEST(AttachmentCacheTest, BoundAndReplacement)
{
    AttachmentCache cache;
    cache.put("a", "old");
    cache.put("a", sized(AttachmentCache::kLimit + 1));
    EXPECT_EQ(cache.get("a"), QByteArray("old"));   // too large: nothing changed
    cache.put("b", "12345");
    cache.put("a", "1234567");
    EXPECT_EQ(cache.ids(), (QList<QString>{"b", "a"}));
    EXPECT_EQ(cache.total(), 12);
    cache.put("full", sized(AttachmentCache::kLimit));
    EXPECT_EQ(cache.ids(), (QList<QString>{"full"}));
    EXPECT_EQ(cache.total(), AttachmentCache::kLimit);
    cache.clear();
    EXPECT_EQ(cache.total(), 0);
    EXPECT_FALSE(cache.get("full"));
}
