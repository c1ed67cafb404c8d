// The core as the start road leaves it running: the start in flight and its
// step, the run and what it was spawned with, the TUN interface of the series
// and its memory across runs, the adapter-creation window; and the pipeline
// of the running core's log with the levers that shape it. The connection
// session owns it; the fields are read through views and changed only by the
// steps below, so that no part of the client sets half of a run.
#pragma once

#include "core/core_log_stream.h"
#include "core/core_run.h"
#include "core/dns_remote.h"
#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/timers.h"
#include "core/vless_link.h"
#include "ui/state/app_controller/core_log_state.h"
#include "ui/state/app_controller/core_start_state.h"
#include "ui/state/app_controller/settings_section.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The run's TUN memory is its section of the settings document.
class CoreRun : public SettingsSection {
public:
    CoreRun() = default;
    CoreRun(const CoreRun&) = delete;
    CoreRun& operator=(const CoreRun&) = delete;

    // ---- the TUN memory in the settings document ----
    void restoreSettings(const SettingsReader& stored) override { restoreTunMemory(stored.document()); }
    void writeSettings(Json& document) const override { writeTunMemory(document); }

    // ---- the start road ----
    const CoreStartState& start() const { return start_; }
    // `run` is the run the last start spawned and it has not exited.
    bool isCurrentRun(const CoreRunId& run) const;
    // Where the running node's time began: its in-place switch, else the core start.
    std::optional<QDateTime> nodeWindowStart() const;

    // Joins the running start, or begins one with `starter` when none runs.
    QCoro::Task<> runStart(SharedTask<void>::Starter starter);
    bool startRunning() const { return start_.coreStartFlight.isRunning(); }
    // Waits for the running start to end (at once when none runs).
    QCoro::Task<> joinStart();
    void setStartStep(const QString& step);
    void noteElevated(bool elevated);
    // The pinned addresses and bypass DNS server of the configuration being written.
    void pinDialAddresses(QMap<QString, QString> dial);
    void clearDialAddresses();
    void setBypassDnsServer(std::optional<QString> server);
    // The server lists the configuration carries.
    void noteListVersions(std::optional<QString> bypassList, const QString& ruRanges);
    // The spawn of a new run with `links` at `mtu`: its counters, its node's
    // time and a fresh slot memory; returns the new run's identity.
    CoreRunId spawnRun(const QList<VlessLink>& links, int mtu, const QDateTime& startedAt);
    // The run exited: nothing of it is current any more.
    void forgetRun();
    // An in-place switch moved the running core to another node.
    void noteNodeSince(const QDateTime& since);

    // ---- the TUN interface ----
    void selectTun(const QString& name, int slot);
    // The selected interface proved itself; false when it was trusted already or cannot be.
    bool trustSelectedTun();
    void forgetTunInterface();
    // The adapter of `slot` died; false when the memory is of another slot.
    bool noteSlotDeath(int slot);
    void setTunMtuSafe(bool safe);

    // ---- the adapter-creation window ----
    // Opens the window of `run`, closing one still open as superseded.
    void openCreationWindow(const CoreRunId& run);
    void closeCreationWindow(const CoreRunId& run, const QString& reason);
    bool creationWindowOpen() const;
    bool creationWindowOpen(const CoreRunId& run) const;
    // The closing signal of the open window; nothing when none is open.
    std::shared_ptr<OneShotSignal> openWindowClosed() const;
    // The reason the window of `closed` closed with, while it is still the last window.
    std::optional<QString> closedReason(const std::shared_ptr<OneShotSignal>& closed) const;

    // ---- the helper approval pause ----
    void holdHelperApproval(std::shared_ptr<OneShotSignal> pause);
    std::shared_ptr<OneShotSignal> takeHelperApproval();

    // ---- the core log ----
    const CoreLogState& coreLog() const { return coreLog_; }
    // A new run: its statistics from `clock`, no fatal line yet, and what its
    // lines must never carry or may show.
    void prepareLogForRun(Millis clock, const QStringList& secrets, CoreDestinationMasker masker);
    void resetStats(Millis clock);
    // The first fatal line of the run; false for every later one.
    bool noteFatalLine();
    void armFatalTimer(std::unique_ptr<OneShotTimer> timer);
    std::optional<CoreStatWindow> countLine(const CoreLine& line, Millis clock);
    QStringList forwardLine(const CoreLine& line, Millis clock, bool muted);
    std::optional<CoreStatWindow> flushStats(Millis clock);
    std::optional<QString> flushForwarder(Millis clock, bool muted);
    // The DNS-failure report's own rate gate.
    bool allowDnsFail(Millis clock);
    // The tail's hash at a progress look; true when the log grew since the last.
    bool noteTailHash(const QByteArray& hash);
    void forgetTailHash();
    // The core-log levers; true when either changed.
    bool setCoreLogLevers(CoreLogMode mode, int ratePerMinute);
    // The remote-DNS lever; true when it changed.
    bool setDnsRemote(RemoteDnsMode mode);

private:
    // The interface and slot memory of the settings document; a slot memory
    // already held (written in this run) wins over the stored one.
    void restoreTunMemory(const Json& doc);
    // Writes "tunInterface", "tunSlots" and "tunMtuSafe", in that order.
    void writeTunMemory(Json& doc) const;
    CoreStartState start_;
    CoreLogState coreLog_;
};
