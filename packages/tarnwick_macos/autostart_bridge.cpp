#include "tarnwick_macos/autostart_bridge.h"

#include "tarnwick/native_settings.h"
#include "tarnwick_macos/desktop_entry.h"
#include "tarnwick_macos/native_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick_macos {

namespace {

// The error code of a reply when no system error is at hand: EINVAL.
constexpr int kInvalid = EINVAL;

QVariantMap reply(bool ok, bool exists, int hr, const QString& step)
{
    return {{QStringLiteral("ok"), ok}, {QStringLiteral("exists"), exists}, {QStringLiteral("hr"), hr}, {QStringLiteral("step"), step}};
}

// Something is at the path (a link is not followed).
bool fileExists(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// mkdir -p with the errno of the step that failed.
int makeFolders(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return 0;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder)
        if (const int e = makeFolders(parent))
            return e;
    if (::mkdir(QFile::encodeName(folder).constData(), 0755) != 0 && errno != EEXIST)
        return errno;
    return QFileInfo(folder).isDir() ? 0 : ENOTDIR;
}

// Writes a temporary file beside the target and renames it over the
// target, so a crash leaves the old entry or the new one, never half of one.
int writeAtomically(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(temporary.constData());
            return e;
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(temporary.constData());
        return e;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int e = errno;
        ::unlink(temporary.constData());
        return e;
    }
    return 0;
}

}  // namespace

AutostartBridge::AutostartBridge(MethodChannel channel, QObject* parent, QString program)
    : QObject(parent), channel_(std::move(channel)), program_(std::move(program))
{
    if (program_.isEmpty())
        program_ = NativePaths::registeredProgram(QString::fromUtf8(native_settings::kInstallFolder));
    QPointer<AutostartBridge> weak(this);
    channel_.setMethodCallHandler([weak](const MethodCall& call, ChannelResult result) {
        if (weak)
            weak->handle(call, result);
        else
            result.success();
    });
}

QString AutostartBridge::plistPath()
{
    const auto config = NativePaths::configHome();
    if (!config)
        return QString();
    return *config + QStringLiteral("/autostart/") + QLatin1String(kAutostartEntryName);
}

bool AutostartBridge::isActive()
{
    const QString path = plistPath();
    if (!fileExists(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;   // present; what it says cannot be read
    const QByteArray text = file.read(64 * 1024);
    // The desktop switches an entry off in place rather than removing it.
    if (DesktopEntry::value(text, "Hidden") == QStringLiteral("true"))
        return false;
    if (DesktopEntry::value(text, "X-GNOME-Autostart-enabled") == QStringLiteral("false"))
        return false;
    return true;
}

std::optional<QByteArray> AutostartBridge::entryText(const QString& program, const QStringList& arguments)
{
    const auto exec = DesktopEntry::execLine(QStringList{program} + arguments);
    if (!exec)
        return std::nullopt;
    const QString icon = DesktopEntry::bundleIcon(program);
    QByteArray text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Tarnwick\n";
    // Desktops skip an entry whose TryExec program is gone: once the program
    // is removed, the login no longer tries to start it.
    text += "TryExec=" + program.toUtf8().replace('\\', "\\\\") + "\n";
    text += "Exec=" + exec->toUtf8() + "\n";
    if (!icon.isEmpty())
        text += "Icon=" + icon.toUtf8() + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

QVariantMap AutostartBridge::create(const QString& program, const QStringList& arguments)
{
    const QString path = plistPath();
    if (path.isEmpty())
        return reply(false, false, ENOENT, QStringLiteral("write"));
    // A line break in an argument would add keys to the file: refused.
    const auto text = entryText(program, arguments);
    if (!text)
        return reply(false, fileExists(path), kInvalid, QStringLiteral("write"));
    int error = makeFolders(QFileInfo(path).path());
    if (error == 0)
        error = writeAtomically(path, *text);
    if (error != 0)
        return reply(false, fileExists(path), error, QStringLiteral("write"));
    return reply(true, true, 0, QString());
}

QVariantMap AutostartBridge::remove()
{
    const QString path = plistPath();
    if (!fileExists(path))
        return reply(true, false, 0, QString());
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        const int e = errno;
        return reply(false, true, e, QStringLiteral("remove"));
    }
    return reply(true, false, 0, QString());
}

void AutostartBridge::handle(const MethodCall& call, ChannelResult result)
{
    const QVariantMap arguments = call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap();
    if (call.method == QLatin1String("query")) {
        result.success(reply(true, isActive(), 0, QString()));
    } else if (call.method == QLatin1String("create")) {
        QStringList args{QStringLiteral("--minimized")};
        const QVariant given = arguments.value(QStringLiteral("args"));
        if (given.typeId() == QMetaType::QVariantList || given.typeId() == QMetaType::QStringList) {
            QStringList texts;
            bool allText = true;
            for (const QVariant& item : given.toList()) {
                allText = allText && item.typeId() == QMetaType::QString;
                texts.append(item.toString());
            }
            if (allText)
                args = texts;
        }
        result.success(create(program_, args));
    } else if (call.method == QLatin1String("delete")) {
        result.success(remove());
    } else {
        result.notImplemented();
    }
}

}  // namespace tarnwick_macos
