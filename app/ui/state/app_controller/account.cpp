// The account side of the controller: sessions, trial, notices, broadcasts,
// offers, content, quests, support state, the telemetry and heartbeat
// senders, notifications and update orchestration. The connection side
// reads its fields; until the account side is built these bodies keep the
// neutral answer (no session, nothing owed, nothing shown, no trial).
#include "ui/state/app_controller.h"

#include "core/device_headers.h"
#include "core/one_shot_signal.h"

// ---- session and account ------------------------------------------------------------

QCoro::Task<> AppController::refreshAfterPaymentSignal()
{
    co_return;
}

QCoro::Task<> AppController::requestTrial()
{
    co_return;
}

QCoro::Task<> AppController::claimSavedPublicOffer()
{
    co_return;
}

void AppController::forgetTrialNotices()
{
    account_.trialNotices.clear();
}

void AppController::clearOfferState()
{
    account_.laterSteps << QStringLiteral("clearOfferState");
}

bool AppController::connectNeedsEmail() const
{
    if (!hasSession() || !account_.accountEmail.value_or(QString()).trimmed().isEmpty())
        return false;
    if (account_.paymentEmailAfterPay)
        return true;
    if (!account_.emailAfterPayAccount)
        return false;
    // The account that paid owes it; an unknown id on either side counts as that account.
    const QString accountId = account_.account ? account_.account->accountId : QString();
    return accountId.isEmpty() || account_.emailAfterPayAccount->isEmpty() ||
           *account_.emailAfterPayAccount == accountId;
}

bool AppController::paymentOutstanding() const
{
    return false;
}

// ---- telemetry, diagnostics and the heartbeat ------------------------------------------

void AppController::onTrialOfferChanged() {}


// ---- notifications and toasts ---------------------------------------------------------

void AppController::onUnknownBalloonClick() {}

void AppController::tickTrialNotices() {}

void AppController::openTrialPaywall()
{
    account_.laterSteps << QStringLiteral("openTrialPaywall");
}

// ---- notices, broadcasts, offers and content --------------------------------------------

bool AppController::isContentDismissed(const ContentDoc& doc) const
{
    return account_.contentDismissed.contains(doc.stateKey());
}




void AppController::notePlansViewed(const QString&) {}

std::optional<QString> AppController::siteDirectUrl() const
{
    const auto doc = content_->doc(QStringLiteral("site"));
    return doc ? doc->directUrl() : std::nullopt;
}

std::optional<QString> AppController::tgTabTitle() const
{
    const auto doc = content_->doc(QStringLiteral("tg"));
    return doc ? doc->title : std::nullopt;
}

std::optional<QString> AppController::siteTitle() const
{
    const auto doc = content_->doc(QStringLiteral("site"));
    return doc ? doc->title : std::nullopt;
}

void AppController::maybeShowStartupOffer()
{
    // No start-up offer is decided on yet: the decision is over at once.
    broadcastRun_.startupSettled = true;
    maybePromptBroadcast();
}

void AppController::retryTrialPaywallAfterUpdate() {}

void AppController::refreshPlanAnchor() {}
