// The result of every HTTP-level probe, its outcome codes with their
// informativeness rank, and the one way probes turn an exception into a
// code. Probes never throw; they report one of these.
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
