#include "core/client_caps.h"

#include "core/vless_link.h"
#include "tarnwick/build_settings.h"

ClientIdentity ClientIdentity::fromBuild()
{
    return {QString::fromUtf8(build_settings::kAppVersion), QString::fromUtf8(build_settings::kPlatformTag)};
}

QString ClientIdentity::appTag() const
{
    return platformTag + QLatin1Char('/') + appVersion;
}

QString ClientIdentity::userAgent() const
{
    return QStringLiteral("Tarnwick/%1 (macOS; %2)").arg(appVersion, platformTag);
}

QString capsTokenOfNetwork(const QString& transport)
{
    return transport == QLatin1String("http") ? QStringLiteral("h2") : transport;
}

namespace {
// The vless flow the core really runs: vision only over plain TCP with TLS or
// REALITY, whatever else the link asks for.
bool runsVision(const VlessLink& link)
{
    return link.protocol == QLatin1String("vless") &&
           link.flow.trimmed().toLower() == QLatin1String("xtls-rprx-vision") && link.type == QLatin1String("tcp") &&
           (link.security == QLatin1String("reality") || link.security == QLatin1String("tls"));
}
}  // namespace

QString linkVariant(const VlessLink& link)
{
    const QString transport = capsTokenOfNetwork(link.type) + QLatin1Char('/') + link.security;
    if (link.protocol == QLatin1String("vless"))
        return runsVision(link) ? transport + QStringLiteral("+vision") : transport;
    if (link.protocol == QLatin1String("vmess") || link.protocol == QLatin1String("trojan"))
        return link.protocol + QLatin1Char(':') + transport;
    return link.protocol;
}
