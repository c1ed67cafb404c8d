// The attribution of this run.
#pragma once

#include "core/shared_task.h"

#include <QString>

#include <memory>
#include <optional>

struct AccountAttributionState {
    // The first-open staging of this run; unset until attribution started.
    std::shared_ptr<SharedTask<void>> attributionStart;
    std::optional<QString> deferredBindToken;
    bool payInstallIdPrimed = false;
    std::optional<QString> payInstallId;
};
