// Judgements that help the controller explain a failed connect.
#pragma once

#include <QStringList>

// ---- a key the servers may not know yet ------------------------------------------

// True when the subscription key first delivered links 0 to 179 s ago and
// every failure cause so far (at least one) is "tunnel_closed" or "unknown":
// the servers may simply not have picked up a fresh key yet.
bool looksLikeFreshKey(const QStringList& causes, qint64 keyAgeSeconds);
