// The controller functions of the support tab: the gate, the unread dot and
// the chat's action buttons forward to the topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/support_topic.h"

QString SupportFacade::apiBase() const
{
    return self().services_.endpoints->apiBase();
}

std::optional<qint64> SupportFacade::supportLastMessageId() const
{
    if (self().accountTopic_->screens().supportLastMessageId <= 0)
        return std::nullopt;
    return self().accountTopic_->screens().supportLastMessageId;
}

bool SupportFacade::supportUnread() const
{
    return self().supportTopic_->supportUnread();
}

void SupportFacade::applySupportGate(const SupportGate& gate)
{
    self().supportTopic_->applySupportGate(gate);
}

void SupportFacade::markSupportUnread()
{
    self().supportTopic_->markSupportUnread();
}

void SupportFacade::clearSupportUnread()
{
    self().supportTopic_->clearSupportUnread();
}

bool SupportFacade::supportBlocked() const
{
    return self().supportTopic_->supportBlocked();
}

const std::optional<SupportGate>& SupportFacade::supportGate() const
{
    return self().supportTopic_->supportGate();
}

int SupportFacade::supportGateRev() const
{
    return self().supportTopic_->supportGateRev();
}

bool SupportFacade::chatActionRunning() const
{
    return self().supportTopic_->chatActionRunning();
}

std::optional<QString> SupportFacade::chatActionResult(const QString& id) const
{
    return self().supportTopic_->chatActionResult(id);
}

QCoro::Task<std::optional<ChatActionOutcome>> SupportFacade::runChatAction(ChatAction action)
{
    return self().supportTopic_->runChatAction(std::move(action));
}
