// The controller's side of the support tab: the gate, the unread dot and what
// the tab reads of the chat actions.
#include "ui/state/app_controller.h"

QString AppController::apiBase() const
{
    return services_.endpoints->apiBase();
}

std::optional<qint64> AppController::supportLastMessageId() const
{
    if (account_.supportLastMessageId <= 0)
        return std::nullopt;
    return account_.supportLastMessageId;
}

std::optional<QString> AppController::chatActionResult(const QString& id) const
{
    return account_.chatActionsDone.result(id);
}

void AppController::applySupportGate(const SupportGate& gate)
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
    notifyListeners();
}

void AppController::markSupportUnread()
{
    if (account_.supportUnread)
        return;
    account_.supportUnread = true;
    supportTab_.unreadSince = nowUtc();
    notifyListeners();
}

void AppController::clearSupportUnread()
{
    noteSupportSeen();
    if (!account_.supportUnread)
        return;
    account_.supportUnread = false;
    startDetachedTask(ports_.stopTaskbarFlashPort(), QStringLiteral("stop taskbar flash"));
    notifyListeners();
}
