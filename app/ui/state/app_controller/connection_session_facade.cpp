// The controller's calls into the connection session for the parts of the
// client that still reach the running core through the controller.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"

QCoro::Task<std::optional<QString>> AppController::readCoreTailQuiet()
{
    return session_->readCoreTailQuiet();
}

void AppController::emitCoreExitTail(std::optional<int> exitCode, bool localOnly, const QString& nodeHost,
                                     const std::optional<QDateTime>& coreStartedAt, bool coreStarted,
                                     const std::optional<QString>& tail, int tried)
{
    session_->emitCoreExitTail(exitCode, localOnly, nodeHost, coreStartedAt, coreStarted, tail, tried);
}

bool AppController::coreExitLocalAllowed(const CoreExitSnapshot& snapshot) const
{
    return session_->coreExitLocalAllowed(snapshot);
}

bool AppController::coreExitDiagnosticsAllowed(const CoreExitSnapshot& snapshot) const
{
    return session_->coreExitDiagnosticsAllowed(snapshot);
}

void AppController::resetAdapterNotReadyStreak()
{
    session_->resetAdapterNotReadyStreak();
}

QCoro::Task<> AppController::awaitCreationWindowBeforeExit(QString why)
{
    return session_->awaitCreationWindowBeforeExit(std::move(why));
}

QCoro::Task<> AppController::releaseWintunLifetime(QString why)
{
    return session_->releaseWintunLifetime(std::move(why));
}

QCoro::Task<> AppController::handleVerifyFailure(std::optional<VlessLink> link, VerifyResult result, int generation)
{
    return session_->handleVerifyFailure(std::move(link), std::move(result), generation);
}
