// The services' accessors: the controller's own members, reached from its
// ServicesFacade base.
#include "ui/state/app_controller/services_facade.h"

#include "ui/state/app_controller.h"

const ApiHttpFunction& ServicesFacade::apiHttp() const
{
    return self().services_.apiHttp;
}

const ApiHttpBytesFunction& ServicesFacade::apiHttpBytes() const
{
    return self().services_.apiHttpBytes;
}

ConnectionStateMachine& ServicesFacade::machine()
{
    return *self().machine_;
}

HeartbeatPulse& ServicesFacade::heartbeat()
{
    return *self().heartbeat_;
}

DiagService& ServicesFacade::diag()
{
    return *self().diag_;
}

UpdateManager& ServicesFacade::updateManager()
{
    return *self().updateManager_;
}

ContentService& ServicesFacade::content()
{
    return *self().content_;
}

BypassListService& ServicesFacade::bypass()
{
    return *self().bypass_;
}

SupportContactsStore& ServicesFacade::supportContacts()
{
    return *self().supportContacts_;
}

const MacDeviceInfo& ServicesFacade::macDeviceInfo() const
{
    return self().deviceInfo_.get();
}
