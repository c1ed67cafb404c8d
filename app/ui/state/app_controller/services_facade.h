// The long-lived services the controller builds at start and hands around:
// the backend's HTTP functions, the subscription and its cache, the machine,
// the pulse, diagnostics, updates, the content feed, the sidebar promo
// center, the server's bypass list and IP ranges, the support contacts, and this
// machine's name and OS as the sign-in calls send them.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that a screen that shows one service
// includes that service's header and this one, not the whole controller.
#pragma once

#include "core/api_http.h"
#include "core/api_http_bytes.h"
#include "ui/state/app_controller/facade_base.h"

class BypassListService;
class ConnectionStateMachine;
class ContentService;
class DiagService;
class HeartbeatPulse;
class SidebarPromoCenter;
class SubscriptionCache;
class SupportContactsStore;
class UpdateManager;
struct MacDeviceInfo;

class ServicesFacade : public FacadeBase<ServicesFacade> {
public:
    // The HTTP ports every API client is handed.
    const ApiHttpFunction& apiHttp() const;
    const ApiHttpBytesFunction& apiHttpBytes() const;

    DiagService& diag();
    UpdateManager& updateManager();
    ContentService& content();
    BypassListService& bypass();
    SupportContactsStore& supportContacts();
    // Built on first use over the secure store.
    SubscriptionCache& subscriptionCache();
    // The one sidebar promo center every promo view of the app shares; built
    // on first use and kept while the controller lives.
    SidebarPromoCenter& promoCenter();
    // This machine's name and OS as the sign-in calls send them.
    const MacDeviceInfo& macDeviceInfo() const;

protected:
    // The machine and the pulse as the hub hands them to its parts.
    ConnectionStateMachine& machine();
    HeartbeatPulse& heartbeat();

    ServicesFacade() = default;
    ~ServicesFacade() = default;
    ServicesFacade(const ServicesFacade&) = delete;
    ServicesFacade& operator=(const ServicesFacade&) = delete;
};
