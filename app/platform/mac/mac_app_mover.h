// Where the running app bundle lives, as the window program reports it over
// "tarnwick/mac": a copy outside the Applications folder must be moved
// there before it may connect.
#pragma once

#include "platform/mac/mac_network.h"

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <optional>

// The answer of "appLocation", read defensively: a missing or non-text
// value is the empty text, a flag is set only by the value true.
struct MacAppLocation {
    QString path;
    QString originalPath;   // `path` when the reply has none
    bool translocated = false;
    bool inApplications = false;
    QString volume;
    bool readOnlyVolume = false;
    bool diskImage = false;
    QString destination;
    bool needsAuthorization = false;

    static MacAppLocation fromMap(const QVariantMap& reply);

    // Outside the Applications folder, with both the path and the
    // destination known.
    bool needsMove() const;
};

// Nothing for a reply that is not a map and for any failure; no time limit.
QCoro::Task<std::optional<MacAppLocation>> readMacAppLocation(MacInvoke invoke = invokeMac);
// The location read once per process: every caller gets the first read's result.
QCoro::Task<std::optional<MacAppLocation>> readMacAppLocationOnce();
