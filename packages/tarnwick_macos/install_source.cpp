#include "tarnwick_macos/install_source.h"

#include "tarnwick_macos/app_mover.h"
#include "tarnwick_macos/bundle_info.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sqlite3.h>
#include <sys/xattr.h>

namespace tarnwick_macos {

namespace {

constexpr int kBusyTimeoutMs = 500;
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

std::optional<QString> columnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text)
        return std::nullopt;
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
    if (value.isEmpty())
        return std::nullopt;
    return value;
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

std::optional<QuarantineEvents::Urls> QuarantineEvents::urls(const QString& databasePath, const QString& identifier)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!uuid.match(identifier).hasMatch())
        return std::nullopt;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT LSQuarantineDataURLString, LSQuarantineOriginURLString FROM LSQuarantineEvent "
                           "WHERE LSQuarantineEventIdentifier = ? COLLATE NOCASE LIMIT 1",
                           -1, &statement, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    const QByteArray id = identifier.toUtf8();
    sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
    std::optional<Urls> result;
    if (sqlite3_step(statement) == SQLITE_ROW)
        result = Urls{columnText(statement, 0), columnText(statement, 1)};
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

}  // namespace tarnwick_macos
