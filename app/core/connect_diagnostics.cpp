#include "core/connect_diagnostics.h"

#include <algorithm>

// ---- a key the servers may not know yet ------------------------------------------

bool looksLikeFreshKey(const QStringList& causes, qint64 keyAgeSeconds)
{
    if (keyAgeSeconds < 0 || keyAgeSeconds > 179 || causes.isEmpty())
        return false;
    return std::all_of(causes.begin(), causes.end(), [](const QString& cause) {
        return cause == QLatin1String("tunnel_closed") || cause == QLatin1String("unknown");
    });
}
