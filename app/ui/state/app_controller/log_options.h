// Named arguments of a controller log line and of a telemetry event.
#pragma once

#include "core/json_read.h"
#include "core/telemetry.h"

#include <QList>
#include <QString>

#include <optional>

// The text for telemetry when it differs, local only (never sent), or
// collected into `carry` instead of queued.
struct LogOptions {
    std::optional<QString> wire;
    bool localOnly = false;
    QList<TelemetryEvent>* carry = nullptr;
};

struct EventOptions {
    QList<TelemetryEvent>* carry = nullptr;
    std::optional<Json> data;
    TelemetryLevel level = TelemetryLevel::info;
    QString message;
};
