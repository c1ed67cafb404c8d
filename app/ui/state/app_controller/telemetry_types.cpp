#include "ui/state/app_controller/telemetry_types.h"

std::unique_ptr<TelemetryQueue> makeTelemetryQueue(TelemetrySender send, std::function<void()> cancelTransport,
                                                   std::shared_ptr<TelemetryOutbox> outbox, TelemetryRedaction redact,
                                                   TimerFactory timers, WallClock clock)
{
    TelemetryQueueOptions options;
    options.timers = std::move(timers);
    options.clock = std::move(clock);
    return std::make_unique<TelemetryQueue>(std::move(send), std::move(cancelTransport), std::move(outbox),
                                            std::move(redact), std::move(options));
}
