#include "ui/state/cached_document.h"

#include "core/json_read.h"

std::optional<CachedDocument> decodeCachedDocument(const QString& text, qsizetype maxChars)
{
    if (text.isEmpty() || text.size() > maxChars)
        return std::nullopt;
    try {
        const auto doc = json_read::parse(text.toUtf8());
        if (!doc || !doc->is_object())
            return std::nullopt;
        const Json* schema = json_read::member(*doc, "schema");
        if (!schema || !schema->is_number_integer() || schema->get<int64_t>() != 1)
            return std::nullopt;
        const Json* body = json_read::member(*doc, "body");
        if (!body || !body->is_string())
            return std::nullopt;
        const Json* fetched = json_read::member(*doc, "fetchedAtMs");
        if (!fetched || !fetched->is_number_integer())
            return std::nullopt;
        const auto ms = json_read::integer(*fetched);
        if (!ms || *ms <= 0)
            return std::nullopt;
        const QDateTime fetchedAt = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        if (!fetchedAt.isValid() || fetchedAt.toMSecsSinceEpoch() != *ms)
            return std::nullopt;
        return CachedDocument{QString::fromStdString(body->get<std::string>()), fetchedAt};
    } catch (...) {
        return std::nullopt;
    }
}
