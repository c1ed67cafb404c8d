#include "core/env_report.h"

QString probeName(Probe probe)
{
    switch (probe) {
    case Probe::yes:
        return QStringLiteral("yes");
    case Probe::no:
        return QStringLiteral("no");
    case Probe::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

bool EnvReport::conclusive() const
{
    return mac && core != Probe::unknown && freeMb && mac->helper != QLatin1String("unknown");
}
