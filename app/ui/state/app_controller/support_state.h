// The support tab's fields on the controller: the server's support gate with its change counter, and the chat action
// that runs now.
#pragma once

#include "core/support_chat_api.h"
#include "core/support_gate.h"

#include <QDateTime>

#include <functional>
#include <optional>

struct SupportTabState {
    std::optional<SupportGate> gate;
    int gateRev = 0;
    bool chatActionRunning = false;
    // When the unread dot was last set, and the last message id seen with the tab open.
    std::optional<QDateTime> unreadSince;
    // Nothing until the chat was read in this run; 0 when it was read before any message id was known.
    std::optional<qint64> seenMessageId;
};

// What a run of one of support's action buttons came to, as the tab uses it:
// the report and text to send back, and what to open next.
struct SupportActionOutcome {
    ChatActionReport report;
    QString text;
    // Prompts the outcome's offer; empty when it has none.
    std::function<void()> promptOffer;
    bool openPlans = false;
};
