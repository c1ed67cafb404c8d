// The kind of a wake as the native side's power state tells it: with the
// display on, or a dark wake (a maintenance wake without display), during
// which the tunnel is left alone.
#pragma once

#include "platform/mac/mac_network.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

enum class WakeKind { full, dark };

QString wakeKindName(WakeKind kind);

// Calls "powerState": an integer "caps" of 0 or more in a reply with "ok"
// true gives full when its graphics bit (2) is set, else dark. Any other
// reply or a failed call gives nothing.
QCoro::Task<std::optional<WakeKind>> readMacWakeKind(MacInvoke invoke = invokeMac);
