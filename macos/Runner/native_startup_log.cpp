#include "Runner/native_startup_log.h"

#include "runtime/app_entry.h"
#include "runtime/runtime_project.h"
#include "tarnwick_macos/bundle_info.h"
#include "tarnwick_macos/native_log.h"
#include "tarnwick_macos/os_release.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

namespace tarnwick_macos::NativeStartupLog {

namespace {

void writeMessage(const CheckOutcome& outcome)
{
    writeNativeLogLine(outcome.message);
    if (outcome.fault)
        systemLogFault(outcome.message);
}

QString checkLine(const QString& rest)
{
    return QLatin1String(kCheckTag) + QLatin1Char(' ') + rest;
}

}  // namespace

const QStringList& snapshotSymbols()
{
    static const QStringList symbols{QString::fromLatin1(kAppEntrySymbol)};
    return symbols;
}

void systemLogFault(const QString& message)
{
    static const bool opened = [] {
        ::openlog("ru.tarnwick.mac", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    ::syslog(LOG_USER | LOG_CRIT, "%s", message.toUtf8().constData());
}

bool stderrIsDiscarded(int fd)
{
    struct stat err {};
    if (::fstat(fd, &err) != 0)
        return true;
    struct stat null {};
    if (::stat("/dev/null", &null) != 0)
        return false;
    return S_ISCHR(err.st_mode) && err.st_rdev == null.st_rdev;
}

void redirectStderr(const QString& directory, int fd)
{
    if (directory.isEmpty())
        return;
    QDir().mkpath(directory);
    // Standard error carries whatever App and its children print: like the
    // logs beside it, the folder and the file are the user's alone, also
    // where an older version left them open.
    const QByteArray folder = QFile::encodeName(directory);
    struct stat dir {};
    if (::lstat(folder.constData(), &dir) == 0 && S_ISDIR(dir.st_mode) && dir.st_uid == ::geteuid() &&
        (dir.st_mode & 077) != 0)
        ::chmod(folder.constData(), dir.st_mode & 0700);
    const QString path = directory + QLatin1Char('/') + QLatin1String(kFileName);
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0 && st.st_size > kRotateAboveBytes) {
        const QByteArray old = QFile::encodeName(directory + QLatin1Char('/') + QLatin1String(kOldFileName));
        ::unlink(old.constData());
        ::rename(native.constData(), old.constData());
    }
    const int opened = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (opened < 0)
        return;
    struct stat file {};
    if (::fstat(opened, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == ::geteuid() && (file.st_mode & 077) != 0)
        ::fchmod(opened, file.st_mode & 0700);
    if (opened == fd) {
        // Standard error was closed and the file took its number: keep it
        // across exec like any standard error.
        ::fcntl(fd, F_SETFD, 0);
        return;
    }
    // dup2 clears close-on-exec on the copy: children keep writing here too.
    ::dup2(opened, fd);
    ::close(opened);
}

CheckOutcome snapshotCheck(const std::optional<QString>& frameworks, const QStringList& symbols)
{
    const QString library = frameworks ? RuntimeProject(*frameworks).appLibraryPath() : QString();
    if (library.isEmpty() || !QFileInfo(library).isFile())
        return {checkLine(QStringLiteral("error=no_app_framework")), true};
    ::dlerror();
    void* handle = ::dlopen(QFile::encodeName(library).constData(), RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) {
        const char* error = ::dlerror();
        return {checkLine(QStringLiteral("error=dlopen dyld=") + (error ? QString::fromLocal8Bit(error) : QStringLiteral("?"))),
                true};
    }
    // The library stays loaded: the runtime uses it next.
    QStringList missing;
    for (const QString& symbol : symbols) {
        if (!::dlsym(RTLD_DEFAULT, symbol.toLatin1().constData()))
            missing.append(symbol);
    }
    if (!missing.isEmpty())
        return {checkLine(QStringLiteral("error=symbols_not_found missing=") + missing.join(QLatin1Char(','))), true};
    return {checkLine(QStringLiteral("ok")), false};
}

void checkSnapshot(const std::optional<QString>& frameworks)
{
    writeMessage(snapshotCheck(frameworks));
}

QString startMessage(qint64 pid, const QString& appVersion, const QString& osVersion)
{
    return QStringLiteral("native start pid=%1 app=%2 os=%3").arg(pid).arg(appVersion, osVersion);
}

void begin(const QString& directory, const std::optional<QString>& frameworks)
{
    if (stderrIsDiscarded())
        redirectStderr(directory);
    const QString version = BundleInfo::text(BundleInfo::mainBundleFolder(), QStringLiteral("CFBundleShortVersionString"))
                                .value_or(QStringLiteral("?"));
    writeNativeLogLine(startMessage(::getpid(), version, osVersionTriple()));
    checkSnapshot(frameworks);
}

}  // namespace tarnwick_macos::NativeStartupLog
