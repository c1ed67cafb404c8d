#include "ui/state/bypass_list_store.h"

#include "core/bypass_list_cache.h"

namespace {

ServerListProfile bypassProfile()
{
    return ServerListProfile{
        QStringLiteral("bypass"),
        QStringLiteral("bypassRev"),
        BypassListService::kCacheKey,
        QStringLiteral("bypass cache is unusable — dropped"),
        QStringLiteral("bypass cache did not parse — dropped"),
        true,
        kBypassCacheMaxChars,
    };
}

// "<what> rejected (n): a, b, c, d, e … +k"
QString rejectedLine(const QString& what, const QStringList& items)
{
    QString line = QStringLiteral("bypass %1 rejected (%2): ").arg(what, QString::number(items.size())) + items.mid(0, 5).join(QStringLiteral(", "));
    if (items.size() > 5)
        line += QStringLiteral(" … +") + QString::number(items.size() - 5);
    return line;
}

}  // namespace

BypassListService::BypassListService(const BypassListApi& api, LogSink log, std::shared_ptr<SecureStorage> storage,
                                     WallClock wall, TimerFactory timers, QObject* parent)
    : ServerListService(bypassProfile(), api.fetcher(), std::move(log), std::move(storage), std::move(wall),
                        std::move(timers), parent)
{
}

std::optional<bool> BypassListService::adopt(const QString& body)
{
    auto parsed = parseBypassListBody(body);
    if (!parsed)
        return std::nullopt;
    // The rejected entries take no part in the comparison: they only explain.
    const bool changed = !list_ || *list_ != *parsed;
    list_ = std::move(parsed);
    return changed;
}

std::optional<QString> BypassListService::listVersion() const
{
    return list_ ? std::optional<QString>(list_->listVersion()) : std::nullopt;
}

std::optional<qint64> BypassListService::listTtlSeconds() const
{
    return list_ ? std::optional<qint64>(list_->ttlSeconds()) : std::nullopt;
}

QString BypassListService::counts() const
{
    return QStringLiteral("version=%1 entries=%2 apps=%3 keep=%4 zones=%5")
        .arg(list_->listVersion(), QString::number(list_->entries().size()), QString::number(list_->apps().size()),
             QString::number(list_->keep().size()), QString::number(list_->zoneCount()));
}

QStringList BypassListService::rejectionLines() const
{
    QStringList lines;
    if (!list_->rejectedApps().isEmpty())
        lines << rejectedLine(QStringLiteral("apps"), list_->rejectedApps());
    if (!list_->rejectedEntries().isEmpty()) {
        QStringList entries;
        for (const RejectedBypassEntry& e : list_->rejectedEntries())
            entries << e.toString();
        lines << rejectedLine(QStringLiteral("entries"), entries);
    }
    return lines;
}

QStringList BypassListService::updatedLines(const QString& source) const
{
    return QStringList{QStringLiteral("bypass updated: ") + counts()
                       + QStringLiteral(" ttl=%1 source=%2").arg(QString::number(list_->ttlSeconds()), source)}
           + rejectionLines();
}

QStringList BypassListService::restoredLines(qint64 ageSeconds) const
{
    return QStringList{QStringLiteral("bypass restored from cache: ") + counts()
                       + QStringLiteral(" age=%1s").arg(ageSeconds)}
           + rejectionLines();
}
