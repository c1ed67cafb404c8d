// One run of the proxy core, the report of its end, and the run's recent
// output. Every output line, exit report and log tail names its run, so a
// late one from an earlier run can be told apart and dropped.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// Runs are told apart by identity, never by number: copies of one CoreRunId
// are equal, two CoreRunIds made with the same number are not.
class CoreRunId {
public:
    explicit CoreRunId(int run) : identity_(std::make_shared<const int>(run)) {}

    int run() const { return *identity_; }

    friend bool operator==(const CoreRunId& a, const CoreRunId& b) { return a.identity_ == b.identity_; }

private:
    std::shared_ptr<const int> identity_;
};

// The end of a run. `code` is the core's exit status, a signal's number plus
// 128, or -1 when unknown or when the end was decided locally; `planned` says
// that a stop was asked for this run; `at` is local time; `tail` holds the
// run's output tail as it was when the run ended (nothing when none was kept).
// A manager that still drains the run's output when it reports the end gives
// `readTail` instead, which completes with the tail once it is there.
struct CoreExitEvent {
    CoreRunId runId;
    int code = -1;
    bool planned = false;
    QDateTime at;
    std::optional<QString> tail;
    std::function<QCoro::Task<std::optional<QString>>()> readTail;
};

// The last 64 KiB of a run's raw output, as a ring.
class CoreRunTailBuffer {
public:
    CoreRunTailBuffer();

    // Of a chunk longer than the ring only its last kCapacity bytes are kept;
    // the skipped ones still count as written.
    void add(const QByteArray& bytes);
    // The kept bytes in order as UTF-8 (malformed sequences replaced; the
    // ring may begin inside a character), after a truncation line when more
    // was written than kept, and before a drain marker when `incomplete`.
    QString snapshot(bool incomplete = false) const;

private:
    static constexpr qsizetype kCapacity = 65'536;

    QByteArray bytes_;
    qint64 written_ = 0;
};
