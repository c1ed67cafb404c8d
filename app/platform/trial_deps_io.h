// What the program entry builds before the controller exists: the device-id
// provider with its own keychain store, the keychain store every document of
// the controller goes to, and the constant device facts.
#pragma once

#include "platform/mac/keychain_secure_storage.h"
#include "platform/mac/mac_device_id.h"
#include "platform/mac/mac_device_info.h"

#include <memory>

struct TrialDeps {
    std::shared_ptr<MacDeviceIdProvider> deviceIds;
    // The keychain store; held as the store interface so the controller can
    // be built over any store (tests use one in memory).
    std::shared_ptr<SecureStorage> storage;
    MacDeviceInfo deviceInfo;
};

// Every call builds new objects; the two keychain stores are separate
// instances on "tarnwick/mac".
TrialDeps buildTrialDeps();
