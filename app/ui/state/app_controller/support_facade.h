// The controller's functions of the support tab: the gate, the unread dot and
// the chat's action buttons.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <optional>

struct ChatAction;
struct ChatActionOutcome;
struct SupportGate;

class SupportFacade : public FacadeBase<SupportFacade> {
public:
    bool supportUnread() const;
    void applySupportGate(const SupportGate& gate);
    void markSupportUnread();
    void clearSupportUnread();

    // The API's base address every client starts from (the pipeline moves it to the active host).
    QString apiBase() const;

    // The highest support message id the heartbeat or the push link announced.
    std::optional<qint64> supportLastMessageId() const;

    // A known gate is closed.
    bool supportBlocked() const;
    const std::optional<SupportGate>& supportGate() const;
    int supportGateRev() const;
    bool chatActionRunning() const;
    std::optional<QString> chatActionResult(const QString& id) const;

    // Carries out one of support's action buttons once: nothing when its id already ran, another
    // action runs, the kind is unknown, or the session changed during the offer check.
    QCoro::Task<std::optional<ChatActionOutcome>> runChatAction(ChatAction action);

protected:
    SupportFacade() = default;
    ~SupportFacade() = default;
    SupportFacade(const SupportFacade&) = delete;
    SupportFacade& operator=(const SupportFacade&) = delete;
};
