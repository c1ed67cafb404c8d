// The core start road: from the machine's start callback to the moment the
// core's control API answers.
#include "ui/state/app_controller.h"

#include "core/state_error.h"

QCoro::Task<> AppController::startCore()
{
    throw StateError(QStringLiteral("core start: not built"));
    co_return;
}

QCoro::Task<> AppController::startCoreTracked(int)
{
    co_return;
}

QCoro::Task<> AppController::startCoreOnce(int)
{
    co_return;
}

std::optional<StartRetryPlan> AppController::onCoreStartFailed(std::exception_ptr)
{
    return std::nullopt;
}

QCoro::Task<> AppController::probeReady(int)
{
    co_return;
}

QCoro::Task<std::optional<QString>> AppController::selectClashEndpoint(int)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<SelectedTunInterface>> AppController::selectTunInterfaceForSeries()
{
    co_return std::nullopt;
}

void AppController::trustSelectedTunInterface() {}

void AppController::noteAdapterUpAfterNotReady() {}

void AppController::startBypassDnsChoice() {}

QCoro::Task<std::optional<std::pair<BypassDnsChoice, qint64>>> AppController::awaitBypassDnsChoice()
{
    co_return std::nullopt;
}

std::optional<QString> AppController::bypassDnsServerForConfig(const SplitTunnelRules&,
                                                               const std::optional<BypassDnsChoice>&)
{
    return std::nullopt;
}

void AppController::openCreationWindow(const CoreRunId&) {}

void AppController::closeCreationWindow(const QString&, const CoreRunId&) {}

QCoro::Task<QString> AppController::awaitCreationWindow(Millis, bool)
{
    co_return QString();
}

bool AppController::adapterCreating() const
{
    return false;
}

void AppController::onCoreProcessTrace(const QString&, const Json&) {}

void AppController::endHelperApprovalPause() {}
