// What a press on one of support's action buttons came to: the report sent
// back to support, the line shown in the feed and what to open next; and the
// memory of the actions that already ran, so that a button works once.
#pragma once

#include "core/chat_action_memory.h"
#include "core/chat_action_verdict.h"
#include "core/diag_service.h"
#include "core/json_read.h"
#include "core/offer_api.h"
#include "core/support_chat_api.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

struct ChatActionOutcome {
    ChatActionReport report;
    QString text;                     // at most 120 units
    std::optional<PromoOffer> offer;  // to open, for a done "open_offer"
    bool openPlans = false;           // the offer is gone: the plans tab instead
};

// "mode_full" and "mode_browser": this build has one traffic mode.
ChatActionOutcome chatActionSingleMode(const ChatAction& action);
// "send_logs", from the diagnostic package's send report.
ChatActionOutcome chatActionFromDiag(const ChatAction& action, const DiagSendReport& diag);
// "open_offer", from the offer check: whether the server answered, and its live offer.
ChatActionOutcome chatActionFromOffer(const ChatAction& action, bool answered, const QDateTime& now,
                                      const std::optional<PromoOffer>& offer);
