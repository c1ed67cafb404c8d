// Node delay ranking: while the core runs with every candidate node as an
// outbound of its own ("proxy-<n>"), the board asks the core's delay test how
// quickly each node reaches a probe URL and gives every node a mark;
// decideNodeByRank turns the marks into one choice: keep the current node,
// switch in place to a faster one, or wait for more results.
//
// The control-API client turns every delay-test reply into a NodeDelay here,
// so the ranking reads one outcome word instead of HTTP statuses and bodies.
#pragma once

#include "core/sinks.h"
#include "core/timers.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

enum class NodeDelayOutcome { ok, timeout, error, unavailable };

struct NodeDelay {
    NodeDelayOutcome outcome = NodeDelayOutcome::unavailable;
    int delay = 0;   // milliseconds; meaningful for ok only

    friend bool operator==(const NodeDelay&, const NodeDelay&) = default;
};

// The core reads the delay test's time-out as a 16-bit number.
inline constexpr int kMaxDelayTestTimeoutMs = 32'767;

// 200 with a positive numeric "delay": ok (truncated to whole ms); 503: the
// node failed the test (error); 504: the test ran out of time (timeout);
// anything else, including a 200 without a usable "delay": unavailable.
NodeDelay parseNodeDelayResponse(int status, const QString& body);

// The board's fixed times, in milliseconds.
struct NodeRankTimings {
    int primaryTimeoutMs = 5000;   // one node's budget from its primary request on
    int fallbackAfterMs = 1000;    // a hedged fallback request goes out after this
    int silentAfterMs = 3500;      // a pending current node is waited for this long
    int slowMarginMs = 300;        // a current node this much slower than the best is kept
    int minFallbackLeftMs = 500;   // a fallback with less budget left is not sent
    int graceMs = 2000;            // readers wait this beyond the budget
};

inline constexpr NodeRankTimings kNodeRankTimings{};

struct NodeRankTarget {
    QString key;       // the node key "<host>:<port>#<identity>"
    QString tag;       // the core outbound tag "proxy-<n>"
    QString host;
    int port = 0;
    QString variant;   // for the log only
};

// none: the core gave no usable answer (or the board is cancelled); not final.
enum class RankMark { pend, ok, fail, none };

QString rankMarkWord(RankMark mark);

struct NodeRankCounts {
    int n = 0;
    int ok = 0;
    int timeout = 0;
    int error = 0;
    int pend = 0;
    int none = 0;

    // "n=<n> ok=… timeout=… error=… pend=…", then " none=<none>" only when above 0.
    QString wire() const;

    bool operator==(const NodeRankCounts&) const = default;
};

struct NodeRankChoice {
    bool wait = false;
    std::optional<QString> switchTo;   // none: stay on the current node
    QString reason;   // "current_ok", "current_slow", "current_silent", "current_failed", "none_ok", "wait", "no_info"

    bool operator==(const NodeRankChoice&) const = default;
};

// The core's delay test of one outbound: (tag, url, timeoutMs). The
// controller binds it to the control API and to one core run.
using NodeDelayProbe = std::function<QCoro::Task<NodeDelay>(QString tag, QString url, int timeoutMs)>;

// The hosts of the two probe endpoints: the service's own probe host (path
// "/app/v1/generate_204") and the public captive-portal check host (path
// "/generate_204"), both over HTTPS.
struct NodeRankProbeHosts {
    QString probeHost;
    QString captiveHost;

    static NodeRankProbeHosts fromBuild();
};

// One board per connect sequence. Inside the sequence it outlives core
// restarts: ok and fail marks stay, only pending and unanswered nodes are
// measured again. At most 16 delay requests are in flight, at most 2 per
// server host (nodes on one host share its two). Nothing raises to the
// caller. The board may be destroyed with requests in flight; their late
// answers are dropped.
class NodeRankBoard : public QObject {
    Q_OBJECT
public:
    NodeRankBoard(int attempt, LogSink log, TimerFactory timers = defaultTimerFactory(),
                  UptimeClock clock = defaultUptimeClock(), NodeRankProbeHosts hosts = NodeRankProbeHosts::fromBuild(),
                  QObject* parent = nullptr);
    ~NodeRankBoard() override;

    int attempt() const { return attempt_; }
    bool cancelled() const { return cancelled_; }

    // Adds the nodes of core run `runId` (the current node first) and starts
    // measuring them; returns at once. Runs are numbered by a process-wide
    // counter that never repeats, so a number names one run.
    void ensure(int runId, const QList<NodeRankTarget>& targets, const QString& currentKey, NodeDelayProbe probe);
    // Ends the board for good; later answers only give their slots back.
    void cancel();
    // The core run ended: forgets it and resets the unsettled nodes.
    void detachRun();

    // "pend", "ok", the failure word of a failed node ("timeout" or
    // "error"), or "none" (also for an unknown key and a cancelled board).
    QString resultOf(const QString& key) const;

    RankMark markOf(const QString& key) const;
    // The delay of an ok node.
    std::optional<int> delayOf(const QString& key) const;
    // The ok key with the lowest delay; the earlier key on equal delays.
    std::optional<QString> bestOf(const QStringList& keys) const;
    NodeRankCounts countsFor(const QStringList& keys) const;
    // The longest a pending key may still take: 7,000 ms for one not started,
    // else 7,000 ms from its start; 0 when nothing is pending.
    int pendingLeftMs(const QStringList& keys) const;
    // Whether the key's mark is no longer pend.
    bool isSettled(const QString& key) const;

signals:
    // A node settled, the run was detached or the board was cancelled.
    void changed();

private:
    static constexpr int kMaxInFlight = 16;
    static constexpr int kMaxPerHost = 2;

    struct Check;
    using CheckPtr = std::shared_ptr<Check>;

    qint64 monotonicMs() const { return clock_().count(); }
    bool hasFreeSlot(const QString& host) const;
    void pump();
    void pumpOnce();
    void startPrimary(const CheckPtr& check);
    void tryFallback(const CheckPtr& check);
    void startFallback(const CheckPtr& check);
    void send(const CheckPtr& check, bool primary, int timeoutMs);
    void finishRequest(const CheckPtr& check, bool primary, const QString& host, int generation, NodeDelay delay);
    void handleResult(const CheckPtr& check, bool primary, NodeDelay delay);
    void settleIfDone(const CheckPtr& check);
    void settle(const CheckPtr& check, RankMark mark, std::optional<int> delayMs, const QString& via, const QString& why);
    void reset(const CheckPtr& check);
    void detach();
    void signal();
    static QCoro::Task<> request(QPointer<NodeRankBoard> board, CheckPtr check, bool primary, QString host,
                                 int generation, NodeDelayProbe probe, QString tag, QString url, int timeoutMs);

    int attempt_;
    NodeRankTimings timings_ = kNodeRankTimings;
    LogSink log_;
    TimerFactory timers_;
    UptimeClock clock_;
    QString primaryUrl_;
    QString fallbackUrl_;
    QHash<QString, CheckPtr> checks_;
    QList<CheckPtr> primaryQueue_;
    QList<CheckPtr> fallbackQueue_;
    QHash<QString, int> perHost_;
    int inFlight_ = 0;
    std::optional<int> runId_;
    bool cancelled_ = false;
    bool pumping_ = false;
    bool pumpAgain_ = false;
};

// The choice between the current node and the others. `delayOf` and
// `markOf` read the board, `allowed` filters candidate keys, `keys` are in
// configuration order, `forced` forbids further waiting, `waitedMs` is the
// time waited so far.
NodeRankChoice decideNodeByRank(const QString& currentKey, const std::function<std::optional<int>(const QString&)>& delayOf,
                                const std::function<bool(const QString&)>& allowed, const QStringList& keys,
                                const std::function<RankMark(const QString&)>& markOf, bool forced, int waitedMs);

namespace NodeRank {
// The outbound tag of the link at `index` of the configured list: "proxy-<index+1>".
QString outboundTag(int index);
}  // namespace NodeRank
