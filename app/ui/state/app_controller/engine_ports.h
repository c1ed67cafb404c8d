// The controller's view of four engine objects: the core process manager,
// the control-API client, the network change monitor and the resume
// detector. The controller holds each through the small interface below (the
// members it uses, nothing more), so tests give it fakes, and builds them
// through EngineFactories, whose defaults are thin adapters over the engine's
// own classes.
#pragma once

#include "core/connect_verify.h"
#include "core/core_run.h"
#include "core/failover.h"
#include "core/fast_check.h"
#include "core/json_read.h"
#include "core/node_rank.h"
#include "core/timers.h"
#include "platform/clash_api_io.h"
#include "platform/mac/helper_readiness.h"
#include "platform/mac/mac_core_process.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

using CoreExitListener = std::function<void(const CoreExitEvent& event)>;

// The client of the privileged helper that runs the proxy core, one run at a time.
class CoreProcessPort {
public:
    virtual ~CoreProcessPort() = default;

    virtual void setTraceHook(CoreTraceHook hook) = 0;
    virtual void setOutputLineHook(CoreOutputHook hook) = 0;
    // One call per run end.
    virtual void setExitListener(CoreExitListener listener) = 0;

    virtual std::optional<CoreRunId> currentRun() const = 0;
    // The run a start is busy with, nothing when none.
    virtual std::optional<QString> startingRunId() const = 0;
    // The foreign VPN named by the last blocking preflight.
    virtual std::optional<QString> foreignVpnName() const = 0;

    virtual QCoro::Task<> prepareStart() = 0;
    virtual QCoro::Task<> start(QString config, CoreRunId run) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual void cancelPendingStart() = 0;
    virtual QCoro::Task<> flushSystemDns() = 0;
    virtual std::optional<QString> currentLogTail(const CoreRunId& run) const = 0;
    // What a connect would miss on this machine right now (no helper on the
    // socket, no core file); nothing when it can start. Quick: no wait.
    virtual std::optional<MissingForConnect> missingForConnect() const = 0;
};

// The core's Clash-compatible control API.
class ClashApiPort {
public:
    virtual ~ClashApiPort() = default;

    virtual void configureController(QString endpoint) = 0;
    virtual void setOnTrafficStreamDown(std::function<void()> hook) = 0;
    // Where refused answers of the control API are reported.
    virtual void setLog(LogSink log) = 0;
    // Every snapshot of the traffic stream.
    virtual void setSnapshotListener(std::function<void(const TrafficSnapshot&)> listener) = 0;
    virtual QCoro::Task<bool> probeAlive(Millis limit) = 0;
    virtual QCoro::Task<NodeDelay> proxyDelay(QString tag, QString url, int timeoutMs) = 0;
    virtual QCoro::Task<bool> selectProxy(QString group, QString name, std::optional<Millis> timeout) = 0;
    virtual void startTrafficInBackground() = 0;
    virtual QCoro::Task<> stop() = 0;
};

class NetworkChangePort {
public:
    virtual ~NetworkChangePort() = default;
    // Fails when the first poll cannot start.
    virtual QCoro::Task<> start() = 0;
    virtual void expectTarnwickTunSlot() = 0;
};

class ResumePort {
public:
    virtual ~ResumePort() = default;
    virtual void start() = 0;
};

using ResumeCallback = std::function<void(Millis)>;

struct EngineFactories {
    // The helper's core process manager on the helper socket.
    std::function<std::unique_ptr<CoreProcessPort>()> coreProcess = createCoreProcessManager;
    std::function<std::unique_ptr<ClashApiPort>(QString secret, TimerFactory timers)> clashApi = createClashApiAdapter;
    // Tick 1 s and gap 10 s, the system's wall, process and asleep clocks.
    std::function<std::unique_ptr<ResumePort>(ResumeCallback onResume, ResumeCallback onStall)> resumeDetector =
        createResumeDetectorAdapter;
    std::function<std::unique_ptr<NetworkChangePort>(std::function<void()> onChange)> networkChangeMonitor =
        createNetworkChangeAdapter;

private:
    // The engine parts are reached through the functions above only.
    static std::unique_ptr<CoreProcessPort> createCoreProcessManager();
    static std::unique_ptr<ResumePort> createResumeDetectorAdapter(ResumeCallback onResume, ResumeCallback onStall);
    static std::unique_ptr<NetworkChangePort> createNetworkChangeAdapter(std::function<void()> onChange);
    static std::unique_ptr<ClashApiPort> createClashApiAdapter(QString secret, TimerFactory timers);
};
