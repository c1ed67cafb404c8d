// Collects the parts of a diagnostic package on this platform: the three
// parts every platform has, and a one-line placeholder for each part that
// only the other platform can gather.
#pragma once

#include "core/diag_package.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// How the texts of a package are masked before they leave the machine. Each
// line of the core's log first goes through `coreLine` (the app masks it as
// it masks the same line sent as telemetry: a line holding a link's or the
// control API's secret is withheld, destinations are hidden), then every text
// through `text`. An unset `coreLine` leaves the core's lines to `text`.
struct DiagMasking {
    DiagRedaction text;
    DiagRedaction coreLine;
};

// The three base parts, then "adapters.txt", "net_drivers.txt",
// "wintun_copies.txt", "setupapi_tail.txt", "routes.txt", "security.txt" and
// "processes.txt" as placeholders, each named in `errors`. `masking` hides
// what must not leave the machine; the app passes its controller's (with the
// live secrets and the core's link secrets), and an unset `masking.text` is
// a fresh telemetry redactor of the app.
QCoro::Task<DiagCollection> collectDiagParts(DiagCollectInput input, DiagMasking masking = {});
// As above, every text through `redact` alone.
QCoro::Task<DiagCollection> collectDiagParts(DiagCollectInput input, DiagRedaction redact);

// Cancels a running route capture; there is none on this platform.
void cancelDiagRouteCapture();

// The tail of the other platform's device-setup log; nothing here, at once.
QCoro::Task<std::optional<QString>> readSetupapiTailForScan();
