#include "core/browser_recheck.h"

QString wire(BrowserRecheckTrigger trigger)
{
    switch (trigger) {
    case BrowserRecheckTrigger::afterOpen:
        return QStringLiteral("after_open");
    case BrowserRecheckTrigger::focus:
        return QStringLiteral("focus");
    case BrowserRecheckTrigger::automatic:
        break;
    }
    return QStringLiteral("auto");
}

QString wire(BrowserRecheckOutcome outcome)
{
    return outcome == BrowserRecheckOutcome::cleared ? QStringLiteral("cleared") : QStringLiteral("still");
}

QString wire(BrowserRecheckHold hold)
{
    return hold == BrowserRecheckHold::crash ? QStringLiteral("crash") : QStringLiteral("nothing_read");
}

namespace BrowserRecheckSchedule {

bool isFast(const std::optional<QDateTime>& fastUntil, const QDateTime& now)
{
    return fastUntil && now < *fastUntil;
}

Millis nextDelay(const std::optional<QDateTime>& fastUntil, Millis lastCheck, const QDateTime& now)
{
    const Millis base = isFast(fastUntil, now) ? kFastDelay : kSlowDelay;
    if (lastCheck > kSlowCheck && base < kSlowCheckDelay)
        return kSlowCheckDelay;
    return base;
}

BrowserRecheckTrigger scheduledTrigger(const std::optional<QDateTime>& fastUntil, const QDateTime& now)
{
    return isFast(fastUntil, now) ? BrowserRecheckTrigger::afterOpen : BrowserRecheckTrigger::automatic;
}

bool focusDue(const std::optional<QDateTime>& lastEnd, const QDateTime& now, bool running, bool noticeVisible)
{
    if (!noticeVisible || running)
        return false;
    if (!lastEnd || now < *lastEnd)
        return true;
    return lastEnd->msecsTo(now) >= kFocusGap.count();
}

QDateTime fastUntilAfterTap(const QDateTime& tap)
{
    return tap.addMSecs(kFastWindow.count());
}

qint64 secondsShown(const QDateTime& now, const std::optional<QDateTime>& since)
{
    if (!since)
        return 0;
    return std::max<qint64>(since->secsTo(now), 0);
}

QString clearedLine(qint64 seconds)
{
    return QStringLiteral("browser_ext_cleared after_s=") + QString::number(std::max<qint64>(seconds, 0));
}

namespace {

QString line(BrowserRecheckTrigger trigger, BrowserRecheckOutcome outcome, std::optional<qint64> ms,
             std::optional<BrowserRecheckHold> hold)
{
    QString text = QStringLiteral("browser_ext_recheck src=") + wire(trigger) + QStringLiteral(" outcome=") +
                   wire(outcome);
    if (ms)
        text += QStringLiteral(" ms=") + QString::number(std::max<qint64>(*ms, 0));
    text += QStringLiteral(" unread=0");
    if (hold)
        text += QStringLiteral(" why=") + wire(*hold);
    return text;
}

}  // namespace

QString recheckLine(BrowserRecheckTrigger trigger, BrowserRecheckOutcome outcome, qint64 ms,
                    std::optional<BrowserRecheckHold> hold)
{
    return line(trigger, outcome, ms, hold);
}

QString recheckRepeatKey(BrowserRecheckTrigger trigger, BrowserRecheckOutcome outcome,
                         std::optional<BrowserRecheckHold> hold)
{
    return line(trigger, outcome, std::nullopt, hold);
}

}  // namespace BrowserRecheckSchedule
