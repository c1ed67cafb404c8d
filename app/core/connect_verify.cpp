#include "core/connect_verify.h"

bool provesConnectivity(const QString& code)
{
    return code == QStringLiteral("no_204") || code == QStringLiteral("http_5xx") ||
           code == QStringLiteral("probe_5xx") || code == QStringLiteral("tls") ||
           code == QStringLiteral("refused") || code == QStringLiteral("reset");
}
