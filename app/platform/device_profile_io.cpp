#include "platform/device_profile_io.h"

#include "platform/mac/mac_os_facts.h"
#include "platform/os_version_io.h"

HttpHeaders withUserAgent(HttpHeaders profile, const QString& userAgent)
{
    const QString cleaned = sanitizeDeviceHeader(userAgent, 128);
    if (!cleaned.isEmpty())
        profile.set(QStringLiteral("user-agent"), cleaned);
    return profile;
}

HttpHeaders deviceProfileHeaders(const QString& userAgent)
{
    static const HttpHeaders profile = macDeviceProfile(osVersionHeader());
    return withUserAgent(profile, userAgent);
}
