#include "core/subscription.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

LinkListDiff LinkListDiff::of(const QList<VlessLink>& previous, const QList<VlessLink>& current)
{
    LinkListDiff diff;
    diff.before = static_cast<int>(previous.size());
    diff.after = static_cast<int>(current.size());

    QHash<QString, const VlessLink*> old;
    QStringList oldOrder;
    for (const VlessLink& link : previous) {
        const QString key = link.nodeKey();
        if (!old.contains(key)) {
            old.insert(key, &link);
            oldOrder.append(key);
        }
    }

    QStringList newKeys;
    QSet<QString> newKeySet;
    for (const VlessLink& link : current) {
        const QString key = link.nodeKey();
        newKeys.append(key);
        newKeySet.insert(key);
        const auto found = old.constFind(key);
        if (found == old.cend()) {
            ++diff.added;
            continue;
        }
        for (const QString& name : (*found)->differingFields(link))
            diff.fields.insert(name);
    }

    QStringList survivorsBefore;
    for (const QString& key : oldOrder) {
        if (newKeySet.contains(key))
            survivorsBefore.append(key);
        else
            ++diff.removed;
    }
    QStringList survivorsAfter;
    QSet<QString> seen;
    for (const QString& key : newKeys) {
        if (old.contains(key) && !seen.contains(key)) {
            seen.insert(key);
            survivorsAfter.append(key);
        }
    }
    diff.orderChanged = survivorsBefore != survivorsAfter;
    return diff;
}

QString LinkListDiff::summary() const
{
    QStringList names(fields.cbegin(), fields.cend());
    std::sort(names.begin(), names.end());
    return QStringLiteral("nodes %1\u2192%2 added=%3 removed=%4 fields=%5 order=%6")
        .arg(before)
        .arg(after)
        .arg(added)
        .arg(removed)
        .arg(names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(',')),
             orderChanged ? QStringLiteral("changed") : QStringLiteral("same"));
}
