// The telemetry records and queue as the controller uses them, kept in
// memory. This is a stand-in with the names and calls of the real telemetry
// queue (which adds the outbox, the batches and the redaction); the names
// live in an inline namespace, so a file that sees both definitions fails to
// compile instead of mixing them, and the two never clash when linked.
// telemetry_types.h is the one place that chooses between them.
#pragma once

#include "core/json_read.h"
#include "core/timers.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

inline namespace telemetry_standin {

enum class TelemetryLevel { info, warning, error };

// "info", "warning", "error".
QString telemetryLevelWire(TelemetryLevel level);

enum class TelemetryEventType {
    appStart, appStop, appUpdateInstalled, connectAttempt, connectSuccess, connectFail, disconnect, coreCrash,
    coreStartFail, driverInstallFailed, subFetchFail, subEmpty, trialRequestFail, authFail, invalidToken,
    updateCheckFail, updateDownloadFail, killSwitchTriggered, uncaughtException, appLog, envSnapshot, browserExt,
    tgProxy, tgProxyAdd, subNotice, broadcastNotice, chatAction, bypassState, connectVerified, nodeProbeFail,
    probeUnavailable, allNodesFailed, reconnectLoop, selfHeal, unsupportedTransport, updatePromptShown,
    updatePromptLater, updatePromptAccepted, subStateMismatch, uiScreen, uiClick, payStep, payFail, payResult,
    endpointSwitch, endpointBack, uninstallStarted, uninstallOfferShown, uninstallOfferSkipped, uninstallOfferTaken,
    uninstallOfferDeclined, uninstallCompleted,
};

// The name in snake case ("connect_fail").
QString telemetryTypeWire(TelemetryEventType type);

struct TelemetryEvent {
    TelemetryEventType type = TelemetryEventType::appLog;
    TelemetryLevel level = TelemetryLevel::info;
    MicroTime ts{};
    QString message;
    std::optional<Json> data;
};

struct TelemetryBatch {
    QList<Json> events;
};

using TelemetrySender = std::function<QCoro::Task<>(TelemetryBatch)>;

// Keeps every accepted event in memory; sends nothing.
class TelemetryQueue {
public:
    TelemetryQueue(TelemetrySender send, std::function<void()> cancelTransport);

    // Ignored while disabled or closed; app-log events also while the
    // queue's own debug-log lever is off.
    void add(const TelemetryEvent& event);
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void setDebugLogEnabled(bool enabled) { debugLog_ = enabled; }
    // Closes the queue; later events are ignored.
    QCoro::Task<> shutdown();
    bool bulkBacklogged() const { return false; }

    bool enabled() const { return enabled_; }
    bool closed() const { return closed_; }
    // The accepted events, oldest first.
    const QList<TelemetryEvent>& events() const { return events_; }

private:
    TelemetrySender send_;
    std::function<void()> cancelTransport_;
    bool enabled_ = true;
    bool debugLog_ = true;
    bool closed_ = false;
    QList<TelemetryEvent> events_;
};

// One request at a time with a time-out and a reply cap; here it only
// remembers that it was cancelled or disposed.
class DiagnosticHttpTransport {
public:
    DiagnosticHttpTransport(Millis timeout, qint64 replyCap) : timeout(timeout), replyCap(replyCap) {}

    void cancel() { ++cancels; }
    void dispose() { disposed = true; }

    const Millis timeout;
    const qint64 replyCap;
    int cancels = 0;
    bool disposed = false;
};

}  // namespace telemetry_standin
