#include "core/attribution.h"

bool isAttributionCampaignId(const QString& value)
{
    if (value.isEmpty() || value.size() > 128)
        return false;
    for (const QChar c : value) {
        if (c.unicode() <= 0x1f || c.unicode() == 0x7f)
            return false;
    }
    return true;
}
