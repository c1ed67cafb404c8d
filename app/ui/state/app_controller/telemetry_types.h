// The one place that decides which telemetry types the controller uses.
// Today that is the in-memory stand-in; once the real queue with its outbox
// is in the tree, this include becomes "core/telemetry.h", makeTelemetryQueue
// in telemetry_types.cpp builds the real queue, and the stand-in files go.
#pragma once

#include "ui/state/app_controller/standin_telemetry.h"

#include <functional>
#include <memory>

// The controller's queue: its batch sender and the cancel of its transport.
std::unique_ptr<TelemetryQueue> makeTelemetryQueue(TelemetrySender send, std::function<void()> cancelTransport);
