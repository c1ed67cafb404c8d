// The app log: the memory ring of the newest lines, the repeat gates, the UI
// telemetry's last screen and the last uncaught error. Every line goes to the
// ring, to the app log file and (while the server's debug-log lever is on and
// the line is not local only) off the machine as an "appLog" event; what it
// needs of the rest comes through its host.
#pragma once

#include "core/json_read.h"
#include "core/pulse_notice_gate.h"
#include "core/telemetry.h"
#include "ui/state/app_controller/log_options.h"
#include "ui/state/app_controller/log_state.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <deque>
#include <functional>
#include <optional>

struct AppLogHost {
    std::function<MicroTime()> now;
    std::function<QDateTime()> nowUtc;
    std::function<QTimeZone()> localZone;
    // Appends one stamped line to the app log file.
    std::function<void(const QString&)> appendAppLog;
    // The server's debug-log lever is on: lines leave the machine.
    std::function<bool()> sendsLines;
    // Queues an event for telemetry (nothing while there is no queue yet).
    std::function<void(const TelemetryEvent&)> queueEvent;
    // The controller's change notification.
    std::function<void()> changed;
};

class AppLog {
public:
    explicit AppLog(AppLogHost host);
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    void log(const QString& text, LogOptions options = {});
    // Local only while the same key repeats within the line's gate window.
    void logRepeat(RepeatLogLine line, const QString& text, const std::optional<QString>& key = std::nullopt);
    void event(TelemetryEventType type, EventOptions options = {});
    // A screen's first show after another: one "uiScreen" event.
    void noteUiScreen(const QString& screen, const Json& extra);
    void noteUiClick(const QString& button, const std::optional<QString>& screen, const Json& extra);

    // The newest lines, oldest first, each with its time stamp.
    const std::deque<QString>& lines() const { return state_.logLines; }
    // The repeat gate of `line`: true when `key` may leave the machine at `at`.
    bool allowRepeat(RepeatLogLine line, const QString& key, const QDateTime& at);
    // Remembers an uncaught error; false when the same text came within `window`.
    bool noteUncaught(const QString& text, MicroTime at, Micros window);

private:
    AppLogHost host_;
    LogState state_;
};
