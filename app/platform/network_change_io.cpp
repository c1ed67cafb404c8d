#include "platform/network_change_io.h"

#include "core/adapter_inventory.h"
#include "core/shared_task.h"
#include "core/state_error.h"

#include <QPointer>

MacNetworkReader defaultMacNetworkReader()
{
    return []() { return readMacNetworkState(); };
}

void NetworkInterfaceSignatureTracker::expectTarnwickTunSlot()
{
    const QString address = QString::fromLatin1(kTarnwickTunAddress);
    if (expectedAddress_ != address)
        expectedAddress_ = address;
}

NetworkChangeMonitor::NetworkChangeMonitor(OnChange onChange, MacNetworkReader reader, TimerFactory timers,
                                           QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)), reader_(std::move(reader)), timers_(std::move(timers))
{
}

NetworkChangeMonitor::~NetworkChangeMonitor() = default;

QCoro::Task<> NetworkChangeMonitor::start()
{
    // Marked before the first wait: a second start during the first poll
    // must not start a second ticker.
    if (started_)
        co_return;
    started_ = true;
    QPointer<NetworkChangeMonitor> self(this);
    co_await pollNow();
    if (self)
        self->arm();
}

void NetworkChangeMonitor::arm()
{
    timer_ = timers_(kInterval, [this]() {
        // Re-armed before the poll, so the period stays 5 s however long a
        // read takes; an overlapping tick finds the poll running and skips.
        arm();
        startDetached(pollNow(), {}, QStringLiteral("network poll"));
    });
}

QCoro::Task<> NetworkChangeMonitor::pollNow()
{
    if (polling_)
        co_return;
    polling_ = true;
    QPointer<NetworkChangeMonitor> self(this);
    MacNetworkReader reader = reader_;
    std::optional<MacNetworkState> state;
    try {
        state = co_await reader();
    } catch (...) {
        state.reset();
    }
    if (!self)
        co_return;
    polling_ = false;
    if (!state)
        co_return;
    const std::optional<QString> previous = lastSignature_;
    lastSignature_ = state->signature();
    if (!previous || *previous == *lastSignature_)
        co_return;
    if (onChange_) {
        try {
            onChange_();
        } catch (...) {
            // The listener's failure is its own; the monitor keeps watching.
        }
    }
}

void NetworkChangeMonitor::expectTarnwickTunSlot()
{
    tracker_.expectTarnwickTunSlot();
}

QCoro::Task<bool> hasAnyUplink(MacNetworkReader reader)
{
    const std::optional<MacNetworkState> state = co_await reader();
    if (!state)
        throw StateError(QStringLiteral("mac network state unavailable"));
    co_return state->hasUplink();
}
