// The process facts and what needs nothing built after them: uncaught
// errors, start at login, the window and tray hooks, the system-clock check
// and the API-host probe tick.
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/app_log.h"
#include "platform/uri_commands_io.h"

#include "core/backend_endpoints.h"
#include "core/error_text.h"
#include "core/time_limit.h"
#include "core/wire_redactor.h"

inline namespace app_controller_lifecycle {

constexpr Millis kWindowQueryLimit{300};
constexpr auto kUncaughtRepeatWindow = std::chrono::seconds(30);
constexpr auto kFocusRereadSpacing = std::chrono::seconds(30);
constexpr qsizetype kStackChars = 4000;
constexpr Millis kMinuteTick{60'000};

QString via(const QString& mechanism)
{
    return mechanism.isEmpty() ? QString() : QStringLiteral(" via ") + mechanism;
}

QString clockText(const QDateTime& t)
{
    return t.toString(Qt::ISODateWithMs);
}

}  // namespace app_controller_lifecycle

Lifecycle::Lifecycle(Host host, const AppControllerPorts& ports, SettingsStore& settings, Preferences& prefs,
                     AppLog& appLog, BackendEndpoints& endpoints, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports), prefs_(prefs), appLog_(appLog), endpoints_(endpoints)
{
    settings.addSection(*this);
}

void Lifecycle::restoreSettings(const SettingsReader& stored)
{
    if (const Json* value = stored.member("trayHint"))
        state_.trayHint.restore(*value);
}

void Lifecycle::writeSettings(Json& document) const
{
    if (state_.trayHint.banner() > 0)
        document["trayHint"] = state_.trayHint.toJson();
}

Lifecycle::~Lifecycle() = default;

// ---- the clock the screens follow ---------------------------------------------------

void Lifecycle::followMinutes()
{
    if (!minuteTimer_)
        armMinuteTick();
}

void Lifecycle::armMinuteTick()
{
    minuteTimer_ = ports_.timerFactoryPort(kMinuteTick, [this] {
        armMinuteTick();
        emit minuteTicked();
    });
}

// ---- uncaught errors and start-up failures --------------------------------------

void Lifecycle::reportUncaughtException(const QString& error, std::optional<QString> stack)
{
    try {
        const MicroTime at = ports_.now();
        if (!appLog_.noteUncaught(error, at, kUncaughtRepeatWindow))
            return;
        log(QStringLiteral("uncaught exception: ") + error);
        Json data = Json::object();
        if (stack) {
            // A stack trace can carry links, tokens and paths of the user:
            // masked before it is cut, so a cut can never split a secret
            // past the redactor.
            data["stack"] = redactWireLine(*stack, endpoints_).left(kStackChars).toStdString();
        }
        host_.event(TelemetryEventType::uncaughtException,
              {.data = data, .level = TelemetryLevel::error, .message = error});
    } catch (...) {
        // The error sink must never raise an error of its own.
    }
}

void Lifecycle::logStartupFailure(const QString& text)
{
    log(text);
    host_.event(TelemetryEventType::appStart, {.level = TelemetryLevel::error, .message = text});
}

// ---- window and tray hooks -------------------------------------------------------

bool Lifecycle::claimFocusReread()
{
    const MicroTime at = ports_.now();
    if (state_.lastFocusReread && at - *state_.lastFocusReread < kFocusRereadSpacing)
        return false;
    state_.lastFocusReread = at;
    return true;
}

QCoro::Task<std::optional<bool>> Lifecycle::isWindowVisible()
{
    try {
        co_return co_await withTimeLimit(ports_.isWindowVisiblePort(), kWindowQueryLimit, ports_.timerFactoryPort);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> Lifecycle::isWindowFocused()
{
    try {
        co_return co_await ports_.isWindowFocusedPort();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> Lifecycle::restoreWindow()
{
    QPointer<Lifecycle> self(this);
    std::exception_ptr failure;
    try {
        co_await ports_.showWindowPort();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("window restore failed: ") + errorTypeName(failure));
}

QCoro::Task<bool> Lifecycle::openUrlInBrowser(QString url)
{
    // The task keeps its own copy of the opener: nothing of the controller is
    // read once the browser is asked.
    const auto opener = ports_.openUrlPort;
    if (!opener)
        co_return false;
    co_return co_await opener(std::move(url));
}

void Lifecycle::onRelaunchActivation()
{
    logTray(QStringLiteral("relaunch"), QStringLiteral("window: shown by second launch"));
    emit relaunched();
}

void Lifecycle::logTray(const QString& key, const QString& text)
{
    if (const std::optional<QString> line = trayLog().admit(key, text))
        log(*line);
}

void Lifecycle::onUriCommand(UriCommand command)
{
    log(QStringLiteral("uri command: ") + uriCommandName(command));
    if (command == UriCommand::paid)
        emit paymentReturned();
}

// ---- start at login --------------------------------------------------------------

QCoro::Task<> Lifecycle::applyAutostartDefault()
{
    QPointer<Lifecycle> self(this);
    std::exception_ptr failure;
    try {
        const bool decided = co_await ports_.autostartDecidedPort();
        if (!self || decided)
            co_return;
        if (!prefs_.autostart()) {
            const bool ok = co_await ports_.setAutostartEnabledPort(true);
            if (!self)
                co_return;
            if (ok)
                prefs_.setAutostart(true);
            log(QStringLiteral("autostart default: ") +
                (ok ? QStringLiteral("enabled") : QStringLiteral("failed to enable")) +
                via(ports_.autostartMechanismPort()));
            host_.changed();
        }
        co_await ports_.markAutostartDecidedPort();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("autostart default failed: ") + errorText(failure));
}

QCoro::Task<> Lifecycle::setAutostart(bool enabled)
{
    QPointer<Lifecycle> self(this);
    bool ok = false;
    try {
        ok = co_await ports_.setAutostartEnabledPort(enabled);
    } catch (...) {
        ok = false;
    }
    if (!self)
        co_return;
    prefs_.setAutostartFailed(!ok);
    if (ok)
        prefs_.setAutostart(enabled);
    try {
        co_await ports_.markAutostartDecidedPort();
    } catch (...) {
    }
    if (!self)
        co_return;
    log(QStringLiteral("autostart ") + (enabled ? QStringLiteral("on") : QStringLiteral("off")) + QStringLiteral(": ") +
        (ok ? QStringLiteral("ok") : QStringLiteral("failed")) + via(ports_.autostartMechanismPort()));
    emit autostartSwitched();
    host_.changed();
}

QCoro::Task<> Lifecycle::refreshAutostartTask()
{
    if (autostartTaskRefreshed())
        co_return;
    setAutostartTaskRefreshed(true);
    QPointer<Lifecycle> self(this);
    std::exception_ptr failure;
    bool refreshed = false;
    try {
        refreshed = co_await ports_.refreshAutostartTaskPort();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("autostart task refresh failed: ") + errorTypeName(failure));
        co_return;
    }
    QString outcome = QStringLiteral("ok");
    if (!refreshed) {
        outcome = QStringLiteral("skipped");
        const QString detail = ports_.autostartFailureDetailPort();
        if (!detail.isEmpty())
            outcome += QStringLiteral(" (") + detail + QLatin1Char(')');
    }
    log(QStringLiteral("autostart task refresh via api: ") + outcome);
}

// ---- periodic and one-off checks ------------------------------------------------

QCoro::Task<> Lifecycle::checkSystemClock()
{
    QPointer<Lifecycle> self(this);
    const ClockCheck check = co_await ports_.inspectSystemClock();
    if (!self)
        co_return;
    setClockCheck(check);
    if (check.verdict != ClockVerdict::ok)
        log(QStringLiteral("system clock looks broken: ") + clockVerdictName(check.verdict) + QStringLiteral(", local=") +
            clockText(check.local) + QStringLiteral(", reference=") + clockText(check.reference));
    host_.changed();
}

QCoro::Task<> Lifecycle::endpointTick()
{
    if (endpointProbeRunning() || !endpoints_.shouldProbePrimary())
        co_return;
    setEndpointProbeRunning(true);
    QPointer<Lifecycle> self(this);
    std::exception_ptr failure;
    try {
        co_await ports_.probePrimaryEndpoint();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        setEndpointProbeRunning(false);
    if (failure)
        std::rethrow_exception(failure);
}
