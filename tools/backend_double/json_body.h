// The JSON object a request carries, for the endpoints that read one.
#pragma once

#include "backend_double/backend_double.h"
#include "core/json_read.h"

#include <optional>

namespace backend_double {

// Nothing when the body is not a JSON object.
inline std::optional<Json> jsonObjectBody(const RecordedRequest& request)
{
    auto parsed = json_read::parse(request.body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

}  // namespace backend_double
