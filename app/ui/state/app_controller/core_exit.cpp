// Core stop, exit and the diagnosis of an unplanned exit; the short waits
// before the program exits.
//
// Every end of a run, asked for or not, arrives as one exit event. The exit
// leaves a retirement behind that the next start waits for (at most 15 s
// before the machine hears of a time-out); an unplanned exit also gets a
// diagnosis, which reads the run's output tail, classifies the failure,
// writes the tail into the log and reports the crash.
#include "ui/state/app_controller/connection_session.h"
#include "core/connection_state.h"
#include "ui/state/app_controller/engine_ports.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/app_lifecycle.h"

#include "core/connect_diagnostics.h"
#include "core/error_text.h"
#include "core/iso_time.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "core/time_limit.h"

#include <QPointer>

#include <algorithm>
#include <utility>

inline namespace app_controller_core_exit {

constexpr Millis kRetirementLimit{15'000};
constexpr Millis kExitTailBudget{1'200};
constexpr Millis kExitCreationWait{5'000};

// The task the machine holds for a retirement: ends when the retirement
// does, with its error.
QCoro::Task<> retirementDone(std::shared_ptr<CoreRetirement> retirement)
{
    co_await retirement->done->wait();
    if (retirement->error)
        std::rethrow_exception(retirement->error);
}

// Runs a diagnosis and leaves its outcome for whoever joins it later.
QCoro::Task<> settleDiagnosis(QCoro::Task<CoreExitDiagnosis> diagnosis, std::shared_ptr<PendingExitDiagnosis> pending)
{
    try {
        pending->value = co_await std::move(diagnosis);
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->done->fire();
}

QCoro::Task<std::optional<QString>> readyTail(std::optional<QString> tail)
{
    co_return tail;
}

}  // namespace app_controller_core_exit

// ---- stop ------------------------------------------------------------------------

QCoro::Task<> ConnectionSession::stopCore()
{
    QPointer<ConnectionSession> self(this);
    // The end of the lifetime this stop brings about, by the exit's
    // retirement or by the finish below.
    coreExit_.lastWintunEnd.reset();
    if (coreRun_.startRunning()) {
        try {
            QCoro::Task<> starting = coreRun_.joinStart();
            co_await std::move(starting);
        } catch (...) {
            // The start's failure is the machine's business already.
        }
        if (!self)
            co_return;
    }
    try {
        QCoro::Task<> traffic = hooks_.clashApi().stop();
        co_await std::move(traffic);
    } catch (...) {
    }
    if (!self)
        co_return;
    {
        QCoro::Task<bool> stopping = stopCoreProcess(QStringLiteral("machine"));
        co_await std::move(stopping);
        if (!self)
            co_return;
    }
    coreRun_.clearDialAddresses();
    if (const std::shared_ptr<CoreRetirement> retirement = coreExit_.coreRetirement) {
        co_await retirement->done->wait();
        // A failed clean-up reaches the machine as a failed stop.
        if (retirement->error)
            std::rethrow_exception(retirement->error);
        if (!self)
            co_return;
    }
    {
        QCoro::Task<> finishing = finishWintunCoreLifetime();
        co_await std::move(finishing);
        if (!self)
            co_return;
        confirmCoreCleanup(std::exchange(coreExit_.lastWintunEnd, std::nullopt));
    }
    captureAdapterInventory(QStringLiteral("after_core_stop"));
    clearConnectedAt();
    emit coreTrafficEnded();
}

QCoro::Task<bool> ConnectionSession::stopCoreProcess(QString why)
{
    QPointer<ConnectionSession> self(this);
    const std::optional<CoreRunId> mine = coreRun_.start().coreRunId;
    const std::optional<CoreRunId> managers = hooks_.managedRun();
    const bool current = mine && managers && *mine == *managers;
    if (current) {
        const bool creating = coreRun_.creationWindowOpen(*mine);
        if (creating)
            noteKilledWhileCreating(*mine);
        Json fields = Json::object();
        fields["method"] = "terminate";
        fields["why"] = why.toStdString();
        fields["creating"] = creating;
        if (const std::optional<QDateTime>& startedAt = coreRun_.start().coreStartedAt)
            fields["ms"] = std::max<qint64>(0, startedAt->msecsTo(hooks_.nowUtc()));
        traceConnect(QStringLiteral("core_stop"), fields);
    }
    QCoro::Task<> stopping = hooks_.coreProcess().stop();
    co_await std::move(stopping);
    if (self && mine)
        closeCreationWindow(QStringLiteral("stopped"), *mine);
    co_return current;
}

QCoro::Task<> ConnectionSession::awaitCoreRetirementQuiet()
{
    // Its error is for the machine; a waiting start only needs it over.
    if (const std::shared_ptr<CoreRetirement> retirement = coreExit_.coreRetirement)
        co_await retirement->done->wait();
}

// ---- exit --------------------------------------------------------------------------

void ConnectionSession::onCoreProcessExit(const CoreExitEvent& event)
{
    if (!coreRun_.isCurrentRun(event.runId)) {
        Json fields = Json::object();
        fields["run"] = event.runId.run();
        traceConnect(QStringLiteral("stale_core_exit"), fields);
        return;
    }
    const CoreRunId run = event.runId;
    coreRun_.forgetRun();
    // Delay tests through the dead core can no longer answer.
    if (NodeRankBoard* board = nodePicker_.rankBoard())
        board->detachRun();
    closeCreationWindow(event.planned ? QStringLiteral("stopped") : QStringLiteral("exit"), run);

    const bool killedWhileCreating = takeKilledWhileCreating(run);
    flushCoreLogForRun();

    // Work that waits on this run must not go on with a dead core.
    if (!event.planned)
        setConnectGeneration(connect_.connectGeneration + 1);

    CoreExitSnapshot snapshot{event};
    snapshot.connectGeneration = connect_.connectGeneration;
    const CoreExitScope scope = exitScope();
    snapshot.sessionEpoch = scope.sessionEpoch;
    snapshot.purgeGeneration = scope.purgeGeneration;
    snapshot.diagLeverEpoch = scope.diagLeverEpoch;
    snapshot.telemetryScope = scope.telemetryScope;
    snapshot.telemetryConsent = scope.telemetryConsent;
    snapshot.traceId = connectTraceId();
    snapshot.coreStartedAt = coreRun_.start().coreStartedAt;
    snapshot.activeProfile = activeProfile();
    snapshot.tried = triedIncludingCurrent();
    snapshot.attemptMs = connectElapsedMs();
    snapshot.tunSlot = coreRun_.start().tunSlot;

    // The retirement: the next start waits for it, at most 15 s.
    auto retirement = std::make_shared<CoreRetirement>();
    adoptRetirement(retirement);
    machine().registerCoreRetirement(retirementDone(retirement));
    QPointer<ConnectionSession> self(this);
    const QString traceId = snapshot.traceId;
    const int runNumber = run.run();
    armRetirementTimer(
        hooks_.timers(kRetirementLimit, [self, retirement, traceId, runNumber] {
            if (!self || retirement->done->isDone())
                return;
            Json fields = Json::object();
            fields["run"] = runNumber;
            self->traceConnect(QStringLiteral("cleanup_timeout"), fields, traceId);
            self->machine().reportRetirementTimeout();
            self->hooks_.changed();
        }));

    QCoro::Task<> trafficStop = hooks_.clashApi().stop();

    std::shared_ptr<PendingExitDiagnosis> diagnosis;
    if (!event.planned) {
        noteExitCode(event.code);
        diagnosis = std::make_shared<PendingExitDiagnosis>();
        noteUnplannedExit(snapshot, diagnosis);
        hooks_.startDetached(settleDiagnosis(diagnoseCoreExit(snapshot), diagnosis), QStringLiteral("core exit diagnosis"));
    }

    hooks_.startDetached(finishCoreRetirement(retirement, std::move(trafficStop), diagnosis, killedWhileCreating),
                      QStringLiteral("core retirement"));

    machine().onCoreExit(event.planned);
    hooks_.changed();
}

QCoro::Task<> ConnectionSession::finishCoreRetirement(std::shared_ptr<CoreRetirement> retirement,
                                                  QCoro::Task<> trafficStop,
                                                  std::shared_ptr<PendingExitDiagnosis> diagnosis,
                                                  bool killedWhileCreating)
{
    QPointer<ConnectionSession> self(this);
    try {
        co_await std::move(trafficStop);
    } catch (...) {
    }
    std::exception_ptr error;
    std::optional<CoreExitDiagnosis> found;
    if (diagnosis) {
        try {
            QCoro::Task<CoreExitDiagnosis> joining = PendingExitDiagnosis::resultOf(diagnosis);
            found = co_await std::move(joining);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (self) {
        const bool adapterDeath = found && found->kind == CoreFailureKind::adapterNotReady;
        try {
            std::optional<WintunSweepReason> sweep;
            if (adapterDeath)
                sweep = WintunSweepReason::adapterDeath;
            else if (killedWhileCreating)
                sweep = WintunSweepReason::killedWhileCreating;
            QCoro::Task<> finishing = finishWintunCoreLifetime(sweep);
            co_await std::move(finishing);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    retirement->error = error;
    retirement->done->fire();
    if (self)
        endRetirement(retirement);
}

// ---- diagnosis -----------------------------------------------------------------------

QCoro::Task<CoreExitDiagnosis> ConnectionSession::diagnoseCoreExit(CoreExitSnapshot snapshot)
{
    QPointer<ConnectionSession> self(this);

    // 1. The run's tail, within 1.2 s; else the core log's tail.
    std::optional<QString> tail;
    {
        ExitTailRead::Reader reader = [readTail = snapshot.event.readTail, ready = snapshot.event.tail] {
            return readTail ? readTail() : readyTail(ready);
        };
        auto read = std::make_shared<ExitTailRead>(std::move(reader), hooks_.timers);
        std::exception_ptr failure;
        std::optional<std::optional<QString>> got;
        try {
            QCoro::Task<std::optional<std::optional<QString>>> reading = read->read(kExitTailBudget);
            got = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        read->dispose();
        if (!self)
            co_return CoreExitDiagnosis{};
        if (failure)
            std::rethrow_exception(failure);
        if (got && *got && !(*got)->isEmpty())
            tail = **got;
    }
    if (!tail) {
        QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
        tail = co_await std::move(reading);
        if (!self)
            co_return CoreExitDiagnosis{};
    }

    // 2. The kind.
    const CoreFailureKind kind = classifyCoreFailure(QStringLiteral("core exited"), snapshot.coreStartedAt, tail);
    const CoreExitDiagnosis diagnosis{kind};

    // 3. Nothing of another session's exit is reported.
    if (!coreExitLocalAllowed(snapshot)) {
        logLine(QStringLiteral("core exit diagnosis discarded: session boundary"), {.localOnly = true});
        co_return diagnosis;
    }

    // 4. An adapter that never came up.
    std::optional<QString> variant;
    if (kind == CoreFailureKind::adapterNotReady) {
        noteAdapterNotReadyDeath();
        noteTunSlotDeath(snapshot.tunSlot);
        variant = adapterDeathVariant(snapshot.coreStartedAt, tail);
        std::exception_ptr probeFailure;
        try {
            QCoro::Task<AdapterDeathMachineSignals> probing = hooks_.probeAdapterDeath();
            co_await std::move(probing);
        } catch (...) {
            probeFailure = std::current_exception();
        }
        if (!self)
            co_return diagnosis;
        if (probeFailure) {
            Json fields = Json::object();
            fields["err"] = errorTypeName(probeFailure).toStdString();
            traceConnect(QStringLiteral("adapter_death_probe_failed"), fields, snapshot.traceId);
        }
    }

    // 5. The connect-fail report of this attempt reuses the tail.
    if (coreExit_.lastExitSnapshot && coreExit_.lastExitSnapshot->event.runId == snapshot.event.runId &&
        snapshot.traceId == connectTraceId())
        noteExitTail(tail);

    // 6. The tail in the log; off the machine only with the user's consent.
    const bool diagnostics = coreExitDiagnosticsAllowed(snapshot);
    const QString host = snapshot.activeProfile ? snapshot.activeProfile->host : QString();
    emitCoreExitTail(snapshot.event.code, !diagnostics, host, snapshot.coreStartedAt, true, tail, snapshot.tried);

    // 7. The crash event and, for adapter failures, a diagnostic package.
    if (diagnostics) {
        const QString kindName = coreFailureKindName(kind);
        const bool adapterDeath = kind == CoreFailureKind::adapterNotReady;
        Json data = Json::object();
        data["kind"] = kindName.toStdString();
        data["local"] = coreFailureIsLocal(kind) ? "1" : "0";
        if (adapterDeath)
            data["streak"] = QString::number(adapterNotReadyStreak()).toStdString();
        if (variant)
            data["variant"] = variant->toStdString();
        if (adapterDeath)
            data["slot"] = QString::number(snapshot.tunSlot).toStdString();
        data["exit_code"] = QString::number(snapshot.event.code).toStdString();
        data["tried"] = QString::number(snapshot.tried).toStdString();
        data["total_ms"] = QString::number(snapshot.attemptMs).toStdString();
        const MicroTime at = snapshot.event.at.isValid() ? microTimeOf(snapshot.event.at) : hooks_.now();
        hooks_.addTelemetry(TelemetryEvent{TelemetryEventType::coreCrash, TelemetryLevel::warning, at, kindName, data});

        if (adapterDeath || kind == CoreFailureKind::adapterBusy || kind == CoreFailureKind::driverUnsupported ||
            kind == CoreFailureKind::wfpUnavailable) {
            QString packageKind = QStringLiteral("core_exit");
            if (adapterDeath) {
                if (noteTunFailSlot(snapshot.tunSlot))
                    packageKind = QStringLiteral("tun_fail");
            }
            QString summary = kindName + QStringLiteral(" exit_code=") + QString::number(snapshot.event.code) +
                              QStringLiteral(" node=") + (host.isEmpty() ? QStringLiteral("-") : host) +
                              QStringLiteral(" tried=") + QString::number(snapshot.tried) + QLatin1Char(' ');
            if (adapterDeath)
                summary += QStringLiteral("slot=") + QString::number(snapshot.tunSlot) + QStringLiteral(" variant=") +
                           variant.value_or(QString()) + QLatin1Char(' ');
            summary += QStringLiteral("os=") + topics_.lifecycle.osHeader();
            hooks_.sendDiagnosticPackage(snapshot.traceId, tail, packageKind, summary);
        }
    }
    co_return diagnosis;
}

void ConnectionSession::emitCoreExitTail(std::optional<int> exitCode, bool localOnly, const QString& nodeHost,
                                     const std::optional<QDateTime>& coreStartedAt, bool coreStarted,
                                     const std::optional<QString>& tail, int tried)
{
    const QStringList lines = coreExitTail(tail, coreStartedAt);
    if (!coreStarted && !exitCode && lines.isEmpty()) {
        Json fields = Json::object();
        fields["reason"] = "no_spawn";
        fields["total_ms"] = connectElapsedMs();
        traceConnect(QStringLiteral("core_exit_tail_skipped"), fields, std::nullopt, localOnly);
        return;
    }
    const QString count = QString::number(lines.size());
    const QString header = QStringLiteral("core_exit_tail code=") +
                           (exitCode ? QString::number(*exitCode) : QStringLiteral("-")) + QStringLiteral(" node=") +
                           (nodeHost.isEmpty() ? QStringLiteral("-") : nodeHost) + QStringLiteral(" tried=") +
                           QString::number(tried) + QStringLiteral(" lines=") + count;
    if (lines.isEmpty()) {
        logLine(header, {.localOnly = localOnly});
        return;
    }
    const QString hash = hooks_.sha256Hex(lines.join(QLatin1Char('\n')).toUtf8());
    if (tailIsDuplicate(localOnly, hash, hooks_.nowUtc())) {
        logLine(header + QStringLiteral(" dup=1"), {.localOnly = localOnly});
        return;
    }
    logLine(header, {.localOnly = localOnly});
    for (int i = 0; i < lines.size(); ++i)
        logLine(QStringLiteral("core_tail ") + QString::number(i + 1) + QLatin1Char('/') + count + QStringLiteral(": ") +
                lines[i],
            {.localOnly = localOnly});
}

bool ConnectionSession::coreExitLocalAllowed(const CoreExitSnapshot& snapshot) const
{
    const CoreExitScope scope = exitScope();
    return snapshot.sessionEpoch == scope.sessionEpoch && snapshot.telemetryScope == scope.telemetryScope;
}

bool ConnectionSession::coreExitDiagnosticsAllowed(const CoreExitSnapshot& snapshot) const
{
    const CoreExitScope scope = exitScope();
    return coreExitLocalAllowed(snapshot) && scope.telemetryConsent && snapshot.telemetryConsent &&
           snapshot.purgeGeneration == scope.purgeGeneration && snapshot.diagLeverEpoch == scope.diagLeverEpoch;
}

// ---- the adapter-not-ready streak and the TUN slot memory ------------------------------

void ConnectionSession::noteAdapterNotReadyDeath()
{
    if (countAdapterNotReady())
        persistSettings();
    countAdapterDeath();
    hooks_.changed();
}

void ConnectionSession::noteTunSlotDeath(int slot)
{
    if (coreRun_.noteSlotDeath(slot))
        persistSettings();
}

void ConnectionSession::resetAdapterNotReadyStreak()
{
    connect_.adapterStreakResetThisRun = true;
    clearAdapterDeaths();
    if (clearAdapterNotReadyStreak())
        persistSettings();
}

// ---- before the program exits -----------------------------------------------------------

QCoro::Task<> ConnectionSession::awaitCreationWindowBeforeExit(QString why)
{
    QPointer<ConnectionSession> self(this);
    const Millis began = hooks_.uptime();
    if (!adapterCreating() && coreRun_.startRunning() &&
        coreRun_.start().startStep == QStringLiteral("spawn")) {
        try {
            QCoro::Task<> starting = coreRun_.joinStart();
            co_await withTimeLimit(std::move(starting), kExitCreationWait, hooks_.timers);
        } catch (...) {
            // Its result does not matter here, only that it is over or took too long.
        }
        if (!self)
            co_return;
    }
    if (!adapterCreating())
        co_return;
    const Millis left = kExitCreationWait - (hooks_.uptime() - began);
    QString closed = QStringLiteral("cap");
    if (left > Millis(0)) {
        QCoro::Task<QString> waiting = awaitCreationWindow(left);
        closed = co_await std::move(waiting);
        if (!self)
            co_return;
    }
    Json fields = Json::object();
    fields["why"] = why.toStdString();
    fields["closed"] = closed.toStdString();
    fields["waited_ms"] = static_cast<qint64>((hooks_.uptime() - began).count());
    traceConnect(QStringLiteral("exit_creation_wait"), fields);
}

// ---- the other platform's tunnel-adapter lifetime ---------------------------------------
//
// The owner's native back end does nothing here, but its generation bookkeeping
// gates every core start, so every road that ends a core also ends its lifetime.

void ConnectionSession::ensureWintunOwner()
{
    if (coreExit_.wintunOwner)
        return;
    QPointer<ConnectionSession> self(this);
    WintunTraceHook onTrace = [self](const QString& event, const Json& fields) {
        if (self)
            self->onWintunLifetimeTrace(event, fields);
    };
    setWintunOwner(
        hooks_.createWintunOwner(std::move(onTrace)));
}

QCoro::Task<> ConnectionSession::finishWintunCoreLifetime(std::optional<WintunSweepReason> sweep)
{
    QPointer<ConnectionSession> self(this);
    // Taken before the wait, so a second road that ends the same core finishes nothing twice.
    const std::optional<int> generation = takeWintunOpenGeneration();
    const std::shared_ptr<WintunLifetimeOwner> owner = coreExit_.wintunOwner;
    if (!generation || !owner)
        co_return;
    const auto finishing = std::make_shared<OneShotSignal>();
    beginWintunFinish(finishing);
    std::exception_ptr failure;
    WintunLifetimeReport report{WintunLifetimeOutcome::stopped};
    try {
        QCoro::Task<WintunLifetimeReport> stopping = owner->afterCoreStop(*generation, sweep);
        report = co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    finishing->fire();
    if (self)
        endWintunFinish(finishing);
    if (failure)
        std::rethrow_exception(failure);
    if (self)
        coreExit_.lastWintunEnd = WintunLifetimeEnd{*generation, report.outcome};
}

void ConnectionSession::confirmCoreCleanup(const std::optional<WintunLifetimeEnd>& end)
{
    if (!end)
        return;
    if (end->outcome != WintunLifetimeOutcome::lifecycleViolation) {
        coreExit_.cleanupUnconfirmed = false;
        return;
    }
    if (!std::exchange(coreExit_.cleanupUnconfirmed, true)) {
        // The next stop asks about the same generation again.
        openWintunGeneration(end->generation);
        throw StateError(QStringLiteral("core_cleanup_unconfirmed"));
    }
    coreExit_.cleanupUnconfirmed = false;
    // An abandoned owner serves no start: the next one makes a new owner.
    if (const std::shared_ptr<WintunLifetimeOwner> owner = std::exchange(coreExit_.wintunOwner, nullptr))
        owner->abandonLifecycle(end->generation);
}

QCoro::Task<> ConnectionSession::awaitWintunFinish()
{
    if (const std::shared_ptr<OneShotSignal> finishing = coreExit_.wintunFinishing)
        co_await finishing->wait();
}

QCoro::Task<> ConnectionSession::releaseWintunLifetime(QString)
{
    QPointer<ConnectionSession> self(this);
    const std::shared_ptr<WintunLifetimeOwner> owner = coreExit_.wintunOwner;
    // No core was ever started: there is no lifetime to release.
    if (!owner)
        co_return;
    {
        QCoro::Task<> sweeping = awaitSweepBeforeExit();
        co_await std::move(sweeping);
        if (!self)
            co_return;
    }
    QCoro::Task<WintunLifetimeReport> releasing = owner->release();
    co_await std::move(releasing);
    if (!self)
        co_return;
    QCoro::Task<> returned = awaitSweepReturnedDuringRelease();
    co_await std::move(returned);
}

QCoro::Task<> ConnectionSession::awaitSweepBeforeExit()
{
    if (const std::shared_ptr<WintunLifetimeOwner> owner = coreExit_.wintunOwner) {
        QCoro::Task<std::optional<qint64>> settling = owner->msSinceSweepSettled();
        co_await std::move(settling);
    }
}

QCoro::Task<> ConnectionSession::awaitSweepReturnedDuringRelease()
{
    // A sweep asked for while the release ran gets the same bounded wait.
    QCoro::Task<> settling = awaitSweepBeforeExit();
    co_await std::move(settling);
}

void ConnectionSession::onWintunLifetimeTrace(const QString& event, const Json& fields)
{
    // The service reads the lifetime traces as "wintun_<event>" whatever the
    // system; on Linux they trace the lifetime bookkeeping of the start step,
    // with no driver behind it.
    const QString word = event.startsWith(QStringLiteral("tun_")) ? event : QStringLiteral("wintun_") + event;
    traceConnect(word, fields, std::nullopt, true);
}
