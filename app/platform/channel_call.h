// One call to the window program over a named channel, with a time limit.
// Calls that only read a fact (where the app lies, whether the login item
// exists) must not hang the app when the window program never answers; calls
// that wait on the user (alerts, the move itself) go without a limit.
#pragma once

#include "core/timers.h"
#include "runtime/method_channel.h"

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

// Invokes `method` on `channel` from App's side. Throws what the channel
// throws (ChannelCallError, ChannelNotImplemented) and TimeLimitExceeded when
// no answer came within `limit`; a late answer is dropped.
QCoro::Task<QVariant> invokeChannelWithin(QString channel, QString method, QVariant arguments, Millis limit,
                                          TimerFactory timers, ChannelBus* bus = ChannelBus::instance());
