// The app log, telemetry events, UI telemetry and the change notification.
// Every part of App logs through `log`, which the app log carries out: the
// line goes to the memory ring of the newest 2,000 lines, to the app log
// file, and (while the server's debug-log lever is on and the line is not
// local only) off the machine as an "appLog" event.
#include "core/connection_state.h"
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/app_log.h"
#include "ui/state/app_controller/connection_session.h"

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

AppLog::AppLog(AppLogHost host) : host_(std::move(host)) {}

void AppLog::log(const QString& text, LogOptions options)
{
    const MicroTime at = host_.now();
    const QString line = logTimestamp(at, host_.localZone()) + QLatin1Char(' ') + text;
    state_.logLines.push_back(line);
    while (state_.logLines.size() > LogState::kMaxLines)
        state_.logLines.pop_front();
    host_.appendAppLog(line);
    if (!options.localOnly && host_.sendsLines()) {
        TelemetryEvent appLog{TelemetryEventType::appLog, TelemetryLevel::info, at, options.wire.value_or(text),
                              std::nullopt};
        if (options.carry)
            options.carry->append(std::move(appLog));
        else
            host_.queueEvent(appLog);
    }
    host_.changed();
}

void AppLog::logRepeat(RepeatLogLine line, const QString& text, const std::optional<QString>& key)
{
    const bool passes = allowRepeat(line, key.value_or(text), host_.nowUtc());
    log(text, {.localOnly = !passes});
}

void AppLog::event(TelemetryEventType type, EventOptions options)
{
    TelemetryEvent made{type, options.level, host_.now(), std::move(options.message), std::move(options.data)};
    if (options.carry)
        options.carry->append(std::move(made));
    else
        host_.queueEvent(made);
}

void AppLog::noteUiScreen(const QString& screen, const Json& extra)
{
    if (state_.lastUiScreen == screen)
        return;
    state_.lastUiScreen = screen;
    Json data = Json::object();
    data["screen"] = str(screen);
    mergeInto(data, extra);
    event(TelemetryEventType::uiScreen, {.data = data, .message = screen});
}

void AppLog::noteUiClick(const QString& button, const std::optional<QString>& screen, const Json& extra)
{
    Json data = Json::object();
    data["button"] = str(button);
    if (screen)
        data["screen"] = str(*screen);
    mergeInto(data, extra);
    event(TelemetryEventType::uiClick, {.data = data, .message = button});
}

bool AppLog::allowRepeat(RepeatLogLine line, const QString& key, const QDateTime& at)
{
    return state_.repeatLogGates.allow(line, key, at);
}

bool AppLog::noteUncaught(const QString& text, MicroTime at, Micros window)
{
    if (state_.lastUncaughtText == text && state_.lastUncaughtAt && at - *state_.lastUncaughtAt < window)
        return false;
    state_.lastUncaughtText = text;
    state_.lastUncaughtAt = at;
    return true;
}

// ---- the controller's log entries -------------------------------------------------

void AppController::log(const QString& text, LogOptions options)
{
    appLog().log(text, std::move(options));
}

void ScreenFacade::logUi(const QString& text)
{
    self().log(text);
}

void ScreenFacade::logUi(const QString& text, const QString& wire)
{
    self().log(text, {.wire = wire});
}

void AppController::logRepeat(RepeatLogLine line, const QString& text, const std::optional<QString>& key)
{
    appLog().logRepeat(line, text, key);
}

void AppController::event(TelemetryEventType type, EventOptions options)
{
    appLog().event(type, std::move(options));
}

void ScreenFacade::noteUiScreen(const QString& screen, const Json& extra)
{
    self().appLog().noteUiScreen(screen, extra);
}

void ScreenFacade::noteUiClick(const QString& button, const std::optional<QString>& screen, const Json& extra)
{
    self().appLog().noteUiClick(button, screen, extra);
}

const std::deque<QString>& ScreenFacade::logLines() const
{
    return self().appLog().lines();
}

AppLogHost AppController::appLogHost()
{
    AppLogHost host;
    host.now = [this] { return now(); };
    host.nowUtc = [this] { return nowUtc(); };
    host.localZone = [this] { return ports_.localZone(); };
    host.appendAppLog = [this](const QString& line) { ports_.appendAppLog(line); };
    host.sendsLines = [this] { return heartbeat_.isSet() && heartbeat_->debugLog; };
    host.queueEvent = [this](const TelemetryEvent& made) {
        if (telemetry_.isSet())
            telemetry_->add(made);
    };
    host.changed = [this] { notifyListeners(); };
    return host;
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
            if (session_->tunnelWatch().reconnect().reconnectPersistActive && !lifecycle().shuttingDown() &&
                machine_.isSet() &&
                machine_->state() == VpnConnectionState::error) {
                if (const std::optional<QString> blocker = session_->tunnelWatch().persistBlocker()) {
                    session_->tunnelWatch().stopReconnectPersist(QStringLiteral("error needs the user (") + *blocker +
                                                                 QLatin1Char(')'));
                    return;
                }
            }
            emit changed();
        },
        Qt::QueuedConnection);
}
