// The keys of the settings document that belong to the controller's services
// rather than to a topic: the backend host in use, and the levers the server
// moves through the heartbeat (the core's log mode and rate, the remote DNS
// mode), which the run of the core follows.
#pragma once

#include "core/sinks.h"
#include "ui/state/app_controller/settings_section.h"

class BackendEndpoints;
class CoreRun;
class HeartbeatPulse;

class ServiceSettings final : public SettingsSection {
public:
    // Each outlives the section.
    ServiceSettings(BackendEndpoints& endpoints, HeartbeatPulse& heartbeat, CoreRun& coreRun, LogSink log);

    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;

private:
    BackendEndpoints& endpoints_;
    HeartbeatPulse& heartbeat_;
    CoreRun& coreRun_;
    LogSink log_;
};
