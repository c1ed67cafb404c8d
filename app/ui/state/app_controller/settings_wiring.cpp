// How the settings store reaches what is built after it: the services' keys
// as a section of the document, the telemetry queue and the heartbeat
// following the consent the store settles, the login item refreshed once the
// system reports it, and the user's reset, which starts the tunnel again.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/service_settings.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/telemetry_topic.h"

#include "core/heartbeat.h"
#include "core/telemetry.h"

#include <QPointer>

#include <functional>

void AppController::wireSettings()
{
    serviceSettings_ =
        std::make_unique<ServiceSettings>(*services_.endpoints, heartbeat(), session_->coreRun(), logSink());
    SettingsStore& store = settingsStore();
    store.addSection(*serviceSettings_);
    QObject::connect(&store, &SettingsStore::telemetryConsentRead, this, [this](bool on) { telemetry_->setEnabled(on); });
    QObject::connect(&store, &SettingsStore::telemetryOverrideApplied, this, [this](bool on) {
        telemetry_->setEnabled(on);
        heartbeat().setEnabled(on);
        // A pushed pulse is dropped when telemetry is switched off.
        if (!on)
            handlePulsePush(std::nullopt);
    });
    // The login item is refreshed once the system says it exists.
    QObject::connect(&store, &SettingsStore::loginItemFound, this, [this] {
        startDetachedTask(lifecycle().refreshAutostartTask(), QStringLiteral("autostart task refresh"));
    });
    QObject::connect(&store, &SettingsStore::telemetryConsentRenewed, this, [this](bool on) {
        telemetry_->setEnabled(on);
        heartbeat().setEnabled(on);
    });
}

QCoro::Task<bool> AppController::resetSettings()
{
    QPointer<AppController> self(this);
    TelemetryTopic* telemetry = telemetryTopic_.get();
    std::function<QCoro::Task<>()> purge = std::bind_front(&TelemetryTopic::retryPrivacyPurge, telemetry);
    const bool recreated = co_await settingsStore().resetSettingsFile(std::move(purge));
    if (!self || !recreated)
        co_return recreated;
    co_await disconnect();
    if (!self)
        co_return true;
    startDetachedTask(connect(QStringLiteral("manual")), QStringLiteral("connect after settings reset"));
    co_return true;
}
