// The promo center's view of the app controller.
#include "ui/promo/promo_host.h"

#include "ui/promo/promo_center.h"

#include "ui/state/app_controller.h"
#include "ui/state/value_notifier.h"
#include "ui/strings.h"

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
    bool offerLoaded() const override { return controller_ && controller_->offerLoaded(); }
    std::optional<QString> offerCampaign() const override
    {
        if (!controller_ || !controller_->offer())
            return std::nullopt;
        return controller_->offer()->campaignId();
    }
    std::optional<PromoOffer> liveOfferAt(const QDateTime& at) const
    {
        return controller_ ? controller_->liveOfferForDisplayAt(at) : std::nullopt;
    }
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

std::optional<PromoOffer> controllerLiveOffer(const PromoHost& host, const QDateTime& at)
{
    const auto* own = dynamic_cast<const ControllerPromoHost*>(&host);
    return own ? own->liveOfferAt(at) : std::nullopt;
}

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
