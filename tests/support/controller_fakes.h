// Doubles of the four engine objects the controller holds through its
// engine interfaces: the core process manager, the control-API client, the
// network change monitor and the resume detector. Each records what the
// controller asked of it and lets a test play the engine's side (a core
// exit, a network change, a wake).
#pragma once

#include "core/one_shot_signal.h"
#include "ui/state/app_controller/engine_ports.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// The core process manager: starts succeed (or fail with `failStart` or
// `startError`) and make the run current; stop ends the current run as
// planned. A prepare or start can hang until the start is cancelled, and a
// start can wait for `startGate` (the run is "starting" meanwhile).
class FakeCoreProcess final : public CoreProcessPort {
public:
    void setTraceHook(CoreTraceHook hook) override { traceHook = std::move(hook); }
    void setOutputLineHook(CoreOutputHook hook) override { outputHook = std::move(hook); }
    void setExitListener(CoreExitListener listener) override { exitListener = std::move(listener); }

    std::optional<CoreRunId> currentRun() const override { return run; }
    std::optional<QString> startingRunId() const override { return starting; }
    std::optional<QString> foreignVpnName() const override { return foreignVpn; }
    std::optional<MissingForConnect> missingForConnect() const override { return missing; }

    QCoro::Task<> prepareStart() override
    {
        ++prepares;
        if (hangPrepare)
            co_await untilCancelled();
        if (prepareError)
            std::rethrow_exception(prepareError);
    }
    QCoro::Task<> start(QString config, CoreRunId id) override
    {
        configs << config;
        starting = QString::number(id.run());
        if (std::shared_ptr<OneShotSignal> gate = startGate)
            co_await gate->wait();
        if (hangStart)
            co_await untilCancelled();
        starting.reset();
        if (startError)
            std::rethrow_exception(startError);
        if (failStart)
            throw std::runtime_error(failStart->toStdString());
        run = id;
    }
    QCoro::Task<> stop() override
    {
        ++stops;
        if (run)
            exit(0, true);
        co_return;
    }
    void cancelPendingStart() override
    {
        ++cancels;
        std::exchange(cancelled, std::make_shared<OneShotSignal>())->fire();
    }
    QCoro::Task<> flushSystemDns() override
    {
        ++dnsFlushes;
        co_return;
    }
    std::optional<QString> currentLogTail(const CoreRunId& id) const override
    {
        return run && *run == id ? tail : std::nullopt;
    }

    // Ends the current run (when there is one) and reports it, as the helper would.
    void exit(int code, bool planned = false, const QDateTime& at = {})
    {
        if (!run)
            return;
        CoreExitEvent event{*run, code, planned, at, tail, lateTail};
        run.reset();
        if (exitListener)
            exitListener(event);
    }

    // One output line of the current run, as the helper forwards it.
    void emitLine(const QString& line)
    {
        if (outputHook && run)
            outputHook(line, *run);
    }
    QCoro::Task<> untilCancelled()
    {
        std::shared_ptr<OneShotSignal> signal = cancelled;
        co_await signal->wait();
        throw std::runtime_error("start_cancelled");
    }

    CoreTraceHook traceHook;
    CoreOutputHook outputHook;
    CoreExitListener exitListener;
    std::optional<CoreRunId> run;
    std::optional<QString> starting;
    std::optional<QString> foreignVpn;
    // What the connect gate finds missing on this machine; nothing: all there.
    std::optional<MissingForConnect> missing;
    std::optional<QString> tail;
    // When set, an exit reports its tail through this reader (a tail that comes late or never).
    std::function<QCoro::Task<std::optional<QString>>()> lateTail;
    std::optional<QString> failStart;
    std::exception_ptr prepareError;
    std::exception_ptr startError;
    bool hangPrepare = false;
    bool hangStart = false;
    std::shared_ptr<OneShotSignal> startGate;
    std::shared_ptr<OneShotSignal> cancelled = std::make_shared<OneShotSignal>();
    QStringList configs;
    int prepares = 0;
    int stops = 0;
    int cancels = 0;
    int dnsFlushes = 0;
};

class FakeClashApi final : public ClashApiPort {
public:
    void configureController(QString endpoint) override
    {
        if (rejectController)
            throw std::invalid_argument("not a loopback endpoint");
        controller = std::move(endpoint);
    }
    void setOnTrafficStreamDown(std::function<void()> hook) override { streamDown = std::move(hook); }
    void setLog(LogSink) override {}
    void setSnapshotListener(std::function<void(const TrafficSnapshot&)> listener) override
    {
        snapshots = std::move(listener);
    }
    QCoro::Task<bool> probeAlive(Millis) override
    {
        ++probes;
        probeTimes << (uptime ? uptime().count() : 0);
        co_return aliveAt ? aliveAt(probes) : alive;
    }
    QCoro::Task<NodeDelay> proxyDelay(QString tag, QString url, int timeoutMs) override
    {
        delayRequests << tag;
        if (!delays)
            co_return NodeDelay{};
        QCoro::Task<NodeDelay> answer = delays(std::move(tag), std::move(url), timeoutMs);
        const NodeDelay delay = co_await std::move(answer);
        co_return delay;
    }
    QCoro::Task<bool> selectProxy(QString group, QString name, std::optional<Millis> timeout) override
    {
        selections << group + QLatin1Char('/') + name;
        if (!select)
            co_return true;
        QCoro::Task<bool> answer = select(std::move(group), std::move(name), timeout);
        const bool confirmed = co_await std::move(answer);
        co_return confirmed;
    }
    void startTrafficInBackground() override { ++trafficStarts; }
    QCoro::Task<> stop() override
    {
        ++stops;
        // Held until the gate fires, when one is set.
        if (std::shared_ptr<OneShotSignal> gate = stopGate)
            co_await gate->wait();
    }

    QString controller;
    std::shared_ptr<OneShotSignal> stopGate;
    std::function<void()> streamDown;
    std::function<void(const TrafficSnapshot&)> snapshots;
    bool alive = true;
    // Answers the n-th probe (from 1) when set.
    std::function<bool(int)> aliveAt;
    int probes = 0;
    // When each probe came, on `uptime`.
    QList<qint64> probeTimes;
    UptimeClock uptime;
    bool rejectController = false;
    QStringList selections;
    // The core's delay test and selector switch when set (unavailable and
    // confirmed otherwise); the outbound tags asked, in order.
    std::function<QCoro::Task<NodeDelay>(QString tag, QString url, int timeoutMs)> delays;
    std::function<QCoro::Task<bool>(QString group, QString name, std::optional<Millis> timeout)> select;
    QStringList delayRequests;
    int trafficStarts = 0;
    int stops = 0;

private:
};

class FakeNetworkChange final : public NetworkChangePort {
public:
    explicit FakeNetworkChange(std::function<void()> onChange) : onChange(std::move(onChange)) {}

    QCoro::Task<> start() override
    {
        ++starts;
        if (failStart)
            throw std::runtime_error("no route socket");
        co_return;
    }
    void expectTarnwickTunSlot() override { ++expectedTunSlots; }

    std::function<void()> onChange;
    bool failStart = false;
    int starts = 0;
    int expectedTunSlots = 0;
};

class FakeResume final : public ResumePort {
public:
    FakeResume(ResumeCallback onResume, ResumeCallback onStall)
        : onResume(std::move(onResume)), onStall(std::move(onStall))
    {
    }

    void start() override { ++starts; }

    ResumeCallback onResume;
    ResumeCallback onStall;
    int starts = 0;
};
