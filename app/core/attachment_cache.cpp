#include "core/attachment_cache.h"

std::optional<QByteArray> AttachmentCache::get(const QString& id)
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == id) {
            entries_.move(i, entries_.size() - 1);
            return entries_.last().second;
        }
    }
    return std::nullopt;
}

void AttachmentCache::put(const QString& id, QByteArray bytes)
{
    if (bytes.size() > kLimit)
        return;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == id) {
            total_ -= entries_[i].second.size();
            entries_.removeAt(i);
            break;
        }
    }
    total_ += bytes.size();
    entries_.append({id, std::move(bytes)});
    while (total_ > kLimit) {
        total_ -= entries_.first().second.size();
        entries_.removeFirst();
    }
}

void AttachmentCache::clear()
{
    entries_.clear();
    total_ = 0;
}
