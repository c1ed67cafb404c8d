// The controller functions of server locations and their pings: each
// forwards to the topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/locations_topic.h"

QCoro::Task<> AppController::refreshLocations(QString source, bool force)
{
    return locationsTopic_->refreshLocations(std::move(source), force);
}

QCoro::Task<> AppController::selectServerLocation(std::optional<QString> code, QString source)
{
    return locationsTopic_->selectServerLocation(std::move(code), std::move(source));
}

QCoro::Task<> AppController::retryChosenLocation()
{
    return locationsTopic_->retryChosenLocation();
}

void AppController::dismissLocationFallback()
{
    locationsTopic_->dismissFallback();
}

const std::optional<QString>& AppController::serverLocation() const
{
    return locationsTopic_->serverLocation();
}

const LocationsCatalog& AppController::locationsCatalog() const
{
    return locationsTopic_->catalog();
}

const std::optional<QString>& AppController::sessionFallbackLocation() const
{
    return locationsTopic_->sessionFallbackLocation();
}

bool AppController::locationsVisible() const
{
    return locationsTopic_->visible();
}

std::optional<ServerLocation> AppController::serverLocationInfo() const
{
    return locationsTopic_->serverLocationInfo();
}

std::optional<ServerLocation> AppController::autoLocationInfo() const
{
    return locationsTopic_->autoLocationInfo();
}

std::optional<ServerLocation> AppController::fallbackLocationInfo() const
{
    return locationsTopic_->fallbackLocationInfo();
}

std::optional<QString> AppController::locationOfActiveNode() const
{
    return locationsTopic_->locationOfActiveNode();
}

bool AppController::locationFellBack() const
{
    return locationsTopic_->fellBack();
}

bool AppController::locationSwitching() const
{
    return locationsTopic_->switching();
}

bool AppController::locationSwitchPending() const
{
    return locationsTopic_->switchPending();
}

bool AppController::locationSwitchRunning() const
{
    return locationsTopic_->switchRunning();
}

std::optional<LocationNotice> AppController::locationNotice() const
{
    return locationsTopic_->notice();
}

std::optional<LocationSessionFallbackNotice> AppController::locationSessionFallbackNotice() const
{
    return locationsTopic_->sessionFallbackNotice();
}

QCoro::Task<> AppController::measureLocationPings(QString source, bool force)
{
    return locationsTopic_->measurePings(std::move(source), force);
}

std::optional<int> AppController::locationPingMs(const std::optional<QString>& code) const
{
    return locationsTopic_->pingMs(code);
}

const std::optional<PingRound>& AppController::locationPings() const
{
    return locationsTopic_->pingRound();
}

bool AppController::canRequestLocation() const
{
    return locationsTopic_->canRequestLocation();
}

QCoro::Task<LocationRequestOutcome> AppController::requestLocation(LocationRequestInput input)
{
    return locationsTopic_->requestLocation(std::move(input));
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
