// The result of every HTTP-level probe, its outcome codes with their
// informativeness rank, an answer head read off a socket and the probes'
// stopwatch. Probes never throw; they report one of these. The probes
// themselves, which go out on the network, are platform/net_probes_io's;
// core takes them as functions (TunnelProbeFunction, DirectProbeFunction).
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

#include <QByteArray>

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

