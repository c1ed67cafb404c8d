// The controller functions of the support tab: the gate, the unread dot and
// the chat's action buttons forward to the topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/support_topic.h"

QString AppController::apiBase() const
{
    return services_.endpoints->apiBase();
}

std::optional<qint64> AppController::supportLastMessageId() const
{
    if (accountTopic_->screens().supportLastMessageId <= 0)
        return std::nullopt;
    return accountTopic_->screens().supportLastMessageId;
}

bool AppController::supportUnread() const
{
    return supportTopic_->supportUnread();
}

void AppController::applySupportGate(const SupportGate& gate)
{
    supportTopic_->applySupportGate(gate);
}

void AppController::markSupportUnread()
{
    supportTopic_->markSupportUnread();
}

void AppController::clearSupportUnread()
{
    supportTopic_->clearSupportUnread();
}

bool AppController::supportBlocked() const
{
    return supportTopic_->supportBlocked();
}

const std::optional<SupportGate>& AppController::supportGate() const
{
    return supportTopic_->supportGate();
}

int AppController::supportGateRev() const
{
    return supportTopic_->supportGateRev();
}

bool AppController::chatActionRunning() const
{
    return supportTopic_->chatActionRunning();
}

std::optional<QString> AppController::chatActionResult(const QString& id) const
{
    return supportTopic_->chatActionResult(id);
}

QCoro::Task<std::optional<SupportActionOutcome>> AppController::runChatAction(ChatAction action)
{
    return supportTopic_->runChatAction(std::move(action));
}
