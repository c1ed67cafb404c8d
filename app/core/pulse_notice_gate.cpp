#include "core/pulse_notice_gate.h"

bool shouldSendPulseNotice(const std::optional<QString>& lastKey, const std::optional<QDateTime>& lastAt,
                           const QString& key, const QDateTime& now, Millis window)
{
    if (!lastKey || *lastKey != key || !lastAt)
        return true;
    return now >= lastAt->addMSecs(window.count());
}

bool PulseNoticeGate::allow(const QString& key, const QDateTime& now)
{
    if (!shouldSendPulseNotice(lastKey_, lastAt_, key, now, window_))
        return false;
    lastKey_ = key;
    lastAt_ = now;
    return true;
}

bool RepeatLogGates::allow(RepeatLogLine line, const QString& key, const QDateTime& now)
{
    auto it = gates_.find(line);
    if (it == gates_.end())
        it = gates_.emplace(line, PulseNoticeGate(window_)).first;
    return it->second.allow(key, now);
}
