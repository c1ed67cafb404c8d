// When a trial nears its end or has ended the client raises one system
// notification for its last day and one for its end, each once per trial.
// This is the pure decision taken on each tick, the memory of which trial
// the notices belong to and which were given, and the one flag that stops
// automatic trial requests after the server refused them.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

enum class TrialNoticeKind { lastDay, ended };

// "last_day", "ended": the words the log uses.
QString wire(TrialNoticeKind kind);

// Which trial (by its end, in whole seconds since the epoch) the notices
// belong to, and which of them were given.
class TrialNoticeState {
public:
    std::optional<qint64> key;
    bool lastDay = false;
    bool ended = false;
    bool paywall = false;

    // Keys the state to this trial end, forgetting the flags; false when
    // already keyed to it.
    bool noteTrial(const QDateTime& trialEnd);
    bool clear();
    // True without an end to compare; false without a key.
    bool wasTrialFor(const std::optional<QDateTime>& trialEnd) const;
    bool matches(const QDateTime& trialEnd) const;
    // Nothing worth storing: no key and no flag.
    bool isEmpty() const { return !key && !lastDay && !ended && !paywall; }

    static qint64 keyOf(const QDateTime& t);
    // "2023-11-14T22:13:20Z".
    static QString isoOf(qint64 key);

    // {"key", "lastDay", "ended", "paywall"}.
    Json toJson() const;
    void restore(const Json& stored);

    friend bool operator==(const TrialNoticeState&, const TrialNoticeState&) = default;
};

struct TrialNoticeInputs {
    bool isTrial = false;
    bool isActive = false;
    bool isExpired = false;
    std::optional<QDateTime> trialEnd;
    std::optional<qint64> daysLeft;
    bool accessRefused = false;   // blocked as expired or as trial ended
    QDateTime now;
    std::optional<std::chrono::milliseconds> clockOffset;
    bool manualKey = false;
    bool connecting = false;
};

struct TrialNoticeDecision {
    std::optional<TrialNoticeKind> kind;   // the notice to raise now
    std::optional<QString> reason;         // why none is raised
    bool changed = false;                  // the state changed and must be saved
    bool endedPhase = false;               // past the end of the trial the state knows

    friend bool operator==(const TrialNoticeDecision&, const TrialNoticeDecision&) = default;
};

TrialNoticeDecision planTrialNotice(TrialNoticeState& state, const TrialNoticeInputs& inputs);

// Stops automatic trial requests after the server refused them by its
// lever, until it grants access again or the program restarts.
class AutoTrialGate {
public:
    bool refused = false;

    bool noteLeverRefusal() { return !std::exchange(refused, true); }
    bool noteGranted() { return std::exchange(refused, false); }
};
