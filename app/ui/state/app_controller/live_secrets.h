// The values that must never leave the machine in a text the app sends: the
// live ones (session token, subscription URL, control-API secret), handed to
// the telemetry redactor whenever one of them changes, and those a core run
// knows (every link's secrets and the control API's), which the core's log
// lines are checked against.
#pragma once

#include "core/vless_link.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

inline QStringList liveSecretsOf(const std::optional<QString>& sessionToken,
                                 const std::optional<QString>& subscriptionUrl, const QString& controlSecret)
{
    QStringList secrets;
    for (const std::optional<QString>& value : {sessionToken, subscriptionUrl, std::optional<QString>(controlSecret)})
        if (value && !value->isEmpty())
            secrets << *value;
    return secrets;
}

inline QStringList coreRunSecretsOf(const QList<VlessLink>& links, const QString& controlSecret)
{
    QStringList secrets;
    for (const VlessLink& link : links)
        for (const QString& value : link.secretValues())
            if (!value.isEmpty())
                secrets << value;
    if (!controlSecret.isEmpty())
        secrets << controlSecret;
    return secrets;
}
