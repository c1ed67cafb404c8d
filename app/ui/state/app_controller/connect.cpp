// Connect orchestration: the connect dial, the gated connect, disconnect and
// the planned restarts; and the waits before a connect (network readiness,
// the session restore, the profiles, the activation window and the access
// check).
#include "ui/state/app_controller.h"

#include "core/error_text.h"
#include "core/one_shot_signal.h"
#include "platform/host_resolve_io.h"

namespace {

const QString kFirstConnectKey = QStringLiteral("firstConnectDone");

}  // namespace

// ---- the connect road ----------------------------------------------------------

QCoro::Task<> AppController::toggleConnection()
{
    co_return;
}

QCoro::Task<> AppController::connect(QString source)
{
    connect_.lastConnectSource = std::move(source);
    co_return;
}

QCoro::Task<> AppController::disconnect()
{
    co_await machine_->disconnect();
}

QCoro::Task<> AppController::reconnectToApplyRules()
{
    co_return;
}

QCoro::Task<> AppController::connectViaAutoLocation()
{
    co_return;
}

QCoro::Task<> AppController::plannedCoreRestart(QString why, bool byHand)
{
    hub_.laterTopicCalls << QStringLiteral("plannedCoreRestart ") + why + (byHand ? QStringLiteral(" byHand") : QString());
    co_return;
}

VpnConnectionState AppController::connectionState() const
{
    return machine_->state();
}

std::optional<QString> AppController::lastError() const
{
    return machine_->lastError();
}

bool AppController::hasSession() const
{
    return account_.clientToken.has_value();
}

bool AppController::connectNeedsSignIn() const
{
    return account_.signedOutBarrier && !hasSession();
}

bool AppController::firstConnectInProgress() const
{
    return !connect_.firstConnectDone && machine_->state() == VpnConnectionState::connecting;
}

std::optional<QString> AppController::paymentGateReason() const
{
    return std::nullopt;
}

bool AppController::openPaywallIfBlocked(const QString&)
{
    return false;
}

QCoro::Task<> AppController::restoreFirstConnectFlag()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    std::optional<QString> stored;
    try {
        stored = co_await storage_->read(kFirstConnectKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("first-connect flag read failed: ") + errorText(failure));
        co_return;
    }
    connect_.firstConnectDone = stored == QLatin1String("1");
}

QCoro::Task<> AppController::markFirstConnectDone()
{
    co_return;
}

// ---- waits before a connect ------------------------------------------------------

QCoro::Task<bool> AppController::waitForNetworkReady(int, QString)
{
    co_return true;
}

QCoro::Task<> AppController::sleepUntilNetworkChange(int)
{
    co_return;
}

void AppController::wakeNetworkWait() {}

QCoro::Task<bool> AppController::resolveBackendHostProbe(int timeoutMs)
{
    co_return co_await hostResolves(BackendEndpoints::instance().activeHost(), Millis(timeoutMs));
}

qint64 AppController::defaultNetworkReadyClock()
{
    return defaultUptimeClock()().count();
}

QCoro::Task<> AppController::awaitSessionRestore(QString)
{
    co_return;
}

QCoro::Task<> AppController::refreshProfilesWithRetry(bool)
{
    co_return;
}

QCoro::Task<bool> AppController::awaitActivationForConnect(QCoro::Task<> activation)
{
    co_await std::move(activation);
    co_return true;
}

void AppController::releaseActivationWaiters() {}

QCoro::Task<std::optional<SubscriptionAccess>> AppController::preconnectAccessCheck(int, QString)
{
    co_return std::nullopt;
}

void AppController::ensureFastCheckForConnect(bool) {}

bool AppController::cleanupPending() const
{
    return false;
}
