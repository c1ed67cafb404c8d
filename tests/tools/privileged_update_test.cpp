// The package's update installer, as the root program runs it: it checks the
// image's release signature itself, unpacks exactly the verified bytes beside
// the install folder, checks the bundle, and swaps it in with rollback;
// whatever stops it leaves the installed bundle as it was and no work folder.
#include "platform/mac/mac_dmg_update.h"
#include "platform/mac/privileged_update.h"
#include "support/temp_folder.h"
#include "update_image_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using update_image::packageUpdate;
using update_image::ImageSigningKey;
using update_image::writeBundle;

inline namespace privileged_update_test_local {

// The real file operations, with the exchange refused and chosen renames failing.
class BrokenSwap final : public DmgFileOps {
public:
    int exchange(const QString&, const QString&) override { return EINVAL; }
    int rename(const QString& from, const QString& to) override
    {
        ++renames;
        return renames == failing ? EIO : DmgFileOps::rename(from, to);
    }
    int renames = 0;
    int failing = 0;
};

// Public: the table of cases builds its requests through lambdas, which get
// no protected access.
class PrivilegedInstaller : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        key = new ImageSigningKey(ImageSigningKey::generate());
        stranger = new ImageSigningKey(ImageSigningKey::generate());
    }
    static void TearDownTestSuite()
    {
        delete key;
        delete stranger;
    }
    static ImageSigningKey* key;
    static ImageSigningKey* stranger;

    TempFolder temp;
    QStringList log;

    QString installed() const { return temp.file(QStringLiteral("opt/tarnwick")); }

    void SetUp() override
    {
        writeBundle(temp, QStringLiteral("opt/tarnwick"), QStringLiteral("1.1.0"));
        temp.write(QStringLiteral("opt/tarnwick/old"), "old");
    }

    // A signed image of a fresh bundle of `version`; `prepare` may change the bundle first.
    QString image(const QString& version, const ImageSigningKey& signer, const std::function<void(const QString&)>& prepare = {})
    {
        // What an earlier case prepared (a link out of the bundle) never rides along.
        QDir(temp.file(QStringLiteral("bundle-") + version)).removeRecursively();
        const QString bundle = writeBundle(temp, QStringLiteral("bundle-") + version, version);
        if (prepare)
            prepare(bundle);
        const QString keyFile = temp.write(QStringLiteral("keys/signer.pem"), signer.privatePem);
        const QString path = temp.file(QStringLiteral("Tarnwick-%1.dmg").arg(version));
        EXPECT_EQ(packageUpdate({QStringLiteral("--bundle"), bundle, QStringLiteral("--out"), path, QStringLiteral("--key"), keyFile}).size(), 3);
        return path;
    }

    PrivilegedInstall request(const QString& imagePath, const QString& version)
    {
        PrivilegedInstall r;
        r.image = imagePath;
        r.version = version;
        r.installDir = installed();
        r.releaseKey = temp.write(QStringLiteral("keys/release.pub"), key->publicPem);
        r.log = [this](const QString& line) { log.append(line); };
        r.requireRoot = false;
        return r;
    }

    QStringList besideTheInstallFolder() const
    {
        return QDir(temp.file(QStringLiteral("opt"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

ImageSigningKey* PrivilegedInstaller::key = nullptr;
ImageSigningKey* PrivilegedInstaller::stranger = nullptr;

}  // namespace privileged_update_test_local

TEST_F(PrivilegedInstaller, AVerifiedImageReplacesTheInstalledBundleSealed)
{
    const QString path = image(QStringLiteral("1.2.0"), *key, [](const QString& bundle) {
        // Modes the installed copy must not keep: writable by others, set-id.
        ::chmod(QFile::encodeName(bundle + QStringLiteral("/bundle-info.json")).constData(), 0666);
        ::chmod(QFile::encodeName(bundle + QStringLiteral("/Tarnwick")).constData(), 04755);
    });
    EXPECT_EQ(installUpdateImage(request(path, QStringLiteral("1.2.0"))), UpdateInstallerStatus::installed) << log.join('\n').toStdString();
    EXPECT_EQ(bundleInfoValue(installed(), QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.2.0"));
    EXPECT_FALSE(temp.exists(QStringLiteral("opt/tarnwick/old")));
    EXPECT_EQ(besideTheInstallFolder(), QStringList{QStringLiteral("tarnwick")});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(installed() + QStringLiteral("/bundle-info.json")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(QFile::encodeName(installed() + QStringLiteral("/Tarnwick")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(PrivilegedInstaller, WhateverStopsItLeavesTheInstalledBundleAsItWas)
{
    struct Case {
        const char* name;
        std::function<PrivilegedInstall(PrivilegedInstaller&)> make;
        UpdateInstallerStatus expected;
        const char* says;
    };
    // `says` is UTF-8: the installer's swap notes are Russian.
    const Case cases[] = {
        {"another key",
         [](PrivilegedInstaller& t) { return t.request(t.image(QStringLiteral("1.2.0"), *stranger), QStringLiteral("1.2.0")); },
         UpdateInstallerStatus::badSignature, "does not verify"},
        {"bytes changed after signing",
         [](PrivilegedInstaller& t) {
             const QString path = t.image(QStringLiteral("1.2.0"), *key);
             QFile file(path);
             file.open(QIODevice::ReadWrite);
             file.seek(40);
             file.write("x");
             return t.request(path, QStringLiteral("1.2.0"));
         },
         UpdateInstallerStatus::badSignature, "does not verify"},
        {"no release key",
         [](PrivilegedInstaller& t) {
             PrivilegedInstall r = t.request(t.image(QStringLiteral("1.2.0"), *key), QStringLiteral("1.2.0"));
             r.releaseKey = t.temp.file(QStringLiteral("keys/none.pem"));
             return r;
         },
         UpdateInstallerStatus::badSignature, "cannot be read"},
        {"another version inside",
         [](PrivilegedInstaller& t) { return t.request(t.image(QStringLiteral("1.2.0"), *key), QStringLiteral("1.3.0")); },
         UpdateInstallerStatus::badBundle, "holds version 1.2.0, expected 1.3.0"},
        {"a link out of the bundle",
         [](PrivilegedInstaller& t) {
             const QString path = t.image(QStringLiteral("1.2.0"), *key, [](const QString& bundle) {
                 QFile::link(QStringLiteral("/etc/shadow"), bundle + QStringLiteral("/lib/shadow"));
             });
             return t.request(path, QStringLiteral("1.2.0"));
         },
         UpdateInstallerStatus::badBundle, "a link leads out of the bundle"},
        // The installed bundle is 1.1.0: a signed older release, or the same
        // one again, never goes in.
        {"an older signed release",
         [](PrivilegedInstaller& t) { return t.request(t.image(QStringLiteral("1.0.9"), *key), QStringLiteral("1.0.9")); },
         UpdateInstallerStatus::notNewer, "version 1.0.9 is not newer than the installed 1.1.0"},
        {"the installed release again",
         [](PrivilegedInstaller& t) { return t.request(t.image(QStringLiteral("1.1.0"), *key), QStringLiteral("1.1")); },
         UpdateInstallerStatus::notNewer, "version 1.1 is not newer than the installed 1.1.0"},
        {"a version that is no plain name",
         [](PrivilegedInstaller& t) { return t.request(t.image(QStringLiteral("1.2.0"), *key), QStringLiteral("../1.2.0")); },
         UpdateInstallerStatus::badArguments, "usage"},
        {"a relative image path",
         [](PrivilegedInstaller& t) { return t.request(QStringLiteral("Tarnwick.dmg"), QStringLiteral("1.2.0")); },
         UpdateInstallerStatus::badArguments, "usage"},
        {"the exchange refused and the new bundle not put in place",
         [](PrivilegedInstaller& t) {
             PrivilegedInstall r = t.request(t.image(QStringLiteral("1.2.0"), *key), QStringLiteral("1.2.0"));
             auto ops = std::make_shared<BrokenSwap>();
             ops->failing = 2;   // the old one moved aside, the new one refused: rolled back
             r.fileOps = ops;
             return r;
         },
         UpdateInstallerStatus::swapFailed, "update: новую программу не поставить на место"},
    };
    for (const Case& c : cases) {
        log.clear();
        const PrivilegedInstall r = c.make(*this);
        EXPECT_EQ(installUpdateImage(r), c.expected) << c.name;
        EXPECT_EQ(bundleInfoValue(installed(), QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.1.0")) << c.name;
        EXPECT_EQ(temp.read(QStringLiteral("opt/tarnwick/old")), "old") << c.name;
        EXPECT_EQ(besideTheInstallFolder(), QStringList{QStringLiteral("tarnwick")}) << c.name;
        EXPECT_TRUE(log.join('\n').contains(QString::fromUtf8(c.says))) << c.name << ": " << log.join('\n').toStdString();
    }
}

TEST_F(PrivilegedInstaller, RunsOnlyAsRootAndClearsWorkAnEarlierRunLeft)
{
    QDir().mkpath(temp.file(QStringLiteral("opt/.tarnwick-install-abc123/unpacked")));
    PrivilegedInstall r = request(image(QStringLiteral("1.2.0"), *key), QStringLiteral("1.2.0"));
    if (::geteuid() != 0) {
        r.requireRoot = true;
        EXPECT_EQ(installUpdateImage(r), UpdateInstallerStatus::notRoot);
        r.requireRoot = false;
    }
    EXPECT_EQ(installUpdateImage(r), UpdateInstallerStatus::installed);
    EXPECT_EQ(besideTheInstallFolder(), QStringList{QStringLiteral("tarnwick")});
}
