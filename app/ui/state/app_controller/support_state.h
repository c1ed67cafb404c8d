// The support tab's fields on the controller: the server's support gate with its change counter, and the chat action
// that runs now.
#pragma once

#include "core/support_gate.h"

#include <QDateTime>

#include <optional>

struct SupportTabState {
    std::optional<SupportGate> gate;
    int gateRev = 0;
    bool chatActionRunning = false;
    // When the unread dot was last set, and the last message id seen with the tab open.
    std::optional<QDateTime> unreadSince;
    qint64 seenMessageId = 0;
};
