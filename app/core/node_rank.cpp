#include "core/node_rank.h"

#include "core/json_read.h"

#include <limits>

NodeDelay parseNodeDelayResponse(int status, const QString& body)
{
    switch (status) {
    case 200: {
        const std::optional<Json> doc = json_read::parse(body.toUtf8());
        if (!doc)
            return {};
        const std::optional<double> delay = json_read::number(*doc, "delay");
        if (!delay || *delay <= 0)
            return {};
        // A delay beyond what an int holds is still a (very slow) answer.
        const auto ms = json_read::integer(*doc, "delay", 0, std::numeric_limits<int>::max());
        return {NodeDelayOutcome::ok, static_cast<int>(ms.value_or(0))};
    }
    case 503:
        return {NodeDelayOutcome::error, 0};
    case 504:
        return {NodeDelayOutcome::timeout, 0};
    default:
        return {};
    }
}
