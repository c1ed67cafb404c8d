#include "core/host_resolve_io.h"

#include "core/time_limit.h"

#include <memory>

namespace {

QString withoutBrackets(const QString& host)
{
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

}  // namespace

bool isIpLiteral(const QString& host)
{
    return ipLiteralAddress(host).has_value();
}

std::optional<QHostAddress> ipLiteralAddress(const QString& host)
{
    QHostAddress address;
    if (!address.setAddress(withoutBrackets(host.trimmed())))
        return std::nullopt;
    return address;
}

QCoro::Task<bool> hostResolves(QString host, Millis budget, HostResolver resolver, TimerFactory timers)
{
    if (host.trimmed().isEmpty() || budget < Millis(1))
        co_return false;
    if (isIpLiteral(host))
        co_return true;
    if (!resolver)
        co_return false;
    try {
        const QList<QHostAddress> addresses = co_await withTimeLimit(resolver(host), budget, std::move(timers));
        co_return !addresses.isEmpty();
    } catch (...) {
    }
    co_return false;
}

