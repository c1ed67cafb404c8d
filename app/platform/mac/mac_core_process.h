// The core process manager. App never starts the proxy core itself: the
// manager asks the privileged helper to run it, one run at a time, over the
// helper socket, and turns the helper's replies and events into exceptions,
// the controller's two hooks and one exit report per run. It keeps each
// run's output twice: a 64 KiB tail in memory and the rotating "core.log".
#pragma once

#include "core/core_run.h"
#include "core/dev_overrides.h"
#include "core/json_read.h"
#include "core/timers.h"
#include "platform/bounded_log_writer.h"
#include "platform/mac/helper_client.h"
#include "platform/mac/mac_app_mover.h"
#include "platform/mac/mac_network.h"
#include "platform/process_runner_io.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class CoreProcessException : public std::runtime_error {
public:
    explicit CoreProcessException(QString code)
        : std::runtime_error(("CoreProcessException: " + code).toStdString()), code(std::move(code))
    {
    }
    QString code;
};

// The connect preflight refused: "app_not_in_applications" or "foreign_vpn_active".
class MacConnectBlocked : public std::runtime_error {
public:
    explicit MacConnectBlocked(QString code)
        : std::runtime_error(("MacConnectBlocked: " + code).toStdString()), code(std::move(code))
    {
    }
    QString code;
};

// The helper has no core executable; `detail` is the path it looked at.
class CoreMissingException : public std::runtime_error {
public:
    explicit CoreMissingException(QString detail)
        : std::runtime_error(("CoreMissingException: " + detail).toStdString()), detail(std::move(detail))
    {
    }
    QString detail;
};

// What the connect preflight says: no code means the connect may go on.
struct MacPreflightVerdict {
    std::optional<QString> code;
    std::optional<QString> foreignVpnName;
    bool fakeIpDns = false;

    static MacPreflightVerdict go() { return {}; }
};

using MacAppLocationReader = std::function<QCoro::Task<std::optional<MacAppLocation>>()>;

// Refuses a connect while the app must still be moved to the Applications
// folder, or while another VPN's tunnel holds the default route. Whatever
// cannot be read counts as no reason to refuse.
QCoro::Task<MacPreflightVerdict> macConnectPreflight(MacAppLocationReader readLocation = readMacAppLocationOnce,
                                                     MacInvoke invoke = invokeMac,
                                                     std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());

// Trace events of the manager: an event word and its fields in order.
using CoreTraceHook = std::function<void(const QString& event, const Json& fields)>;
using CoreOutputHook = std::function<void(const QString& line, const CoreRunId& run)>;

// The platform-neutral part: the controller's hooks and the folders.
class CoreProcessManager : public QObject {
    Q_OBJECT
public:
    // Both set once by the controller; unset hooks are skipped. A hook that
    // throws never fails the manager.
    CoreTraceHook onTrace;
    CoreOutputHook onOutputLine;

    // The application-support root; throws StateError "HOME is not set" without a home.
    QString workDir() const;
    QString coreLogPath() const;

protected:
    void trace(const QString& event, Json fields = Json::object()) const;
    void output(const QString& line, const CoreRunId& run) const;

private:
    // The app's log folder, else "<workDir>/logs".
    QString logsDir() const;
};

using MacPreflight = std::function<QCoro::Task<MacPreflightVerdict>()>;
// Tells the window program whether a tunnel is up; yields its answer.
using MacTunnelActivity = std::function<QCoro::Task<QVariant>(bool active)>;
// The helper's registration word, or nothing when it cannot be told.
using MacHelperStatusRead = std::function<QCoro::Task<std::optional<QString>>()>;
// Has the helper installed (or reinstalled); yields the status word.
using MacHelperInstall = std::function<QCoro::Task<QString>()>;

struct MacCoreProcessSetup {
    QString socketPath = QString::fromLatin1(kHelperSocketPath);
    HelperConnect connect;                // empty: the socket at socketPath
    MacPreflight preflight;               // empty: macConnectPreflight
    MacTunnelActivity tunnelActivity;     // empty: "tunnelActivity" on "tarnwick/mac"
    MacHelperStatusRead helperStatus;     // empty: "helperStatus" on "tarnwick/mac"
    MacHelperInstall helperInstall;       // empty: "helperInstall" on "tarnwick/mac"
    MacHelperInstall helperReinstall;     // empty: "helperReinstall" on "tarnwick/mac"
    TimerFactory timers = defaultTimerFactory();
    WallClock wall = defaultWallClock();
};

class MacCoreProcessManager : public CoreProcessManager {
    Q_OBJECT
public:
    explicit MacCoreProcessManager(MacCoreProcessSetup setup = {});
    ~MacCoreProcessManager() override;

    // Preflight, a link to a current helper, and the stop of a core the
    // helper still runs for no one in this process. A helper that does not
    // answer is installed (and approved) through the window program first; an
    // outdated one is upgraded or reinstalled, at most once per process.
    // Throws MacConnectBlocked, HelperUnavailable (or HelperUnresponsive),
    // HelperCommandFailed, or CoreProcessException "start_cancelled".
    QCoro::Task<> prepareStart();
    // Runs `config` (rewritten for this platform) as `run`. Throws
    // CoreProcessException ("already_running", "start_cancelled" or the
    // helper's refusal), CoreMissingException, or the helper client's errors.
    QCoro::Task<> start(QString config, CoreRunId run);
    // Stops the current run and waits up to 5 s for its exit report. Helper
    // failures end the run locally with -1; a refusal other than
    // "run_mismatch" leaves the run current and is passed on, so the caller
    // knows the core may still be running.
    QCoro::Task<> stop();
    // Every start that waits for the helper fails with "start_cancelled".
    void cancelPendingStart();
    // Asks the helper to flush the system DNS cache, unless it holds the
    // DNS takeover for the current run; failures are only traced.
    QCoro::Task<> flushSystemDns();
    // The current run's tail marked incomplete; nothing for any other run.
    std::optional<QString> currentLogTail(const CoreRunId& run) const;

    const std::optional<CoreRunId>& currentRun() const { return currentRun_; }
    std::optional<QString> startingRunId() const;
    // The foreign VPN named by the last blocking preflight.
    const std::optional<QString>& foreignVpnName() const { return foreignVpnName_; }

signals:
    // One per run end, delivered synchronously.
    void exitEvents(const CoreExitEvent& event);

private:
    static constexpr int kStopGraceMs = 1000;
    static constexpr Millis kStatusTimeout{10'000};
    static constexpr Millis kStartReplyTimeout{60'000};
    static constexpr Millis kOrphanStopTimeout{24'000};
    static constexpr int kOrphanStopGraceMs = 4000;
    // A registered helper that launchd is still starting.
    static constexpr Millis kLateStartWait{3000};
    static constexpr Millis kExitAfterStopTimeout{5000};
    static constexpr int kEarlyLineLimit = 200;
    static constexpr int kCoreLogFiles = 5;
    static constexpr qint64 kCoreLogFileBytes = 3'145'728;
    static constexpr Millis kConnectRetryPause{500};
    // The user approves the helper in System Settings.
    static constexpr Millis kApprovalWait{180'000};
    // After an install, a reinstall or an upgrade.
    static constexpr Millis kAfterInstallWait{10'000};
    // "<process id>-<random>", drawn once per process.
    static QString sessionId();

    struct StartingRun {
        QString runId;
        QStringList lines;
        std::optional<int> exitCode;
    };

    // A helper request that a raised start generation gives up at once;
    // the request itself goes on and its late answer is dropped.
    QCoro::Task<Json> unlessCancelled(QCoro::Task<Json> request, int generation);

    // Helper readiness. Every wait ends at once when the start generation
    // moves on from `generation`.
    //
    // Connection attempts 500 ms apart until one succeeds (true) or `limit`
    // of wall-clock time has passed (false).
    QCoro::Task<bool> connectWithin(Millis limit, int generation);
    // A pause that a cancelled start cuts short.
    QCoro::Task<> pauseUnlessCancelled(Millis pause, int generation);
    // Waits for a helper launchd is starting, else installs it and waits for
    // it (and for the user's approval when the system asks for it).
    QCoro::Task<> installAndWait(int generation);
    // "hello" on the present link; upgrades or reinstalls an outdated helper.
    QCoro::Task<> ensureCurrentHelper(int generation);
    // The new helper's "hello", or nothing when it refused or did not come back.
    QCoro::Task<std::optional<Json>> upgradeHelper(int generation);
    QCoro::Task<Json> reinstallAndHello(int generation);
    // The registration word; nothing for any failure.
    QCoro::Task<std::optional<QString>> statusQuiet();
    QCoro::Task<> abandonStart(QString runId, QString why, std::optional<Millis> wait);
    QCoro::Task<> reattach(CoreRunId run, QString runId);
    void listen();
    void onEvent(const Json& event);
    // Ends the current run locally and reports its end.
    void finish(int code);
    static QCoro::Task<> setTunnelActivity(MacTunnelActivity activity, bool active);
    static QCoro::Task<QVariant> activityViaPlugin(bool active);

    std::unique_ptr<HelperClient> helper_;
    MacPreflight preflight_;
    MacTunnelActivity tunnelActivity_;
    MacHelperStatusRead helperStatus_;
    MacHelperInstall helperInstall_;
    MacHelperInstall helperReinstall_;
    TimerFactory timers_;
    WallClock wall_;

    std::optional<CoreRunId> currentRun_;
    std::optional<QString> currentRunId_;
    std::optional<CoreRunId> stoppingRun_;
    std::shared_ptr<StartingRun> startingRun_;
    bool dnsTakenOver_ = false;
    bool reattaching_ = false;
    std::unique_ptr<CoreRunTailBuffer> tail_;
    std::unique_ptr<BoundedLogWriter> coreLog_;
    bool helperChecked_ = false;
    // One upgrade or reinstall per process, whatever its outcome.
    bool helperRefreshTried_ = false;
    QSet<QString> helperFeatures_;
    std::optional<QString> foreignVpnName_;
    int startGeneration_ = 0;
    QHash<int, std::function<void()>> cancelHooks_;
    int nextCancelHook_ = 0;
    bool listening_ = false;
};

// The set-up of this program's manager: the standard socket path, or in
// development builds the one TARNWICK_HELPER_SOCKET names.
MacCoreProcessSetup defaultCoreProcessSetup(const DevOverrides& overrides = devOverrides());
std::unique_ptr<MacCoreProcessManager> createCoreProcessManager();
