// Server locations: the catalogue, the user's choice, the switch between
// locations and the session fall-back to the automatic one.
#include "ui/state/app_controller.h"

QCoro::Task<> AppController::refreshLocations(QString source, bool)
{
    hub_.laterTopicCalls << QStringLiteral("refreshLocations ") + source;
    co_return;
}

QCoro::Task<> AppController::selectServerLocation(std::optional<QString>, QString)
{
    co_return;
}

QCoro::Task<> AppController::retryChosenLocation()
{
    co_return;
}

void AppController::dismissLocationFallback() {}

bool AppController::locationsVisible() const
{
    return false;
}

std::optional<ServerLocation> AppController::serverLocationInfo() const
{
    return locations_.locationsCatalog.byCode(locations_.serverLocation);
}

std::optional<ServerLocation> AppController::autoLocationInfo() const
{
    return std::nullopt;
}

std::optional<ServerLocation> AppController::fallbackLocationInfo() const
{
    return std::nullopt;
}

std::optional<QString> AppController::locationOfActiveNode() const
{
    return std::nullopt;
}

bool AppController::locationFellBack() const
{
    return false;
}

bool AppController::locationSwitching() const
{
    return false;
}

bool AppController::locationSwitchPending() const
{
    return false;
}

std::optional<LocationNotice> AppController::locationNotice() const
{
    return std::nullopt;
}

std::optional<LocationSessionFallbackNotice> AppController::locationSessionFallbackNotice() const
{
    return std::nullopt;
}

QCoro::Task<> AppController::runLocationSwitch(QString source, bool)
{
    hub_.laterTopicCalls << QStringLiteral("runLocationSwitch ") + source;
    co_return;
}

void AppController::noteServedLocation(const ServedLocation&)
{
    hub_.laterTopicCalls << QStringLiteral("noteServedLocation");
}

bool AppController::clearLocationSessionFallback(const QString& reason)
{
    hub_.laterTopicCalls << QStringLiteral("clearLocationSessionFallback ") + reason;
    return false;
}

void AppController::applyLocationsCatalog(const LocationsCatalog&) {}
