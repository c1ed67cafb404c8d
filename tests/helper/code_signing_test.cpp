#include "HelperCore/code_signing.h"
#include "HelperCore/release_signature.h"

#include "helper_harness.h"
#include "support/temp_folder.h"
#include "test_keys.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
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

QByteArray contentsOf(const char* path)
{
    QFile file(QString::fromLatin1(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

int listenAt(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), std::min<size_t>(static_cast<size_t>(bytes.size()), sizeof address.sun_path - 1));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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

TEST(CodeSigningTest, AsRootAPeerThatMayRunForeignCodeIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the loader and library checks are those of a helper running as root";
    TempFolder temp;
    const QString client = temp.write(QStringLiteral("bin/client"), contentsOf(TARNWICK_TEST_CORE_BINARY));
    ::chmod(QFile::encodeName(client).constData(), 0755);
    const QByteArray library = contentsOf(TARNWICK_TEST_PRELOAD_LIBRARY);
    const QString trusted = temp.write(QStringLiteral("lib/libtrusted.so"), library);
    const QString inOpenFolder = temp.write(QStringLiteral("open/libforeign.so"), library);
    ::chmod(QFile::encodeName(temp.file(QStringLiteral("open"))).constData(), 0777);
    const QString usersOwn = temp.write(QStringLiteral("users/libforeign.so"), library);
    ::chown(QFile::encodeName(usersOwn).constData(), 65534, 65534);
    const int listener = listenAt(temp.file(QStringLiteral("peer.sock")));
    ASSERT_GE(listener, 0);
    const QString requirement = QStringLiteral("program \"%1\"").arg(client);
    const QString refused = QStringLiteral("requirement_failed:%1").arg(CodeSigning::statusRequirementFailed);

    struct Case {
        QStringList environment;
        QString loadedAtRunTime;
        QString reason;   // empty: allowed
    } cases[] = {
        {{}, {}, {}},
        {{QStringLiteral("LD_PRELOAD=") + trusted}, {}, refused},
        {{QStringLiteral("LD_PRELOAD=")}, {}, refused},
        {{QStringLiteral("LD_LIBRARY_PATH=") + temp.file(QStringLiteral("lib"))}, {}, refused},
        {{QStringLiteral("LD_AUDIT=") + trusted}, {}, refused},
        {{QStringLiteral("LD_PRELOADX=1"), QStringLiteral("X_LD_PRELOAD=1")}, {}, {}},
        // Libraries mapped at run time: root's own passes, others do not.
        {{}, trusted, {}},
        {{}, inOpenFolder, refused},
        {{}, usersOwn, refused},
    };
    for (const Case& c : cases) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        for (const QString& entry : c.environment)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QStringList args{QStringLiteral("client")};
        if (!c.loadedAtRunTime.isEmpty())
            args << QStringLiteral("--dlopen") << c.loadedAtRunTime;
        args << temp.file(QStringLiteral("peer.sock")) << QStringLiteral("{}");
        QProcess peer;
        peer.setProcessEnvironment(environment);
        peer.start(client, args);
        pollfd waiting{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 5000), 1) << c.environment.join(' ').toStdString();
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        const CodeSigning::Verdict verdict = CodeSigning::verifyPeer(fd, requirement, false);
        EXPECT_EQ(verdict.reason, c.reason) << c.environment.join(' ').toStdString() << " " << c.loadedAtRunTime.toStdString();
        EXPECT_EQ(verdict.allowed, c.reason.isEmpty());
        ::close(fd);
        peer.waitForFinished(5000);
    }
    ::close(listener);
}
