// The support tab's fields: the server's support gate with its change counter, the chat action that runs now with
// the actions already carried out (kept in the "settings" document), and the unread dot with what was seen of it.
#pragma once

#include "core/chat_action_memory.h"
#include "core/support_chat_api.h"
#include "core/support_gate.h"

#include <QDateTime>

#include <functional>
#include <optional>

struct SupportTabState {
    std::optional<SupportGate> gate;
    int gateRev = 0;
    bool chatActionRunning = false;
    // Action id -> result word of every action that ran.
    ChatActionMemory chatActionsDone;
    // The unread dot on the support tab.
    bool unread = false;
    // When the unread dot was last set, and the last message id seen with the tab open.
    std::optional<QDateTime> unreadSince;
    // Nothing until the chat was read in this run; 0 when it was read before any message id was known.
    std::optional<qint64> seenMessageId;
};

// What a run of one of support's action buttons came to, as the tab uses it:
// the report and text to send back, and what to open next.
struct ChatActionOutcome {
    ChatActionReport report;
    QString text;
    // Prompts the outcome's offer; empty when it has none.
    std::function<void()> promptOffer;
    bool openPlans = false;
};
