// The memory of the trial notices: which trial (by its end time) the
// last-day and ended notices and the automatic paywall belong to, and which
// of them were given. Also the gate that stops automatic trial requests for
// the rest of the run once the server switched trial granting off.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QString>

#include <optional>

enum class TrialNoticeKind { lastDay, ended };

class TrialNoticeState {
public:
    // The trial's end in whole UTC seconds since the epoch; nothing while no trial is known.
    std::optional<qint64> key;
    bool lastDay = false;
    bool ended = false;
    bool paywall = false;

    // Keys the memory to the trial ending at `trialEnd`, forgetting the old
    // trial's flags; false when it already belonged to that trial.
    bool noteTrial(const QDateTime& trialEnd);
    // Forgets the trial and its flags; false when there was nothing to forget.
    bool clear();
    // False without a key; true for no end; else whether the key is that end's.
    bool wasTrialFor(const std::optional<QDateTime>& trialEnd) const;
    bool matches(const QDateTime& trialEnd) const;
    // Nothing remembered: no key and no flag (the settings document then leaves it out).
    bool isEmpty() const { return !key && !lastDay && !ended && !paywall; }

    static qint64 keyOf(const QDateTime& at);
    // "2023-11-14T22:13:20Z".
    static QString isoOf(qint64 key);

    Json toJson() const;
    // A stored value of the wrong shape restores as a clear memory; flags without a key are dropped.
    void restore(const Json& stored);
};

// Closed once the server refuses trials by its lever; open again when it
// grants access. Lives for the run only.
class AutoTrialGate {
public:
    bool refused = false;

    // True when the gate was open until now.
    bool noteLeverRefusal();
    // True when the gate was closed until now.
    bool noteGranted();
};
