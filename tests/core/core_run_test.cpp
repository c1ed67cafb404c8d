#include "core/core_run.h"

#include <gtest/gtest.h>

namespace {

QByteArray letters(qsizetype n, qsizetype offset = 0)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('a' + (offset + i) % 26);
    return bytes;
}

TEST(CoreRunId, RunsAreToldApartByIdentityNotByNumber)
{
    const CoreRunId first(3);
    const CoreRunId copy = first;
    const CoreRunId sameNumber(3);
    EXPECT_EQ(copy, first);
    EXPECT_FALSE(sameNumber == first);
    EXPECT_EQ(sameNumber.run(), 3);
}

TEST(CoreRunTailBuffer, KeepsTheLast64KiBBehindATruncationLine)
{
    const QByteArray all = letters(70'000);
    const QString expected = "[core tail truncated bytes=4464]\n" + QString::fromLatin1(all.right(65'536));

    CoreRunTailBuffer chunked;
    for (qsizetype at = 0; at < all.size(); at += 9'000)
        chunked.add(all.mid(at, 9'000));
    // The truncation line counts every byte written, kept or not.
    EXPECT_EQ(chunked.snapshot(), expected);

    // One chunk above the capacity keeps its end and counts the rest.
    CoreRunTailBuffer whole;
    whole.add(all);
    EXPECT_EQ(whole.snapshot(), expected);
    EXPECT_EQ(whole.snapshot(true), expected + "\n[core log drain incomplete]");
}

TEST(CoreRunTailBuffer, SnapshotsBelowAndAtTheCapacity)
{
    CoreRunTailBuffer empty;
    EXPECT_EQ(empty.snapshot(), "");
    EXPECT_EQ(empty.snapshot(true), "\n[core log drain incomplete]");

    CoreRunTailBuffer full;
    full.add("line one\n");
    EXPECT_EQ(full.snapshot(), "line one\n");
    full.add(letters(65'536 - 9));
    EXPECT_EQ(full.snapshot(), "line one\n" + QString::fromLatin1(letters(65'536 - 9)));
}

TEST(CoreRunTailBuffer, ATailThatBeginsInsideACharacterIsStillText)
{
    CoreRunTailBuffer tail;
    tail.add("\xC3\xA9");   // "é": its first byte falls out of the ring
    tail.add(letters(65'535));
    EXPECT_EQ(tail.snapshot(), "[core tail truncated bytes=1]\n\uFFFD" + QString::fromLatin1(letters(65'535)));
}

}  // namespace
