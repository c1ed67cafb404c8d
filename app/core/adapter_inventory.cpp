#include "core/adapter_inventory.h"

#include "core/invalid_argument.h"

#include <QHostAddress>
#include <QRegularExpression>

bool isSelectableTarnwickInterfaceName(const QString& name)
{
    const QString base = QString::fromLatin1(kTarnwickTunName);
    if (name == base)
        return true;
    static const QRegularExpression numbered(QStringLiteral("^tarnwick-tun ([0-9]+)\\z"));
    const QRegularExpressionMatch m = numbered.match(name);
    if (!m.hasMatch() || m.captured(1).size() > 2)
        return false;
    const int n = m.captured(1).toInt();
    return n >= 2 && n <= 32 && name == base + QLatin1Char(' ') + QString::number(n);
}

QString tarnwickInterfaceNameForSlot(int slot)
{
    if (slot < 1 || slot > 32)
        throw InvalidArgument(QStringLiteral("slot"), QStringLiteral("must lie in 1..32"), QString::number(slot));
    const QString base = QString::fromLatin1(kTarnwickTunName);
    return slot == 1 ? base : base + QLatin1Char(' ') + QString::number(slot);
}

bool isTarnwickTunAddress(const QString& address)
{
    static const auto network = QHostAddress::parseSubnet(QStringLiteral("172.26.214.0/30"));
    const QHostAddress parsed(address.trimmed());
    return parsed.protocol() == QAbstractSocket::IPv4Protocol && parsed.isInSubnet(network);
}

QString normalizeAdapterId(const QString& id)
{
    QString out = id.trimmed();
    out.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
    return out.toLower();
}

std::optional<QString> expectedTarnwickAdapterId(const QString&)
{
    return std::nullopt;
}
