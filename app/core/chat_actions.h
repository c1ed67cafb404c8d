// What a press on one of support's action buttons came to, in plain words:
// the report sent back to support, the line shown in the feed, and whether
// the offer or the plans tab opens next. The controller, which holds the
// offer and the diagnostics, builds its outcome on this.
#pragma once

#include "core/support_chat_api.h"

#include <QString>

#include <optional>

struct ChatActionVerdict {
    ChatActionReport report;
    QString text;             // at most 120 units
    bool opensOffer = false;  // the live offer opens (a done "open_offer")
    bool openPlans = false;   // the offer is gone: the plans tab instead
};

namespace ChatActionTexts {
inline constexpr qsizetype kLimit = 120;
QString cap(const QString& text);
}  // namespace ChatActionTexts

namespace ChatActionDetails {
QString diagOutcome(const QString& word);
}  // namespace ChatActionDetails

// "mode_full" and "mode_browser": this build has one traffic mode.
ChatActionVerdict chatActionSingleMode(const ChatAction& action);
// "send_logs", from the words of the diagnostic package's send report.
ChatActionVerdict chatActionFromDiag(const ChatAction& action, const QString& outcome,
                                            const std::optional<QString>& packageId, const QString& detail);
// "open_offer": whether the offer check got an answer, and the campaign of
// the offer whose discount is active now (nothing without one).
ChatActionVerdict chatActionFromOffer(const ChatAction& action, bool answered,
                                             const std::optional<QString>& liveCampaign);
