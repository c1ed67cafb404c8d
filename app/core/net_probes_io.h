// The result of every HTTP-level probe, its outcome codes with their
// informativeness rank, and the one way probes turn an exception into a
// code. Probes never throw; they report one of these.
// Declared in core, which relies on it; platform/net_probes_io.cpp implements it for this system.
#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace probe_code {
inline const QString kNo204 = QStringLiteral("no_204");
inline const QString kHttp5xx = QStringLiteral("http_5xx");
inline const QString kProbe5xx = QStringLiteral("probe_5xx");
inline const QString kTls = QStringLiteral("tls");
inline const QString kRefused = QStringLiteral("refused");
inline const QString kReset = QStringLiteral("reset");
inline const QString kDns = QStringLiteral("dns");
inline const QString kConnectTimeout = QStringLiteral("connect_timeout");
inline const QString kOther = QStringLiteral("other");
}  // namespace probe_code

// Higher wins when a probe picks which failure to report.
int probeOutcomeRank(const QString& code);

// The named extras of a success and of a failure.
struct ProbeSuccessDetails {
    bool fallbackUsed = false;
    std::optional<QString> p2Primary;
    std::optional<QString> p2Fallback;
};
struct ProbeFailureDetails {
    std::optional<int> statusCode;
    std::optional<QString> respServer;
    std::optional<QString> respHead;
    std::optional<QString> p2Primary;
    std::optional<QString> p2Fallback;
};

class ProbeOutcome {
public:
    using SuccessDetails = ProbeSuccessDetails;
    using FailureDetails = ProbeFailureDetails;

    static ProbeOutcome success(qint64 ms, SuccessDetails details = {});
    // A failure without a code gets "other".
    static ProbeOutcome failure(std::optional<QString> code, qint64 ms, FailureDetails details = {});
    // A copy with the duration replaced (clamped at 0) and each state word
    // replaced when one is given.
    ProbeOutcome withElapsed(qint64 ms, std::optional<QString> p2Primary = std::nullopt,
                             std::optional<QString> p2Fallback = std::nullopt) const;

    bool ok() const { return ok_; }
    const std::optional<QString>& outcome() const { return outcome_; }
    qint64 durationMs() const { return durationMs_; }
    const std::optional<int>& statusCode() const { return statusCode_; }
    const std::optional<QString>& respServer() const { return respServer_; }
    const std::optional<QString>& respHead() const { return respHead_; }
    const std::optional<QString>& p2Primary() const { return p2Primary_; }
    const std::optional<QString>& p2Fallback() const { return p2Fallback_; }
    bool fallbackUsed() const { return fallbackUsed_; }

private:
    ProbeOutcome() = default;

    bool ok_ = false;
    std::optional<QString> outcome_;
    qint64 durationMs_ = 0;
    std::optional<int> statusCode_;
    std::optional<QString> respServer_;
    std::optional<QString> respHead_;
    std::optional<QString> p2Primary_;
    std::optional<QString> p2Fallback_;
    bool fallbackUsed_ = false;
};

// --- Tunnel probes -----------------------------------------------------------
// Whether traffic really passes the running tunnel, within a time budget: a
// pinned HTTPS probe of the service's probe host (success only with its
// "x-via-tunnel: 1" mark), hedged with a plain-HTTP captive-portal check.

#include "core/timers.h"
#include "core/host_lookup_io.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>

#include <QCoro/QCoroTask>

#include <functional>

class QNetworkReply;

inline constexpr int kHttpHeadLimitBytes = 8192;
inline constexpr int kProbeBodyLimitBytes = 64;
inline constexpr Millis kProbeBodyWait{500};
inline constexpr Millis kFallbackProbeDelay{1000};

// An answer read straight off a socket: the head (every byte up to the
// blank line, one character per byte) and at most 64 body bytes after it.
struct HttpHead {
    QString head;
    QByteArray body;

    int statusCode() const { return statusOf(head); }
    bool bodySeen() const { return !body.isEmpty(); }
    std::optional<QString> header(const QString& name) const { return headerOf(head, name); }

    // The number of a "HTTP/… <number> …" first line, else 0.
    static int statusOf(const QString& head);
    // A header's trimmed value by case-insensitive name; the first one wins.
    static std::optional<QString> headerOf(const QString& head, const QString& name);
};

// Reads an answer head off `socket`, then the body bytes an error status
// asks for (none below 500; its length, at most 64, otherwise), waiting at
// most 500 ms for them. Fails with a TransportError when the head is longer
// than 8,192 bytes, when the connection ends before the head, or on a
// socket error.
QCoro::Task<HttpHead> readHttpHead(QAbstractSocket* socket, TimerFactory timers = defaultTimerFactory());

// At most 64 bytes of an answer's body (fewer when "content-length" says
// so), waiting at most 500 ms for them.
QCoro::Task<QByteArray> readTunnelResponseHead(QNetworkReply* body, std::optional<QString> contentLength,
                                               TimerFactory timers = defaultTimerFactory());
// Whether the body is empty, reading no further than its first byte.
QCoro::Task<bool> tunnelResponseBodyIsEmpty(QNetworkReply* body, std::optional<QString> contentLength);

// A local SOCKS5 (or mixed) inbound the probes go through.
struct ProbeProxy {
    QString host;
    quint16 port = 0;
};

struct TunnelProbeSettings {
    QString probeHost;     // the service's probe host; its certificate must name it
    QString probeIpv4;     // its fixed address, for the pinned connection
    QString captiveHost;   // the public captive-portal check host
    quint16 httpsPort = 443;
    quint16 httpPort = 80;
    QList<QSslCertificate> extraRootCertificates;   // trusted beside the system's roots
    // Unset, the system's routing carries the probes (the tunnel captures
    // them); set, both the pinned connection and the HTTP clients go
    // through this proxy instead.
    std::optional<ProbeProxy> viaProxy;
    HostLookup lookup = systemHostLookup;
    TimerFactory timers = defaultTimerFactory();
    UptimeClock uptime = defaultUptimeClock();

    // The build's probe host, its address and the captive-portal host.
    static TunnelProbeSettings fromBuild();
};

// Elapsed milliseconds since a start on an uptime clock.
class ProbeStopwatch {
public:
    static ProbeStopwatch startNow(UptimeClock clock);
    qint64 elapsedMs() const;

private:
    UptimeClock clock_;
    Millis start_{0};
};

// The pinned probe's share of the budget: 60 %, at least 1,500 ms, never
// more than the budget.
qint64 pinnedConnectBudgetMs(qint64 budgetMs);

// One HTTPS request to the probe host's fixed address, bypassing the name
// lookup (a stale or hijacked answer must not decide the verdict).
class PinnedTlsProbe {
public:
    explicit PinnedTlsProbe(TunnelProbeSettings settings);
    ~PinnedTlsProbe();
    PinnedTlsProbe(const PinnedTlsProbe&) = delete;
    PinnedTlsProbe& operator=(const PinnedTlsProbe&) = delete;

    // Never throws: every failure is an outcome, timed on `stopwatch`.
    QCoro::Task<ProbeOutcome> run(ProbeStopwatch stopwatch, qint64 connectBudgetMs);
    // Destroys the running attempt's socket; later attempts fail at once.
    void abort();
    // Whether the probe host's name now resolves to an IPv4 address other
    // than the fixed one; false when aborted, on errors and at the budget.
    QCoro::Task<bool> nameResolvesElsewhere(qint64 budgetMs);

private:
    TunnelProbeSettings settings_;
    QPointer<QSslSocket> socket_;
    bool aborted_ = false;
};

using ProbeAction = std::function<QCoro::Task<ProbeOutcome>()>;

// Runs the primary at once and the fallback after 1 s or as soon as the
// primary fails; the first success wins, otherwise the most informative
// failure once both failed or the budget ran out. `durationMs` of the
// result is the hedge's own elapsed time. Never throws.
QCoro::Task<ProbeOutcome> runHedgedTunnelProbe(std::function<void()> abort, ProbeAction fallback,
                                               ProbeAction primary, qint64 budgetMs,
                                               TimerFactory timers = defaultTimerFactory(),
                                               UptimeClock uptime = defaultUptimeClock());

// The tunnel verdict within `budgetMs`. Never throws.
QCoro::Task<ProbeOutcome> timedTunnelProbe(qint64 budgetMs,
                                           TunnelProbeSettings settings = TunnelProbeSettings::fromBuild());

// --- End of tunnel probes ----------------------------------------------------

// The outcome code of a failed probe's exception. ApiUnreachable is judged
// by the transport error it keeps.
QString classifyProbeError(const std::exception& error);
QString classifyProbeError(std::exception_ptr error);
bool isDnsLookupFailure(const std::exception& error);
bool isDnsLookupFailure(std::exception_ptr error);

// --- The direct API probe --------------------------------------------------
// Does the service's API answer outside the tunnel? The core routes the
// service's own hosts direct, so a direct answer while the tunnel fails puts
// the fault on the node rather than on the network.

#include "core/timers.h"
#include "core/trial_api.h"

#include <QList>
#include <QUrl>

#include <QCoro/QCoroTask>

inline constexpr Millis kDirectProbeLimit{10'000};

// Adds "<scheme>://<host>/app/v1/generate_204" for a URL text ("http" kept,
// anything else "https"; port and path dropped). Ignored when the text is
// empty, unparsable or without a host, or when its host is already a target.
void addDirectProbeTarget(QList<QUrl>& targets, const QString& urlText);
// The main site first, then the host of `baseUrl`.
QList<QUrl> directProbeTargets(const QString& baseUrl, const QString& mainSite);
QList<QUrl> directProbeTargets(const QString& baseUrl);
// Any success wins; else the first failure whose code proves connectivity;
// else the first failure ("connect_timeout" for none). Only the code and the
// time are kept.
ProbeOutcome combineDirectOutcomes(const QList<ProbeOutcome>& outcomes, qint64 elapsedMs);

struct DirectProbeOptions {
    ApiHttpFunction http;   // empty: the app's backend pipeline
    TimerFactory timers = defaultTimerFactory();
    UptimeClock stopwatch = defaultUptimeClock();
};

// GETs every target at once, each limited to 10 s: 204 with an empty body
// is a success, another status below 500 "no_204", 500 and above
// "http_5xx", an error its probe code. Nothing when there is no target.
QCoro::Task<std::optional<ProbeOutcome>> probeDirectTargets(QList<QUrl> targets, DirectProbeOptions options = {});
// probeDirectTargets over directProbeTargets(baseUrl).
QCoro::Task<std::optional<ProbeOutcome>> directApiProbe(QString baseUrl, DirectProbeOptions options = {});
