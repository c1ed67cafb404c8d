// The connection engine's records that the controller names before the
// engine has them: the verification result, and the marks and verdicts of
// the reach check, the address drift and the health tick. (The core run and
// its exit report are the engine's own, from core/core_run.h.) Same names, in an
// inline namespace (see standin_telemetry.h for why); engine_ports.h is the
// one place that includes this, and each record goes when the engine's own
// lands.
#pragma once

#include "core/core_run.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

inline namespace engine_standin {

// The verdict of a tunnel verification.
enum class VerifyVerdict { verified, nodeUnreachable, noInternet, exitDead };

// "verified", "node_unreachable", "no_internet", "exit_dead".
QString verifyVerdictWire(VerifyVerdict verdict);

struct VerifyResult {
    VerifyVerdict verdict = VerifyVerdict::nodeUnreachable;
    bool cancelled = false;
    bool timedOut = false;
    bool via5xx = false;
    std::optional<int> statusCode;
    std::optional<QString> respServer;
    std::optional<QString> respHead;
    bool fallbackUsed = false;
    qint64 probeTunnelMs = -1;
    qint64 elapsedMs = 0;
    QString directOk = QStringLiteral("skip");
    QString stage = QStringLiteral("tunnel");
    std::optional<QString> err;
    std::optional<QString> p2Primary;
    std::optional<QString> p2Fallback;
};

// The reach mark of a node, in index order.
enum class ReachMark { ok, silent, closed, dns, pend, skip, none };

// What a node host's fresh lookup says about the pinned address.
enum class DriftVerdict { silent, same, suspect, disagree, moved };

enum class HealthTickVerdict { ok, nodeFail, tunnelFail };

}  // namespace engine_standin
