#include "core/chat_actions.h"

namespace {

ChatActionOutcome typed(ChatActionVerdict verdict, std::optional<PromoOffer> offer = std::nullopt)
{
    return ChatActionOutcome{std::move(verdict.report), std::move(verdict.text),
                             verdict.opensOffer ? std::move(offer) : std::nullopt, verdict.openPlans};
}

}  // namespace

ChatActionOutcome chatActionSingleMode(const ChatAction& action)
{
    return typed(chatActionVerdictSingleMode(action));
}

ChatActionOutcome chatActionFromDiag(const ChatAction& action, const DiagSendReport& diag)
{
    return typed(chatActionVerdictFromDiag(action, diag.outcome, diag.id, diag.detail));
}

ChatActionOutcome chatActionFromOffer(const ChatAction& action, bool answered, const QDateTime& now,
                                      const std::optional<PromoOffer>& offer)
{
    std::optional<QString> live;
    if (offer && offer->discountActiveAt(now))
        live = offer->campaignId();
    return typed(chatActionVerdictFromOffer(action, answered, live), offer);
}
