// The telemetry queue's durable outbox: a folder of small JSON files under
// the application-support folder, one owner at a time. Every file is
// replaced atomically, a lock file keeps a second running client out, and
// every size and count is capped, so a damaged folder costs at most a
// bounded read and never blocks the client. Without an application-support
// folder a memory outbox takes its place and nothing survives a restart.
//
// Folder "telemetry-modern-v1":
//   state.json          {"v":1,"owner":<text or null>,"epoch":<text>}
//   segment-000.json …  {"v":1,"epoch":<text>,"events":[<stored elements>]}, 64 at most
//   retry.json          {"owner":…,"epoch":…,"retry_at":<ISO-8601 UTC or null>}
//   writer.lock         empty; byte 0 locked while the outbox is open
//
// The file work (every write is flushed to disk, then the folder) runs on the
// app's file worker thread, never on the event loop; the saves the queue
// asks for in one turn of the event loop become one write.
#pragma once

#include "core/serial_chain.h"
#include "core/telemetry.h"
#include "core/telemetry_merged_save.h"
#include "core/telemetry_store.h"
#include "core/timers.h"
#include "platform/durable_steps.h"
#include "platform/file_worker.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class FileTelemetryOutbox final : public TelemetryOutbox,
                                  public TelemetryOutboxMergedSave,
                                  public TelemetryOutboxSchedule,
                                  public TelemetryOutboxDiagnostics,
                                  public TelemetryOutboxLifecycle {
public:
    // `random` is uniform over 0..4,294,967,295, the secure system source
    // when unset. The file work runs on the app's file worker thread (shared
    // with the log writers), or inline where `work` says so. Nothing on disk is touched
    // here. `steps` is told of every durable step of the file work, on the
    // thread that does it.
    explicit FileTelemetryOutbox(QString directory, WallClock clock = defaultWallClock(),
                                 std::function<quint32()> random = {}, FileWork work = FileWork::worker,
                                 FileStepHook steps = {});
    ~FileTelemetryOutbox() override;

    // Every operation runs on the outbox's serial chain, one after another.
    QCoro::Task<QList<StoredTelemetryEvent>> load(QString owner) override;
    QCoro::Task<bool> save(QList<StoredTelemetryEvent> events) override;
    // Takes the events once the current turn of the event loop is over and
    // the steps before it have ended.
    QCoro::Task<bool> saveTaken(Take take) override;
    QCoro::Task<bool> invalidate(std::optional<QString> owner) override;
    QCoro::Task<std::optional<QDateTime>> loadRetryAt() override;
    QCoro::Task<> saveRetryAt(std::optional<QDateTime> at) override;
    QCoro::Task<> close() override;
    TelemetryLossCounters lastLoadLosses() const override;

    struct State;

private:
    static constexpr int kMaxSegments = 64;
    static constexpr int kSegmentEvents = 100;
    static constexpr qint64 kElementBytes = 65'536;
    static constexpr qint64 kSegmentBytes = 262'144;
    static constexpr qint64 kSegmentBudget = 261'120;
    static constexpr qint64 kStateBytes = 8'192;
    static constexpr qint64 kRetryBytes = 1'024;
    static constexpr int kMaxEntries = 136;
    static constexpr qint64 kFolderBytes = 8'388'608;
    static constexpr int kMaxEvents = 5'000;

    std::shared_ptr<State> state_;
    std::shared_ptr<FileWorker> worker_;
    SerialChain serial_;
};

class MemoryTelemetryOutbox final : public TelemetryOutbox {
public:
    QCoro::Task<QList<StoredTelemetryEvent>> load(QString owner) override;
    QCoro::Task<bool> save(QList<StoredTelemetryEvent> events) override;
    // Empties the list, whatever the owner.
    QCoro::Task<bool> invalidate(std::optional<QString> owner) override;

private:
    QList<StoredTelemetryEvent> events_;
};

// The file outbox on the application-support folder + "/telemetry-modern-v1",
// or the memory outbox when there is no such folder.
std::shared_ptr<TelemetryOutbox> createTelemetryOutbox(WallClock clock = defaultWallClock());
