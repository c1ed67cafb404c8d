#include "ui/state/app_controller/telemetry_types.h"

std::unique_ptr<TelemetryQueue> makeTelemetryQueue(TelemetrySender send, std::function<void()> cancelTransport)
{
    return std::make_unique<TelemetryQueue>(std::move(send), std::move(cancelTransport));
}
