// What the payment screens read from the controller: the plans cache and
// the promo offer the plan list is priced with.
#pragma once

#include "ui/state/app_controller/standins.h"
#include "ui/state/payment_refresh_policy.h"
#include "ui/state/plans.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct PaymentsState {
    std::unique_ptr<PlansCache> plansCache;
    std::optional<PromoOffer> offer;
    bool offerLoaded = false;
    std::optional<PromoOffer> showcaseOffer;
    // Reads of the offer asked for (the offer reader keeps what it has).
    int offerRefreshes = 0;
    // The payment marks and checkout sources the screens reported, oldest first.
    struct StartedPayment {
        AccountSnapshot before;
        std::optional<QString> planCode;
        std::optional<QString> planTitle;
    };
    QList<StartedPayment> startedPayments;
    QStringList checkoutSources;
};
