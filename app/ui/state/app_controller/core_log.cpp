// The core's log: what leaves the machine, the statistics windows, the fatal
// lines, and the core-log and remote-DNS levers.
#include "ui/state/app_controller.h"

void AppController::prepareCoreLogForRun(const QList<VlessLink>&, const QMap<QString, QString>&) {}

void AppController::onCoreOutputLine(const QString&, const CoreRunId&) {}

void AppController::onCoreStatWindow(const CoreStatWindow&, bool) {}

void AppController::wireCoreLog(const QString&) {}

void AppController::flushCoreLogForRun() {}

void AppController::onCoreFatal(const QString&, const CoreRunId&) {}

void AppController::onCoreFatalProcessHung(const CoreRunId&, const QDateTime&) {}

void AppController::onAdapterSlow(const CoreRunId&) {}

void AppController::traceDevnode() {}

QCoro::Task<std::optional<QString>> AppController::readCoreTailQuiet()
{
    co_return std::nullopt;
}

QCoro::Task<bool> AppController::coreShowsProgress()
{
    co_return false;
}

QCoro::Task<bool> AppController::coreSaysNodeUnreachable()
{
    co_return false;
}

void AppController::onCoreLogLeversChanged(CoreLogMode, int) {}

void AppController::onDnsRemoteChanged(RemoteDnsMode) {}
