// Reconnect persistence, the no-internet retry and the reconnect guards.
#include "ui/state/app_controller.h"

#include "core/reconnect_persist.h"

void AppController::beginAutoSeries()
{
    hub_.laterTopicCalls << QStringLiteral("beginAutoSeries");
}

bool AppController::reconnectPersistAfterError(const QString&, const QString& code)
{
    hub_.laterTopicCalls << QStringLiteral("reconnectPersistAfterError ") + code;
    return false;
}

std::optional<QString> AppController::persistBlocker(const std::optional<QString>&) const
{
    return std::nullopt;
}

void AppController::armReconnectPersist(const QString&, const QString&) {}

void AppController::schedulePersistTick(Millis) {}

QCoro::Task<> AppController::reconnectPersistTick(int)
{
    co_return;
}

bool AppController::persistTickCurrent(int) const
{
    return false;
}

void AppController::persistWaitUpdateHandoff() {}

Millis AppController::persistDelayFor(int round) const
{
    return std::chrono::duration_cast<Millis>(ReconnectPersistPolicy::delayFor(round));
}

void AppController::nudgeReconnectPersist(const QString&) {}

void AppController::stopReconnectPersist(const QString&) {}

void AppController::resetReconnectPersist(bool)
{
    hub_.laterTopicCalls << QStringLiteral("resetReconnectPersist");
}

bool AppController::reconnectPersistWaiting() const
{
    return reconnect_.reconnectPersistActive && machine_->state() == VpnConnectionState::error;
}

bool AppController::noInternetScreenActive() const
{
    return machine_->state() == VpnConnectionState::error &&
           connect_.attempt.errorKey == QLatin1String("error_no_internet");
}

void AppController::armNoInternetRetry()
{
    hub_.laterTopicCalls << QStringLiteral("armNoInternetRetry");
}

QCoro::Task<> AppController::noInternetRetryTick(int, int)
{
    co_return;
}

QCoro::Task<bool> AppController::awaitUplinkBeforeReconnect(int)
{
    co_return true;
}

QCoro::Task<std::optional<bool>> AppController::probeUplinkQuietly()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> AppController::withinWakeProbeCap(std::function<QCoro::Task<bool>()>)
{
    co_return std::nullopt;
}

bool AppController::failedOnForeignVpn() const
{
    return false;
}

void AppController::scheduleForeignVpnRetry() {}

void AppController::registerAutoReconnect(const QString&) {}

void AppController::stopReconnectStorm(const QString&) {}
