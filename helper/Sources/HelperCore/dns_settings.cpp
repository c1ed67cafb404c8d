#include "HelperCore/dns_settings.h"

#include "HelperCore/posix_io.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper {

namespace {

bool isNameserverLine(const QByteArray& line, QByteArray* server)
{
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() < 2 || words.first() != "nameserver")
        return false;
    if (server)
        *server = words.at(1);
    return true;
}

constexpr char kTempInfix[] = ".tarnwick-";
constexpr int kTempSuffixLength = 6;

// The file's bytes, or the errno of the failed read; a missing file reads as none.
std::optional<QByteArray> readFile(const QString& path, int* error)
{
    const UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    QByteArray content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    *error = 0;
    return content;
}

std::optional<QStringList> serversOf(const QByteArray& content)
{
    QStringList servers;
    for (const QByteArray& line : content.split('\n')) {
        QByteArray server;
        if (isNameserverLine(line, &server))
            servers << QString::fromUtf8(server);
    }
    if (servers.isEmpty())
        return std::nullopt;
    return servers;
}

// The content with its nameserver lines replaced by `servers` (none: removed),
// the new lines standing where the first old one stood.
QByteArray rewritten(const QByteArray& content, const std::optional<QStringList>& servers)
{
    QList<QByteArray> lines = content.split('\n');
    const bool endsWithNewline = content.endsWith('\n');
    if (endsWithNewline)
        lines.removeLast();
    QList<QByteArray> out;
    bool placed = false;
    auto place = [&] {
        if (placed || !servers)
            return;
        for (const QString& server : *servers)
            out << "nameserver " + server.toUtf8();
        placed = true;
    };
    for (const QByteArray& line : lines) {
        if (isNameserverLine(line, nullptr)) {
            place();
            continue;
        }
        out << line;
    }
    place();
    QByteArray result = out.join('\n');
    if (!result.isEmpty())
        result.append('\n');
    return result;
}

}  // namespace

SystemDnsSettings::Failure::Failure(QString s, int st)
    : std::runtime_error(("SystemDnsSettings::Failure: " + s + ": " + QString::fromLocal8Bit(::strerror(st))).toStdString()),
      step(std::move(s)), status(st)
{
}

QString SystemDnsSettings::Failure::description() const
{
    return step + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(status));
}

SystemDnsSettings::SystemDnsSettings(QString resolverPath, int lockWaitMs, ReplaceFile replace)
    : resolverPath_(std::move(resolverPath)), lockWaitMs_(lockWaitMs),
      replace_(replace ? std::move(replace) : ReplaceFile([](const char* from, const char* to) { return ::rename(from, to); }))
{
}

std::vector<DnsServiceEntry> SystemDnsSettings::eligibleServices()
{
    int error = 0;
    const auto content = readFile(resolverPath_, &error);
    if (!content) {
        // No resolver file is no service, not a failure.
        if (error == ENOENT)
            return {};
        throw Failure(QStringLiteral("open"), error);
    }
    return {DnsServiceEntry{resolverPath_, QFileInfo(resolverPath_).fileName(), serversOf(*content)}};
}

QString SystemDnsSettings::targetPath() const
{
    char resolved[PATH_MAX];
    return ::realpath(QFile::encodeName(resolverPath_).constData(), resolved) ? QFile::decodeName(resolved) : resolverPath_;
}

void SystemDnsSettings::lockFolder(int dirFd) const
{
    // Other helpers serialise on the same folder lock; the wait is bounded so
    // the helper's only queue never hangs behind a stuck holder.
    QElapsedTimer waited;
    waited.start();
    while (::flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw Failure(QStringLiteral("lock"), errno);
        if (waited.elapsed() >= lockWaitMs_)
            throw Failure(QStringLiteral("lock"), EWOULDBLOCK);
        QThread::msleep(20);
    }
}

void SystemDnsSettings::apply(const DnsChangeSet& changes)
{
    if (changes.empty())
        return;
    const auto change = changes.find(resolverPath_);
    // The file may be a link (to a resolver daemon's copy): the change goes to
    // the file it names, replaced in its own folder by one rename.
    const QString target = targetPath();
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const UniqueFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        throw Failure(QStringLiteral("open"), errno);
    lockFolder(dir.fd);
    if (change == changes.end())
        return;
    int error = 0;
    const auto content = readFile(target, &error);
    if (!content) {
        if (error == ENOENT)
            return;   // the service disappeared: skipped without error
        throw Failure(QStringLiteral("open"), error);
    }
    if (!change->second && !serversOf(*content))
        return;   // nothing to remove
    const QByteArray updated = rewritten(*content, change->second);
    struct stat st {};
    const mode_t mode = ::stat(QFile::encodeName(target).constData(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    QByteArray temp = QFile::encodeName(target) + kTempInfix + QByteArray(kTempSuffixLength, 'X');
    const UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.fd < 0)
        throw Failure(QStringLiteral("set dns configuration"), errno);
    auto fail = [&temp](const char* step, int e) {
        ::unlink(temp.constData());
        throw Failure(QString::fromLatin1(step), e);
    };
    if (::fchmod(out.fd, mode) != 0)
        fail("set dns configuration", errno);
    if (!writeFully(out.fd, updated))
        fail("commit", errno);
    if (::fsync(out.fd) != 0)
        fail("commit", errno);
    // The rename stores and activates the change at once (every lookup reads
    // the file): when it fails, nothing changed, unlike a failed activation
    // of settings already stored, so it is a failed commit.
    if (replace_(temp.constData(), QFile::encodeName(target).constData()) != 0)
        fail("commit", errno);
}

QStringList SystemDnsSettings::removeLeftovers()
{
    const QFileInfo target(targetPath());
    const QByteArray prefix = QFile::encodeName(target.fileName()) + kTempInfix;
    const UniqueFd dir(::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return {};
    try {
        lockFolder(dir.fd);
    } catch (const Failure&) {
        return {};   // someone is changing the file now; its temporary file is not a leftover
    }
    // The listing runs on its own descriptor: closedir closes it, the lock stays with `dir`.
    DIR* listing = ::fdopendir(::dup(dir.fd));
    if (!listing)
        return {};
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name.size() != prefix.size() + kTempSuffixLength || !name.startsWith(prefix))
            continue;
        const QByteArray suffix = name.mid(prefix.size());
        if (std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            names << name;
    }
    ::closedir(listing);
    QStringList removed;
    for (const QByteArray& name : names) {
        struct stat st {};
        if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(dir.fd, name.constData(), 0) == 0)
            removed << target.absolutePath() + QLatin1Char('/') + QFile::decodeName(name);
    }
    return removed;
}

}  // namespace helper
