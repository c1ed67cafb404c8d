// The one client of the proxy core's Clash-compatible control API. While a
// tunnel runs, the core is reached only through it: the liveness poll after a
// start, the per-node delay test of the ranking, the choice of the outbound
// node and the live traffic counters of the home screen. The core serves the
// API on a loopback port chosen for every start; allocateClashApiEndpoint
// chooses it.
//
// The client speaks plain HTTP to "127.0.0.1:<port>" over managers of its own
// that never use a proxy (the traffic stream over a socket of its own on
// this thread, plain_http_stream.h), and sends the bearer secret that the
// core's configuration carries. Probes never throw: a failure is false, an
// unavailable delay or zero totals. Every time limit comes from the timer
// factory, and running out of time aborts the request in flight. Answers are
// held up to a cap by their kind (response_limits.h): a larger one is
// refused as it arrives, its connection closed and the refusal logged. The
// traffic stream buffers little before it is read, and a line longer than
// its cap drops the stream, logged once; the reopen waits as after any
// failure.
#pragma once

#include "core/node_rank.h"
#include "core/response_limits.h"
#include "core/sinks.h"
#include "core/timers.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkRequest;
class QUrl;

namespace clash_api_detail {
struct Lane;
class LaneTicket;
class TrafficSubscription;
}  // namespace clash_api_detail

// Traffic counters for the screens: the speeds of the newest "/traffic" line
// (bytes per second, as the core reports them) and the totals of
// "/connections" (bytes; 0 when they could not be read).
struct TrafficSnapshot {
    qint64 up = 0;
    qint64 down = 0;
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;

    friend bool operator==(const TrafficSnapshot&, const TrafficSnapshot&) = default;
};

class ClashApiClient : public QObject {
    Q_OBJECT
public:
    explicit ClashApiClient(QString secret, TimerFactory timerFactory = defaultTimerFactory(),
                            QObject* parent = nullptr);
    ~ClashApiClient() override;

    // Points the client at a core. Throws InvalidArgument("clashApiController")
    // for anything but "127.0.0.1:<1..65535>", and StateError while the
    // traffic stream runs (its requests must not change cores under it).
    void configureController(QString controller);

    // Called at the third failure of the traffic stream in a row and at every
    // one after it.
    void setOnTrafficStreamDown(std::function<void()> callback) { onTrafficStreamDown_ = std::move(callback); }
    // Where the client reports an answer it refused.
    void setLog(LogSink log) { log_ = std::move(log); }

    // True when GET "/version" answers 200 within `limit`.
    QCoro::Task<bool> probeAlive(Millis limit);
    // The core's delay test of one outbound. `timeoutMs` is clamped to
    // 1..32767 (the core reads it as a 16-bit number); the whole request may
    // take that plus 1.5 s. Never throws.
    QCoro::Task<NodeDelay> proxyDelay(QString tag, QString url, int timeoutMs);
    // Selects `name` in the selector `group`; true for a 2xx answer within
    // `timeout` (the short request limit, 3 s, when not given).
    QCoro::Task<bool> selectProxy(QString group, QString name, std::optional<Millis> timeout = std::nullopt);

    // Starts (or restarts) following "/traffic" in the background; snapshots
    // arrive on `snapshots`, each with the totals of "/connections" read for
    // it, or, after a line without traffic either way, with the last totals
    // read while the stream runs. Throws StateError without a controller; every
    // later failure is retried on the restart ladder while the stream is wanted.
    void startTrafficInBackground();
    // Ends the traffic stream; afterwards work still in flight publishes
    // nothing and configureController may switch cores.
    QCoro::Task<> stop();

signals:
    void snapshots(TrafficSnapshot snapshot);

private:
    using Lane = clash_api_detail::Lane;
    using LaneTicket = clash_api_detail::LaneTicket;
    using TrafficSubscription = clash_api_detail::TrafficSubscription;
    struct Totals {
        qint64 uploadTotal = 0;
        qint64 downloadTotal = 0;
    };

    LaneTicket acquireLane();
    // "http://" + controller + the already percent-encoded path (and query).
    QUrl controllerUri(const QByteArray& encodedPath) const;
    void authorize(QNetworkRequest& request) const;
    bool trafficCurrent(int generation) const { return trafficRunning_ && generation == trafficGeneration_; }

    QCoro::Task<> openInitialTrafficStream(int generation);
    QCoro::Task<bool> openTrafficStream(int generation);
    QCoro::Task<std::shared_ptr<TrafficSubscription>> openTrafficLines();
    void onTrafficLine(const QString& line, int generation, int stream);
    QCoro::Task<> emitSnapshot(int generation);
    void publishSnapshot(int generation, Totals totals);
    // None when "/connections" could not be read.
    QCoro::Task<std::optional<Totals>> fetchTotals();
    void onTrafficDrop(int generation, int stream);
    void scheduleTrafficRestart(int generation);
    QCoro::Task<> restartTraffic(int generation);
    static void cancelDetached(std::shared_ptr<TrafficSubscription> subscription);

    std::optional<QString> controller_;
    QString secret_;
    Millis trafficOpenWait_{10'000};
    Millis shortRequestWait_{3'000};
    // The client's own HTTP managers (see acquireLane), never shared.
    std::vector<std::shared_ptr<Lane>> client_;
    TimerFactory timerFactory_;
    std::function<void()> onTrafficStreamDown_;
    LogSink log_;
    std::shared_ptr<TrafficSubscription> trafficSubscription_;
    bool trafficRunning_ = false;
    int trafficGeneration_ = 0;
    std::optional<int> emitPending_;
    std::optional<int> restartPending_;
    std::optional<int> dropDuringRestart_;
    int restarts_ = 0;
    std::unique_ptr<OneShotTimer> restartTimer_;
    int listenGeneration_ = 0;
    qint64 up_ = 0;
    qint64 down_ = 0;
    // The totals last read from this core while the stream runs; a line
    // without traffic reuses them instead of asking again.
    std::optional<Totals> lastTotals_;
    // Work that resumes after a wait checks this before touching the client.
    std::shared_ptr<bool> alive_;
};

// How a free port is looked for: a draw of a candidate port, and a bind of a
// loopback listener at a port (0: any) within a time limit that closes it
// again and answers the port it had. The bind throws TransportError when the
// port cannot be bound and TimeLimitExceeded when the limit passes.
using ClashApiPortDraw = std::function<quint16()>;
using LoopbackPortBind = std::function<QCoro::Task<quint16>(quint16 port, Millis limit)>;

// Uniform over 20000..39999 from the system's secure random source.
ClashApiPortDraw defaultClashApiPortDraw();
// A QTcpServer on the IPv4 loopback address. Binding is immediate here, so
// the limit never runs out.
LoopbackPortBind defaultLoopbackPortBind();

// The control-API address for a core start, "127.0.0.1:<port>": up to eight
// drawn ports that prove free within a 500 ms budget, else a port the system
// assigns (within what is left of the budget, at least 100 ms; its failure
// reaches the caller).
QCoro::Task<QString> allocateClashApiEndpoint(ClashApiPortDraw draw = defaultClashApiPortDraw(),
                                              LoopbackPortBind bind = defaultLoopbackPortBind(),
                                              UptimeClock stopwatch = defaultUptimeClock());
