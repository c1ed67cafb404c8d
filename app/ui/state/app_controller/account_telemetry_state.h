// The owner telemetry is collected and sent under, and the context the
// queue was handed.
#pragma once

#include <QString>

#include <optional>

struct AccountTelemetryState {
    // "account:" + the account id of the current session; nothing while unknown.
    std::optional<QString> telemetryOwner;
    std::optional<QString> telemetryContextKey;
    bool telemetryContextReady = false;
};
