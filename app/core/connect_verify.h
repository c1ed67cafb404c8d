// Judgements over probe outcomes that do not touch the network.
#pragma once

#include <QString>

// Whether a failed probe with this outcome code still shows that the
// network and the path work (an HTTP answer, a TLS or a refused/reset
// connection all needed a working path).
bool provesConnectivity(const QString& code);
