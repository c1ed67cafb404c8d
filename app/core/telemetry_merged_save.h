// A telemetry store that takes the events to save when it is ready to write
// them rather than when asked, so that every save asked for until then
// becomes one write (the queue asks after each event; a connect makes dozens).
#pragma once

#include "core/telemetry.h"
#include "core/telemetry_store.h"

#include <QList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class TelemetryOutboxMergedSave {
public:
    // Gives the events to store, called on the event loop just before the
    // write; nothing when there is nothing to write any more.
    using Take = std::function<std::optional<QList<StoredTelemetryEvent>>()>;

    virtual ~TelemetryOutboxMergedSave() = default;
    // As TelemetryOutbox::save of what `take` gives; false when it gives nothing.
    virtual QCoro::Task<bool> saveTaken(Take take) = 0;
};
