#include "platform/mac/mac_device_id.h"

namespace {
QString normalized(const QString& s) { return s.trimmed().toLower(); }
}  // namespace

DeviceIdException::DeviceIdException(const QString& message)
    : std::runtime_error(("DeviceIdException: " + message).toStdString()), message_(message)
{
}

MacHwidSources MacHwidSources::of(const QString& uuid, const QString& serial, const QString& seed)
{
    MacHwidSources s;
    s.uuid = normalized(uuid);
    if (s.uuid.isEmpty())
        s.serial = normalized(serial);
    if (s.uuid.isEmpty() && s.serial.isEmpty())
        s.seed = normalized(seed);
    return s;
}

QString MacHwidSources::raw() const
{
    return QStringLiteral("macos|") + uuid + QLatin1Char('|') + serial + QLatin1Char('|') + seed;
}

QString MacHwidSources::rung() const
{
    if (!uuid.isEmpty())
        return QStringLiteral("uuid");
    if (!serial.isEmpty())
        return QStringLiteral("serial");
    if (!seed.isEmpty())
        return QStringLiteral("seed");
    return QStringLiteral("none");
}
