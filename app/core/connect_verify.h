// Judgements over probe outcomes and probe answers that do not touch the
// network: what counts as connectivity, how an HTTP answer of a tunnel
// probe is classified, and how a server's answer is made safe to log.
// Below them, the proof that a freshly started tunnel carries traffic
// (ConnectVerifier) and the periodic check of a running one (runHealthTick).
#pragma once

#include "core/timers.h"
#include "core/net_probes_io.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// Whether a failed probe with this outcome code still shows that the
// network and the path work (an HTTP answer, a TLS or a refused/reset
// connection all needed a working path).
bool provesConnectivity(const QString& code);

// The captive-portal probe: an empty 204 is success, any other answer below
// 500 "no_204", 500 and above "http_5xx" with the status, server and the
// first body bytes, sanitised.
ProbeOutcome classifyTunnelHttpProbe(const QByteArray& body, qint64 ms, bool bodyIsEmpty,
                                     const std::optional<QString>& server, int status);
// The service's own probe: success also needs "x-via-tunnel" to be exactly
// "1" (after trimming); a 5xx is told apart by classifyHttp5xxOrigin.
ProbeOutcome classifyPrimaryTunnelHttpProbe(const QByteArray& body, qint64 ms, bool bodyIsEmpty,
                                            const std::optional<QString>& server, int status,
                                            const std::optional<QString>& viaTunnel);
// The pinned probe's head: its body counts as empty when no body byte came
// and "content-length" is absent, not a number, or 0.
ProbeOutcome classifyPinnedHead(const HttpHead& head, qint64 ms);
// "probe_5xx" when the probe host's own web server made the answer (an
// nginx server text with an empty or HTML body), "http_5xx" otherwise.
QString classifyHttp5xxOrigin(const std::optional<QString>& body, const std::optional<QString>& server);

// The first 64 body bytes as printable ASCII ("." for the rest); nothing
// for no bytes.
std::optional<QString> sanitizeRespHead(const QByteArray& bytes);
// A trimmed server text the same way; nothing for an absent or empty one.
std::optional<QString> sanitizeRespServer(const std::optional<QString>& text);

// ---- post-connect verification ----------------------------------------------

enum class VerifyVerdict { verified, nodeUnreachable, exitDead, noInternet };

// "verified", "node_unreachable", "exit_dead", "no_internet".
QString verifyVerdictWord(VerifyVerdict verdict);

// What one verification found. An aborted run (cancelled, stale, or ended by
// the guard) has no real verdict: it reads nodeUnreachable with `cancelled`.
struct VerifyResult {
    VerifyVerdict verdict = VerifyVerdict::nodeUnreachable;
    bool cancelled = false;   // cancelled, stale or guarded: no real verdict
    bool timedOut = false;    // the 40 s guard ended the run
    bool via5xx = false;      // verified because the service's own probe host answered with its 5xx
    std::optional<int> statusCode;
    std::optional<QString> respServer;
    std::optional<QString> respHead;
    bool fallbackUsed = false;
    qint64 probeTunnelMs = -1;   // the deciding tunnel probe's duration; -1 when none ran
    qint64 elapsedMs = 0;
    QString directOk = QStringLiteral("skip");   // "1", "0" or "skip" (no direct outcome)
    std::optional<QString> stage;   // "tunnel" when the verdict came from failed probes
    std::optional<QString> err;     // the last tunnel probe's outcome word
    std::optional<QString> p2Primary;
    std::optional<QString> p2Fallback;
};

// The verdict once every tunnel probe failed. Without a direct outcome the
// node takes the blame; a failed direct probe with no word proving that the
// network works means this machine is offline; otherwise the internet is
// reachable and the core's log tells a dead node from a dead exit.
VerifyVerdict decideAppVerdict(bool coreSaysUnreachable, const std::optional<QString>& tunnelWord,
                               const std::optional<QString>& directWord, std::optional<bool> directOk);

// A probe through the tunnel within a time limit in ms.
using TunnelProbeFunction = std::function<QCoro::Task<ProbeOutcome>(qint64 timeoutMs)>;
// The service's API probed outside the tunnel; nothing when there is no target.
using DirectProbeFunction = std::function<QCoro::Task<std::optional<ProbeOutcome>>()>;
// Whether the core's fresh log says the node's server cannot be reached.
using CoreCheckFunction = std::function<QCoro::Task<bool>()>;
using PauseFunction = std::function<QCoro::Task<>(qint64 ms)>;

// Proves once, after a core start, that the tunnel carries traffic: a ladder
// of tunnel probes with growing limits, a direct probe of the service beside
// the last one, and a verdict when all failed. A 40 s guard bounds the whole
// run whatever the probes do. The run keeps its own state, so it ends cleanly
// when the verifier is dropped while it runs (dropping it cancels it).
class ConnectVerifier {
public:
    static constexpr Millis kPauseBetweenTries{500};
    static constexpr Millis kDirectWait{12'000};

    // `pause` defaults to a wait on `timerFactory`; `coreSaysUnreachable`
    // defaults to false; `hurried` selects the short ladder (3 s, 8 s).
    ConnectVerifier(TunnelProbeFunction tunnelProbe, DirectProbeFunction directProbe, std::function<bool()> isStale,
                    TimerFactory timerFactory = defaultTimerFactory(), PauseFunction pause = {},
                    CoreCheckFunction coreSaysUnreachable = {}, bool hurried = false,
                    UptimeClock uptime = defaultUptimeClock());
    ~ConnectVerifier();
    ConnectVerifier(const ConnectVerifier&) = delete;
    ConnectVerifier& operator=(const ConnectVerifier&) = delete;

    // The first call starts the verification; every caller gets its result.
    // Fails only when the ladder itself fails unexpectedly.
    QCoro::Task<VerifyResult> run();
    // Ends a running verification at once with the aborted result (elapsed
    // 0); the ladder stops at its next step. After the end it changes nothing.
    void cancel();

    // The tunnel probe limits of each try, in ms.
    static QList<qint64> ladderFor(bool hurried);

    struct State;

private:
    static constexpr Millis kGuard{40'000};

    static QCoro::Task<> realPause(TimerFactory timers, qint64 ms);

    std::shared_ptr<State> state_;
};

// ---- health tick --------------------------------------------------------------

// In this order; the name is used in log texts.
enum class HealthTickVerdict { ok, nodeFail, tunnelFail };

// "ok", "nodeFail", "tunnelFail".
QString healthTickVerdictName(HealthTickVerdict verdict);

inline constexpr Millis kHealthTickBudget{30'000};

// One check of a running tunnel within 30 s: the controller's node check,
// then a tunnel probe of up to 12 s and, after a pause of up to 2 s, one more
// of up to 15 s. A "probe_5xx" answer passes (the tunnel carried the request;
// the probe service failed) and is handed to `onProbe5xx`. The program hands
// in the build's tunnel probe; without one the tunnel cannot prove itself
// (tunnelFail). Never throws.
QCoro::Task<HealthTickVerdict> runHealthTick(std::function<QCoro::Task<bool>()> nodeCheck,
                                             std::function<void(const ProbeOutcome&)> onProbe5xx,
                                             TunnelProbeFunction tunnelProbe,
                                             TimerFactory timers = defaultTimerFactory(),
                                             UptimeClock clock = defaultUptimeClock());
