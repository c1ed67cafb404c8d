// The platform port that lists Telegram Desktop's open TCP connections. This
// platform offers no per-process TCP table to an unprivileged app, so the
// port answers an empty list and the traffic watch stays inert.
#pragma once

#include "core/telegram_proxy.h"
#include "core/timers.h"

#include <QCoro/QCoroTask>

#include <functional>

QCoro::Task<QList<TelegramConnection>> snapshotTelegramConnections(
    Millis budget = Millis(3000), std::function<void(const QString&)> onIssue = {});
