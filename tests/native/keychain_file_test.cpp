// The owner-only keychain file of a machine without a Secret Service: every
// change is flushed and so is its folder, so a power cut right after a key
// was stored or removed leaves the change in place.
#include "tarnwick_macos/keychain_file.h"

#include "support/recording_file_sync.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

using tarnwick_macos::KeychainFile;

TEST(KeychainFileDurability, AStoredAndARemovedItemFlushTheFileAndThenItsFolder)
{
    TempFolder tmp;
    RecordingFileSync sync;
    const QString folder = tmp.file("Tarnwick/keychain");
    KeychainFile file(folder, sync);
    const QString tempFile = folder + QStringLiteral("/keychain.json.tmp");

    ASSERT_TRUE(file.add(QStringLiteral("payAttempts"), "{\"attempts\":[]}", QStringLiteral("Tarnwick (payAttempts)")).ok());
    // The first save makes the folders: each new name is flushed in its parent first.
    EXPECT_EQ(sync.calls, (QStringList{"fsync(dir) " + tmp.path(), "fsync(dir) " + tmp.file("Tarnwick"),
                                       "fsync(file) " + tempFile, "fsync(dir) " + folder}));
    EXPECT_EQ(file.find(QStringLiteral("payAttempts")).data, "{\"attempts\":[]}");

    sync.calls.clear();
    ASSERT_TRUE(file.remove(QStringLiteral("payAttempts")).ok());
    EXPECT_EQ(sync.calls, (QStringList{"fsync(file) " + tempFile, "fsync(dir) " + folder}));
    EXPECT_TRUE(file.find(QStringLiteral("payAttempts")).status.notFound());

    // A folder that cannot be flushed is the write's failure, with its errno.
    sync.failFolders = EIO;
    EXPECT_EQ(file.add(QStringLiteral("k"), "v", QStringLiteral("Tarnwick (k)")).code, EIO);
}

TEST(KeychainFileDurability, TheSystemLayerKeepsTheFileOwnerOnly)
{
    TempFolder tmp;
    KeychainFile file(tmp.file("Tarnwick/keychain"));
    ASSERT_TRUE(file.add(QStringLiteral("k"), "v", QStringLiteral("Tarnwick (k)")).ok());
    EXPECT_EQ(QFile::permissions(file.path()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(file.find(QStringLiteral("k")).data, "v");
    EXPECT_FALSE(tmp.exists("Tarnwick/keychain/keychain.json.tmp"));
}
