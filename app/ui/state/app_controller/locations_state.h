// Server locations: the catalogue, the chosen location and its fall-back.
#pragma once

#include "core/locations_api.h"

#include <QString>

#include <optional>

// The chosen location was not served: which one and why.
struct LocationNotice {
    QString code;
    LocationFallback fallback = LocationFallback::unknown;
};

// The session fell back from the chosen location to the one served.
struct LocationSessionFallbackNotice {
    QString chosen;
    QString served;
};

struct LocationsState {
    // A two-letter code, nothing for the automatic choice.
    std::optional<QString> serverLocation;
    LocationsCatalog locationsCatalog;
    // The last good catalogue body (settings "locationsBody").
    std::optional<QString> locationsBody;
    std::optional<QString> lastRefreshLocation;
    std::optional<QString> sessionFallbackLocation;
};
