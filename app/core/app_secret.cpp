#include "core/app_secret.h"

#include "core/dev_overrides.h"
#include "tarnwick/build_settings.h"

QString appHmacSecret()
{
    if (const std::optional<QString> overridden = devSigningSecret())
        return *overridden;
    return QString::fromUtf8(build_settings::kSigningSecret);
}
