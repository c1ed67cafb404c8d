// The push link's socket over Qt's WebSocket client: no proxy, the TLS
// configuration of every backend client (the process default, which holds
// the built-in roots), the bearer token on the upgrade request, the URL
// moved onto the active API host. The handshake gets 15 s on the injected
// timers; an open socket pings every 30 s.
#pragma once

#include "core/backend_endpoints.h"
#include "core/push_link.h"
#include "core/timers.h"

#include <QCoro/QCoroTask>

#include <memory>

inline constexpr Millis kPushHandshakeLimit{15'000};
inline constexpr Millis kPushPingInterval{30'000};

// Throws TimeLimitExceeded after 15 s, TransportError when the upgrade
// fails (a refused bearer included). `endpoints` null: the app's host list.
QCoro::Task<std::shared_ptr<PushSocket>> connectPushSocket(QUrl url, QString token,
                                                           TimerFactory timers = defaultTimerFactory(),
                                                           const BackendEndpoints* endpoints = nullptr);
