// Start at login. The login item is a per-user entry that the window program
// writes and removes on request over "tarnwick/autostart"; it starts the app
// with "--minimized", so the window stays hidden and the launch counts as a
// login start. A marker file records that the one-time default (start at
// login switched on at the first run) has been applied, so a user who
// switched it off is never switched on again.
//
// Every failure ends as a false answer or `TaskProbe::unavailable`, never as
// an error; its reason is kept as the last failure detail for the log.
#pragma once

#include "core/timers.h"
#include "runtime/method_channel.h"

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <optional>

inline constexpr char kAutostartChannel[] = "tarnwick/autostart";
inline constexpr char kAutostartTaskName[] = "Tarnwick";
inline constexpr char kAutostartArgument[] = "--minimized";
// The mechanism the log names: the window program writes an XDG autostart
// entry on Linux, a launchd login item on macOS.
#ifdef Q_OS_MACOS
inline constexpr char kAutostartMechanism[] = "launchd";
#else
inline constexpr char kAutostartMechanism[] = "xdg-autostart";
#endif
inline constexpr char kAutostartMarkerName[] = "autostart.decided";

// One answer of the channel.
struct AutostartApiReply {
    bool ok = false;       // only the value true
    bool exists = false;   // only the value true
    qint64 hr = 0;         // the native step's code; 0 when missing or not a whole number
    QString step;          // the failed native step as text; "" when missing

    // "0x" + the code in 8 lower-case hex digits, then " " + step when there is one.
    QString failure() const;
};

enum class TaskProbe { exists, missing, unavailable };

// Where the channel is and how long a call may take; tests give their own.
struct AutostartChannel {
    ChannelBus* bus = ChannelBus::instance();
    TimerFactory timers = defaultTimerFactory();
    // A window program that never answers must not hold the settings restore.
    Millis limit = Millis(10'000);
};

// The login item exists. Sets the mechanism word first.
QCoro::Task<bool> autostartEnabled(AutostartChannel channel = {});
// Creates (enabled) or deletes the login item; the reply's `ok`, false
// without a reply. Sets the mechanism word first.
QCoro::Task<bool> setAutostartEnabled(bool enabled, AutostartChannel channel = {});
// Asks whether the login item exists.
QCoro::Task<TaskProbe> queryTaskViaApi(AutostartChannel channel = {});
// The marker exists; false without a marker path or when the check fails.
QCoro::Task<bool> autostartDecided();
// Writes "1" into the marker, making its folder; every error is ignored.
QCoro::Task<> markAutostartDecided();
// Nothing to refresh on this platform: false at once, no channel call.
QCoro::Task<bool> refreshAutostartTask();

// The marker's path; nothing without a home folder.
std::optional<QString> autostartMarkerPath();

// The mechanism word ("" until the first query or change) and the detail of
// the last failure ("" after a successful call).
QString autostartMechanism();
QString autostartFailureDetail();
