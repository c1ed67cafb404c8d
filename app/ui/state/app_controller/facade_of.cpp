// The conversions of facade_of.h, where AppController is complete.
#include "ui/state/app_controller/facade_of.h"

#include "ui/state/app_controller.h"

template <typename Facade>
Facade& facadeOf(AppController& controller)
{
    return controller;
}

template <typename Facade>
const Facade& facadeOf(const AppController& controller)
{
    return controller;
}

template AccountFacade& facadeOf<AccountFacade>(AppController&);
template ConnectionFacade& facadeOf<ConnectionFacade>(AppController&);
template ContentFacade& facadeOf<ContentFacade>(AppController&);
template LifecycleFacade& facadeOf<LifecycleFacade>(AppController&);
template LocationsFacade& facadeOf<LocationsFacade>(AppController&);
template NoticesFacade& facadeOf<NoticesFacade>(AppController&);
template OffersFacade& facadeOf<OffersFacade>(AppController&);
template QuestsFacade& facadeOf<QuestsFacade>(AppController&);
template ScreenFacade& facadeOf<ScreenFacade>(AppController&);
template ServicesFacade& facadeOf<ServicesFacade>(AppController&);
template SettingsFacade& facadeOf<SettingsFacade>(AppController&);
template SignalsFacade& facadeOf<SignalsFacade>(AppController&);
template SplitTunnelFacade& facadeOf<SplitTunnelFacade>(AppController&);
template SubscriptionFacade& facadeOf<SubscriptionFacade>(AppController&);
template SupportFacade& facadeOf<SupportFacade>(AppController&);
template TelemetryFacade& facadeOf<TelemetryFacade>(AppController&);
template TunnelWatchFacade& facadeOf<TunnelWatchFacade>(AppController&);
template UpdatesFacade& facadeOf<UpdatesFacade>(AppController&);

template const AccountFacade& facadeOf<AccountFacade>(const AppController&);
template const ConnectionFacade& facadeOf<ConnectionFacade>(const AppController&);
template const ContentFacade& facadeOf<ContentFacade>(const AppController&);
template const LifecycleFacade& facadeOf<LifecycleFacade>(const AppController&);
template const LocationsFacade& facadeOf<LocationsFacade>(const AppController&);
template const NoticesFacade& facadeOf<NoticesFacade>(const AppController&);
template const OffersFacade& facadeOf<OffersFacade>(const AppController&);
template const QuestsFacade& facadeOf<QuestsFacade>(const AppController&);
template const ScreenFacade& facadeOf<ScreenFacade>(const AppController&);
template const ServicesFacade& facadeOf<ServicesFacade>(const AppController&);
template const SettingsFacade& facadeOf<SettingsFacade>(const AppController&);
template const SignalsFacade& facadeOf<SignalsFacade>(const AppController&);
template const SplitTunnelFacade& facadeOf<SplitTunnelFacade>(const AppController&);
template const SubscriptionFacade& facadeOf<SubscriptionFacade>(const AppController&);
template const SupportFacade& facadeOf<SupportFacade>(const AppController&);
template const TelemetryFacade& facadeOf<TelemetryFacade>(const AppController&);
template const TunnelWatchFacade& facadeOf<TunnelWatchFacade>(const AppController&);
template const UpdatesFacade& facadeOf<UpdatesFacade>(const AppController&);

QMetaObject::Connection connectChanged(AppController& controller, const QObject* context, std::function<void()> slot)
{
    return QObject::connect(&controller, &AppController::changed, context, std::move(slot));
}

QMetaObject::Connection connectTrafficChanged(AppController& controller, const QObject* context,
                                              std::function<void()> slot)
{
    return QObject::connect(&controller, &AppController::trafficChanged, context, std::move(slot));
}

QObject* controllerObject(AppController& controller)
{
    return &controller;
}

QCoro::Task<> connectTunnel(AppController& controller, QString source)
{
    return controller.connect(std::move(source));
}

QCoro::Task<> disconnectTunnel(AppController& controller)
{
    return controller.disconnect();
}
