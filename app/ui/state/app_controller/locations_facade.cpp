// The controller functions of server locations and their pings: each
// forwards to the topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

QCoro::Task<> LocationsFacade::refreshLocations(QString source, bool force)
{
    return self().locationsTopic_->refreshLocations(std::move(source), force);
}

QCoro::Task<> LocationsFacade::selectServerLocation(std::optional<QString> code, QString source)
{
    return self().locationsTopic_->selectServerLocation(std::move(code), std::move(source));
}

QCoro::Task<> LocationsFacade::retryChosenLocation()
{
    return self().locationsTopic_->retryChosenLocation();
}

void LocationsFacade::dismissLocationFallback()
{
    self().locationsTopic_->dismissFallback();
}

const std::optional<QString>& LocationsFacade::serverLocation() const
{
    return self().locationsTopic_->serverLocation();
}

const LocationsCatalog& LocationsFacade::locationsCatalog() const
{
    return self().locationsTopic_->catalog();
}

const std::optional<QString>& LocationsFacade::sessionFallbackLocation() const
{
    return self().locationsTopic_->sessionFallbackLocation();
}

bool LocationsFacade::locationsVisible() const
{
    return self().locationsTopic_->visible();
}

std::optional<ServerLocation> LocationsFacade::serverLocationInfo() const
{
    return self().locationsTopic_->serverLocationInfo();
}

std::optional<ServerLocation> LocationsFacade::autoLocationInfo() const
{
    return self().locationsTopic_->autoLocationInfo();
}

std::optional<ServerLocation> LocationsFacade::fallbackLocationInfo() const
{
    return self().locationsTopic_->fallbackLocationInfo();
}

std::optional<QString> LocationsFacade::locationOfActiveNode() const
{
    return self().locationsTopic_->locationOfActiveNode();
}

bool LocationsFacade::locationFellBack() const
{
    return self().locationsTopic_->fellBack();
}

bool LocationsFacade::locationSwitching() const
{
    return self().locationsTopic_->switching();
}

bool LocationsFacade::locationSwitchPending() const
{
    return self().locationsTopic_->switchPending();
}

bool LocationsFacade::locationSwitchRunning() const
{
    return self().locationsTopic_->switchRunning();
}

std::optional<LocationNotice> LocationsFacade::locationNotice() const
{
    return self().locationsTopic_->notice();
}

std::optional<LocationSessionFallbackNotice> LocationsFacade::locationSessionFallbackNotice() const
{
    return self().locationsTopic_->sessionFallbackNotice();
}

QCoro::Task<> LocationsFacade::measureLocationPings(QString source, bool force)
{
    return self().locationsTopic_->measurePings(std::move(source), force);
}

std::optional<int> LocationsFacade::locationPingMs(const std::optional<QString>& code) const
{
    return self().locationsTopic_->pingMs(code);
}

const std::optional<PingRound>& LocationsFacade::locationPings() const
{
    return self().locationsTopic_->pingRound();
}

bool LocationsFacade::canRequestLocation() const
{
    return self().locationsTopic_->canRequestLocation();
}

QCoro::Task<LocationRequestOutcome> LocationsFacade::requestLocation(LocationRequestInput input)
{
    return self().locationsTopic_->requestLocation(std::move(input));
}

QCoro::Task<> AppController::runLocationSwitch(QString source, bool byHand)
{
    return locationsTopic_->runSwitch(std::move(source), byHand);
}

void AppController::noteServedLocation(const ServedLocation& served)
{
    locationsTopic_->noteServedLocation(served);
}

bool AppController::clearLocationSessionFallback(const QString& reason)
{
    return locationsTopic_->clearSessionFallback(reason);
}

void LocationsFacade::connectPickerFacts(const QObject* context, const std::function<void()>& slot)
{
    LocationsTopic* locations = self().locationsTopic_.get();
    QObject::connect(locations, &LocationsTopic::catalogChanged, context, slot);
    QObject::connect(locations, &LocationsTopic::serverLocationChanged, context,
                     [slot](const std::optional<QString>&) { slot(); });
    QObject::connect(locations, &LocationsTopic::pingsChanged, context, slot);
    QObject::connect(self().subscriptionTopic_.get(), &SubscriptionTopic::activeProfileChanged, context, slot);
}
