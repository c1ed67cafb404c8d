// Node choice before a start: the attempt's start key and the entry back-off.
#pragma once

#include "core/entry_backoff.h"

#include <QString>

#include <memory>
#include <optional>

struct NodeChoiceState {
    std::optional<QString> attemptStartKey;
    bool startDecided = false;
    // Built on first use.
    std::unique_ptr<EntryBackoff> entryBackoff;
};
