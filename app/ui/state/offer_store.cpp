#include "ui/state/offer_store.h"

#include "core/json_read.h"
#include "core/timers.h"

QString encodeOfferCache(const QString& body, const QDateTime& fetchedAt)
{
    Json doc = Json::object();
    doc["schema"] = 1;
    doc["fetchedAtMs"] = epochMs(fetchedAt);
    doc["body"] = jsonText(body);
    return jsonCompact(doc);
}
