// The controller's functions of telemetry, privacy, diagnostics and repair.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QObject;

enum class RepairPrepareOutcome;
struct EnvReport;
struct HeartbeatPush;

class TelemetryFacade : public FacadeBase<TelemetryFacade> {
public:
    void setTelemetryEnabled(bool on);
    // Calls `slot` while `context` lives when the user's consent switch moved.
    QMetaObject::Connection connectTelemetryEnabledChanged(const QObject* context, std::function<void()> slot);
    // Calls `slot` while `context` lives when what the system check shows of
    // the topic moved: a collection began or ended, a new report is held, a
    // repair began, ended or has another outcome.
    void connectSystemCheckFacts(const QObject* context, const std::function<void()>& slot);
    bool billingScreenVisible() const;
    void setBillingScreenVisible(bool visible);
    bool supportScreenVisible() const;
    void setSupportScreenVisible(bool visible);

    // The heartbeat runs; the support screen picks its polling pace by it.
    bool supportPulseActive() const;
    bool repairRunning() const;
    const std::optional<RepairPrepareOutcome>& repairOutcome() const;

    // The support message text: facts of this machine, then the newest app-log lines that fit.
    QString buildSupportDraft() const;
    QCoro::Task<> openLogs();

    // A new environment report (ignored while one is collected), then the browser re-check when one ran.
    QCoro::Task<> refreshEnvReport();
    bool envReportRunning() const;

    // The last environment report; none before the first collection.
    const std::optional<EnvReport>& envReport() const;
    QCoro::Task<> repairInstallation(QString source);
    bool installFilesMissing() const;
    void handlePulsePush(const std::optional<HeartbeatPush>& push);
    std::optional<QString> repairProblemText() const;

protected:
    TelemetryFacade() = default;
    ~TelemetryFacade() = default;
    TelemetryFacade(const TelemetryFacade&) = delete;
    TelemetryFacade& operator=(const TelemetryFacade&) = delete;
};
