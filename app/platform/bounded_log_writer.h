// The appender behind every log file the client writes itself. Records are
// queued in memory and written later, one drain at a time, on the app's
// file worker thread (the checks, opens and writes of a drain would otherwise
// hold the event loop that the whole app draws on); each file stays under its
// size limit by rotation ("x.log" → "x.log.1" …), old files are deleted, and
// records are dropped rather than letting memory grow without bound. The
// caller of add() never waits for the disk.
#pragma once

#include "core/timers.h"
#include "platform/file_worker.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>

class BoundedLogWriter : public QObject {
    Q_OBJECT
public:
    BoundedLogWriter(QString path, qint64 maxFileBytes, int maxFiles, WallClock wall = defaultWallClock(),
                     UptimeClock uptime = defaultUptimeClock(), FileWork work = FileWork::worker);
    // A drain under way still finishes on the worker: what it was given reaches the disk.
    ~BoundedLogWriter() override;

    // Queues one record; false when it was refused (and counted as dropped).
    // Never waits and never throws.
    bool add(const QByteArray& bytes);

    // Completes when the running drain (if any) has ended: every record added
    // before the call is on disk or thrown away. Never throws.
    QCoro::Task<> flush();

    qint64 droppedRecords() const { return droppedRecords_; }
    qint64 droppedBytes() const { return droppedBytes_; }

signals:
    void drainFinished();

private:
    static constexpr Millis kPauseAfterFailure{1000};
    static constexpr int kMaxPendingRecords = 256;
    static constexpr qint64 kMaxPendingBytes = 1'048'576;
    static constexpr std::chrono::seconds kMaxAge{604'800};
    // What a drain writes to, copied for its thread.
    struct Target {
        QString path;
        qint64 maxFileBytes;
        int maxFiles;
        QString nameAt(int n) const;
    };

    void kick();
    void drain();
    QCoro::Task<> drainOnWorker();
    // Writes `records` from the front, taking each away once written (and
    // adding its size to `written`); throws FileSystemError, leaving the
    // records not yet written. Touches nothing but its arguments and the files.
    static void writeRecords(const Target& target, const QDateTime& now, std::deque<QByteArray>& records,
                             qint64& written);
    static void rotate(const Target& target);

    const QString path;
    const qint64 maxFileBytes;
    const int maxFiles;
    WallClock wall_;
    UptimeClock uptime_;
    std::shared_ptr<FileWorker> worker_;
    std::deque<QByteArray> queue_;
    // Records handed to the running drain, not yet written.
    size_t inFlight_ = 0;
    bool drainScheduled_ = false;
    qint64 pendingBytes_ = 0;
    std::optional<Millis> pausedUntil_;
    qint64 droppedRecords_ = 0;
    qint64 droppedBytes_ = 0;
};
