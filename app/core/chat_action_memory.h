// The memory of support's action buttons that already ran, kept in the
// settings document so that a button works once across restarts.
#pragma once

#include "core/json_read.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The results of the actions that ran, by action id, oldest first, at most
// 100. Stored as a JSON object in that order.
class ChatActionMemory {
public:
    void note(const QString& id, const QString& result);
    bool contains(const QString& id) const;
    std::optional<QString> result(const QString& id) const;
    bool isEmpty() const { return entries_.isEmpty(); }
    Json toJson() const;
    // Keeps the valid entries of a stored object in order; drops the rest silently.
    void restore(const Json& stored);

private:
    static constexpr qsizetype kLimit = 100;

    QList<std::pair<QString, QString>> entries_;
};
