// What the telemetry queue needs of its durable store, and how both count
// what they lose. Losses are allowed (limits, age, unreadable files, failed
// storage) but never silent: each is counted by why it happened and by how
// important the event was, so the queue can report them to the backend and
// in the local log.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>

class StoredTelemetryEvent;

// In this order; the index is part of the counter layout.
enum class TelemetryLossReason { invalid, capacity, expired, corrupt, storage };
enum class TelemetryLossClass { ordinary, critical, unknown };

QString telemetryLossReasonName(TelemetryLossReason reason);

// The class of an event from its "type" member: unknown when that is not
// text or empty, critical for the seven critical wire words, else ordinary
// (a text that is no known wire word included).
TelemetryLossClass telemetryLossClass(const Json& type);

// Fifteen counters, one per reason and class, each stopping at 2^31 - 1.
// The (corrupt, unknown) cell counts unreadable outbox segments; every other
// cell counts events.
class TelemetryLossCounters {
public:
    void record(TelemetryLossReason reason, TelemetryLossClass cls);
    qint64 count(TelemetryLossReason reason, TelemetryLossClass cls) const;
    // Cell by cell sums, capped.
    TelemetryLossCounters combined(const TelemetryLossCounters& other) const;
    // Every cell but (corrupt, unknown).
    qint64 droppedRecords() const;
    // {"invalid": [ordinary, critical, unknown], "capacity": [...], ...}
    Json toJson() const;
    // "invalid=0/0/0 capacity=3/0/0 expired=0/0/0 corrupt=0/0/1 storage=0/0/0"
    QString compact() const;

    bool operator==(const TelemetryLossCounters&) const = default;

private:
    static constexpr qint64 kMax = 2'147'483'647;

    static int index(TelemetryLossReason reason, TelemetryLossClass cls)
    {
        return int(reason) * 3 + int(cls);
    }
    std::array<qint64, 15> cells_{};
};

// The durable store behind the telemetry queue: one owner's unsent events.
// A store may also offer the optional capabilities below; the queue tests
// for each before use.
class TelemetryOutbox {
public:
    virtual ~TelemetryOutbox() = default;
    // The owner's stored events in the order they were saved. Fails when the
    // store cannot be used.
    virtual QCoro::Task<QList<StoredTelemetryEvent>> load(QString owner) = 0;
    // Replaces the stored events with exactly these; true when all are stored.
    virtual QCoro::Task<bool> save(QList<StoredTelemetryEvent> events) = 0;
    // Starts a new, empty generation for the owner (none: no owner).
    virtual QCoro::Task<bool> invalidate(std::optional<QString> owner) = 0;
};

// The time before which the queue must not send again, kept across restarts.
class TelemetryOutboxSchedule {
public:
    virtual ~TelemetryOutboxSchedule() = default;
    virtual QCoro::Task<std::optional<QDateTime>> loadRetryAt() = 0;
    virtual QCoro::Task<> saveRetryAt(std::optional<QDateTime> at) = 0;
};

class TelemetryOutboxDiagnostics {
public:
    virtual ~TelemetryOutboxDiagnostics() = default;
    // What the last load left out.
    virtual TelemetryLossCounters lastLoadLosses() const = 0;
};

class TelemetryOutboxLifecycle {
public:
    virtual ~TelemetryOutboxLifecycle() = default;
    // Ends the use of the store.
    virtual QCoro::Task<> close() = 0;
};
