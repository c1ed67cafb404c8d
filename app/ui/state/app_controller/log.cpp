// The app log, telemetry events, UI telemetry and the change notification.
// Every part of App logs through `log`: the line goes to the memory ring of
// the newest 2,000 lines, to the app log file, and (while the server's
// debug-log lever is on and the line is not local only) off the machine as
// an "appLog" event.
#include "ui/state/app_controller.h"

namespace {

std::string str(const QString& s)
{
    return s.toStdString();
}

void mergeInto(Json& data, const Json& extra)
{
    if (!extra.is_object())
        return;
    for (const auto& [key, value] : extra.items())
        data[key] = value;
}

}  // namespace

void AppController::log(const QString& text, LogOptions options)
{
    const MicroTime at = now();
    const QString line = logTimestamp(at, ports_.localZone()) + QLatin1Char(' ') + text;
    log_.logLines.push_back(line);
    while (log_.logLines.size() > LogState::kMaxLines)
        log_.logLines.pop_front();
    ports_.appendAppLog(line);
    if (!options.localOnly && heartbeat_.isSet() && heartbeat_->debugLog) {
        TelemetryEvent appLog{TelemetryEventType::appLog, TelemetryLevel::info, at, options.wire.value_or(text),
                              std::nullopt};
        if (options.carry)
            options.carry->append(std::move(appLog));
        else if (telemetry_.isSet())
            telemetry_->add(appLog);
    }
    notifyListeners();
}

void AppController::logUi(const QString& text)
{
    log(text);
}

void AppController::logUi(const QString& text, const QString& wire)
{
    log(text, {.wire = wire});
}

void AppController::logRepeat(RepeatLogLine line, const QString& text, const std::optional<QString>& key)
{
    const bool passes = log_.repeatLogGates.allow(line, key.value_or(text), nowUtc());
    log(text, {.localOnly = !passes});
}

void AppController::event(TelemetryEventType type, EventOptions options)
{
    TelemetryEvent made{type, options.level, now(), std::move(options.message), std::move(options.data)};
    if (options.carry)
        options.carry->append(std::move(made));
    else if (telemetry_.isSet())
        telemetry_->add(made);
}

void AppController::noteUiScreen(const QString& screen, const Json& extra)
{
    if (log_.lastUiScreen == screen)
        return;
    log_.lastUiScreen = screen;
    Json data = Json::object();
    data["screen"] = str(screen);
    mergeInto(data, extra);
    event(TelemetryEventType::uiScreen, {.data = data, .message = screen});
}

void AppController::noteUiClick(const QString& button, const std::optional<QString>& screen, const Json& extra)
{
    Json data = Json::object();
    data["button"] = str(button);
    if (screen)
        data["screen"] = str(*screen);
    mergeInto(data, extra);
    event(TelemetryEventType::uiClick, {.data = data, .message = button});
}

void AppController::notifyListeners()
{
    // Screens read the whole controller again on `changed()`, so any number of
    // changes in one event-loop turn come out as one notification, after the
    // turn's work: a controller function never sees a screen run in its middle.
    static constexpr char kQueued[] = "tarnwickChangeQueued";
    if (property(kQueued).toBool())
        return;
    setProperty(kQueued, true);
    QMetaObject::invokeMethod(
        this,
        [this] {
            setProperty(kQueued, false);
            // An error that needs the user ends reconnect persistence; that stop
            // notifies by itself.
            if (session_->tunnelWatch().reconnect().reconnectPersistActive && !lifecycle_.shuttingDown &&
                machine_.isSet() &&
                machine_->state() == VpnConnectionState::error) {
                if (const std::optional<QString> blocker = persistBlocker()) {
                    stopReconnectPersist(QStringLiteral("error needs the user (") + *blocker + QLatin1Char(')'));
                    return;
                }
            }
            emit changed();
        },
        Qt::QueuedConnection);
}
