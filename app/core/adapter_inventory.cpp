#include "core/adapter_inventory.h"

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
