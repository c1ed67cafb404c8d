// The controller's reads of the watch over the tunnel that the screens use.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <optional>

enum class ReconnectPersistHint;

class TunnelWatchFacade : public FacadeBase<TunnelWatchFacade> {
public:
    bool reconnectPersistActive() const;
    ReconnectPersistHint reconnectPersistHint() const;
    bool healthReconnectPending() const;
    bool reconnectPersistWaiting() const;

protected:
    TunnelWatchFacade() = default;
    ~TunnelWatchFacade() = default;
    TunnelWatchFacade(const TunnelWatchFacade&) = delete;
    TunnelWatchFacade& operator=(const TunnelWatchFacade&) = delete;
};
