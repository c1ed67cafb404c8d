// The settings document's integer rule: a JSON integer that fits a signed
// 64-bit value. Floats and texts never count, unlike the lenient reads of
// server answers (json_read::integer), because a stored count or port that
// is not an integer was never written by us.
#pragma once

#include "core/json_read.h"

#include <cstdint>
#include <limits>
#include <optional>

inline std::optional<int64_t> storedInteger(const Json* value)
{
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const uint64_t n = value->get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(n);
    }
    return value->get<int64_t>();
}
