// Core stop, exit and the diagnosis of an unplanned exit; the short waits
// before the program exits.
#include "ui/state/app_controller.h"

QCoro::Task<> AppController::stopCore()
{
    co_return;
}

QCoro::Task<bool> AppController::stopCoreProcess(QString why)
{
    hub_.laterTopicCalls << QStringLiteral("stopCoreProcess ") + why;
    QCoro::Task<> stopping = coreProcess_->stop();
    co_await std::move(stopping);
    co_return true;
}

QCoro::Task<> AppController::awaitCoreRetirementQuiet()
{
    co_return;
}

void AppController::onCoreProcessExit(const CoreExitEvent&) {}

QCoro::Task<CoreExitDiagnosis> AppController::diagnoseCoreExit(CoreExitSnapshot)
{
    co_return CoreExitDiagnosis{};
}

void AppController::emitCoreExitTail(int, bool, const QString&, const std::optional<QDateTime>&, bool,
                                     const std::optional<QString>&, int)
{
}

bool AppController::coreExitLocalAllowed(const CoreExitSnapshot&) const
{
    return false;
}

bool AppController::coreExitDiagnosticsAllowed(const CoreExitSnapshot&) const
{
    return false;
}

void AppController::noteAdapterNotReadyDeath() {}

void AppController::noteTunSlotDeath(int) {}

void AppController::resetAdapterNotReadyStreak() {}

QCoro::Task<AdapterDeathProbe> AppController::probeAdapterDeath()
{
    co_return AdapterDeathProbe{};
}

QCoro::Task<> AppController::awaitCreationWindowBeforeExit(QString)
{
    co_return;
}

void AppController::ensureWintunOwner() {}

QCoro::Task<> AppController::finishWintunCoreLifetime(bool)
{
    co_return;
}

QCoro::Task<> AppController::releaseWintunLifetime(QString)
{
    co_return;
}

QCoro::Task<> AppController::awaitSweepBeforeExit()
{
    co_return;
}

QCoro::Task<> AppController::awaitSweepReturnedDuringRelease()
{
    co_return;
}

void AppController::onWintunLifetimeTrace(const QString&, const Json&) {}
