#include "platform/mac/helper_readiness.h"

#include "runtime/socket_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <array>

namespace {

// Three integers, or nothing.
std::optional<std::array<qint64, 3>> versionParts(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    std::array<qint64, 3> numbers{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[static_cast<size_t>(i)] = parts[i].toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return numbers;
}

QCoro::Task<std::optional<QString>> statusOf(MacInvoke invoke, QString method)
{
    const QVariant reply = co_await invoke(std::move(method), QVariant());
    if (reply.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    const QVariant status = reply.toMap().value(QStringLiteral("status"));
    if (status.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return status.toString();
}

QCoro::Task<QString> installStatusOf(MacInvoke invoke, QString method)
{
    const std::optional<QString> status = co_await statusOf(std::move(invoke), std::move(method));
    co_return status.value_or(QStringLiteral("no_reply"));
}

}  // namespace

int compareHelperVersions(const QString& version)
{
    const auto have = versionParts(version);
    if (!have)
        return -1;
    const auto oldest = versionParts(QString::fromLatin1(kOldestUsableHelperVersion));
    for (size_t i = 0; i < 3; ++i) {
        if ((*have)[i] != (*oldest)[i])
            return (*have)[i] < (*oldest)[i] ? -1 : 1;
    }
    return 0;
}

QString bundledHelperPath(const QString& executablePath)
{
    return QDir::cleanPath(QFileInfo(executablePath).absolutePath() + QStringLiteral("/TarnwickHelper"));
}

QString helperCorePlace(const QString& corePath)
{
    const auto under = [&corePath](const char* folder) {
        return corePath.startsWith(QString::fromUtf8(folder) + QLatin1Char('/'));
    };
    if (under(build_settings::kInstallDir))
        return QStringLiteral("applications");
    if (under(build_settings::kHelperInstallDir))
        return QStringLiteral("privileged_tools");
    if (corePath.endsWith(QLatin1String("/tarnwick-core")) &&
        QFileInfo::exists(QFileInfo(corePath).absolutePath() + QStringLiteral("/bundle-info.json")))
        return QStringLiteral("bundle");
    return QStringLiteral("other");
}

QCoro::Task<std::optional<QString>> readMacHelperStatus(MacInvoke invoke)
{
    return statusOf(std::move(invoke), QStringLiteral("helperStatus"));
}

QCoro::Task<QString> installHelperViaPlugin(MacInvoke invoke)
{
    return installStatusOf(std::move(invoke), QStringLiteral("helperInstall"));
}

QCoro::Task<QString> reinstallHelperViaPlugin(MacInvoke invoke)
{
    return installStatusOf(std::move(invoke), QStringLiteral("helperReinstall"));
}

bool helperSocketAnswers(const QString& socketPath)
{
    return socket_probe::unixSocketAnswers(socketPath);
}

std::optional<MissingForConnect> missingForConnect(const QString& socketPath, const QString& corePath)
{
    if (!helperSocketAnswers(socketPath))
        return MissingForConnect::helper;
    if (!QFileInfo::exists(corePath))
        return MissingForConnect::core;
    return std::nullopt;
}

bool systemdRuns(const QString& runFolder)
{
    return QFileInfo(runFolder).isDir();
}

QString helperStartCommand()
{
    return QString::fromUtf8(build_settings::kHelperInstallDir) + QLatin1Char('/') + QLatin1String(kHelperLabel) +
           QStringLiteral(" --core ") + QString::fromUtf8(build_settings::kInstallDir) +
           QStringLiteral("/tarnwick-core --workdir /var/lib/tarnwick/helper --log /var/log/tarnwick/helper.log &");
}
