#include "ui/state/app_controller/service_settings.h"
#include "ui/state/app_controller/core_run.h"
#include "ui/state/app_controller/settings_values.h"

#include "core/backend_endpoints.h"
#include "core/core_log_stream.h"
#include "core/dns_remote.h"
#include "core/heartbeat.h"

#include <algorithm>

ServiceSettings::ServiceSettings(BackendEndpoints& endpoints, HeartbeatPulse& heartbeat, CoreRun& coreRun, LogSink log)
    : endpoints_(endpoints), heartbeat_(heartbeat), coreRun_(coreRun), log_(std::move(log))
{
}

void ServiceSettings::restoreSettings(const SettingsReader& stored)
{
    // The core-log levers live in the heartbeat, which the server may move later.
    if (const Json* mode = stored.member("coreLog"))
        if (const auto parsed = parseCoreLogMode(*mode))
            heartbeat_.coreLog = *parsed;
    if (const Json* rate = stored.member("coreLogRate"))
        if (const auto parsed = parseCoreLogRate(*rate))
            heartbeat_.coreLogRate = *parsed;
    coreRun_.setCoreLogLevers(heartbeat_.coreLog, std::clamp(heartbeat_.coreLogRate, 10, 600));
    if (const Json* dns = stored.member("dnsRemote")) {
        if (const auto parsed = parseRemoteDnsMode(*dns)) {
            heartbeat_.dnsRemote = *parsed;
            coreRun_.setDnsRemote(*parsed);
            if (*parsed != RemoteDnsMode::tcp)
                emitLog(log_, QStringLiteral("dns_remote mode=") + wire(*parsed) + QStringLiteral(" source=disk"));
        }
    }
    endpoints_.restore(settings_values::textOf(stored.member("backendHost")));
}

void ServiceSettings::writeSettings(Json& document) const
{
    if (heartbeat_.coreLog != CoreLogMode::redacted)
        document["coreLog"] = coreLogModeName(heartbeat_.coreLog).toStdString();
    if (heartbeat_.coreLogRate != 120)
        document["coreLogRate"] = heartbeat_.coreLogRate;
    if (heartbeat_.dnsRemote != RemoteDnsMode::tcp)
        document["dnsRemote"] = wire(heartbeat_.dnsRemote).toStdString();
    if (endpoints_.activeIndex() != 0)
        document["backendHost"] = endpoints_.activeHost().toStdString();
}
