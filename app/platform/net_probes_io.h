// The probes that go out on the network: the tunnel probe (a pinned HTTPS
// request to the service's probe host hedged with a plain-HTTP
// captive-portal check), the direct API probe, and the outcome code of a
// failed probe's exception. Their results and rules are core's
// (core/net_probes_io.h, core/connect_verify.h).
#pragma once

#include "core/net_probes_io.h"
#include "platform/host_lookup_io.h"
#include "core/timers.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

class QNetworkReply;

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
