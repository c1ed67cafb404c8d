// Watching the machine's network: the change monitor that polls the primary
// network state every 5 s and reports when its signature changes, and the
// uplink check used before a connect waits for the network.
#pragma once

#include "core/timers.h"
#include "platform/mac/mac_network.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// Reads the primary network state; nothing when it cannot be read.
using MacNetworkReader = std::function<QCoro::Task<std::optional<MacNetworkState>>()>;
// readMacNetworkState over "tarnwick/mac".
MacNetworkReader defaultMacNetworkReader();

// What the monitor expects of the app's own tunnel. Only the tunnel's
// address is kept: this system gives tunnel interfaces no adapter ids to
// expect, so there is nothing else to track.
class NetworkInterfaceSignatureTracker {
public:
    void expectTarnwickTunSlot();

private:
    std::optional<QString> expectedAddress_;
};

class NetworkChangeMonitor : public QObject {
    Q_OBJECT
public:
    using OnChange = std::function<void()>;

    explicit NetworkChangeMonitor(OnChange onChange, MacNetworkReader reader = defaultMacNetworkReader(),
                                  TimerFactory timers = defaultTimerFactory(), QObject* parent = nullptr);
    ~NetworkChangeMonitor() override;

    // The first call polls once (that read only sets the baseline) and then
    // polls every 5 s; later calls do nothing.
    QCoro::Task<> start();
    // Reads the state and calls onChange when its signature differs from the
    // last one read. An unreadable state keeps the last signature, so a
    // failed read never counts as a change; a poll that overlaps a running
    // one does nothing.
    QCoro::Task<> pollNow();
    void expectTarnwickTunSlot();

private:
    static constexpr Millis kInterval{5000};
    void arm();

    OnChange onChange_;
    MacNetworkReader reader_;
    TimerFactory timers_;
    NetworkInterfaceSignatureTracker tracker_;
    bool started_ = false;
    std::unique_ptr<OneShotTimer> timer_;
    std::optional<QString> lastSignature_;
    bool polling_ = false;
};

// Whether the machine has an interface with a router (IPv4 or IPv6). Fails
// with StateError "mac network state unavailable" when no state can be read.
QCoro::Task<bool> hasAnyUplink(MacNetworkReader reader = defaultMacNetworkReader());
