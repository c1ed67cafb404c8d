#include "core/app_secret.h"

#include "tarnwick/build_settings.h"

#include <QtGlobal>

QString appHmacSecret()
{
    if (qEnvironmentVariableIsSet("TARNWICK_SIGNING_SECRET"))
        return qEnvironmentVariable("TARNWICK_SIGNING_SECRET");
    return QString::fromUtf8(build_settings::kSigningSecret);
}
