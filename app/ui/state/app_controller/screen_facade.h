// The controller's functions that every screen uses, whatever it shows: the
// texts in the current language, the log and its click and screen notes, the
// clocks and timers of timed steps, and opening a link in the browser.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that a screen can include what it uses
// without the whole controller.
#pragma once

#include "core/json_read.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "ui/state/app_controller/facade_base.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <QMetaObject>

#include <deque>
#include <functional>
#include <optional>

class QDateTime;
class QObject;
class QTimeZone;
class Strings;

class ScreenFacade : public FacadeBase<ScreenFacade> {
public:
    // A table in the current language; a new one on every read.
    Strings strings() const;
    // The log as a function value: what every service gets as its log.
    LogSink logSink();

    void logUi(const QString& text);
    // The same with `wire` as the telemetry copy's text in place of `text`.
    void logUi(const QString& text, const QString& wire);
    void noteUiScreen(const QString& screen, const Json& extra = Json::object());
    void noteUiClick(const QString& button, const std::optional<QString>& screen = std::nullopt,
                     const Json& extra = Json::object());
    // The app log's lines as the log screen shows them, oldest first.
    const std::deque<QString>& logLines() const;

    // The clocks and timers that screens with timed steps of their own share.
    MicroTime now() const;
    QDateTime nowUtc() const;
    QTimeZone localZone() const;
    Millis uptime() const;
    TimerFactory timerFactory() const;
    // Calls `slot` once a minute while `context` lives: relative times and
    // countdowns on screen move on with it. The tick runs on the controller's
    // timers from the first screen that follows it.
    QMetaObject::Connection connectMinuteTick(const QObject* context, std::function<void()> slot);

    // Hands a page to the system's browser; false when none started.
    QCoro::Task<bool> openUrlInBrowser(QString url);
    // The same for a link the user pressed: when no browser takes it the
    // window says so and offers the address for copying.
    QCoro::Task<bool> openLink(QString url);

protected:
    ScreenFacade() = default;
    ~ScreenFacade() = default;
    ScreenFacade(const ScreenFacade&) = delete;
    ScreenFacade& operator=(const ScreenFacade&) = delete;
};
