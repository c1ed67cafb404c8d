// One short word for why an update check or download failed, and the rules
// built on it: whether the failure is worth reporting, whether the request
// left the machine at all, and whether a new network uplink should nudge a
// waiting start-up check. Pure functions.
//
// Words: "http_<status>" (the server answered with an error), "upstream",
// "timeout", "dns", "tls", "connect", "closed" and "network".
#pragma once

#include "core/timers.h"

#include <QString>

#include <exception>
#include <optional>

QString updateCheckCause(const std::exception& error);
// The same for a caught failure; anything that is no std::exception is "network".
QString updateCheckCause(const std::exception_ptr& error);

// The server answered: "http_…" or "upstream".
bool updateFailureAnsweredByServer(const QString& cause);

// While the start-up check is still pending, a failure the server did not
// answer is reported only from the 6th attempt on; everything else is.
bool shouldReportUpdateCheckFailure(const QString& cause, int attempt, bool startupCheckPending);

// False only for "dns": the name never resolved, so nothing was sent.
bool updateRequestLeftMachine(const std::optional<QString>& cause);

// A new uplink nudges a start-up check that is still waiting, at most once a minute.
bool shouldNudgeUpdateCheckOnUplink(bool retriesExhausted, bool nudgePending, std::optional<Millis> sinceLastNudge,
                                    bool startupCheckDone);
