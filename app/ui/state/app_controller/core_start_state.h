// The core start road: the running start, its step, the run, the TUN
// interface of the series and the configuration's pinned facts.
#pragma once

#include "core/bypass_dns.h"
#include "core/connect_verify.h"
#include "core/core_run.h"
#include "core/failover.h"
#include "core/fast_check.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/vless_link.h"
#include "ui/state/app_controller/tun_slot_memory.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The TUN interface chosen for a series of starts.
struct SelectedTunInterface {
    QString name;
};

// The window from a spawn until its core answers, stops or exits.
struct AdapterCreationWindow {
    CoreRunId run;
    std::shared_ptr<OneShotSignal> closed = std::make_shared<OneShotSignal>();
    QString reason;

    bool isOpen() const { return !closed->isDone(); }
    void close(const QString& why)
    {
        if (!isOpen())
            return;
        reason = why;
        closed->fire();
    }
};

struct CoreStartState {
    SharedTask<void> coreStartFlight;
    // "preflight", "prepare", "tun_select", "clash_endpoint", "config", "wintun", "spawn".
    QString startStep;
    std::optional<CoreRunId> coreRunId;
    std::optional<QDateTime> coreStartedAt;
    int coreStarts = 0;
    QList<VlessLink> coreLinks;
    int coreMtu = 9000;
    std::optional<QDateTime> nodeSince;
    // host -> IPv4 pinned in the running configuration.
    QMap<QString, QString> dialAddresses;
    QString tunName = QStringLiteral("tarnwick-tun");
    int tunSlot = 1;
    // The last trusted TUN interface (settings "tunInterface").
    std::optional<QString> tunInterface;
    // Settings "tunSlots".
    std::optional<TunSlotMemory> tunSlots;
    // Settings "tunMtuSafe": start with the smaller MTU.
    bool tunMtuSafe = false;
    std::optional<QString> bypassDnsServer;
    std::optional<QString> bypassListVersionAtStart;
    std::optional<QString> ruRangesVersionAtStart;
    std::optional<bool> elevated;
    std::optional<AdapterCreationWindow> creationWindow;
    // The run number of the last spawn of the process.
    int lastRunNumber = 0;
    // Holds the connect budget while the user approves the helper.
    std::shared_ptr<OneShotSignal> helperApprovalPause;
};
