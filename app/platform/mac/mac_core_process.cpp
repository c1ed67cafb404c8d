#include "platform/mac/mac_core_process.h"

#include "core/completer.h"
#include "core/dev_overrides.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "core/time_limit.h"
#include "core/type_name.h"
#include "platform/app_paths.h"
#include "platform/mac/helper_readiness.h"
#include "platform/mac/mac_core_config.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

inline namespace mac_mac_core_process {

const QString kStartCancelled = QStringLiteral("start_cancelled");

std::string utf8(const QString& text) { return text.toStdString(); }

std::optional<QString> stringAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A JSON value as text: a string as it is, anything else as JSON.
QString textForm(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// "code" when it is an integer, else the signal's number plus 128, else -1.
int exitCodeOf(const Json& event)
{
    const auto code = event.find("code");
    if (code != event.end() && code->is_number_integer())
        return code->get<int>();
    const auto signal = event.find("signal");
    if (signal != event.end() && signal->is_number_integer())
        return signal->get<int>() + 128;
    return -1;
}

bool isProtocolOne(const Json& value)
{
    return value.is_number() && value.get<double>() == kRequiredHelperProtocol;
}

// A field's text form for a trace, "?" when the field is absent.
Json textOrQuestion(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? Json("?") : Json(utf8(textForm(*it)));
}

// The type name of what a failed call threw.
QString thrownTypeName(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return typeNameOf(e);
    } catch (...) {
        return currentExceptionTypeName();
    }
}

// The install call's status word, or "<failedPrefix>:<type>" when it throws.
QCoro::Task<QString> statusOrFailure(MacHelperInstall call, QString failedPrefix)
{
    std::exception_ptr failure;
    try {
        co_return co_await call();
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failedPrefix + QLatin1Char(':') + thrownTypeName(failure);
}

QCoro::Task<Json> linkOpened(QCoro::Task<> connect)
{
    co_await std::move(connect);
    co_return Json::object();
}

QString appExecutablePath()
{
    const QString path = QCoreApplication::applicationFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

void requireAlive(const QPointer<QObject>& self)
{
    // The manager went away under a waiting start: nothing is left to start.
    if (!self)
        throw CoreProcessException(kStartCancelled);
}

using Settle = Completer<Json>;

QCoro::Task<> settleFrom(std::shared_ptr<Settle> settle, QCoro::Task<Json> request)
{
    try {
        Json reply = co_await std::move(request);
        settle->complete(std::move(reply));
    } catch (...) {
        settle->fail(std::current_exception());
    }
}

// Sees the first exit report of one run, from the moment it is made.
class ExitWatch : public QObject {
public:
    ExitWatch(MacCoreProcessManager* manager, CoreRunId run)
    {
        QObject::connect(manager, &MacCoreProcessManager::exitEvents, this, [this, run](const CoreExitEvent& e) {
            if (e.runId == run) {
                seen = true;
                wake.fire();
            }
        });
    }

    // Whether the report came within `limit`.
    QCoro::Task<bool> wait(Millis limit, TimerFactory timers)
    {
        if (!seen) {
            const auto timer = timers(limit, [this] { wake.fire(); });
            co_await wake.wait();
        }
        co_return seen;
    }

private:
    bool seen = false;
    OneShotSignal wake;
};

// What stop() does after the helper answered its request.
enum class Then { waitForExit, finishHere, resendAndFinish };

}  // namespace mac_mac_core_process

// --- preflight -------------------------------------------------------------

QCoro::Task<MacPreflightVerdict> macConnectPreflight(MacAppLocationReader readLocation, MacInvoke invoke,
                                                     std::shared_ptr<ProcessRunner> runner)
{
    const std::optional<MacAppLocation> location = co_await readLocation();
    if (location && location->needsMove()) {
        MacPreflightVerdict verdict;
        verdict.code = QStringLiteral("app_not_in_applications");
        co_return verdict;
    }
    const std::optional<MacNetworkState> state = co_await readMacNetworkState(invoke);
    if (state && state->foreignTunnelIsPrimary()) {
        const auto services = co_await readMacVpnServices(runner);
        if (const auto foreign = foreignVpnHoldingDefaultRoute(*state, services)) {
            MacPreflightVerdict verdict;
            verdict.code = QStringLiteral("foreign_vpn_active");
            verdict.foreignVpnName = foreign->name;
            verdict.fakeIpDns = foreign->fakeIpDns;
            co_return verdict;
        }
    }
    co_return MacPreflightVerdict::go();
}

// --- CoreProcessManager ----------------------------------------------------

QString CoreProcessManager::workDir() const
{
    const std::optional<QString> root = AppPaths::resolve();
    if (!root)
        throw StateError(QStringLiteral("HOME is not set"));
    return *root;
}

QString CoreProcessManager::logsDir() const
{
    if (const std::optional<QString> logs = AppPaths::logs())
        return *logs;
    return workDir() + QStringLiteral("/logs");
}

QString CoreProcessManager::coreLogPath() const { return logsDir() + QStringLiteral("/core.log"); }

void CoreProcessManager::trace(const QString& event, Json fields) const
{
    if (!onTrace)
        return;
    try {
        onTrace(event, fields);
    } catch (...) {
    }
}

void CoreProcessManager::output(const QString& line, const CoreRunId& run) const
{
    if (!onOutputLine)
        return;
    try {
        onOutputLine(line, run);
    } catch (...) {
    }
}

// --- MacCoreProcessManager -------------------------------------------------

MacCoreProcessManager::MacCoreProcessManager(MacCoreProcessSetup setup)
    : helper_(setup.connect ? std::make_unique<HelperClient>(std::move(setup.connect), setup.timers)
                            : std::make_unique<HelperClient>(setup.socketPath, setup.timers)),
      preflight_(std::move(setup.preflight)), tunnelActivity_(std::move(setup.tunnelActivity)),
      helperStatus_(std::move(setup.helperStatus)), helperInstall_(std::move(setup.helperInstall)),
      helperReinstall_(std::move(setup.helperReinstall)), timers_(std::move(setup.timers)), wall_(std::move(setup.wall))
{
    if (!preflight_)
        preflight_ = [] { return macConnectPreflight(); };
    if (!tunnelActivity_)
        tunnelActivity_ = &MacCoreProcessManager::activityViaPlugin;
    if (!helperStatus_)
        helperStatus_ = [] { return readMacHelperStatus(); };
    if (!helperInstall_)
        helperInstall_ = [] { return installHelperViaPlugin(); };
    if (!helperReinstall_)
        helperReinstall_ = [] { return reinstallHelperViaPlugin(); };
}

MacCoreProcessManager::~MacCoreProcessManager() = default;

QString MacCoreProcessManager::sessionId()
{
    static const QString session = QStringLiteral("%1-%2")
                                       .arg(QCoreApplication::applicationPid())
                                       .arg(QRandomGenerator::system()->generate());
    return session;
}

std::optional<QString> MacCoreProcessManager::startingRunId() const
{
    if (!startingRun_)
        return std::nullopt;
    return startingRun_->runId;
}

void MacCoreProcessManager::cancelPendingStart()
{
    ++startGeneration_;
    const auto hooks = std::exchange(cancelHooks_, {});
    for (const auto& hook : hooks)
        hook();
}

QCoro::Task<Json> MacCoreProcessManager::unlessCancelled(QCoro::Task<Json> request, int generation)
{
    auto settle = std::make_shared<Settle>();
    (void)settleFrom(settle, std::move(request));
    std::optional<int> hook;
    if (generation != startGeneration_) {
        settle->fail(std::make_exception_ptr(CoreProcessException(kStartCancelled)));
    } else if (!settle->isDone()) {
        hook = nextCancelHook_++;
        cancelHooks_.insert(*hook, [settle] {
            settle->fail(std::make_exception_ptr(CoreProcessException(kStartCancelled)));
        });
    }
    QPointer<MacCoreProcessManager> self(this);
    std::exception_ptr failure;
    Json reply;
    try {
        reply = co_await settle->result();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && hook)
        cancelHooks_.remove(*hook);
    if (failure)
        std::rethrow_exception(failure);
    co_return reply;
}

QCoro::Task<> MacCoreProcessManager::prepareStart()
{
    QPointer<QObject> self(this);
    const int generation = startGeneration_;

    if (!currentRun_) {
        MacPreflightVerdict verdict = MacPreflightVerdict::go();
        try {
            verdict = co_await preflight_();
        } catch (...) {
            // A preflight that cannot decide never blocks a connect.
            verdict = MacPreflightVerdict::go();
        }
        requireAlive(self);
        if (!verdict.code) {
            foreignVpnName_.reset();
        } else {
            foreignVpnName_ = verdict.foreignVpnName;
            Json fields = Json::object();
            fields["code"] = utf8(*verdict.code);
            if (*verdict.code == QLatin1String("foreign_vpn_active"))
                fields["named"] = verdict.foreignVpnName.has_value();
            if (verdict.fakeIpDns)
                fields["fake_ip_dns"] = true;
            trace(QStringLiteral("preflight_blocked"), fields);
            throw MacConnectBlocked(*verdict.code);
        }
    }
    if (startGeneration_ != generation)
        throw CoreProcessException(kStartCancelled);

    trace(QStringLiteral("helper_connect"));
    bool connected = true;
    try {
        co_await helper_->ensureConnected();
    } catch (const HelperUnavailable&) {
        connected = false;
    }
    requireAlive(self);
    if (!connected) {
        co_await installAndWait(generation);
        requireAlive(self);
    }
    listen();
    co_await ensureCurrentHelper(generation);
    requireAlive(self);

    if (!currentRun_) {
        const Json status =
            co_await unlessCancelled(helper_->request(QStringLiteral("status"), Json::object(), kStatusTimeout), generation);
        requireAlive(self);
        if (status.value("running", Json()) == true) {
            // A core the helper still runs for an earlier process of the app.
            trace(QStringLiteral("orphan_stop"));
            Json stop = Json::object();
            stop["graceMs"] = kOrphanStopGraceMs;
            co_await unlessCancelled(helper_->request(QStringLiteral("stop"), stop, kOrphanStopTimeout), generation);
        }
    }
}

// --- helper readiness ------------------------------------------------------

QCoro::Task<> MacCoreProcessManager::pauseUnlessCancelled(Millis pause, int generation)
{
    if (generation != startGeneration_)
        co_return;
    QPointer<QObject> self(this);
    auto wake = std::make_shared<OneShotSignal>();
    const int hook = nextCancelHook_++;
    cancelHooks_.insert(hook, [wake] { wake->fire(); });
    const auto timer = timers_(pause, [wake] { wake->fire(); });
    co_await wake->wait();
    if (self)
        cancelHooks_.remove(hook);
}

QCoro::Task<bool> MacCoreProcessManager::connectWithin(Millis limit, int generation)
{
    QPointer<QObject> self(this);
    const QDateTime deadline = wall_().addMSecs(limit.count());
    while (startGeneration_ == generation) {
        bool connected = false;
        try {
            co_await unlessCancelled(linkOpened(helper_->ensureConnected()), generation);
            connected = true;
        } catch (const HelperUnavailable&) {
        } catch (const CoreProcessException& e) {
            if (e.code != kStartCancelled)
                throw;
        }
        requireAlive(self);
        if (connected)
            co_return true;
        if (startGeneration_ != generation || wall_() >= deadline)
            co_return false;
        co_await pauseUnlessCancelled(kConnectRetryPause, generation);
        requireAlive(self);
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> MacCoreProcessManager::statusQuiet()
{
    try {
        co_return co_await helperStatus_();
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> MacCoreProcessManager::installAndWait(int generation)
{
    QPointer<QObject> self(this);
    const std::optional<QString> before = co_await statusQuiet();
    requireAlive(self);
    if (before == QLatin1String("enabled") || before == QLatin1String("notRunning")) {
        // Installed: the service manager may only be starting it.
        const bool up = co_await connectWithin(kLateStartWait, generation);
        requireAlive(self);
        if (up) {
            trace(QStringLiteral("helper_late_start"));
            co_return;
        }
    }
    if (startGeneration_ != generation)
        throw CoreProcessException(kStartCancelled);

    // A failed install still gets its wait: the helper may have come up anyway.
    const QString status = co_await statusOrFailure(helperInstall_, QStringLiteral("install_failed"));
    requireAlive(self);
    trace(QStringLiteral("helper_install"),
          Json{{"status", utf8(status)}, {"before", utf8(before.value_or(QStringLiteral("unknown")))}});

    const bool up = co_await connectWithin(kAfterInstallWait, generation);
    requireAlive(self);
    if (up)
        co_return;
    if (startGeneration_ != generation)
        throw CoreProcessException(kStartCancelled);
    const QString notRunning = QStringLiteral("not_running after install: ") + status;
    bool awaitsApproval = status == QLatin1String("requiresApproval");
    if (!awaitsApproval) {
        const std::optional<QString> now = co_await statusQuiet();
        requireAlive(self);
        awaitsApproval = now == QLatin1String("requiresApproval");
    }
    if (!awaitsApproval)
        throw HelperUnavailable(notRunning);

    trace(QStringLiteral("helper_approval_wait"));
    const bool approved = co_await connectWithin(kApprovalWait, generation);
    requireAlive(self);
    if (!approved) {
        const bool cancelled = startGeneration_ != generation;
        trace(QStringLiteral("helper_approval_gave_up"), Json{{"cancelled", cancelled}});
        if (cancelled)
            throw CoreProcessException(kStartCancelled);
        throw HelperUnavailable(notRunning);
    }
    trace(QStringLiteral("helper_approved"));
}

QCoro::Task<> MacCoreProcessManager::ensureCurrentHelper(int generation)
{
    if (helperChecked_)
        co_return;
    QPointer<QObject> self(this);
    Json hello = co_await unlessCancelled(helper_->request(QStringLiteral("hello")), generation);
    requireAlive(self);

    const Json features = hello.value("features", Json());
    const bool canUpgrade = features.is_array() && std::find(features.begin(), features.end(), Json("upgrade")) != features.end();
    const std::optional<QString> version = stringAt(hello, "helper");
    const Json protocol = hello.value("protocol", Json());
    const bool current = version == QLatin1String(kCurrentHelperVersion) && isProtocolOne(protocol);
    const bool goodEnough = isProtocolOne(protocol) && compareHelperVersions(version.value_or(QString())) >= 0;
    if (!current && !helperRefreshTried_ && !currentRun_ && (canUpgrade || !goodEnough)) {
        helperRefreshTried_ = true;
        trace(QStringLiteral("helper_outdated"),
              Json{{"have", textOrQuestion(hello, "helper")}, {"protocol", hello.contains("protocol") ? protocol : Json("?")}});
        std::optional<Json> fresh;
        if (canUpgrade) {
            fresh = co_await upgradeHelper(generation);
            requireAlive(self);
        }
        if (!fresh) {
            fresh = co_await reinstallAndHello(generation);
            requireAlive(self);
        }
        hello = std::move(*fresh);
    }

    const auto core = hello.find("core");
    if (core != hello.end() && core->is_object()) {
        const QString path = stringAt(*core, "path").value_or(QString());
        trace(QStringLiteral("helper_core"), Json{{"helper", textOrQuestion(hello, "helper")},
                                                  {"present", core->value("present", Json()) == true},
                                                  {"place", utf8(helperCorePlace(path))}});
    }
    const Json finalProtocol = hello.value("protocol", Json());
    if (!isProtocolOne(finalProtocol))
        throw HelperUnavailable(QStringLiteral("protocol ") + textForm(finalProtocol) + QStringLiteral(" != 1"));
    helperFeatures_.clear();
    const Json finalFeatures = hello.value("features", Json());
    if (finalFeatures.is_array()) {
        for (const Json& feature : finalFeatures)
            helperFeatures_.insert(textForm(feature));
    }
    helperChecked_ = true;
}

QCoro::Task<std::optional<Json>> MacCoreProcessManager::upgradeHelper(int generation)
{
    QPointer<QObject> self(this);
    Json params = Json::object();
    params["path"] = utf8(bundledHelperPath(appExecutablePath()));
    std::optional<QString> refused;
    try {
        co_await unlessCancelled(helper_->request(QStringLiteral("upgrade"), params), generation);
    } catch (const HelperCommandFailed& e) {
        refused = e.code;
    } catch (const HelperUnavailable&) {
        refused = QStringLiteral("unavailable");
    }
    requireAlive(self);
    if (refused) {
        trace(QStringLiteral("helper_upgrade"), Json{{"status", utf8(*refused)}});
        co_return std::nullopt;
    }

    // The old helper exits shortly after its answer and launchd starts the new one.
    co_await helper_->close();
    requireAlive(self);
    std::optional<Json> hello;
    if (co_await connectWithin(kAfterInstallWait, generation)) {
        requireAlive(self);
        listen();
        try {
            hello = co_await unlessCancelled(helper_->request(QStringLiteral("hello")), generation);
        } catch (const HelperUnavailable&) {
            hello.reset();
        }
    }
    requireAlive(self);
    if (hello)
        trace(QStringLiteral("helper_upgrade"), Json{{"status", "ok"}, {"helper", textOrQuestion(*hello, "helper")}});
    else
        trace(QStringLiteral("helper_upgrade"), Json{{"status", "not_back"}});
    co_return hello;
}

QCoro::Task<Json> MacCoreProcessManager::reinstallAndHello(int generation)
{
    QPointer<QObject> self(this);
    co_await helper_->close();
    requireAlive(self);
    if (startGeneration_ != generation)
        throw CoreProcessException(kStartCancelled);

    const QString status = co_await statusOrFailure(helperReinstall_, QStringLiteral("reinstall_failed"));
    requireAlive(self);
    trace(QStringLiteral("helper_reinstall"), Json{{"status", utf8(status)}});

    const bool up = co_await connectWithin(kAfterInstallWait, generation);
    requireAlive(self);
    if (!up) {
        if (startGeneration_ != generation)
            throw CoreProcessException(kStartCancelled);
        throw HelperUnavailable(QStringLiteral("not_running after reinstall: ") + status);
    }
    listen();
    Json hello = co_await unlessCancelled(helper_->request(QStringLiteral("hello")), generation);
    co_return hello;
}

void MacCoreProcessManager::listen()
{
    if (listening_)
        return;
    listening_ = true;
    QObject::connect(helper_.get(), &HelperClient::events, this, &MacCoreProcessManager::onEvent);
}

QCoro::Task<> MacCoreProcessManager::start(QString config, CoreRunId run)
{
    if (currentRun_ || startingRun_)
        throw CoreProcessException(QStringLiteral("already_running"));
    QPointer<QObject> self(this);
    const int generation = startGeneration_;
    co_await prepareStart();
    requireAlive(self);
    if (startGeneration_ != generation)
        throw CoreProcessException(kStartCancelled);
    if (currentRun_ || startingRun_)
        throw CoreProcessException(QStringLiteral("already_running"));

    const QString runId = QStringLiteral("mac-") + sessionId() + QLatin1Char('-') + QString::number(run.run());
    const QString logPath = coreLogPath();
    tail_ = std::make_unique<CoreRunTailBuffer>();
    if (!coreLog_)
        coreLog_ = std::make_unique<BoundedLogWriter>(logPath, kCoreLogFileBytes, kCoreLogFiles);
    const bool takeover = helperFeatures_.contains(QStringLiteral("dnsTakeover"));
    auto starting = std::make_shared<StartingRun>();
    starting->runId = runId;
    startingRun_ = starting;
    // Only a confirmed start says whether the helper holds the DNS: until
    // then a flush must not be skipped.
    dnsTakenOver_ = false;

    Json params = Json::object();
    params["runId"] = utf8(runId);
    params["config"] = utf8(macCoreConfig(config));
    if (takeover)
        params["dnsTakeover"] = true;

    Json reply;
    std::exception_ptr failure;
    try {
        reply = co_await unlessCancelled(helper_->request(QStringLiteral("start"), params, kStartReplyTimeout), generation);
    } catch (...) {
        failure = std::current_exception();
    }
    requireAlive(self);

    if (failure) {
        if (startingRun_ == starting)
            startingRun_.reset();
        dnsTakenOver_ = false;
        std::optional<QString> abandonWhy;
        bool waitForStop = false;
        try {
            std::rethrow_exception(failure);
        } catch (const HelperCommandFailed& e) {
            trace(QStringLiteral("start_rejected"), Json{{"code", utf8(e.code)}});
            if (e.code == QLatin1String("core_missing"))
                throw CoreMissingException(e.detail);
            throw CoreProcessException(e.code);
        } catch (const CoreProcessException& e) {
            if (e.code == kStartCancelled) {
                abandonWhy = QStringLiteral("cancelled");
                waitForStop = true;
            }
        } catch (const HelperUnresponsive& e) {
            abandonWhy = e.linkLost ? QStringLiteral("link_lost") : QStringLiteral("no_reply");
        } catch (...) {
        }
        if (abandonWhy) {
            co_await abandonStart(runId, *abandonWhy,
                                  waitForStop ? std::optional<Millis>(kExitAfterStopTimeout) : std::nullopt);
        }
        std::rethrow_exception(failure);
    }

    if (startingRun_ == starting)
        startingRun_.reset();
    currentRun_ = run;
    currentRunId_ = runId;
    const std::optional<QString> dns = stringAt(reply, "dns");
    dnsTakenOver_ = dns == QLatin1String("takeover");
    trace(QStringLiteral("started"), Json{{"dns", utf8(dns.value_or(QStringLiteral("off")))}});

    for (const QString& line : starting->lines) {
        output(line, run);
        if (!self)
            co_return;
    }
    co_await setTunnelActivity(tunnelActivity_, true);
    if (!self)
        co_return;
    if (starting->exitCode) {
        const int code = *starting->exitCode;
        // The caller sees its start succeed before it hears of the end.
        QTimer::singleShot(0, this, [this, run, code] {
            if (currentRun_ == run)
                finish(code);
        });
    }
}

QCoro::Task<> MacCoreProcessManager::abandonStart(QString runId, QString why, std::optional<Millis> wait)
{
    trace(QStringLiteral("start_abandoned"), Json{{"why", utf8(why)}});
    Json params = Json::object();
    params["runId"] = utf8(runId);
    params["graceMs"] = kStopGraceMs;
    QCoro::Task<Json> stop = helper_->request(QStringLiteral("stop"), params);
    if (!wait) {
        startDetached(std::move(stop), {}, {});
        co_return;
    }
    try {
        co_await withTimeLimit(std::move(stop), *wait, timers_);
    } catch (...) {
        // The stop was sent; whether and when it is answered changes nothing here.
    }
}

void MacCoreProcessManager::onEvent(const Json& event)
{
    const std::optional<QString> ev = stringAt(event, "ev");
    if (!ev)
        return;
    const std::optional<QString> runId = stringAt(event, "runId");
    const bool ofCurrent = currentRun_ && runId && runId == currentRunId_;
    const bool ofStarting = !ofCurrent && startingRun_ && runId == startingRun_->runId;

    if (*ev == QLatin1String("out")) {
        if (!ofCurrent && !ofStarting)
            return;
        const QString line = stringAt(event, "line").value_or(QString());
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        if (tail_)
            tail_->add(bytes);
        if (coreLog_)
            coreLog_->add(bytes);
        if (ofCurrent)
            output(line, *currentRun_);
        else if (startingRun_->lines.size() < kEarlyLineLimit)
            startingRun_->lines.append(line);
    } else if (*ev == QLatin1String("exit")) {
        if (ofCurrent)
            finish(exitCodeOf(event));
        else if (ofStarting)
            startingRun_->exitCode = exitCodeOf(event);
    } else if (*ev == QLatin1String("disconnected")) {
        helperChecked_ = false;
        const QString reason = stringAt(event, "reason").value_or(QStringLiteral("-"));
        trace(QStringLiteral("helper_link_lost"), Json{{"reason", utf8(reason)}, {"run", currentRun_.has_value()}});
        if (!currentRun_)
            return;
        if (currentRun_ != stoppingRun_ && !reattaching_ && reason != QLatin1String("denied"))
            startDetached(reattach(*currentRun_, *currentRunId_), {}, {});
        else
            finish(-1);
    }
}

QCoro::Task<> MacCoreProcessManager::reattach(CoreRunId run, QString runId)
{
    QPointer<QObject> self(this);
    reattaching_ = true;
    bool ok = false;
    try {
        Json params = Json::object();
        params["runId"] = utf8(runId);
        const Json reply = co_await helper_->request(QStringLiteral("attach"), params);
        ok = reply.value("running", Json()) == true && stringAt(reply, "runId") == runId;
    } catch (...) {
        ok = false;
    }
    if (!self)
        co_return;
    reattaching_ = false;
    if (currentRun_ != run)
        co_return;
    trace(QStringLiteral("helper_reattach"), Json{{"ok", ok}});
    if (!ok)
        finish(-1);
}

void MacCoreProcessManager::finish(int code)
{
    if (!currentRun_)
        return;
    const CoreRunId run = *currentRun_;
    const bool planned = stoppingRun_ == run;
    std::optional<QString> tail;
    if (tail_)
        tail = tail_->snapshot();
    currentRun_.reset();
    currentRunId_.reset();
    stoppingRun_.reset();
    trace(QStringLiteral("exit"), Json{{"code", code}, {"planned", planned}});
    startDetached(setTunnelActivity(tunnelActivity_, false), {}, {});
    emit exitEvents(CoreExitEvent{run, code, planned, wall_().toLocalTime(), tail});
}

QCoro::Task<> MacCoreProcessManager::stop()
{
    cancelPendingStart();
    if (!currentRun_ || !currentRunId_)
        co_return;
    QPointer<QObject> self(this);
    const CoreRunId run = *currentRun_;
    const QString runId = *currentRunId_;
    stoppingRun_ = run;
    // Watch before sending: the helper reports the exit before its reply.
    ExitWatch watch(this, run);

    Json params = Json::object();
    params["runId"] = utf8(runId);
    params["graceMs"] = kStopGraceMs;
    Then then = Then::waitForExit;
    std::exception_ptr refused;
    try {
        co_await helper_->request(QStringLiteral("stop"), params);
    } catch (const HelperCommandFailed& e) {
        if (e.code == QLatin1String("run_mismatch"))
            then = Then::finishHere;
        else
            refused = std::current_exception();
    } catch (const HelperUnresponsive& e) {
        then = e.linkLost ? Then::resendAndFinish : Then::finishHere;
    } catch (const HelperUnavailable&) {
        then = Then::finishHere;
    }
    if (!self)
        co_return;
    // The helper kept the run: the caller must not take it for stopped and
    // start a second one.
    if (refused)
        std::rethrow_exception(refused);

    if (then == Then::waitForExit) {
        const bool exited = co_await watch.wait(kExitAfterStopTimeout, timers_);
        if (!self)
            co_return;
        if (!exited)
            then = Then::finishHere;
    }
    if (then == Then::resendAndFinish) {
        trace(QStringLiteral("stop_retry"), Json{{"via", "new_link"}});
        startDetached(helper_->request(QStringLiteral("stop"), params), {}, {});
    }
    if (then != Then::waitForExit && currentRun_ == run)
        finish(-1);
}

QCoro::Task<> MacCoreProcessManager::flushSystemDns()
{
    if (dnsTakenOver_)
        co_return;
    QPointer<QObject> self(this);
    try {
        co_await helper_->request(QStringLiteral("flushDns"));
    } catch (const std::exception& e) {
        if (self)
            trace(QStringLiteral("flush_dns_failed"), Json{{"error", utf8(typeNameOf(e))}});
    }
}

std::optional<QString> MacCoreProcessManager::currentLogTail(const CoreRunId& run) const
{
    if (currentRun_ != run || !tail_)
        return std::nullopt;
    return tail_->snapshot(true);
}

QCoro::Task<> MacCoreProcessManager::setTunnelActivity(MacTunnelActivity activity, bool active)
{
    try {
        co_await activity(active);
    } catch (...) {
        // The window program only keeps the app awake with it; nothing depends on the answer.
    }
}

QCoro::Task<QVariant> MacCoreProcessManager::activityViaPlugin(bool active)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("active"), active);
    return invokeMac(QStringLiteral("tunnelActivity"), arguments);
}

MacCoreProcessSetup defaultCoreProcessSetup(const DevOverrides& overrides)
{
    MacCoreProcessSetup setup;
    if (const auto& socket = overrides.helperSocket)
        setup.socketPath = *socket;
    return setup;
}

std::unique_ptr<MacCoreProcessManager> createCoreProcessManager()
{
    return std::make_unique<MacCoreProcessManager>(defaultCoreProcessSetup());
}
