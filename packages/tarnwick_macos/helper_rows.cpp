#include "tarnwick_macos/helper_rows.h"

#include "tarnwick/native_settings.h"
#include "tarnwick_macos/bundle_info.h"
#include "tarnwick_macos/tarnwick_macos_plugin.h"

namespace tarnwick_macos {

namespace {

// Keeps the clean-up's delay alive until it has run.
class RetireStep : public QObject {
public:
    RetireStep(QObject* parent, std::unique_ptr<PendingDelay> delay) : QObject(parent), delay_(std::move(delay)) {}

private:
    std::unique_ptr<PendingDelay> delay_;
};

}  // namespace

std::shared_ptr<HelperInstaller> defaultHelperInstaller(const PluginEnvironment& environment)
{
    HelperInstallerSettings settings;
    if constexpr (native_settings::kDevOverrides) {
        const QString unit = qEnvironmentVariable("TARNWICK_HELPER_UNIT");
        if (!unit.isEmpty()) {
            settings.legacyUnit = unit;
            environment.log(QStringLiteral("dev override: TARNWICK_HELPER_UNIT"));
        }
        // The helper App talks to is the one whose socket tells whether it runs.
        const QString socket = qEnvironmentVariable("TARNWICK_HELPER_SOCKET");
        if (!socket.isEmpty()) {
            settings.socket = socket;
            environment.log(QStringLiteral("dev override: TARNWICK_HELPER_SOCKET"));
        }
    }
    auto port = std::make_shared<LinuxServiceManager>(HelperBlessSettings::fromBundle(BundleInfo::mainBundleFolder()));
    return std::make_shared<HelperInstaller>(std::move(port), std::move(settings), environment.delay, environment.log);
}

void bindHelperRows(TarnwickMacosPlugin& plugin, std::shared_ptr<HelperInstaller> installer)
{
    if (!installer)
        installer = defaultHelperInstaller(plugin.environment());

    MacMethodTable& methods = plugin.methods();
    methods.bindNow(QStringLiteral("helperStatus"),
                    [installer](const MacArguments&) { return ChannelReply::success(installer->status()); });
    methods.bindWithReply(QStringLiteral("helperInstall"), [installer](const MacArguments&, ChannelResult result) {
        installer->install([result](QVariantMap reply) { result.success(reply); });
    });
    methods.bindWithReply(QStringLiteral("helperReinstall"), [installer](const MacArguments&, ChannelResult result) {
        installer->reinstall([result](QVariantMap reply) { result.success(reply); });
    });
    methods.bindNow(QStringLiteral("helperOpenSettings"), [installer](const MacArguments&) {
        installer->openSettings();
        return ChannelReply::success();
    });

    // Once, after the registration has finished, on the main thread.
    std::weak_ptr<HelperInstaller> weak = installer;
    new RetireStep(&plugin, plugin.environment().delay(std::chrono::milliseconds(0), [weak] {
        if (auto self = weak.lock())
            self->retireAppServiceAfterPkg();
    }));
}

}  // namespace tarnwick_macos
