// What a subscription refresh changed in the link list, for the
// "profiles updated" log lines.
#pragma once

#include "core/vless_link.h"

#include <QList>
#include <QSet>
#include <QString>

struct LinkListDiff {
    int before = 0;
    int after = 0;
    int added = 0;
    int removed = 0;
    QSet<QString> fields;
    bool orderChanged = false;

    static LinkListDiff of(const QList<VlessLink>& previous, const QList<VlessLink>& current);
    // "nodes 3→4 added=1 removed=0 fields=remark order=same"
    QString summary() const;
};
