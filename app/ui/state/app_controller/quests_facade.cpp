// The controller functions of quests, referrals and the poll:
// each forwards to the topic that owns it.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/quests_topic.h"

bool AppController::questTab() const
{
    return questsTopic_->questTab();
}

const std::optional<QString>& AppController::questTabTitle() const
{
    return questsTopic_->questTabTitle();
}

const std::optional<QuestSnapshot>& AppController::quest() const
{
    return questsTopic_->quest();
}

bool AppController::questFetchFailed() const
{
    return questsTopic_->fetchFailed();
}

const std::optional<ReferralState>& AppController::referral() const
{
    return questsTopic_->referral();
}

bool AppController::referralLoading() const
{
    return questsTopic_->referralLoading();
}

bool AppController::referralFetchFailed() const
{
    return questsTopic_->referralFailed();
}

QCoro::Task<> AppController::refreshQuest(QString source, bool force)
{
    return questsTopic_->refreshQuest(std::move(source), force);
}

bool AppController::questBadge() const
{
    return questsTopic_->badge();
}

void AppController::noteQuestScreenOpened()
{
    questsTopic_->noteQuestScreenOpened();
}

void AppController::noteQuestClick(const QString& button, std::optional<int> index, std::optional<QString> result)
{
    questsTopic_->noteQuestClick(button, index, std::move(result));
}

void AppController::noteQuestStyleIssue(const QString& part)
{
    questsTopic_->noteQuestStyleIssue(part);
}

QCoro::Task<QuestActionResult> AppController::startQuest()
{
    return questsTopic_->startQuest();
}

QCoro::Task<QuestActionResult> AppController::submitQuest(QuestTextMap answers)
{
    return questsTopic_->submitQuest(std::move(answers));
}

QCoro::Task<std::optional<QString>> AppController::openQuestUrl(QString url)
{
    return questsTopic_->openQuestUrl(std::move(url));
}

bool AppController::friendsQuestOpen() const
{
    return questsTopic_->friendsQuestOpen();
}

std::optional<QString> AppController::friendsTabTitle() const
{
    return questsTopic_->friendsTabTitle();
}

QCoro::Task<> AppController::refreshReferral(QString source, bool force)
{
    return questsTopic_->refreshReferral(std::move(source), force);
}

QCoro::Task<ReferralClaimResult> AppController::claimReferralCode(QString code)
{
    return questsTopic_->claimReferralCode(std::move(code));
}

QCoro::Task<std::optional<ReferralClaimResult>> AppController::claimPendingInvite()
{
    return questsTopic_->claimPendingInvite();
}

void AppController::noteReferralShared()
{
    questsTopic_->noteReferralShared();
}

QCoro::Task<bool> AppController::copyToClipboard(QString text, QString what)
{
    return questsTopic_->copyToClipboard(std::move(text), std::move(what));
}

QCoro::Task<std::optional<PollStatus>> AppController::fetchPoll()
{
    return questsTopic_->fetchPoll();
}

QCoro::Task<> AppController::answerPoll(QString answer)
{
    return questsTopic_->answerPoll(std::move(answer));
}
