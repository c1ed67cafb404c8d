#include "core/file_system_error.h"
#include "core/invalid_argument.h"
#include "core/state_error.h"
#include "platform/mac/keychain_secure_storage.h"
#include "platform/secure_storage.h"
#include "support/fake_native_side.h"
#include "support/file_mode.h"
#include "support/recording_file_sync.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <gtest/gtest.h>


class FileStorageTest : public ::testing::Test {
protected:
    TempFolder tmp;
    FileSecureStorage store{tmp.file("Tarnwick/cache")};
};

TEST_F(FileStorageTest, StoresTextExactlyAndCreatesItsFolder)
{
    EXPECT_EQ(runTask(store.read("bypassIpRanges")), std::nullopt);
    runTask(store.write("bypassIpRanges", QStringLiteral("{\"v4\":[\"10.0.0.0/8\"]}\nпоследняя строка")));
    EXPECT_EQ(runTask(store.read("bypassIpRanges")), QStringLiteral("{\"v4\":[\"10.0.0.0/8\"]}\nпоследняя строка"));
    EXPECT_EQ(fileModeOf(tmp.file("Tarnwick/cache/bypassIpRanges.txt")), mode_t(0600));
    EXPECT_EQ(QDir(tmp.file("Tarnwick/cache")).entryList(QDir::Files), QStringList{"bypassIpRanges.txt"});

    runTask(store.write("bypassIpRanges", QString()));
    const auto empty = runTask(store.read("bypassIpRanges"));
    ASSERT_TRUE(empty.has_value());   // an empty value is a value, not "nothing stored"
    EXPECT_TRUE(empty->isEmpty());
}

TEST_F(FileStorageTest, DeletingIsQuietForAbsentKeys)
{
    runTask(store.remove("never"));
    runTask(store.write("k", "v"));
    runTask(store.remove("k"));
    EXPECT_EQ(runTask(store.read("k")), std::nullopt);
}

TEST_F(FileStorageTest, ReplacesAStaleTempFileAndNarrowsItsRights)
{
    tmp.write("Tarnwick/cache/k.txt.tmp", "half written");
    QFile::setPermissions(tmp.file("Tarnwick/cache/k.txt.tmp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    runTask(store.write("k", "whole"));
    EXPECT_EQ(runTask(store.read("k")), "whole");
    EXPECT_EQ(fileModeOf(tmp.file("Tarnwick/cache/k.txt")), mode_t(0600));
    EXPECT_FALSE(tmp.exists("Tarnwick/cache/k.txt.tmp"));
}

TEST_F(FileStorageTest, FileErrorsAndBadKeysReachTheCaller)
{
    tmp.write("blocked", "a file where the folder should be");
    FileSecureStorage blocked(tmp.file("blocked/cache"));
    EXPECT_THROW(runTask(blocked.write("k", "v")), FileSystemError);

    for (const char* key : {"", ".", "..", "../escape", "a/b"})
        EXPECT_THROW(runTask(store.write(key, "v")), InvalidArgument) << key;
    EXPECT_FALSE(tmp.exists("escape.txt"));
}

class KeychainTest : public ::testing::Test {
protected:
    FakeNativeSide native{"tarnwick/mac"};
    KeychainSecureStorage store;

    static QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> items)
    {
        QVariantMap m;
        for (const auto& [k, v] : items)
            m.insert(k, v);
        return m;
    }
};

TEST_F(KeychainTest, ReadsWritesAndDeletesOverTheChannel)
{
    native.answer("keychainRead", QStringLiteral("{\"lang\":\"ru\"}"));
    native.answer("keychainWrite", QVariant());
    native.answer("keychainDelete", QVariant());

    EXPECT_EQ(runTask(store.read("settings")), QStringLiteral("{\"lang\":\"ru\"}"));
    runTask(store.write("firstConnectDone", "1"));
    runTask(store.remove("deviceId"));

    ASSERT_EQ(native.calls().size(), 3);
    EXPECT_EQ(native.argumentsOf("keychainRead").first(), map({{"key", "settings"}}));
    EXPECT_EQ(native.argumentsOf("keychainWrite").first(), map({{"key", "firstConnectDone"}, {"value", "1"}}));
    EXPECT_EQ(native.argumentsOf("keychainDelete").first(), map({{"key", "deviceId"}}));
}

TEST_F(KeychainTest, AMissingItemReadsAsNothingAndAnEmptyOneAsEmpty)
{
    native.answer("keychainRead", QVariant());
    EXPECT_EQ(runTask(store.read("hwid.seed.v1")), std::nullopt);
    native.answer("keychainRead", QString(""));
    const auto empty = runTask(store.read("hwid.seed.v1"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

TEST_F(KeychainTest, ANativeErrorBecomesAStateErrorNamingTheMethod)
{
    struct Case {
        const char* method;
        const char* code;
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {"keychainRead", "-25308", "User interaction is not allowed. ",
         "Keychain keychainRead failed: -25308 User interaction is not allowed."},
        {"keychainDelete", "-25300", "", "Keychain keychainDelete failed: -25300"},
        {"keychainWrite", "bad_args", "missing value", "Keychain keychainWrite failed: bad_args missing value"},
    };
    for (const auto& c : cases) {
        native.fail(c.method, c.code, c.message);
        try {
            const QString m = c.method;
            if (m == "keychainRead")
                runTask(store.read("k"));
            else if (m == "keychainWrite")
                runTask(store.write("k", "v"));
            else
                runTask(store.remove("k"));
            ADD_FAILURE() << c.method << " did not fail";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QLatin1String(c.text));
            EXPECT_EQ(std::string(e.what()), std::string("StateError: ") + c.text);
        }
    }
}

TEST_F(KeychainTest, OtherFailuresPassUnchanged)
{
    EXPECT_THROW(runTask(store.read("settings")), ChannelNotImplemented);
    native.answer("keychainRead", 42);
    EXPECT_THROW(runTask(store.read("settings")), StateError);
}

// A power cut after a store or a removal reported done must not bring the
// old file back: the rename and the unlink live in the folder.
TEST_F(FileStorageTest, AStoredAndARemovedKeyFlushTheFileAndThenItsFolder)
{
    RecordingFileSync sync;
    const QString folder = tmp.file("Tarnwick/keys");
    FileSecureStorage keys(folder, sync);
    runTask(keys.write("payAttempts", "{\"attempts\":[]}"));
    // The first store makes the folders: each new name is flushed in its parent first.
    EXPECT_EQ(sync.calls, (QStringList{"fsync(dir) " + tmp.path(), "fsync(dir) " + tmp.file("Tarnwick"),
                                       "fsync(file) " + folder + "/payAttempts.txt.tmp", "fsync(dir) " + folder}));
    EXPECT_EQ(runTask(keys.read("payAttempts")), "{\"attempts\":[]}");

    sync.calls.clear();
    runTask(keys.remove("payAttempts"));
    EXPECT_EQ(sync.calls, QStringList{"fsync(dir) " + folder});
    sync.calls.clear();
    runTask(keys.remove("payAttempts"));   // nothing there: no name changed
    EXPECT_TRUE(sync.calls.isEmpty());

    // A folder that cannot be flushed fails the store: the caller must not
    // take the key for kept.
    sync.failFolders = EIO;
    EXPECT_THROW(runTask(keys.write("payAttempts", "{}")), FileSystemError);
}

// The system's own layer, as every store runs it.
TEST(DurableFiles, TheSystemLayerReplacesAndRemovesWithOwnerOnlyRights)
{
    TempFolder tmp;
    const QString path = tmp.file("keychain.json");
    tmp.write("keychain.json.tmp", "a leftover of a crash");
    EXPECT_EQ(replaceFileDurably(path, "{\"schema\":1}", 0600), 0);
    EXPECT_EQ(tmp.read("keychain.json"), "{\"schema\":1}");
    EXPECT_EQ(fileModeOf(path), mode_t(0600));
    EXPECT_FALSE(tmp.exists("keychain.json.tmp"));
    EXPECT_EQ(removeFileDurably(path), 0);
    EXPECT_FALSE(tmp.exists("keychain.json"));
    EXPECT_EQ(removeFileDurably(path), 0);
    EXPECT_EQ(replaceFileDurably(tmp.file("missing/keychain.json"), "x", 0600), ENOENT);
    EXPECT_EQ(systemFileSync().syncFolder(tmp.file("missing")), ENOENT);
}

TEST(DurableFiles, MadeFoldersAreFlushedIntoTheirParentsOutsideIn)
{
    TempFolder tmp;
    RecordingFileSync sync;
    const QString folder = tmp.file("a/b/c");
    EXPECT_EQ(makeFolderDurably(folder, 0700, sync), 0);
    EXPECT_EQ(sync.calls, (QStringList{"fsync(dir) " + tmp.path(), "fsync(dir) " + tmp.file("a"),
                                       "fsync(dir) " + tmp.file("a/b")}));
    // Only the folder asked for gets the mode; the ones above it the umask's.
    EXPECT_EQ(fileModeOf(folder), mode_t(0700));
    EXPECT_NE(fileModeOf(tmp.file("a/b")), mode_t(0700));

    // Nothing new, nothing flushed.
    sync.calls.clear();
    EXPECT_EQ(makeFolderDurably(folder, 0700, sync), 0);
    EXPECT_TRUE(sync.calls.isEmpty());

    // A file in the way, and a parent that cannot be flushed, are the call's failure.
    tmp.write("file", "x");
    EXPECT_EQ(makeFolderDurably(tmp.file("file/d"), 0700, sync), ENOTDIR);
    sync.failFolders = EIO;
    EXPECT_EQ(makeFolderDurably(tmp.file("e"), 0700, sync), EIO);
    EXPECT_TRUE(QFileInfo(tmp.file("e")).isDir());
}
