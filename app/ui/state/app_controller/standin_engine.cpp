#include "ui/state/app_controller/standin_engine.h"

inline namespace engine_standin {

QString verifyVerdictWire(VerifyVerdict verdict)
{
    switch (verdict) {
    case VerifyVerdict::verified:
        return QStringLiteral("verified");
    case VerifyVerdict::nodeUnreachable:
        return QStringLiteral("node_unreachable");
    case VerifyVerdict::noInternet:
        return QStringLiteral("no_internet");
    case VerifyVerdict::exitDead:
        return QStringLiteral("exit_dead");
    }
    return QStringLiteral("node_unreachable");
}

}  // namespace engine_standin
