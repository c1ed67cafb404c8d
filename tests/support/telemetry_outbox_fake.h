// The telemetry outbox in memory, keeping what the queue stored last and
// every event it ever stored, and the stored events read back as the
// events they were made from.
#pragma once

#include "core/telemetry.h"
#include "platform/telemetry_store_io.h"

#include <QList>
#include <QSet>

#include <optional>

class RecordingTelemetryOutbox final : public TelemetryOutbox {
public:
    QCoro::Task<QList<StoredTelemetryEvent>> load(QString owner) override { return memory_.load(std::move(owner)); }
    QCoro::Task<bool> save(QList<StoredTelemetryEvent> events) override
    {
        for (const StoredTelemetryEvent& e : std::as_const(events))
            if (!everIds_.contains(e.id())) {
                everIds_.insert(e.id());
                ever.append(e);
            }
        saved = events;
        return memory_.save(std::move(events));
    }
    QCoro::Task<bool> invalidate(std::optional<QString> owner) override
    {
        saved.clear();
        return memory_.invalidate(std::move(owner));
    }

    // Every event ever stored that reads as one, in the order first stored,
    // whether it was sent or discarded since.
    QList<TelemetryEvent> events() const;

    QList<StoredTelemetryEvent> saved;
    QList<StoredTelemetryEvent> ever;

private:
    MemoryTelemetryOutbox memory_;
    QSet<QString> everIds_;
};

// A stored event's wire JSON read back; nothing when it is no event.
std::optional<TelemetryEvent> telemetryEventOfWire(const Json& wire);
