// Server locations: the catalogue, the chosen location and its fall-back.
#pragma once

#include "core/locations_api.h"
#include "core/timers.h"

#include <QString>

#include <memory>
#include <optional>

struct LocationsState {
    // A two-letter code, nothing for the automatic choice.
    std::optional<QString> serverLocation;
    LocationsCatalog locationsCatalog;
    // The last good catalogue body (settings "locationsBody").
    std::optional<QString> locationsBody;
    std::optional<QString> lastRefreshLocation;
    std::optional<QString> sessionFallbackLocation;
    // What the panel said it served on the last refresh.
    ServedLocation servedLocation;
    // The catalogue fetch: its ETag, whether one runs, and the uptime of the
    // last answered one (200 or 304).
    std::optional<QString> locationsEtag;
    bool locationsRefreshing = false;
    std::optional<Millis> locationsFetchedAt;
    // A chosen code reset to automatic because the panel or the catalogue does not know it.
    std::optional<QString> droppedLocation;
    bool locationNoticeDismissed = false;
    bool locationSwitchRunning = false;
    bool locationSwitchByHand = false;
    int locationSwitchSeq = 0;
    std::shared_ptr<OneShotTimer> locationSwitchRetryTimer;
    int locationSwitchRetries = 0;
    std::shared_ptr<OneShotTimer> locationFallbackRetryTimer;
    int locationFallbackRetries = 0;
    std::shared_ptr<LocationsApiClient> locationsApi;
};
