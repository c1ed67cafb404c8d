// The appender behind every log file the client writes itself. Records are
// queued in memory and written later on the event loop, one drain at a time;
// each file stays under its size limit by rotation ("x.log" → "x.log.1" …),
// old files are deleted, and records are dropped rather than letting memory
// grow without bound. The caller of add() never waits for the disk.
#pragma once

#include "core/timers.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <deque>
#include <optional>

class BoundedLogWriter : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxPendingBytes = 1'048'576;
    static constexpr int kMaxPendingRecords = 256;
    static constexpr std::chrono::seconds kMaxAge{604'800};
    static constexpr Millis kPauseAfterFailure{1000};

    BoundedLogWriter(QString path, qint64 maxFileBytes, int maxFiles, WallClock wall = defaultWallClock(),
                     UptimeClock uptime = defaultUptimeClock());

    const QString path;
    const qint64 maxFileBytes;
    const int maxFiles;

    // Queues one record; false when it was refused (and counted as dropped).
    // Never waits and never throws.
    bool add(const QByteArray& bytes);

    // Completes when the running drain (if any) has ended: every record added
    // before the call is on disk or thrown away. Never throws.
    QCoro::Task<> flush();

    bool draining() const { return drainScheduled_; }
    qint64 droppedRecords() const { return droppedRecords_; }
    qint64 droppedBytes() const { return droppedBytes_; }
    qint64 pendingBytes() const { return pendingBytes_; }

    // Appends one record to the file, rotating first when needed; throws
    // FileSystemError. The writer calls it only from its drain; it is open
    // so that its refusals can be checked on their own.
    void write(const QByteArray& bytes);

signals:
    void drainFinished();

private:
    void kick();
    void drain();
    // Writes `records` from the front, taking each away once written (and
    // adding its size to `written`); throws FileSystemError, leaving the
    // records not yet written.
    void writeRecords(std::deque<QByteArray>& records, qint64& written);
    void rotate();
    QString nameAt(int n) const;

    WallClock wall_;
    UptimeClock uptime_;
    std::deque<QByteArray> queue_;
    bool drainScheduled_ = false;
    qint64 pendingBytes_ = 0;
    std::optional<Millis> pausedUntil_;
    qint64 droppedRecords_ = 0;
    qint64 droppedBytes_ = 0;
};
