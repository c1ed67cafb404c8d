#include "platform/core_location.h"

#include "core/dev_overrides.h"
#include "tarnwick/build_settings.h"

QString expectedCorePath()
{
    const QString folder = devOverrides().installDir.value_or(QString::fromUtf8(build_settings::kInstallDir));
    return folder + QStringLiteral("/tarnwick-core");
}
