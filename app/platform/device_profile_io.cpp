#include "platform/device_profile_io.h"

#include "platform/mac/mac_os_facts.h"
#include "platform/os_version_io.h"

HeaderList withUserAgent(HeaderList profile, const QString& userAgent)
{
    const QString cleaned = sanitizeDeviceHeader(userAgent, 128);
    if (!cleaned.isEmpty())
        putHeader(profile, QStringLiteral("user-agent"), cleaned);
    return profile;
}

HeaderList deviceProfileHeaders(const QString& userAgent)
{
    static const HeaderList profile = macDeviceProfile(osVersionHeader());
    return withUserAgent(profile, userAgent);
}
