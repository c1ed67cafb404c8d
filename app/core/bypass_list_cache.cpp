#include "core/bypass_list_cache.h"

#include "core/json_read.h"

#include <cstdint>

namespace {

// The widest span of instants the cache is expected to hold: 100,000,000
// days either side of the epoch.
constexpr int64_t kMaxEpochMs = 8'640'000'000'000'000;

}  // namespace

QString encodeBypassCache(const BypassCacheEntry& entry)
{
    Json doc = Json::object();
    doc["schema"] = 1;
    if (entry.etag)
        doc["etag"] = jsonText(*entry.etag);
    doc["fetchedAtMs"] = entry.fetchedAt.toMSecsSinceEpoch();
    doc["body"] = jsonText(entry.body);
    return jsonCompact(doc);
}

std::optional<BypassCacheEntry> decodeBypassCache(const QString& text, int maxChars)
{
    if (text.isEmpty() || text.size() > maxChars)
        return std::nullopt;
    const auto doc = json_read::parse(text.toUtf8());
    if (!doc || !doc->is_object())
        return std::nullopt;
    const Json* schema = json_read::member(*doc, "schema");
    if (!schema || !schema->is_number_integer() || json_read::integer(*schema) != 1)
        return std::nullopt;
    // The body is kept exactly as received; its own reader checks it later.
    const Json* bodyValue = json_read::member(*doc, "body");
    if (!bodyValue || !bodyValue->is_string())
        return std::nullopt;
    BypassCacheEntry entry;
    entry.body = QString::fromStdString(bodyValue->get<std::string>());
    if (const Json* etag = json_read::member(*doc, "etag")) {
        if (!etag->is_string())
            return std::nullopt;
        entry.etag = QString::fromStdString(etag->get<std::string>());
    }
    int64_t ms = 0;
    if (const Json* at = json_read::member(*doc, "fetchedAtMs"); at && at->is_number_integer()) {
        if (at->is_number_unsigned() && at->get<uint64_t>() > static_cast<uint64_t>(kMaxEpochMs))
            return std::nullopt;
        ms = at->get<int64_t>();
        if (ms > kMaxEpochMs || ms < -kMaxEpochMs)
            return std::nullopt;
    }
    entry.fetchedAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return entry;
}
