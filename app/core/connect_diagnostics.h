// What the core's own log says about a failed connect or health check.
#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

// ---- Core log excerpt, connectivity counts and the tunnel cause ----

// Counts of connectivity symptoms in the fresh lines of the core log
// (recent, not quiet, not blank); all 0 in the empty summary.
struct CoreConnectivitySummary {
    int freshLines = 0;
    int dnsFail = 0;      // "dns: exchange failed"
    int dnsTimeout = 0;   // of those: "context deadline exceeded"
    int dnsCancel = 0;    // of those: "context canceled"
    int dnsClosed = 0;    // of those: "read/write on closed pipe"
    int connReset = 0;    // "forcibly closed by the remote host", "connection reset by peer"
    int eof = 0;          // the word "eof"
    int tunSlow = 0;      // "open interface take too much time"
    int adapterConflict = 0;   // "cannot create a file when that file already exists", "adapter already exists"

    // DNS failures that were neither slow, cancelled nor on a closed pipe; never below 0.
    int dnsFast() const;
    // fresh_lines, dns_fail, dns_timeout, dns_cancel, dns_closed, dns_fast,
    // conn_reset, eof, tun_slow, adapter_conflict, in that order.
    std::vector<std::pair<QString, QVariant>> toTraceFields() const;

    friend bool operator==(const CoreConnectivitySummary&, const CoreConnectivitySummary&) = default;
};

// Why traffic did not pass the tunnel, as far as the core's log and the
// probe's failure word tell: the server reset the connection, closed it, or
// stayed silent.
enum class TunnelCause { reset, closed, silent, unknown };

QString tunnelCauseName(TunnelCause cause);
// "TunnelCause." followed by the name.
QString tunnelCauseText(TunnelCause cause);

// The time stamp at the start of a core line with what follows it up to the
// text; the core log stream strips it with the same pattern.
const QRegularExpression& coreLineStampPattern();

// The core's quiet INFO, DEBUG and TRACE lines about one connection (a time
// stamp, the level and a bracketed connection number); each names that
// connection's destination, so nothing that leaves the machine keeps them.
const QRegularExpression& perConnectionInfo();

// The lines of the core log from `since` on, fit to leave the machine:
// blank lines and quiet per-connection lines dropped, repeats folded, long
// lines split into pieces of at most 470 characters, and at most `maxLines`
// pieces (clamped to 2..4000): the first ones, a marker line
// "core_tail_truncated kept=<k> of=<n>[ input_cap=1]" and the last ones.
QStringList redactedCoreTail(const std::optional<QString>& coreTail, const QDateTime& since, int maxLines = 4000);

// A line of up to 470 characters as it is; a longer one as a first piece of
// 470 and further pieces "+ " and up to 468 more, never splitting a
// surrogate pair.
QStringList splitCoreLine(const QString& line);

// Lines equal but for their time stamp and connection bracket fold into the
// first of them, which gets " [ещё ×<n>]" or " [ещё ×<n> до <last clock time>]".
QStringList collapseCoreTailRepeats(const QStringList& lines);

CoreConnectivitySummary summarizeCoreConnectivityLog(const std::optional<QString>& coreLog, const QDateTime& since);

// `failureCode` is the tunnel probe's failure word ("reset", "http_5xx",
// "connect_timeout", …).
TunnelCause classifyTunnelCause(const std::optional<CoreConnectivitySummary>& summary, const QString& failureCode);

// The redacted tail of the core log for a core exit: from the start of the
// second of `time` on, at most 4,000 lines; empty without a log or a time.
QStringList coreExitTail(const std::optional<QString>& coreLog, const std::optional<QDateTime>& time);

// ---- end of the core log excerpt ----

// ---- a key the servers may not know yet ------------------------------------------

// True when the subscription key first delivered links 0 to 179 s ago and
// every failure cause so far (at least one) is "tunnel_closed" or "unknown":
// the servers may simply not have picked up a fresh key yet.
bool looksLikeFreshKey(const QStringList& causes, qint64 keyAgeSeconds);
