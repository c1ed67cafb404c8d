// The controller's side of the support tab: the gate, the unread dot and what
// the tab reads of the chat actions.
#include "ui/state/app_controller/support_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/ports.h"

#include "core/shared_task.h"

SupportTopic::SupportTopic(Host host, const AppControllerPorts& ports, const AccountTopic& account,
                           OffersTopic& offers, SettingsStore& settings, const ConnectionStateMachine& machine,
                           const Lifecycle& lifecycle, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports), account_(account), offers_(offers), settings_(settings),
      machine_(machine), lifecycle_(lifecycle)
{
    settings_.addSection(*this);
    connect(&account_, &AccountTopic::credentialScopeEnded, this, &SupportTopic::forgetSeenMessages);
}

SupportTopic::~SupportTopic() = default;

void SupportTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.log, what);
}

std::optional<QString> SupportTopic::chatActionResult(const QString& id) const
{
    return supportTab_.chatActionsDone.result(id);
}

void SupportTopic::restoreSettings(const SettingsReader& stored)
{
    if (const Json* value = stored.member("chatActionsDone"))
        restoreChatActionSettings(*value);
}

void SupportTopic::writeSettings(Json& document) const
{
    writeChatActionSettings(document);
}

void SupportTopic::writeChatActionSettings(Json& doc) const
{
    if (!supportTab_.chatActionsDone.isEmpty())
        doc["chatActionsDone"] = supportTab_.chatActionsDone.toJson();
}

void SupportTopic::applySupportGate(const SupportGate& gate)
{
    if (!SupportGate::differs(supportTab_.gate, gate))
        return;
    const bool wasBlocked = supportBlocked();
    supportTab_.gate = gate;
    // A closed gate replacing a closed one changes the words, not the screen's state.
    if (gate.enabled || !wasBlocked)
        ++supportTab_.gateRev;
    log((gate.enabled ? QStringLiteral("support gate open rev=") : QStringLiteral("support gate closed rev=")) +
        QString::number(gate.rev));
    emit supportGateChanged();
    host_.changed();
}

void SupportTopic::markSupportUnread()
{
    if (supportTab_.unread)
        return;
    supportTab_.unread = true;
    supportTab_.unreadSince = host_.nowUtc();
    emit supportUnreadChanged(true);
    host_.changed();
}

void SupportTopic::clearSupportUnread()
{
    noteSupportSeen();
    if (!supportTab_.unread)
        return;
    supportTab_.unread = false;
    startDetachedTask(ports_.stopTaskbarFlashPort(), QStringLiteral("stop taskbar flash"));
    emit supportUnreadChanged(false);
    host_.changed();
}

void SupportTopic::noteSupportSeen(std::optional<qint64> id)
{
    const qint64 value = id ? *id : std::max<qint64>(account_.screens().supportLastMessageId, 0);
    std::optional<qint64>& seen = supportTab_.seenMessageId;
    if (!seen || *seen < value)
        seen = value;
}
