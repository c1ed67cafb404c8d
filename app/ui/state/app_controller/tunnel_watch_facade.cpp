// The controller's reads of the watch over the tunnel that the screens use.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"

bool AppController::reconnectPersistActive() const
{
    return session_->tunnelWatch().reconnect().reconnectPersistActive;
}

ReconnectPersistHint AppController::reconnectPersistHint() const
{
    return session_->tunnelWatch().reconnect().reconnectPersistHint;
}

bool AppController::healthReconnectPending() const
{
    return session_->tunnelWatch().health().healthReconnectPending;
}

bool AppController::reconnectPersistWaiting() const
{
    return session_->tunnelWatch().reconnectPersistWaiting();
}
