#include "tarnwick_macos/system_fact_rows.h"

#include "tarnwick_macos/hardware_info.h"
#include "tarnwick_macos/power_state.h"
#include "tarnwick_macos/tarnwick_macos_plugin.h"
#include "tarnwick_macos/tunnel_activity.h"

#include <memory>

namespace tarnwick_macos {

void bindSystemFactRows(TarnwickMacosPlugin& plugin, SystemFactSources sources)
{
    const SystemFiles files(sources.root);
    const NetworkStoreOpener networkStore =
        sources.networkStore ? sources.networkStore : linuxNetworkStore(files, sources.addresses);
    // One token for the program: the plugin lives as long as the process.
    auto activity = std::make_shared<TunnelActivity>();

    MacMethodTable& methods = plugin.methods();
    methods.bindNow(QStringLiteral("hardwareInfo"),
                    [files](const MacArguments&) { return ChannelReply::success(HardwareInfo::collect(files)); });
    methods.bindNow(QStringLiteral("networkState"),
                    [networkStore](const MacArguments&) { return ChannelReply::success(NetworkState::snapshot(networkStore)); });
    methods.bindNow(QStringLiteral("powerState"),
                    [files](const MacArguments&) { return ChannelReply::success(PowerState::snapshot(files)); });
    methods.bindNow(QStringLiteral("tunnelActivity"), [activity](const MacArguments& arguments) {
        return ChannelReply::success(activity->set(arguments.flag(QStringLiteral("active"))));
    });
}

}  // namespace tarnwick_macos
