// The promo center's view of the app controller.
#include "ui/promo/promo_host.h"

#include "ui/promo/promo_center.h"

#include "core/http_result.h"
#include "core/offer_api.h"
#include "ui/content/content_store.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/lifecycle_facade.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/value_notifier.h"
#include "ui/strings.h"

#include <QHash>
#include <QPointer>

namespace {

class ControllerPromoHost final : public PromoHost {
public:
    explicit ControllerPromoHost(AppController& controller)
        : controller_(controllerObject(controller)),
          account_(facadeOf<AccountFacade>(controller)),
          lifecycle_(facadeOf<LifecycleFacade>(controller)),
          offers_(facadeOf<OffersFacade>(controller)),
          quests_(facadeOf<QuestsFacade>(controller)),
          screen_(facadeOf<ScreenFacade>(controller)),
          services_(facadeOf<ServicesFacade>(controller)),
          settings_(facadeOf<SettingsFacade>(controller))
    {
        connectChanged(controller, this, [this] { emit changed(); });
        SignalsFacade& nav = facadeOf<SignalsFacade>(controller);
        connect(&nav.offerChangedSignal(), &ValueNotifier::changed, this, [this] { emit offerChanged(); });
        connect(&nav.windowFocusSignal(), &ValueNotifier::changed, this, [this] { emit windowShown(); });
    }

    QString languageName() const override
    {
        return controller_ && settings_.language() == AppLanguage::en ? QStringLiteral("en") : QStringLiteral("ru");
    }
    std::optional<QString> clientToken() const override
    {
        return controller_ ? account_.clientToken() : std::nullopt;
    }
    std::optional<PromoAccountFacts> account() const override
    {
        if (!controller_ || !account_.account())
            return std::nullopt;
        const AccountInfo& a = *account_.account();
        return PromoAccountFacts{a.accountId, a.status, a.expiry, a.planCode};
    }
    bool questTab() const override { return controller_ && quests_.questTab(); }
    bool hasTgDocument() const override
    {
        return controller_ && services_.content().doc(QStringLiteral("tg")).has_value();
    }
    bool promoNotices() const override { return controller_ && settings_.promoNotices(); }
    bool offerLoaded() const override { return controller_ && offers_.offerLoaded(); }
    std::optional<QString> offerCampaign() const override
    {
        if (!controller_ || !offers_.offer())
            return std::nullopt;
        return offers_.offer()->campaignId();
    }
    std::optional<PromoOffer> liveOfferAt(const QDateTime& at) const
    {
        return controller_ ? offers_.liveOfferForDisplayAt(at) : std::nullopt;
    }
    HttpHeaders apiDeviceHeaders() const override
    {
        return controller_ ? account_.apiDeviceHeaders() : HttpHeaders{};
    }
    QCoro::Task<std::optional<bool>> isWindowVisible() override
    {
        if (!controller_)
            return noAnswer();
        return lifecycle_.isWindowVisible();
    }
    void log(const QString& line) override
    {
        if (controller_)
            screen_.logUi(line);
    }

private:
    static QCoro::Task<std::optional<bool>> noAnswer() { co_return std::nullopt; }

    // The facades are the controller: they are read only while it lives.
    QPointer<QObject> controller_;
    AccountFacade& account_;
    LifecycleFacade& lifecycle_;
    OffersFacade& offers_;
    QuestsFacade& quests_;
    ScreenFacade& screen_;
    ServicesFacade& services_;
    SettingsFacade& settings_;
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

SidebarPromoCenter& SidebarPromoCenter::instance(AppController& controller)
{
    return facadeOf<ServicesFacade>(controller).promoCenter();
}

std::shared_ptr<PromoHost> PromoHost::of(AppController& controller)
{
    auto& map = hosts();
    if (const auto it = map.constFind(&controller); it != map.cend())
        return *it;
    auto host = std::make_shared<ControllerPromoHost>(controller);
    map.insert(&controller, host);
    QObject::connect(controllerObject(controller), &QObject::destroyed, [key = &controller] { hosts().remove(key); });
    return host;
}
