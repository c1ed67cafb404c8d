// Collects the parts of a diagnostic package on this platform: the three
// parts every platform has, and a one-line placeholder for each part that
// only the other platform can gather.
#pragma once

#include "core/diag_package.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The three base parts, then "adapters.txt", "net_drivers.txt",
// "wintun_copies.txt", "setupapi_tail.txt", "routes.txt", "security.txt" and
// "processes.txt" as placeholders, each named in `errors`. `redact` masks
// what must not leave the machine (the app's telemetry redactor when unset).
QCoro::Task<DiagCollection> collectDiagParts(DiagCollectInput input, DiagRedaction redact = {});

// Cancels a running route capture; there is none on this platform.
void cancelDiagRouteCapture();

// The tail of the other platform's device-setup log; nothing here, at once.
QCoro::Task<std::optional<QString>> readSetupapiTailForScan();
