#include "core/dns_remote.h"

QString wire(RemoteDnsMode mode)
{
    return mode == RemoteDnsMode::doh ? QStringLiteral("doh") : QStringLiteral("tcp");
}

std::optional<RemoteDnsMode> parseRemoteDnsMode(const QString& value)
{
    if (value == QLatin1String("tcp"))
        return RemoteDnsMode::tcp;
    if (value == QLatin1String("doh"))
        return RemoteDnsMode::doh;
    return std::nullopt;
}

std::optional<RemoteDnsMode> parseRemoteDnsMode(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return parseRemoteDnsMode(QString::fromStdString(value.get<std::string>()));
}
