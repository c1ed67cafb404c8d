#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<QString> env(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

#ifndef Q_OS_MACOS
// An XDG base folder: the variable when it names an absolute path (ignored
// while TARNWICK_HOME is set), else home + fallback; nothing without a home.
std::optional<QString> xdgBase(const char* variable, const QString& fallback)
{
    if (!AppPaths::home())
        return std::nullopt;
    if (!env("TARNWICK_HOME")) {
        if (const auto v = env(variable); v && QDir::isAbsolutePath(*v))
            return QDir::cleanPath(*v);
    }
    return AppPaths::macHome(fallback);
}
#endif

// A folder only this user can enter: created 0700, or an existing one that is
// a real folder (not a link), owned by this user and closed to everyone else.
bool isPrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Without a home folder the data lives in the temporary folder. A shared,
// predictable name there could be taken by another user first, so the
// folder is per user and checked; when the checked name is taken, a fresh
// folder with an unguessable name serves this process.
QString privateTempData()
{
    static QHash<QString, QString> chosen;   // per temporary folder, for the process
    const QString temp = QDir::tempPath();
    if (const auto it = chosen.constFind(temp); it != chosen.constEnd())
        return it.value();
    QString folder = temp + QStringLiteral("/Tarnwick-") + QString::number(::getuid());
    if (!isPrivateFolder(folder)) {
        QByteArray pattern = QFile::encodeName(folder + QStringLiteral("-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            folder = QFile::decodeName(pattern);
        else
            folder = QStringLiteral("/nonexistent/Tarnwick");   // nothing can be written there
    }
    chosen.insert(temp, folder);
    return folder;
}

// The folder part of an executable path: up to, not including, the last
// "/"; the whole path when it has no "/" or only a leading one.
QString installDirOf(const QString& executablePath)
{
    const int slash = executablePath.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return executablePath;
    return executablePath.left(slash);
}

}  // namespace

std::optional<QString> AppPaths::home()
{
    if (const auto h = env("TARNWICK_HOME"))
        return h;
    return env("HOME");
}

std::optional<QString> AppPaths::macHome(const QString& relative)
{
    const auto h = home();
    if (!h)
        return std::nullopt;
    return *h + QLatin1Char('/') + relative;
}

std::optional<QString> AppPaths::resolve()
{
#ifdef Q_OS_MACOS
    return macHome(QStringLiteral("Library/Application Support/Tarnwick"));
#else
    return sub(xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")), QStringLiteral("Tarnwick"));
#endif
}

QString AppPaths::macData()
{
    if (const auto root = resolve())
        return *root;
    return privateTempData();
}

QString AppPaths::updateDir()
{
    return macData() + QStringLiteral("/update");
}

QString AppPaths::stateDir()
{
    return macData() + QStringLiteral("/state");
}

std::optional<QString> AppPaths::logs()
{
#ifdef Q_OS_MACOS
    return macHome(QStringLiteral("Library/Logs/Tarnwick"));
#else
    return sub(xdgBase("XDG_STATE_HOME", QStringLiteral(".local/state")), QStringLiteral("Tarnwick"));
#endif
}

QString AppPaths::installDir()
{
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (exe.isEmpty() && QCoreApplication::instance())
        exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return installDirOf(exe);
}

std::optional<QString> AppPaths::webView2Data()
{
    return sub(resolve(), QStringLiteral("WebView2"));
}

std::optional<QString> AppPaths::sub(const std::optional<QString>& base, const QString& name)
{
    if (!base)
        return std::nullopt;
    return *base + QLatin1Char('/') + name;
}
