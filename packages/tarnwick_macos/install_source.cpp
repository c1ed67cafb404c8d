#include "tarnwick_macos/install_source.h"

#include "tarnwick_macos/app_mover.h"
#include "tarnwick_macos/bundle_info.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/xattr.h>

namespace tarnwick_macos {

namespace {

constexpr ssize_t kMaxAttributeBytes = 64 * 1024;

// One extended attribute of a file; nothing when it is absent or unreadable.
std::optional<QVariant> attribute(const QString& path, const char* name)
{
    const QByteArray file = QFile::encodeName(path);
    QByteArray value(4096, '\0');
    ssize_t n = ::getxattr(file.constData(), name, value.data(), value.size());
    if (n < 0 && errno == ERANGE) {
        const ssize_t needed = ::getxattr(file.constData(), name, nullptr, 0);
        if (needed < 0 || needed > kMaxAttributeBytes)
            return std::nullopt;
        value.resize(needed);
        n = ::getxattr(file.constData(), name, value.data(), value.size());
    }
    if (n < 0)
        return std::nullopt;
    value.resize(n);
    return QVariant(QString::fromUtf8(value));
}

}  // namespace

InstallSourceSettings InstallSourceSettings::defaults()
{
    InstallSourceSettings s;
    s.bundle = BundleInfo::mainBundleFolder();
    return s;
}

std::optional<QString> InstallSource::urlString(const std::optional<QVariant>& value)
{
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::QUrl) {
        const QString text = value->toUrl().toString(QUrl::FullyEncoded);
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    if (value->typeId() == QMetaType::QString && !value->toString().isEmpty())
        return value->toString();
    return std::nullopt;
}

QVariantMap InstallSource::collect(const InstallSourceSettings& settings)
{
    QVariantMap reply{{QStringLiteral("images"), AppMover::mountedImagePaths(settings.systemRoot)}};
    QString bundle = QFileInfo(settings.bundle).canonicalFilePath();
    if (bundle.isEmpty())
        bundle = settings.bundle;
    const Translocation::Result translocation = Translocation::check(QUrl::fromLocalFile(bundle));
    if (translocation.original)
        bundle = translocation.original->toLocalFile();

    const auto dataEntry = attribute(bundle, "user.xdg.origin.url");
    const auto originEntry = attribute(bundle, "user.xdg.referrer.url");
    const auto agentEntry = attribute(bundle, "user.xdg.publisher");
    // No event identifier exists here.
    reply.insert(QStringLiteral("event"), false);
    if (!dataEntry && !originEntry && !agentEntry)
        return reply;
    reply.insert(QStringLiteral("agent"), agentEntry ? agentEntry->toString() : QString());
    const auto dataUrl = urlString(dataEntry);
    const auto originUrl = urlString(originEntry);
    if (dataUrl)
        reply.insert(QStringLiteral("dataUrl"), *dataUrl);
    if (originUrl)
        reply.insert(QStringLiteral("originUrl"), *originUrl);
    return reply;
}

}  // namespace tarnwick_macos
