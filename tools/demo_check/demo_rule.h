// The demo check's verdict on one look at the client: the connect the user
// asked for counts only when the machine is connected, the node in use
// belongs to the wanted location (by host and port, since the demo's nodes
// all listen on 127.0.0.1) and the tunnel was verified after the user's
// choice, not by an earlier connect elsewhere.
#pragma once

#include "core/connection_state.h"
#include "core/locations_api.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct DemoNode {
    QString host;
    int port = 0;
};

struct DemoConnectFacts {
    VpnConnectionState state = VpnConnectionState::disconnected;
    std::optional<DemoNode> activeNode;
    QList<ServerLocation> locations;
    // When the tunnel was last verified.
    std::optional<QDateTime> verifiedAt;
    // When the user chose the location.
    QDateTime chosenAt;
};

// The code of the location that lists this node; nothing when none does.
std::optional<QString> demoLocationOfNode(const QList<ServerLocation>& locations, const DemoNode& node);

// Nothing when the connect to `wanted` counts, else what is still missing.
std::optional<QString> demoConnectShortfall(const DemoConnectFacts& facts, const QString& wanted);
