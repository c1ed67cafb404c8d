// The controller's functions of the subscription: its links, its blocks and
// the roads that change them.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <optional>

struct VlessLink;
enum class SubscriptionBlockKind;
class SubscriptionBlocked;

class SubscriptionFacade : public FacadeBase<SubscriptionFacade> {
public:
    bool connectNeedsRenewal() const;
    bool connectAccessDenied() const;

    // Throws the SubscriptionException family to its caller.
    QCoro::Task<> refreshSubscription();
    std::optional<QString> subscriptionNotice() const;
    bool subscriptionRefreshFailed() const;

    // Every link of the subscription, in its order.
    const QList<VlessLink>& allProfiles() const;

    // The links the core configuration supports.
    QList<VlessLink> profiles() const;
    std::optional<VlessLink> activeProfile() const;
    bool transportUnsupported() const;
    static QString blockNoticeKey(SubscriptionBlockKind kind);
    static std::optional<bool> serverHealsBlock(std::optional<SubscriptionBlockKind> kind);
    bool subscriptionActivating() const;
    static std::optional<QString> accessDeniedErrorKey(SubscriptionBlockKind kind);
    const std::optional<SubscriptionBlocked>& subscriptionBlock() const;

protected:
    SubscriptionFacade() = default;
    ~SubscriptionFacade() = default;
    SubscriptionFacade(const SubscriptionFacade&) = delete;
    SubscriptionFacade& operator=(const SubscriptionFacade&) = delete;
};
