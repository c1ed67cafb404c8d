#include "platform/mac/mac_places.h"

#include "platform/app_paths.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

std::optional<QString> home()
{
    return AppPaths::home();
}

bool isDirectory(const QString& path)
{
    try {
        return QFileInfo(path).isDir();
    } catch (...) {
        return false;
    }
}

}  // namespace

QStringList macTelegramAppPaths(const std::optional<QString>& home)
{
    QStringList paths{QStringLiteral("/Applications/Telegram.app"), QStringLiteral("/Applications/Telegram Desktop.app")};
    if (home && !home->isEmpty()) {
        paths << *home + QStringLiteral("/Applications/Telegram.app")
              << *home + QStringLiteral("/Applications/Telegram Desktop.app");
    }
    return paths;
}

std::optional<QString> macDownloadsDirectory()
{
    const auto h = home();
    if (!h)
        return std::nullopt;
    const QString downloads = *h + QStringLiteral("/Downloads");
    if (isDirectory(downloads))
        return downloads;
    return std::nullopt;
}

bool macTelegramInstalled()
{
    for (const QString& path : macTelegramAppPaths(home())) {
        if (isDirectory(path))
            return true;
    }
#ifndef Q_OS_MACOS
    // Linux packages install the program, not an app folder.
    return !QStandardPaths::findExecutable(QStringLiteral("telegram-desktop")).isEmpty();
#else
    return false;
#endif
}
