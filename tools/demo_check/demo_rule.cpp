#include "demo_rule.h"

std::optional<QString> demoLocationOfNode(const QList<ServerLocation>& locations, const DemoNode& node)
{
    for (const ServerLocation& location : locations) {
        for (const LocationNode& listed : location.nodes) {
            if (listed.host.compare(node.host, Qt::CaseInsensitive) == 0 && listed.port == node.port)
                return location.code;
        }
    }
    return std::nullopt;
}

std::optional<QString> demoConnectShortfall(const DemoConnectFacts& facts, const QString& wanted)
{
    if (facts.state != VpnConnectionState::connected)
        return QStringLiteral("not connected");
    if (!facts.activeNode)
        return QStringLiteral("no node in use");
    const std::optional<QString> location = demoLocationOfNode(facts.locations, *facts.activeNode);
    if (location != wanted)
        return QStringLiteral("the node in use %1:%2 is in %3, not %4")
            .arg(facts.activeNode->host)
            .arg(facts.activeNode->port)
            .arg(location.value_or(QStringLiteral("no known location")), wanted);
    // A verification at the very moment of the choice belongs to the connect before it.
    if (!facts.verifiedAt || !facts.chosenAt.isValid() || *facts.verifiedAt <= facts.chosenAt)
        return QStringLiteral("no verification since the choice");
    return std::nullopt;
}
