// The one place that decides which telemetry queue the controller runs: the
// real queue with its outbox, over the controller's timers and clock.
#pragma once

#include "core/telemetry.h"
#include "core/telemetry_store.h"
#include "core/timers.h"

#include <functional>
#include <memory>

// The controller's queue: its batch sender, the cancel of its transport, the
// outbox it keeps events in and the redaction every text passes.
std::unique_ptr<TelemetryQueue> makeTelemetryQueue(TelemetrySender send, std::function<void()> cancelTransport,
                                                   std::shared_ptr<TelemetryOutbox> outbox, TelemetryRedaction redact,
                                                   TimerFactory timers, WallClock clock);
