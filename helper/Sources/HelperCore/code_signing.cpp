#include "HelperCore/code_signing.h"

#include "HelperCore/posix_io.h"
#include "HelperCore/release_signature.h"
#include "HelperCore/user_access.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace helper::CodeSigning {

namespace {

constexpr qint64 kMaxVersionScanBytes = 67'108'864;
constexpr qsizetype kMaxProcFileBytes = 16'777'216;
constexpr char kStampName[] = "TWHELPER-SHORT-VERSION";

struct Requirement {
    std::optional<QString> program;
    std::optional<QByteArray> sha256;
    std::optional<QString> identifier;
};

std::optional<Requirement> compile(const QString& text)
{
    static const QRegularExpression clause(QStringLiteral("^(program|sha256|identifier) \"([^\"]+)\"$"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    Requirement req;
    const QStringList clauses = text.split(QStringLiteral(" and "));
    for (const QString& raw : clauses) {
        const auto m = clause.match(raw.trimmed());
        if (!m.hasMatch())
            return std::nullopt;
        const QString word = m.captured(1);
        const QString value = m.captured(2);
        if (word == QLatin1String("program")) {
            if (req.program || !value.startsWith(QLatin1Char('/')))
                return std::nullopt;
            req.program = value;
        } else if (word == QLatin1String("sha256")) {
            if (req.sha256 || !hex.match(value).hasMatch())
                return std::nullopt;
            req.sha256 = QByteArray::fromHex(value.toLatin1());
        } else {
            if (req.identifier)
                return std::nullopt;
            req.identifier = value;
        }
    }
    return req;
}

bool privateToRoot(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Every folder above a canonical path is root's alone. A root-owned sticky
// folder (/tmp) lets nobody else rename or remove root's entries.
bool foldersOwnedByRootAlone(QByteArray folder)
{
    while (folder.size() > 1) {
        const qsizetype slash = folder.lastIndexOf('/');
        folder = slash <= 0 ? QByteArray("/") : folder.left(slash);
        struct stat dir {};
        if (::lstat(folder.constData(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != 0 ||
            (!privateToRoot(dir) && (dir.st_mode & S_ISVTX) == 0))
            return false;
    }
    return true;
}

// When the helper runs as root only files that root alone can change count:
// the file itself and every folder above it.
bool ownedByRootAlone(int fd, const QString& path)
{
    if (::geteuid() != 0)
        return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !privateToRoot(st))
        return false;
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr)
        return false;
    return foldersOwnedByRootAlone(QByteArray(resolved));
}

// A file of /proc read whole, up to a bound.
std::optional<QByteArray> procFile(int pid, const char* name)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + '/' + name;
    const UniqueFd file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return content;
        content.append(buffer, n);
        if (content.size() > kMaxProcFileBytes)
            return std::nullopt;
    }
}

// This platform's stand-in for library validation: the expected program is
// only itself when the loader was not told to bring in other code and every
// library it runs is root's alone.
bool runsOnlyTrustedCode(int pid)
{
    // The environment the process started with: the loader read it.
    const auto environment = procFile(pid, "environ");
    if (!environment)
        return false;
    for (const QByteArray& entry : environment->split('\0')) {
        for (const char* name : {"LD_PRELOAD=", "LD_LIBRARY_PATH=", "LD_AUDIT="})
            if (entry.startsWith(name))
                return false;
    }
    if (::geteuid() != 0)
        return true;
    const auto maps = procFile(pid, "maps");
    if (!maps)
        return false;
    QSet<QByteArray> checked;
    for (const QByteArray& line : maps->split('\n')) {
        // address perms offset dev inode path: only files mapped for execution run code.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1).size() < 3 || fields.at(1).at(2) != 'x')
            continue;
        const qsizetype pathStart = line.indexOf('/');
        if (pathStart < 0)
            continue;
        QByteArray path = line.mid(pathStart);
        if (path.endsWith(" (deleted)"))
            path.chop(10);
        if (checked.contains(path))
            continue;
        checked.insert(path);
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !privateToRoot(st) || !foldersOwnedByRootAlone(path))
            return false;
    }
    return true;
}

std::optional<QByteArray> sha256Of(int fd)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    for (qint64 offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer, n));
        offset += n;
    }
    return hash.result();
}

// 0 when the open file satisfies the requirement, else a negative status.
int evaluate(const Requirement& req, int fd, const QString& path, const QString& releaseKeyPath)
{
    if (req.program && path != *req.program)
        return statusRequirementFailed;
    if (!ownedByRootAlone(fd, path))
        return statusRequirementFailed;
    if (req.sha256) {
        const auto digest = sha256Of(fd);
        if (!digest || *digest != *req.sha256)
            return statusRequirementFailed;
    }
    if (req.identifier) {
        const auto signedAs = ReleaseSignature::verifiedIdentifier(fd, releaseKeyPath);
        if (!signedAs)
            return statusUnsigned;
        if (*signedAs != *req.identifier)
            return statusRequirementFailed;
    }
    return 0;
}

bool pidfdAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

}  // namespace

std::optional<PeerCredentials> peerCredentials(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCredentials{static_cast<int>(cred.pid), static_cast<int>(cred.uid)};
}

Verdict verifyPeer(int fd, const std::optional<QString>& requirement, bool, const QString& releaseKeyPath)
{
    errno = 0;
    const auto cred = peerCredentials(fd);
    const int credError = errno ? errno : EINVAL;
    const int pid = cred && cred->pid > 0 ? cred->pid : -1;
    const int uid = cred ? cred->uid : -1;
    if (!requirement)
        return Verdict::allow(pid, uid);
    const auto req = compile(*requirement);
    if (!req)
        return Verdict::deny(QStringLiteral("bad_requirement"));
    if (!cred)
        return Verdict::deny(QStringLiteral("no_peer_token:%1").arg(credError));
    if (pid <= 0)
        return Verdict::deny(QStringLiteral("no_peer_pid"));

    // The peer is pinned before its executable is looked at, so a process
    // that ends and leaves its pid to another one is not mistaken for it:
    // by the kernel's process descriptor of the peer, or else by its start time.
    UniqueFd pidfd;
    socklen_t len = sizeof pidfd.fd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd.fd, &len) != 0)
        pidfd.fd = -1;
    const auto startedBefore = pidfd.fd < 0 ? processStartTime(pid) : std::nullopt;
    if (pidfd.fd < 0 && !startedBefore)
        return Verdict::deny(QStringLiteral("no_code:%1").arg(ESRCH));

    const QByteArray exeLink = "/proc/" + QByteArray::number(pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(exeLink.constData(), target, sizeof target - 1);
    if (n <= 0)
        return Verdict::deny(QStringLiteral("no_code:%1").arg(errno));
    const QString exePath = QFile::decodeName(QByteArray(target, n));
    // Opening the link gives the very image the process runs, even if the
    // path has been replaced since.
    const UniqueFd exe(::open(exeLink.constData(), O_RDONLY | O_CLOEXEC));
    if (exe.fd < 0)
        return Verdict::deny(QStringLiteral("no_code:%1").arg(errno));
    int status = evaluate(*req, exe.fd, exePath, releaseKeyPath);
    if (status == 0 && !runsOnlyTrustedCode(pid))
        status = statusRequirementFailed;

    const bool samePeer = pidfd.fd >= 0 ? pidfdAlive(pidfd.fd) : processStartTime(pid) == startedBefore;
    if (!samePeer)
        return Verdict::deny(QStringLiteral("no_code:%1").arg(ESRCH));
    if (status != 0)
        return Verdict::deny(QStringLiteral("requirement_failed:%1").arg(status));
    return Verdict::allow(pid, uid);
}

bool isBelowBigSur() { return false; }

bool verifyOpenFile(int fd, const QString& path, const QString& requirement, const QString& releaseKeyPath)
{
    const auto req = compile(requirement);
    if (!req)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return evaluate(*req, fd, path, releaseKeyPath) == 0;
}

bool verifyFile(const QString& path, const QString& requirement, const QString& releaseKeyPath)
{
    const UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0)
        return false;
    return verifyOpenFile(file.fd, path, requirement, releaseKeyPath);
}

std::optional<QString> shortVersion(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxVersionScanBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const QByteArray marker = QByteArray(kStampName) + ':';
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + marker.size();
    qsizetype end = start;
    while (end < bytes.size() && bytes.at(end) != '\0' && end - start <= 32)
        ++end;
    if (end == bytes.size() || bytes.at(end) != '\0')
        return std::nullopt;
    const QByteArray version = bytes.mid(start, end - start);
    static const QRegularExpression allowed(QStringLiteral("^[0-9A-Za-z.+-]+$"));
    if (version.isEmpty() || !allowed.match(QString::fromLatin1(version)).hasMatch())
        return std::nullopt;
    return QString::fromLatin1(version);
}

}  // namespace helper::CodeSigning
