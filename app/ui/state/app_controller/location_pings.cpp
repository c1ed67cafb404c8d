// Location pings and location requests.
#include "ui/state/app_controller.h"

QCoro::Task<> AppController::measureLocationPings(QString source, bool)
{
    hub_.laterTopicCalls << QStringLiteral("measureLocationPings ") + source;
    co_return;
}

std::optional<int> AppController::locationPingMs(const std::optional<QString>& code) const
{
    if (!code || !locationPings_.locationPings.contains(*code))
        return std::nullopt;
    return locationPings_.locationPings.value(*code);
}

bool AppController::canRequestLocation() const
{
    return locations_.locationsCatalog.requestEnabled() && account_.clientToken.has_value();
}

QCoro::Task<LocationRequestOutcome> AppController::requestLocation(LocationRequestInput)
{
    co_return LocationRequestOutcome::unavailable;
}

void AppController::reportLocationPings(const PingRound&, bool) {}
