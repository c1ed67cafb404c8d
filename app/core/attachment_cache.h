// Attachment bytes kept in memory while the support screen lives, newest use
// last, at most 50 MiB in total, so nothing is downloaded twice.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class AttachmentCache {
public:
    // A hit becomes the most recently used entry.
    std::optional<QByteArray> get(const QString& id);
    // Stores or replaces the entry as the most recent one, then evicts the
    // oldest while the total is over the limit. A buffer over the limit
    // alone is not cached.
    void put(const QString& id, QByteArray bytes);
    void clear();

    qint64 total() const { return total_; }

private:
    static constexpr qint64 kLimit = 52'428'800;

    QList<std::pair<QString, QByteArray>> entries_;
    qint64 total_ = 0;
};
