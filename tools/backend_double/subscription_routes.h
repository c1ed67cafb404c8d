// The double's subscription side: the panel URL with the headers the panel
// answers with, the locations catalogue with its ETag, and the access check.
// Kept apart from the double's core so other routes can be added beside it.
#pragma once

#include "backend_double/backend_double.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace backend_double {

// One answer of the panel ("subscription URL").
struct PanelAnswer {
    int status = 200;
    QByteArray body;               // share links, one per line
    bool base64 = false;           // send the body base64-encoded
    QByteArray subState;           // "x-sub-state"
    QByteArray announce;           // "announce", sent as given
    bool hwidActive = false;
    bool hwidNotSupported = false;
    bool hwidMaxDevicesReached = false;
    bool hwidLimit = false;
    QByteArray retryAfter;         // "retry-after"
    QByteArray updateInterval;     // "profile-update-interval" (hours)
    QByteArray stale;              // "x-tw-stale"
    QByteArray staleReason;        // "x-tw-stale-reason"
    QByteArray staleAge;           // "x-tw-stale-age"
    QByteArray location;           // "x-tw-location"
    QByteArray locationFallback;   // "x-tw-location-fallback"

    Answer toAnswer() const;
};

// A standing panel answer under `path` (for example "/sub/<token>").
void servePanel(BackendDouble& server, const QString& path, const PanelAnswer& answer);
void servePanelOnce(BackendDouble& server, const QString& path, const PanelAnswer& answer);

// GET /app/v1/locations: 200 with `body` and its ETag, or 304 when the
// request's If-None-Match names that ETag.
void serveLocations(BackendDouble& server, QByteArray body, QByteArray etag);

// GET /app/v1/subscription: the access check's verdict or error.
void serveAccessCheck(BackendDouble& server, int status, QByteArray body);

// A small catalogue and an allowed verdict, for the demo.
void serveDefaultSubscription(BackendDouble& server);

}  // namespace backend_double
