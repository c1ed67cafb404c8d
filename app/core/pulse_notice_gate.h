// Keeps repeating log lines from flooding telemetry. Every line still goes
// to the local app log; only the first of a run of identical lines may also
// leave the machine, and then again once 900 s have passed since the last
// one that left. Each kind of repeating line has its own gate.
#pragma once

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

#include "core/timers.h"

// The log lines that repeat, one gate each.
enum class RepeatLogLine {
    notices,
    browserRecheck,
    pulseAnswer,
    supportToastSkipped,
    accountRefreshed,
    browserVerdictRecheck,
    nodeAddrCheck,
    pushAccessRepeat,
    supportContacts,
    bypassDns,
};

inline constexpr Millis kRepeatLogWindow{900'000};

// False only when `key` is the last key, a last time exists and `now` is
// before that time plus the window. A clock moved back keeps refusing until
// the old time plus the window is reached.
bool shouldSendPulseNotice(const std::optional<QString>& lastKey, const std::optional<QDateTime>& lastAt,
                           const QString& key, const QDateTime& now, Millis window = kRepeatLogWindow);

// Remembers only the last key that passed and when.
class PulseNoticeGate {
public:
    explicit PulseNoticeGate(Millis window = kRepeatLogWindow) : window_(window) {}

    // Whether the key passes now; a key that passes becomes the last one.
    bool allow(const QString& key, const QDateTime& now);

    const std::optional<QDateTime>& lastAt() const { return lastAt_; }

private:
    Millis window() const { return window_; }
    Millis window_;
    std::optional<QString> lastKey_;
    std::optional<QDateTime> lastAt_;
};

// One gate per kind of line, made on first use; the kinds never influence
// each other.
class RepeatLogGates {
public:
    explicit RepeatLogGates(Millis window = kRepeatLogWindow) : window_(window) {}

    bool allow(RepeatLogLine line, const QString& key, const QDateTime& now);

private:
    Millis window_;
    std::map<RepeatLogLine, PulseNoticeGate> gates_;
};
