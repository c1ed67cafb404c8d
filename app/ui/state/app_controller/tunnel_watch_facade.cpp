// The controller's reads of the watch over the tunnel that the screens use.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"

bool TunnelWatchFacade::reconnectPersistActive() const
{
    return self().session_->tunnelWatch().reconnect().reconnectPersistActive;
}

ReconnectPersistHint TunnelWatchFacade::reconnectPersistHint() const
{
    return self().session_->tunnelWatch().reconnect().reconnectPersistHint;
}

bool TunnelWatchFacade::healthReconnectPending() const
{
    return self().session_->tunnelWatch().health().healthReconnectPending;
}

bool TunnelWatchFacade::reconnectPersistWaiting() const
{
    return self().session_->tunnelWatch().reconnectPersistWaiting();
}
