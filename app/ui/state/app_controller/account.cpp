// The account side of the controller: sessions, trial, notices, broadcasts,
// offers, content, quests, support state, the telemetry and heartbeat
// senders, notifications and update orchestration. The connection side
// reads its fields; until the account side is built these bodies keep the
// neutral answer (no session, nothing owed, nothing shown, no trial).
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/notices_topic.h"

#include "core/device_headers.h"
#include "core/one_shot_signal.h"

// ---- session and account ------------------------------------------------------------

QCoro::Task<> AppController::requestTrial()
{
    co_return;
}


bool AppController::connectNeedsEmail() const
{
    if (!hasSession() || !accountEmail().value_or(QString()).trimmed().isEmpty())
        return false;
    if (paymentEmailAfterPay())
        return true;
    if (!accountTopic_->session().emailAfterPayAccount)
        return false;
    // The account that paid owes it; an unknown id on either side counts as that account.
    const QString accountId = account() ? account()->accountId : QString();
    return accountId.isEmpty() || accountTopic_->session().emailAfterPayAccount->isEmpty() ||
           *accountTopic_->session().emailAfterPayAccount == accountId;
}

// ---- telemetry, diagnostics and the heartbeat ------------------------------------------



// ---- notifications and toasts ---------------------------------------------------------




// ---- notices, broadcasts, offers and content --------------------------------------------

bool AppController::isContentDismissed(const ContentDoc& doc) const
{
    return noticesTopic_->contentDismissed(doc.stateKey());
}




