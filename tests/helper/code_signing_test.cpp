#include "HelperCore/code_signing.h"
#include "HelperCore/release_signature.h"

#include "helper_harness.h"
#include "support/temp_folder.h"
#include "test_keys.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CodeSigning = helper::CodeSigning;
namespace ReleaseSignature = helper::ReleaseSignature;
using helper_test::TestKey;

namespace {

struct Signed {
    TempFolder temp;
    TestKey key = TestKey::generate();
    TestKey otherKey = TestKey::generate();
    QString keyPath = temp.write(QStringLiteral("release.pem"), key.publicPem);
    QString otherKeyPath = temp.write(QStringLiteral("other.pem"), otherKey.publicPem);
    QString file(const QString& name, const QByteArray& contents, const QString& identifier)
    {
        return temp.write(name, identifier.isEmpty() ? contents : ReleaseSignature::sign(contents, identifier, key.privatePem));
    }
};

QString selfExe()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return QString::fromUtf8(buffer, n);
}

}  // namespace

TEST(CodeSigningTest, VerifyFileChecksSignatureIdentifierDigestAndPath)
{
    Signed s;
    const QByteArray contents = "\x7f" "ELF pretend core";
    const QString core = s.file(QStringLiteral("core"), contents, QStringLiteral("ru.tarnwick.mac.core"));
    const QString unsignedFile = s.file(QStringLiteral("plain"), contents, QString());
    QByteArray tampered = s.temp.read(QStringLiteral("core"));
    tampered[2] = 'X';
    const QString broken = s.temp.write(QStringLiteral("broken"), tampered);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(s.temp.read(QStringLiteral("core")), QCryptographicHash::Sha256).toHex());

    struct Case {
        QString path;
        QString requirement;
        QString key;
        bool ok;
    } cases[] = {
        {core, QString::fromLatin1(CodeSigning::coreRequirement), s.keyPath, true},
        {core, QString::fromLatin1(CodeSigning::helperRequirement), s.keyPath, false},
        {core, QString::fromLatin1(CodeSigning::coreRequirement), s.otherKeyPath, false},
        {core, QString::fromLatin1(CodeSigning::coreRequirement), s.temp.file(QStringLiteral("missing.pem")), false},
        {unsignedFile, QString::fromLatin1(CodeSigning::coreRequirement), s.keyPath, false},
        {broken, QString::fromLatin1(CodeSigning::coreRequirement), s.keyPath, false},
        {s.temp.file(QStringLiteral("absent")), QString::fromLatin1(CodeSigning::coreRequirement), s.keyPath, false},
        {core, QStringLiteral("anchor apple generic"), s.keyPath, false},
        {core, QStringLiteral("identifier \"ru.tarnwick.mac.core\" and sha256 \"%1\"").arg(digest), s.keyPath, true},
        {core, QStringLiteral("sha256 \"%1\"").arg(QString(64, QLatin1Char('0'))), s.keyPath, false},
        {core, QStringLiteral("program \"%1\"").arg(core), s.keyPath, true},
        {core, QStringLiteral("program \"%1\"").arg(unsignedFile), s.keyPath, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeSigning::verifyFile(c.path, c.requirement, c.key), c.ok) << c.path.toStdString() << " " << c.requirement.toStdString();
}

TEST(CodeSigningTest, AsRootOnlyFilesThatRootAloneCanChangePass)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "ownership rules apply to a root helper";
    Signed s;
    const QString core = s.file(QStringLiteral("core"), "contents", QStringLiteral("ru.tarnwick.mac.core"));
    const QString requirement = QString::fromLatin1(CodeSigning::coreRequirement);
    ASSERT_TRUE(CodeSigning::verifyFile(core, requirement, s.keyPath));
    ::chmod(QFile::encodeName(core).constData(), 0666);
    EXPECT_FALSE(CodeSigning::verifyFile(core, requirement, s.keyPath));
    ::chmod(QFile::encodeName(core).constData(), 0644);
    ::chown(QFile::encodeName(core).constData(), 65534, 65534);
    EXPECT_FALSE(CodeSigning::verifyFile(core, requirement, s.keyPath));
    ::chown(QFile::encodeName(core).constData(), 0, 0);
    ::chmod(QFile::encodeName(s.temp.path()).constData(), 0777);
    EXPECT_FALSE(CodeSigning::verifyFile(core, requirement, s.keyPath));
    ::chmod(QFile::encodeName(s.temp.path()).constData(), 0700);
    EXPECT_TRUE(CodeSigning::verifyFile(core, requirement, s.keyPath));
}

TEST(CodeSigningTest, ShortVersionReadsTheBuildStamp)
{
    EXPECT_EQ(CodeSigning::shortVersion(QStringLiteral(TARNWICK_HELPER_BINARY)), QStringLiteral("0.3.2"));
    TempFolder temp;
    struct Case {
        QByteArray contents;
        std::optional<QString> version;
    } cases[] = {
        {QByteArray("abc\0TWHELPER-SHORT-VERSION:0.3.10\0rest", 38), QStringLiteral("0.3.10")},
        {QByteArray("no stamp here"), std::nullopt},
        {QByteArray("TWHELPER-SHORT-VERSION:\0", 24), std::nullopt},
        {QByteArray("TWHELPER-SHORT-VERSION:0.3 2\0", 29), std::nullopt},
        {QByteArray("TWHELPER-SHORT-VERSION:0.3.2"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeSigning::shortVersion(temp.write(QStringLiteral("f"), c.contents)), c.version) << c.contents.toStdString();
    EXPECT_EQ(CodeSigning::shortVersion(temp.file(QStringLiteral("missing"))), std::nullopt);
}

TEST(CodeSigningTest, PeerCheckOfTheProcessAtTheOtherEnd)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int self = static_cast<int>(::getpid());
    const int uid = static_cast<int>(::getuid());
    const QString exe = selfExe();
    const QString digest = [&] {
        QFile f(exe);
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }();
    struct Case {
        std::optional<QString> requirement;
        CodeSigning::Verdict verdict;
    } cases[] = {
        {std::nullopt, CodeSigning::Verdict::allow(self, uid)},
        {QStringLiteral("program \"%1\"").arg(exe), CodeSigning::Verdict::allow(self, uid)},
        {QStringLiteral("program \"%1\" and sha256 \"%2\"").arg(exe, digest), CodeSigning::Verdict::allow(self, uid)},
        {QStringLiteral("program \"/opt/tarnwick/Tarnwick\""), CodeSigning::Verdict::deny(QStringLiteral("requirement_failed:-67050"))},
        {QStringLiteral("identifier \"ru.tarnwick.mac\""), CodeSigning::Verdict::deny(QStringLiteral("requirement_failed:-67062"))},
        {QStringLiteral("program /no/quotes"), CodeSigning::Verdict::deny(QStringLiteral("bad_requirement"))},
        {QStringLiteral(""), CodeSigning::Verdict::deny(QStringLiteral("bad_requirement"))},
    };
    for (const Case& c : cases) {
        const auto verdict = CodeSigning::verifyPeer(pair[0], c.requirement, false, QStringLiteral("/nonexistent.pem"));
        EXPECT_EQ(verdict, c.verdict) << c.requirement.value_or(QStringLiteral("(none)")).toStdString() << " -> " << verdict.reason.toStdString();
        if (verdict.allowed) {
            EXPECT_EQ(verdict.uid, uid);
        }
    }
    ::close(pair[0]);
    ::close(pair[1]);
    // Not a socket: the credentials cannot be read.
    const int notSocket = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(CodeSigning::verifyPeer(notSocket, QStringLiteral("program \"/x\""), false).reason, QStringLiteral("no_peer_token:%1").arg(ENOTSOCK));
    ::close(notSocket);
}
