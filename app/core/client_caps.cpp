#include "core/client_caps.h"

#include "core/singbox_config.h"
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

QString capsTokenOfNetwork(const QString& transport)
{
    return transport == QLatin1String("http") ? QStringLiteral("h2") : transport;
}

QString linkVariant(const VlessLink& link)
{
    const QString transport = capsTokenOfNetwork(link.type) + QLatin1Char('/') + link.security;
    if (link.protocol == QLatin1String("vless")) {
        // The flow the core really runs, not the one the link asks for.
        const bool vision = SingboxConfigGenerator::flowFor(link) == QLatin1String("xtls-rprx-vision");
        return vision ? transport + QStringLiteral("+vision") : transport;
    }
    if (link.protocol == QLatin1String("vmess") || link.protocol == QLatin1String("trojan"))
        return link.protocol + QLatin1Char(':') + transport;
    return link.protocol;
}
