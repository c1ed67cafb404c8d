#include "HelperCore/helper_upgrade.h"

#include "HelperCore/posix_io.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace helper::HelperUpgrade {

namespace {

constexpr size_t kCopyBlockBytes = 262'144;

QString errnoText(const char* step, int error) { return QStringLiteral("%1: errno %2").arg(QString::fromLatin1(step), QString::number(error)); }

struct Staged {
    QString path;
    int fd = -1;
};

QString trimmingTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString directoryOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

std::optional<std::vector<qint64>> numbers(const QString& version)
{
    std::vector<qint64> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        if (part.isEmpty())
            return std::nullopt;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        parts.push_back(value);
    }
    return parts;
}

bool isGreater(const std::vector<qint64>& a, const std::vector<qint64>& b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const qint64 x = i < a.size() ? a[i] : 0;
        const qint64 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

std::optional<Refusal> copy(int from, int to)
{
    std::vector<char> block(kCopyBlockBytes);
    qint64 total = 0;
    for (;;) {
        ssize_t n;
        do {
            n = ::read(from, block.data(), block.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return Refusal{QStringLiteral("copy_failed"), errnoText("read", errno)};
        if (n == 0)
            return std::nullopt;
        if (total + n > maxBytes)
            return Refusal{QStringLiteral("bad_path"), QStringLiteral("too large")};
        total += n;
        if (!writeFully(to, QByteArray::fromRawData(block.data(), n)))
            return Refusal{QStringLiteral("copy_failed"), errnoText("write", errno)};
    }
}

std::variant<Staged, Refusal> stage(const QString& source, const QString& nextTo)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return Refusal{QStringLiteral("bad_path"), errnoText("open", errno)};
    const UniqueFd closeSource(in);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
        return Refusal{QStringLiteral("bad_path"), QStringLiteral("not a regular file")};
    if (st.st_size > maxBytes)
        return Refusal{QStringLiteral("bad_path"), QStringLiteral("too large")};
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

    const QString name = nextTo.mid(nextTo.lastIndexOf(QLatin1Char('/')) + 1);
    QByteArray templ = QFile::encodeName(directoryOf(nextTo) + QStringLiteral("/.") + name + QStringLiteral(".upgrade-XXXXXX"));
    const int out = ::mkostemp(templ.data(), O_CLOEXEC);
    if (out < 0)
        return Refusal{QStringLiteral("copy_failed"), errnoText("create", errno)};
    std::optional<Refusal> failed = copy(in, out);
    if (!failed && ::fsync(out) != 0)
        failed = Refusal{QStringLiteral("copy_failed"), errnoText("fsync", errno)};
    if (failed) {
        ::close(out);
        ::unlink(templ.constData());
        return *failed;
    }
    return Staged{QFile::decodeName(templ), out};
}

std::optional<Refusal> seal(const Staged& staged)
{
    if (::geteuid() == 0 && ::fchown(staged.fd, 0, 0) != 0)
        return Refusal{QStringLiteral("copy_failed"), errnoText("chown", errno)};
    if (::fchmod(staged.fd, installedMode) != 0)
        return Refusal{QStringLiteral("copy_failed"), errnoText("chmod", errno)};
    return std::nullopt;
}

}  // namespace

std::optional<QString> whyNotUpgradable(const std::optional<QString>& executable, const QString& directory)
{
    if (!executable || !executable->startsWith(QLatin1Char('/')))
        return QStringLiteral("own path unknown");
    if (directoryOf(*executable) != trimmingTrailingSlashes(directory))
        return QStringLiteral("not in ") + directory;
    struct stat own {};
    if (::lstat(QFile::encodeName(*executable).constData(), &own) != 0 || !S_ISREG(own.st_mode))
        return QStringLiteral("not a regular file");
    struct stat dir {};
    if (::lstat(QFile::encodeName(directory).constData(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid() ||
        (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("directory not private");
    return std::nullopt;
}

std::variant<QString, Refusal> install(const QString& source, const QString& over, const QString& runningVersion,
                                       const std::function<bool(const QString&)>& verify,
                                       const std::function<std::optional<QString>(const QString&)>& readVersion)
{
    if (!source.startsWith(QLatin1Char('/')) || source.contains(QChar(0)))
        return Refusal{QStringLiteral("bad_path"), QStringLiteral("not absolute")};
    std::variant<Staged, Refusal> staging = stage(source, over);
    if (auto* refused = std::get_if<Refusal>(&staging))
        return *refused;
    const Staged staged = std::get<Staged>(staging);
    auto discard = [&staged](Refusal refusal) -> std::variant<QString, Refusal> {
        ::close(staged.fd);
        ::unlink(QFile::encodeName(staged.path).constData());
        return refusal;
    };
    if (!verify || !verify(staged.path))
        return discard({QStringLiteral("bad_signature"), QString()});
    const std::optional<QString> version = readVersion ? readVersion(staged.path) : std::nullopt;
    if (!version || version->isEmpty())
        return discard({QStringLiteral("no_version"), QString()});
    const auto newNumbers = numbers(*version);
    if (!newNumbers)
        return discard({QStringLiteral("no_version"), QStringLiteral("not numeric")});
    const auto runningNumbers = numbers(runningVersion);
    if (!runningNumbers || !isGreater(*newNumbers, *runningNumbers))
        return discard({QStringLiteral("not_newer"), *version + QStringLiteral(" <= ") + runningVersion});
    if (auto refused = seal(staged))
        return discard(*refused);
    if (::rename(QFile::encodeName(staged.path).constData(), QFile::encodeName(over).constData()) != 0)
        return discard({QStringLiteral("replace_failed"), errnoText("rename", errno)});
    ::close(staged.fd);
    return *version;
}

}  // namespace helper::HelperUpgrade
