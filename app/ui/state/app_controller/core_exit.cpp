// Core stop, exit and the diagnosis of an unplanned exit; the short waits
// before the program exits.
//
// Every end of a run, asked for or not, arrives as one exit event. The exit
// leaves a retirement behind that the next start waits for (at most 15 s
// before the machine hears of a time-out); an unplanned exit also gets a
// diagnosis, which reads the run's output tail, classifies the failure,
// writes the tail into the log and reports the crash.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/connection_session.h"

#include "core/connect_diagnostics.h"
#include "core/error_text.h"
#include "core/iso_time.h"
#include "core/shared_task.h"
#include "core/time_limit.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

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

}  // namespace

// ---- stop ------------------------------------------------------------------------

QCoro::Task<> AppController::stopCore()
{
    QPointer<AppController> self(this);
    if (session_->coreRun().startRunning()) {
        try {
            QCoro::Task<> starting = session_->coreRun().joinStart();
            co_await std::move(starting);
        } catch (...) {
            // The start's failure is the machine's business already.
        }
        if (!self)
            co_return;
    }
    try {
        QCoro::Task<> traffic = clashApi_->stop();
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
    session_->coreRun().clearDialAddresses();
    if (const std::shared_ptr<CoreRetirement> retirement = session_->coreExit().coreRetirement) {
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
    }
    captureAdapterInventory(QStringLiteral("after_core_stop"));
    session_->clearConnectedAt();
    hub_.trafficUp = 0;
    hub_.trafficDown = 0;
}

QCoro::Task<bool> AppController::stopCoreProcess(QString why)
{
    QPointer<AppController> self(this);
    const std::optional<CoreRunId> mine = session_->coreRun().start().coreRunId;
    const std::optional<CoreRunId> managers = coreProcess_->currentRun();
    const bool current = mine && managers && *mine == *managers;
    if (current) {
        const bool creating = session_->coreRun().creationWindowOpen(*mine);
        if (creating)
            session_->noteKilledWhileCreating(*mine);
        Json fields = Json::object();
        fields["method"] = "terminate";
        fields["why"] = why.toStdString();
        fields["creating"] = creating;
        if (const std::optional<QDateTime>& startedAt = session_->coreRun().start().coreStartedAt)
            fields["ms"] = std::max<qint64>(0, startedAt->msecsTo(nowUtc()));
        connectTrace(QStringLiteral("core_stop"), fields);
    }
    QCoro::Task<> stopping = coreProcess_->stop();
    co_await std::move(stopping);
    if (self && mine)
        closeCreationWindow(QStringLiteral("stopped"), *mine);
    co_return current;
}

QCoro::Task<> AppController::awaitCoreRetirementQuiet()
{
    // Its error is for the machine; a waiting start only needs it over.
    if (const std::shared_ptr<CoreRetirement> retirement = session_->coreExit().coreRetirement)
        co_await retirement->done->wait();
}

// ---- exit --------------------------------------------------------------------------

void AppController::onCoreProcessExit(const CoreExitEvent& event)
{
    if (!session_->coreRun().isCurrentRun(event.runId)) {
        Json fields = Json::object();
        fields["run"] = event.runId.run();
        connectTrace(QStringLiteral("stale_core_exit"), fields);
        return;
    }
    const CoreRunId run = event.runId;
    session_->coreRun().forgetRun();
    // Delay tests through the dead core can no longer answer.
    if (NodeRankBoard* board = session_->nodePicker().rankBoard())
        board->detachRun();
    closeCreationWindow(event.planned ? QStringLiteral("stopped") : QStringLiteral("exit"), run);

    const bool killedWhileCreating = session_->takeKilledWhileCreating(run);
    session_->flushCoreLogForRun();

    // Work that waits on this run must not go on with a dead core.
    if (!event.planned)
        setConnectGeneration(session_->connectGeneration() + 1);

    CoreExitSnapshot snapshot{event};
    snapshot.connectGeneration = session_->connectGeneration();
    snapshot.sessionEpoch = sessionEpoch();
    snapshot.diagEpoch = telemetryTopic_->diagEpoch();
    snapshot.diagLeverEpoch = telemetryTopic_->diagLeverEpoch();
    snapshot.telemetryScope = telemetryTopic_->telemetryScope();
    snapshot.telemetryConsent = prefs_.telemetryEnabled;
    snapshot.traceId = connectTraceId();
    snapshot.coreStartedAt = session_->coreRun().start().coreStartedAt;
    snapshot.activeProfile = activeProfile();
    snapshot.tried = triedIncludingCurrent();
    snapshot.attemptMs = connectElapsedMs();
    snapshot.tunSlot = session_->coreRun().start().tunSlot;

    // The retirement: the next start waits for it, at most 15 s.
    auto retirement = std::make_shared<CoreRetirement>();
    session_->adoptRetirement(retirement);
    machine_->registerCoreRetirement(retirementDone(retirement));
    QPointer<AppController> self(this);
    const QString traceId = snapshot.traceId;
    const int runNumber = run.run();
    session_->armRetirementTimer(
        ports_.timerFactoryPort(kRetirementLimit, [self, retirement, traceId, runNumber] {
            if (!self || retirement->done->isDone())
                return;
            Json fields = Json::object();
            fields["run"] = runNumber;
            self->connectTrace(QStringLiteral("cleanup_timeout"), fields, traceId);
            self->machine_->reportRetirementTimeout();
            self->notifyListeners();
        }));

    QCoro::Task<> trafficStop = clashApi_->stop();

    std::shared_ptr<PendingExitDiagnosis> diagnosis;
    if (!event.planned) {
        session_->noteExitCode(event.code);
        diagnosis = std::make_shared<PendingExitDiagnosis>();
        session_->noteUnplannedExit(snapshot, diagnosis);
        startDetachedTask(settleDiagnosis(diagnoseCoreExit(snapshot), diagnosis), QStringLiteral("core exit diagnosis"));
    }

    startDetachedTask(finishCoreRetirement(retirement, std::move(trafficStop), diagnosis, killedWhileCreating),
                      QStringLiteral("core retirement"));

    machine_->onCoreExit(event.planned);
    notifyListeners();
}

QCoro::Task<> AppController::finishCoreRetirement(std::shared_ptr<CoreRetirement> retirement,
                                                  QCoro::Task<> trafficStop,
                                                  std::shared_ptr<PendingExitDiagnosis> diagnosis,
                                                  bool killedWhileCreating)
{
    QPointer<AppController> self(this);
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
        session_->endRetirement(retirement);
}

// ---- diagnosis -----------------------------------------------------------------------

QCoro::Task<CoreExitDiagnosis> AppController::diagnoseCoreExit(CoreExitSnapshot snapshot)
{
    QPointer<AppController> self(this);

    // 1. The run's tail, within 1.2 s; else the core log's tail.
    std::optional<QString> tail;
    {
        ExitTailRead::Reader reader = [readTail = snapshot.event.readTail, ready = snapshot.event.tail] {
            return readTail ? readTail() : readyTail(ready);
        };
        auto read = std::make_shared<ExitTailRead>(std::move(reader), ports_.timerFactoryPort);
        session_->addExitRead(read);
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
        session_->removeExitRead(read);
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
        log(QStringLiteral("core exit diagnosis discarded: session boundary"), {.localOnly = true});
        co_return diagnosis;
    }

    // 4. An adapter that never came up.
    std::optional<QString> variant;
    if (kind == CoreFailureKind::adapterNotReady) {
        noteAdapterNotReadyDeath();
        noteTunSlotDeath(snapshot.tunSlot);
        variant = adapterDeathVariant(snapshot.coreStartedAt, tail);
        try {
            QCoro::Task<AdapterDeathProbe> probing = probeAdapterDeath();
            co_await std::move(probing);
        } catch (...) {
            if (self) {
                Json fields = Json::object();
                fields["err"] = errorTypeName(std::current_exception()).toStdString();
                connectTrace(QStringLiteral("adapter_death_probe_failed"), fields, snapshot.traceId);
            }
        }
        if (!self)
            co_return diagnosis;
    }

    // 5. The connect-fail report of this attempt reuses the tail.
    if (session_->coreExit().lastExitSnapshot && session_->coreExit().lastExitSnapshot->event.runId == snapshot.event.runId &&
        snapshot.traceId == connectTraceId())
        session_->noteExitTail(tail);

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
            data["streak"] = QString::number(session_->adapterNotReadyStreak()).toStdString();
        if (variant)
            data["variant"] = variant->toStdString();
        if (adapterDeath)
            data["slot"] = QString::number(snapshot.tunSlot).toStdString();
        data["exit_code"] = QString::number(snapshot.event.code).toStdString();
        data["tried"] = QString::number(snapshot.tried).toStdString();
        data["total_ms"] = QString::number(snapshot.attemptMs).toStdString();
        const MicroTime at = snapshot.event.at.isValid() ? microTimeOf(snapshot.event.at) : now();
        telemetry_->add(TelemetryEvent{TelemetryEventType::coreCrash, TelemetryLevel::warning, at, kindName, data});

        if (adapterDeath || kind == CoreFailureKind::adapterBusy || kind == CoreFailureKind::driverUnsupported ||
            kind == CoreFailureKind::wfpUnavailable) {
            QString packageKind = QStringLiteral("core_exit");
            if (adapterDeath) {
                if (session_->noteTunFailSlot(snapshot.tunSlot))
                    packageKind = QStringLiteral("tun_fail");
            }
            QString summary = kindName + QStringLiteral(" exit_code=") + QString::number(snapshot.event.code) +
                              QStringLiteral(" node=") + (host.isEmpty() ? QStringLiteral("-") : host) +
                              QStringLiteral(" tried=") + QString::number(snapshot.tried) + QLatin1Char(' ');
            if (adapterDeath)
                summary += QStringLiteral("slot=") + QString::number(snapshot.tunSlot) + QStringLiteral(" variant=") +
                           variant.value_or(QString()) + QLatin1Char(' ');
            summary += QStringLiteral("os=") + lifecycle_.osHeader;
            const QStringList lines(log_.logLines.begin(), log_.logLines.end());
            const EnvReport env = telemetryTopic_->envReport().value_or(EnvReport::placeholder());
            startDetached(diag_->maybeSend(lines, snapshot.traceId, tail, env, packageKind, summary), logSink(),
                          QStringLiteral("diagnostic package"));
        }
    }
    co_return diagnosis;
}

void AppController::emitCoreExitTail(std::optional<int> exitCode, bool localOnly, const QString& nodeHost,
                                     const std::optional<QDateTime>& coreStartedAt, bool coreStarted,
                                     const std::optional<QString>& tail, int tried)
{
    const QStringList lines = coreExitTail(tail, coreStartedAt);
    if (!coreStarted && !exitCode && lines.isEmpty()) {
        Json fields = Json::object();
        fields["reason"] = "no_spawn";
        fields["total_ms"] = connectElapsedMs();
        connectTrace(QStringLiteral("core_exit_tail_skipped"), fields, std::nullopt, localOnly);
        return;
    }
    const QString count = QString::number(lines.size());
    const QString header = QStringLiteral("core_exit_tail code=") +
                           (exitCode ? QString::number(*exitCode) : QStringLiteral("-")) + QStringLiteral(" node=") +
                           (nodeHost.isEmpty() ? QStringLiteral("-") : nodeHost) + QStringLiteral(" tried=") +
                           QString::number(tried) + QStringLiteral(" lines=") + count;
    if (lines.isEmpty()) {
        log(header, {.localOnly = localOnly});
        return;
    }
    const QString hash = hasher_.get()->sha256Hex(lines.join(QLatin1Char('\n')).toUtf8());
    if (session_->tailIsDuplicate(localOnly, hash, nowUtc())) {
        log(header + QStringLiteral(" dup=1"), {.localOnly = localOnly});
        return;
    }
    log(header, {.localOnly = localOnly});
    for (int i = 0; i < lines.size(); ++i)
        log(QStringLiteral("core_tail ") + QString::number(i + 1) + QLatin1Char('/') + count + QStringLiteral(": ") +
                lines[i],
            {.localOnly = localOnly});
}

bool AppController::coreExitLocalAllowed(const CoreExitSnapshot& snapshot) const
{
    return snapshot.sessionEpoch == sessionEpoch() && snapshot.telemetryScope == telemetryTopic_->telemetryScope();
}

bool AppController::coreExitDiagnosticsAllowed(const CoreExitSnapshot& snapshot) const
{
    return coreExitLocalAllowed(snapshot) && prefs_.telemetryEnabled && snapshot.telemetryConsent &&
           snapshot.diagEpoch == telemetryTopic_->diagEpoch() &&
           snapshot.diagLeverEpoch == telemetryTopic_->diagLeverEpoch();
}

// ---- the adapter-not-ready streak and the TUN slot memory ------------------------------

void AppController::noteAdapterNotReadyDeath()
{
    if (session_->countAdapterNotReady())
        persistSettings();
    session_->countAdapterDeath();
    notifyListeners();
}

void AppController::noteTunSlotDeath(int slot)
{
    if (session_->coreRun().noteSlotDeath(slot))
        persistSettings();
}

void AppController::resetAdapterNotReadyStreak()
{
    settings_.adapterStreakResetThisRun = true;
    session_->clearAdapterDeaths();
    if (session_->clearAdapterNotReadyStreak())
        persistSettings();
}

QCoro::Task<AdapterDeathProbe> AppController::probeAdapterDeath()
{
    // This platform has nothing to probe: no other VPN holds the adapter and
    // no restart is needed.
    co_return AdapterDeathProbe{};
}

// ---- before the program exits -----------------------------------------------------------

QCoro::Task<> AppController::awaitCreationWindowBeforeExit(QString why)
{
    QPointer<AppController> self(this);
    const Millis began = ports_.monotonicNowPort();
    if (!adapterCreating() && session_->coreRun().startRunning() &&
        session_->coreRun().start().startStep == QStringLiteral("spawn")) {
        try {
            QCoro::Task<> starting = session_->coreRun().joinStart();
            co_await withTimeLimit(std::move(starting), kExitCreationWait, ports_.timerFactoryPort);
        } catch (...) {
            // Its result does not matter here, only that it is over or took too long.
        }
        if (!self)
            co_return;
    }
    if (!adapterCreating())
        co_return;
    const Millis left = kExitCreationWait - (ports_.monotonicNowPort() - began);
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
    fields["waited_ms"] = static_cast<qint64>((ports_.monotonicNowPort() - began).count());
    connectTrace(QStringLiteral("exit_creation_wait"), fields);
}

// ---- the other platform's tunnel-adapter lifetime ---------------------------------------
//
// The owner's native back end does nothing here, but its generation bookkeeping
// gates every core start, so every road that ends a core also ends its lifetime.

void AppController::ensureWintunOwner()
{
    if (session_->coreExit().wintunOwner)
        return;
    QPointer<AppController> self(this);
    WintunTraceHook onTrace = [self](const QString& event, const Json& fields) {
        if (self)
            self->onWintunLifetimeTrace(event, fields);
    };
    session_->setWintunOwner(
        ports_.createWintunLifetimeOwnerPort(std::move(onTrace), ports_.monotonicNowPort, ports_.timerFactoryPort));
}

QCoro::Task<> AppController::finishWintunCoreLifetime(std::optional<WintunSweepReason> sweep)
{
    QPointer<AppController> self(this);
    // Taken before the wait, so a second road that ends the same core finishes nothing twice.
    const std::optional<int> generation = session_->takeWintunOpenGeneration();
    const std::shared_ptr<WintunLifetimeOwner> owner = session_->coreExit().wintunOwner;
    if (!generation || !owner)
        co_return;
    const auto finishing = std::make_shared<OneShotSignal>();
    session_->beginWintunFinish(finishing);
    std::exception_ptr failure;
    try {
        QCoro::Task<WintunLifetimeReport> stopping = owner->afterCoreStop(*generation, sweep);
        co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    finishing->fire();
    if (self)
        session_->endWintunFinish(finishing);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AppController::awaitWintunFinish()
{
    if (const std::shared_ptr<OneShotSignal> finishing = session_->coreExit().wintunFinishing)
        co_await finishing->wait();
}

QCoro::Task<> AppController::releaseWintunLifetime(QString)
{
    QPointer<AppController> self(this);
    const std::shared_ptr<WintunLifetimeOwner> owner = session_->coreExit().wintunOwner;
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

QCoro::Task<> AppController::awaitSweepBeforeExit()
{
    if (const std::shared_ptr<WintunLifetimeOwner> owner = session_->coreExit().wintunOwner) {
        QCoro::Task<std::optional<qint64>> settling = owner->msSinceSweepSettled();
        co_await std::move(settling);
    }
}

QCoro::Task<> AppController::awaitSweepReturnedDuringRelease()
{
    // A sweep asked for while the release ran gets the same bounded wait.
    QCoro::Task<> settling = awaitSweepBeforeExit();
    co_await std::move(settling);
}

void AppController::onWintunLifetimeTrace(const QString& event, const Json& fields)
{
    const QString word = event.startsWith(QStringLiteral("tun_")) ? event : QStringLiteral("adapter_") + event;
    connectTrace(word, fields, std::nullopt, true);
}
