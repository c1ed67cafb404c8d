// The pacing of browser rechecks while the browser notice is visible: fast
// (5 s) for three minutes after the user taps the notice's action, else
// every 15 s, 30 s after a slow check; a focus recheck at most every 2 s;
// and the log lines of a recheck.
#pragma once

#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What started a recheck: "auto", "after_open", "focus".
enum class BrowserRecheckTrigger { automatic, afterOpen, focus };
// "cleared", "still".
enum class BrowserRecheckOutcome { cleared, still };
// Why a recheck kept the previous verdict: "nothing_read", "crash".
enum class BrowserRecheckHold { nothingRead, crash };

QString wire(BrowserRecheckTrigger trigger);
QString wire(BrowserRecheckOutcome outcome);
QString wire(BrowserRecheckHold hold);

namespace BrowserRecheckSchedule {

constexpr Millis kFastDelay{5'000};
constexpr Millis kSlowDelay{15'000};
constexpr Millis kSlowCheckDelay{30'000};
constexpr Millis kSlowCheck{4'000};
constexpr Millis kFastWindow{180'000};
constexpr Millis kFocusGap{2'000};

bool isFast(const std::optional<QDateTime>& fastUntil, const QDateTime& now);
Millis nextDelay(const std::optional<QDateTime>& fastUntil, Millis lastCheck, const QDateTime& now);
BrowserRecheckTrigger scheduledTrigger(const std::optional<QDateTime>& fastUntil, const QDateTime& now);
bool focusDue(const std::optional<QDateTime>& lastEnd, const QDateTime& now, bool running, bool noticeVisible);
QDateTime fastUntilAfterTap(const QDateTime& tap);
qint64 secondsShown(const QDateTime& now, const std::optional<QDateTime>& since);
// "browser_ext_cleared after_s=12".
QString clearedLine(qint64 seconds);
// "browser_ext_recheck src=auto outcome=still ms=40 unread=0[ why=crash]".
QString recheckLine(BrowserRecheckTrigger trigger, BrowserRecheckOutcome outcome, qint64 ms,
                    std::optional<BrowserRecheckHold> hold = std::nullopt);
QString recheckRepeatKey(BrowserRecheckTrigger trigger, BrowserRecheckOutcome outcome,
                         std::optional<BrowserRecheckHold> hold = std::nullopt);

}  // namespace BrowserRecheckSchedule
