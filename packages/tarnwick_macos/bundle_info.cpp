#include "tarnwick_macos/bundle_info.h"

#include "tarnwick_macos/native_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace tarnwick_macos {

namespace {
constexpr qint64 kMaxBundleInfoBytes = 64 * 1024;
}  // namespace

QString BundleInfo::mainBundleFolder()
{
    return QFileInfo(NativePaths::runningProgram()).absolutePath();
}

std::optional<QJsonObject> BundleInfo::read(const QString& bundleFolder)
{
    QFile file(bundleFolder + QLatin1Char('/') + QLatin1String(kBundleInfoFileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxBundleInfoBytes));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> BundleInfo::text(const QString& bundleFolder, const QString& key)
{
    const auto info = read(bundleFolder);
    if (!info)
        return std::nullopt;
    const QJsonValue value = info->value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

}  // namespace tarnwick_macos
