#include "ui/state/app_controller/engine_ports.h"

#include "core/resume_detector.h"
#include "platform/core_location.h"
#include "platform/boot_clocks_io.h"
#include "platform/network_change_io.h"

namespace {

class CoreProcessAdapter final : public CoreProcessPort {
public:
    void setTraceHook(CoreTraceHook hook) override { manager_.onTrace = std::move(hook); }
    void setOutputLineHook(CoreOutputHook hook) override { manager_.onOutputLine = std::move(hook); }
    void setExitListener(CoreExitListener listener) override
    {
        QObject::disconnect(exits_);
        exits_ = QObject::connect(&manager_, &MacCoreProcessManager::exitEvents, &manager_,
                                  [listener = std::move(listener)](const CoreExitEvent& event) {
                                      if (listener)
                                          listener(event);
                                  });
    }
    std::optional<CoreRunId> currentRun() const override { return manager_.currentRun(); }
    std::optional<QString> startingRunId() const override { return manager_.startingRunId(); }
    std::optional<QString> foreignVpnName() const override { return manager_.foreignVpnName(); }
    QCoro::Task<> prepareStart() override { return manager_.prepareStart(); }
    QCoro::Task<> start(QString config, CoreRunId run) override
    {
        return manager_.start(std::move(config), std::move(run));
    }
    QCoro::Task<> stop() override { return manager_.stop(); }
    void cancelPendingStart() override { manager_.cancelPendingStart(); }
    QCoro::Task<> flushSystemDns() override { return manager_.flushSystemDns(); }
    std::optional<QString> currentLogTail(const CoreRunId& run) const override
    {
        return manager_.currentLogTail(run);
    }
    std::optional<MissingForConnect> missingForConnect() const override
    {
        return ::missingForConnect(socketPath_, expectedCorePath());
    }

private:
    const QString socketPath_ = defaultCoreProcessSetup().socketPath;
    MacCoreProcessManager manager_{defaultCoreProcessSetup()};
    QMetaObject::Connection exits_;
};

class ClashApiAdapter final : public ClashApiPort {
public:
    ClashApiAdapter(QString secret, TimerFactory timers) : client_(std::move(secret), std::move(timers)) {}

    void configureController(QString endpoint) override { client_.configureController(std::move(endpoint)); }
    void setOnTrafficStreamDown(std::function<void()> hook) override { client_.setOnTrafficStreamDown(std::move(hook)); }
    void setLog(LogSink log) override { client_.setLog(std::move(log)); }
    void setSnapshotListener(std::function<void(const TrafficSnapshot&)> listener) override
    {
        QObject::disconnect(snapshots_);
        snapshots_ = QObject::connect(&client_, &ClashApiClient::snapshots, &client_,
                                      [listener = std::move(listener)](TrafficSnapshot s) {
                                          if (listener)
                                              listener(s);
                                      });
    }
    QCoro::Task<bool> probeAlive(Millis limit) override { return client_.probeAlive(limit); }
    QCoro::Task<NodeDelay> proxyDelay(QString tag, QString url, int timeoutMs) override
    {
        return client_.proxyDelay(std::move(tag), std::move(url), timeoutMs);
    }
    QCoro::Task<bool> selectProxy(QString group, QString name, std::optional<Millis> timeout) override
    {
        return client_.selectProxy(std::move(group), std::move(name), timeout);
    }
    void startTrafficInBackground() override { client_.startTrafficInBackground(); }
    QCoro::Task<> stop() override { return client_.stop(); }

private:
    ClashApiClient client_;
    QMetaObject::Connection snapshots_;
};

class ResumeDetectorAdapter final : public ResumePort {
public:
    ResumeDetectorAdapter(ResumeCallback onResume, ResumeCallback onStall)
        : detector_(std::move(onResume), std::move(onStall), defaultWallClock(), defaultUptimeClock(),
                    timeAsleepSinceBoot)
    {
    }
    void start() override { detector_.start(); }

private:
    ResumeDetector detector_;
};

class NetworkChangeAdapter final : public NetworkChangePort {
public:
    explicit NetworkChangeAdapter(std::function<void()> onChange) : monitor_(std::move(onChange)) {}
    QCoro::Task<> start() override { return monitor_.start(); }
    void expectTarnwickTunSlot() override { monitor_.expectTarnwickTunSlot(); }

private:
    NetworkChangeMonitor monitor_;
};

}  // namespace

std::unique_ptr<CoreProcessPort> EngineFactories::createCoreProcessManager()
{
    return std::make_unique<CoreProcessAdapter>();
}

std::unique_ptr<ClashApiPort> EngineFactories::createClashApiAdapter(QString secret, TimerFactory timers)
{
    return std::make_unique<ClashApiAdapter>(std::move(secret), std::move(timers));
}

std::unique_ptr<ResumePort> EngineFactories::createResumeDetectorAdapter(ResumeCallback onResume,
                                                                         ResumeCallback onStall)
{
    return std::make_unique<ResumeDetectorAdapter>(std::move(onResume), std::move(onStall));
}

std::unique_ptr<NetworkChangePort> EngineFactories::createNetworkChangeAdapter(std::function<void()> onChange)
{
    return std::make_unique<NetworkChangeAdapter>(std::move(onChange));
}
