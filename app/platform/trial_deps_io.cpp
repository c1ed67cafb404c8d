#include "platform/trial_deps_io.h"

#include "core/hasher.h"
#include "platform/mac/mac_channel.h"

TrialDeps buildTrialDeps()
{
    auto deviceIds = std::make_shared<MacDeviceIdProvider>(std::make_shared<KeychainSecureStorage>(),
                                                           MacDeviceIdProvider::defaultHardwareInfoReader(),
                                                           Sha256Hasher::shared());
    return TrialDeps{std::move(deviceIds), std::make_shared<KeychainSecureStorage>(), MacDeviceInfo::current()};
}
