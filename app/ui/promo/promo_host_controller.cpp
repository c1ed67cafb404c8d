// The promo center's view of the app controller. This file sees the
// controller's own records only; the offer records stay with the center.
#include "ui/promo/promo_host.h"

#include "ui/state/app_controller.h"

#include <QHash>
#include <QPointer>

namespace {

class ControllerPromoHost final : public PromoHost {
public:
    explicit ControllerPromoHost(AppController& controller) : controller_(&controller)
    {
        connect(&controller, &AppController::changed, this, &PromoHost::changed);
        connect(&controller.offerChangedSignal(), &ValueNotifier::changed, this, [this] { emit offerChanged(); });
        connect(&controller.windowFocusSignal(), &ValueNotifier::changed, this, [this] { emit windowShown(); });
    }

    QString languageName() const override
    {
        return controller_ && controller_->language() == AppLanguage::en ? QStringLiteral("en") : QStringLiteral("ru");
    }
    std::optional<QString> clientToken() const override
    {
        return controller_ ? controller_->clientToken() : std::nullopt;
    }
    std::optional<PromoAccountFacts> account() const override
    {
        if (!controller_ || !controller_->account())
            return std::nullopt;
        const AccountInfo& a = *controller_->account();
        return PromoAccountFacts{a.accountId, a.status, a.expiry, a.planCode};
    }
    bool questTab() const override { return controller_ && controller_->questTab(); }
    bool hasTgDocument() const override
    {
        return controller_ && controller_->content().doc(QStringLiteral("tg")).has_value();
    }
    bool promoNotices() const override { return controller_ && controller_->promoNotices(); }
    // The controller does not keep the /offer reply's records yet: no offer
    // key, so offer changes reach the center only through offerChanged.
    bool offerLoaded() const override { return false; }
    std::optional<QString> offerCampaign() const override { return std::nullopt; }
    HttpHeaders apiDeviceHeaders() const override
    {
        return controller_ ? controller_->apiDeviceHeaders() : HttpHeaders{};
    }
    QCoro::Task<std::optional<bool>> isWindowVisible() override
    {
        if (!controller_)
            return noAnswer();
        return controller_->isWindowVisible();
    }
    void log(const QString& line) override
    {
        if (controller_)
            controller_->logUi(line);
    }

private:
    static QCoro::Task<std::optional<bool>> noAnswer() { co_return std::nullopt; }

    QPointer<AppController> controller_;
};

QHash<const AppController*, std::shared_ptr<PromoHost>>& hosts()
{
    static QHash<const AppController*, std::shared_ptr<PromoHost>> map;
    return map;
}

}  // namespace

std::shared_ptr<PromoHost> PromoHost::of(AppController& controller)
{
    auto& map = hosts();
    if (const auto it = map.constFind(&controller); it != map.cend())
        return *it;
    auto host = std::make_shared<ControllerPromoHost>(controller);
    map.insert(&controller, host);
    QObject::connect(&controller, &QObject::destroyed, [key = &controller] { hosts().remove(key); });
    return host;
}
