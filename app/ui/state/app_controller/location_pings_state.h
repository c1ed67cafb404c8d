// Location pings.
#pragma once

#include <QHash>
#include <QString>

struct LocationPingsState {
    // Location code -> the last measured ms.
    QHash<QString, int> locationPings;
};
