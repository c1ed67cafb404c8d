#include "tarnwick_macos/native_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick_macos {

namespace {

std::optional<QString> env(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<QString> NativePaths::home()
{
    if (const auto h = env("TARNWICK_HOME"))
        return h;
    return env("HOME");
}

std::optional<QString> NativePaths::xdgBase(const char* variable, const QString& fallback)
{
    const auto h = home();
    if (!h)
        return std::nullopt;
    if (!env("TARNWICK_HOME")) {
        if (const auto v = env(variable); v && QDir::isAbsolutePath(*v))
            return QDir::cleanPath(*v);
    }
    return *h + QLatin1Char('/') + fallback;
}

std::optional<QString> NativePaths::dataHome()
{
    return xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

std::optional<QString> NativePaths::configHome()
{
    return xdgBase("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

std::optional<QString> NativePaths::cacheHome()
{
    return xdgBase("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

std::optional<QString> NativePaths::stateHome()
{
    return xdgBase("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QStringList NativePaths::systemDataFolders()
{
    QStringList out;
    if (const auto dirs = env("XDG_DATA_DIRS")) {
        for (const QString& dir : dirs->split(QLatin1Char(':'), Qt::SkipEmptyParts))
            if (QDir::isAbsolutePath(dir))
                out << QDir::cleanPath(dir);
    }
    if (out.isEmpty())
        out << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    return out;
}

std::optional<QString> NativePaths::logFolder()
{
    const auto state = stateHome();
    if (!state)
        return std::nullopt;
    return *state + QStringLiteral("/Tarnwick");
}

bool NativePaths::makePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::optional<QString> NativePaths::privateRuntimeFolder()
{
    QString base;
    if (const auto h = env("TARNWICK_HOME"))
        base = *h;
    else if (const auto r = env("XDG_RUNTIME_DIR"); r && QDir::isAbsolutePath(*r))
        base = *r;
    if (base.isEmpty()) {
        const QString folder = QDir::tempPath() + QStringLiteral("/ru.tarnwick.mac-") + QString::number(::getuid());
        if (makePrivateFolder(folder))
            return folder;
        // Anyone can take that name in the shared temporary folder first (or
        // leave it open); the user's own cache folder then holds the sockets,
        // so a second launch still finds the running program.
        const auto cache = cacheHome();
        if (!cache)
            return std::nullopt;
        QDir().mkpath(*cache);
        const QString fallback = *cache + QStringLiteral("/ru.tarnwick.mac");
        return makePrivateFolder(fallback) ? std::optional<QString>(fallback) : std::nullopt;
    }
    QDir().mkpath(base);
    const QString folder = QDir::cleanPath(base) + QStringLiteral("/ru.tarnwick.mac");
    return makePrivateFolder(folder) ? std::optional<QString>(folder) : std::nullopt;
}

QString NativePaths::runningProgram()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!exe.isEmpty())
        return exe;
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

QString NativePaths::registeredProgram(const QString& installFolder)
{
    const QFileInfo installed(installFolder + QStringLiteral("/Tarnwick"));
    if (!installFolder.isEmpty() && installed.isFile() && installed.isExecutable())
        return installed.absoluteFilePath();
    return runningProgram();
}

}  // namespace tarnwick_macos
