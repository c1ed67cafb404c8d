#include "core/launch_source.h"

#include "tarnwick/build_settings.h"

LaunchSource launchSourceFromArguments(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--minimized")) ? LaunchSource::windowsLogon : LaunchSource::manual;
}

QString formatAppStartLine(const QString& architecture, const QString& osText, std::optional<int64_t> sinceBootSeconds,
                           LaunchSource source)
{
    const QString tag = QString::fromLatin1(build_settings::kPlatformTag);
    const QString platform = architecture.isEmpty() ? tag + QStringLiteral(", ") + osText
                                                    : tag + QStringLiteral(", ") + architecture +
                                                          QStringLiteral(" на ") + osText;
    const QString word =
        source == LaunchSource::manual ? QStringLiteral("вручную") : QStringLiteral("Windows при входе");
    QString line = QStringLiteral("app_start Tarnwick ") + QString::fromLatin1(build_settings::kAppVersion) +
                   QStringLiteral(" (") + platform + QStringLiteral("), запуск: ") + word;
    if (sinceBootSeconds)
        line += QStringLiteral(", since_boot_s=") + QString::number(*sinceBootSeconds);
    return line;
}
