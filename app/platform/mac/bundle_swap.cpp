#include "platform/mac/bundle_swap.h"

#include "core/json_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

QString fileFailure(int code)
{
    if (code <= 0)
        return QStringLiteral("— file operation failed");
    return QString::number(code) + QLatin1Char(' ') + QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

bool isPlainVersionName(const QString& version)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.+_-]{0,63}$"));
    return re.match(version).hasMatch() && !version.contains(QLatin1String(".."));
}

std::optional<QString> bundleInfoValue(const QString& bundle, const QString& key)
{
    try {
        QFile file(bundle + QStringLiteral("/bundle-info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const Json doc = json_read::parse(file.read(1024 * 1024)).value_or(Json());
        if (!doc.is_object())
            return std::nullopt;
        const auto it = doc.find(key.toStdString());
        if (it == doc.end() || !it->is_string())
            return std::nullopt;
        const QString value = QString::fromStdString(it->get<std::string>()).trimmed();
        if (value.isEmpty())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

int DmgFileOps::rename(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int DmgFileOps::exchange(const QString& a, const QString& b)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                       RENAME_EXCHANGE) == 0
               ? 0
               : errno;
}

bool DmgFileOps::removeAll(const QString& path)
{
    const QFileInfo before(path);
    if (before.isDir() && !before.isSymLink())
        QDir(path).removeRecursively();
    else if (before.exists() || before.isSymLink())
        QFile::remove(path);
    const QFileInfo after(path);
    return !after.exists() && !after.isSymLink();
}

std::optional<DmgOutcome> swapBundleFolders(DmgFileOps& ops, const QString& staged, const QString& target, const QString& old,
                                            const LogSink& log)
{
    // One exchange: the install folder is never missing.
    if (ops.exchange(staged, target) == 0) {
        if (ops.rename(staged, old) == 0)
            ops.removeAll(old);
        else
            ops.removeAll(staged);
        return std::nullopt;
    }
    // The file system refused the exchange: two renames, with rollback.
    if (const int failed = ops.rename(target, old); failed != 0) {
        emitLog(log, QStringLiteral("update: старую программу не отодвинуть: ") + fileFailure(failed));
        ops.removeAll(staged);
        return DmgOutcome::swapFailed;
    }
    if (const int failed = ops.rename(staged, target); failed != 0) {
        emitLog(log, QStringLiteral("update: новую программу не поставить на место: ") + fileFailure(failed));
        if (const int rollback = ops.rename(old, target); rollback != 0)
            emitLog(log, QStringLiteral("update: 🔴 откат не удался: ") +
                             (rollback > 0 ? QString::number(rollback) : QStringLiteral("—")));
        ops.removeAll(staged);
        return DmgOutcome::swapFailed;
    }
    ops.removeAll(old);
    return std::nullopt;
}
