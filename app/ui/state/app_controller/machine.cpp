// The reactions to the connection state machine (its state stream and its
// callbacks) and the reports of a failed connect.
#include "ui/state/app_controller.h"

// ---- machine-state reactions ------------------------------------------------------

void AppController::onMachineState(VpnConnectionState) {}

void AppController::onConnectRetry(const ConnectRetryNotice&) {}

void AppController::onStartPauseWaited(Millis) {}

void AppController::onMachineStopRetry(int, Millis) {}

// ---- connect failure reports ----------------------------------------------------------

QString AppController::connectErrorCode(const QString&) const
{
    return QStringLiteral("unknown");
}

QCoro::Task<> AppController::sendConnectFail(QString)
{
    co_return;
}

QString AppController::noProfilesDetail() const
{
    return {};
}

QString AppController::connectFailureText() const
{
    return machine_->lastError().value_or(QString());
}

bool AppController::retryHelpsNow() const
{
    return !connect_.lastFailureKind || retryHelps(*connect_.lastFailureKind);
}

QString AppController::accessDeniedActionKey() const
{
    return QStringLiteral("plan_block_support");
}

bool AppController::adapterNotReadyNoticeVisible() const
{
    return false;
}

void AppController::openAccessDeniedAction() {}
