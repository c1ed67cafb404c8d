#include "core/client_caps.h"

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
