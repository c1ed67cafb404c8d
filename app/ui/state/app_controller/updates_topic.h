// When the client looks for updates and what it does with the answer: the
// start-up, periodic and heartbeat-hinted checks, the update notice with its
// counters, the dialog's answers, the silent install of a mandatory update
// while the tunnel is down, and the quit for an install with the resume after
// it. The topic owns this state alone; what it needs of the rest of the
// controller comes through the Host handed in at construction.
#pragma once

#include "core/connection_state.h"
#include "core/json_read.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/app_controller/updates_state.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AccountTopic;
class Lifecycle;
class SettingsStore;
class SubscriptionTopic;
class UpdateManager;
struct AppControllerPorts;
struct HeartbeatUpdateFlag;
struct UpdateManifest;
struct UpdateReport;

// The rest of the controller as the update topic sees it.
struct UpdatesHost {
    // The app log and telemetry events.
    std::function<void(const QString&)> log;
    std::function<void(TelemetryEventType, TelemetryLevel, std::optional<Json> data, QString message)> event;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    // The manifest, download and install service the controller built.
    std::function<UpdateManager&()> manager;
    // The connection side.
    // A connect or a core start runs.
    std::function<bool()> connectBusy;
    std::function<bool()> reconnectPersistActive;
    std::function<QCoro::Task<>(QString why)> awaitCreationWindowBeforeExit;
    std::function<QCoro::Task<>(QString source)> connect;
    std::function<QCoro::Task<>()> disconnect;
    // The telemetry transport: flush or persist the queue, cut a send that hangs.
    std::function<QCoro::Task<>()> flushTelemetry;
    std::function<QCoro::Task<bool>()> persistTelemetry;
    std::function<void()> cancelTelemetrySend;
    std::function<void()> cancelDiagnosticSend;
    WallClock nowUtc;
};

class UpdatesTopic : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = UpdatesHost;

    // `ports` is the controller's own set and outlives the topic. Something to reconnect to
    // after an install is a session of the account or links of the subscription; the store
    // restores and writes the "settings" document. The lifecycle tells whether the login item
    // started this run.
    UpdatesTopic(Host host, const AppControllerPorts& ports, const AccountTopic& account,
                 const SubscriptionTopic& subscription, SettingsStore& settings, const ConnectionStateMachine& machine,
                 const Lifecycle& lifecycle, QObject* parent = nullptr);
    ~UpdatesTopic() override;

    // ---- checks ----
    // The start-up check with its retries, and the periodic one.
    void startUpdateChecks();
    QCoro::Task<> checkUpdatesNow(QString source);
    // The uplink came back: a pending start-up check is asked sooner.
    void nudgeStartupUpdateCheckOnUplink();
    void onPulseUpdateFlag(const HeartbeatUpdateFlag& flag);

    // ---- the notice ----
    const std::optional<QString>& updateNotice() const { return updates_.notice; }
    bool hasUpdateNotice() const;
    // At start: a stored notice stays only when it names a newer version.
    void loadUpdateNotice();

    // ---- the dialog ----
    bool shouldAutoOfferUpdate() const;
    void updateDialogAccepted();
    void updateDialogDismissed();

    // ---- the silent mandatory install ----
    // The tunnel went down: a mandatory update that waited for it is delivered.
    void resumeDeferredMandatoryUpdate();
    // A download-and-install started by the app itself runs.
    bool updateInstalling() const { return updates_.installing; }
    // A mandatory update or a silent install is on its way.
    bool updateWillInstall() const;
    void setUpdateInstalling(bool installing) { updates_.installing = installing; }

    // ---- the quit for an install and the resume after it ----
    QCoro::Task<> prepareForUpdate();
    QCoro::Task<> persistBeforeUpdateExit();
    QCoro::Task<> resumeAfterUpdateIfArmed();
    void onUpdateReport(const UpdateReport& report);

    // ---- the topic's keys of the "settings" document ----
    bool resumeAfterUpdateArmed() const { return updates_.resumeAfterUpdate; }
    // The topic's section: "resumeAfterUpdate" and the notice's keys.
    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;

signals:
    // Another version is offered by the notice, or none any more.
    void updateNoticeChanged(const std::optional<QString>& version);

private:
    // The keys of the topic's section, each at its place.
    void restoreResumeAfterUpdate(bool armed) { updates_.resumeAfterUpdate = armed; }
    void restoreNoticeSettings(const Json& doc);
    void writeNoticeSettings(Json& doc) const;
    // The one writer of the notice; tells when it names another version.
    void setUpdateNotice(std::optional<QString> version);
    QCoro::Task<> runStartupUpdateCheck();
    QCoro::Task<> runStartupUpdateRetry();
    QCoro::Task<bool> startupUpdateCheckWaitsForNetwork();
    void scheduleStartupUpdateRetry();
    void armStartupUpdateRetryTimer();
    void armPeriodicUpdateCheck();
    bool startupUpdateRetriesExhausted() const;
    void reportUpdateCheckFailure(const QString& source);
    void applyUpdateCheckOutcome(const QString& source);
    void registerUpdateNotice(const QString& version, bool mandatory, const QString& source);
    void reportUpdatePromptShown(const QString& version, bool mandatory, const QString& source);
    void clearUpdateNotice();
    std::optional<QString> offeredUpdateVersion() const;
    Json updatePromptData(const QString& version, bool mandatory, const QString& source) const;
    void decideMandatoryAutoUpdate(const UpdateManifest& manifest, const QString& source, const QString& effective);
    void startMandatoryAutoUpdate();
    QCoro::Task<> runMandatoryAutoUpdate(UpdateManifest manifest);

    void log(const QString& text) const { host_.log(text); }
    void event(TelemetryEventType type, TelemetryLevel level, std::optional<Json> data, QString message = {}) const
    {
        host_.event(type, level, std::move(data), std::move(message));
    }
    void startDetachedTask(QCoro::Task<> task, const QString& what);
    UpdateManager& manager() const { return host_.manager(); }

    Host host_;
    const AppControllerPorts& ports_;
    const AccountTopic& account_;
    const SubscriptionTopic& subscription_;
    SettingsStore& settings_;
    const ConnectionStateMachine& machine_;
    const Lifecycle& lifecycle_;
    UpdatesState updates_;
};
