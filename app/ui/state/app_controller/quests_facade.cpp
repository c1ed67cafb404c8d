// The controller functions of quests, referrals and the poll:
// each forwards to the topic that owns it.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/quests_topic.h"

bool QuestsFacade::questTab() const
{
    return self().questsTopic_->questTab();
}

bool QuestsFacade::questTabKnown() const
{
    return self().questsTopic_->questTabKnown();
}

const std::optional<QString>& QuestsFacade::questTabTitle() const
{
    return self().questsTopic_->questTabTitle();
}

const std::optional<QuestSnapshot>& QuestsFacade::quest() const
{
    return self().questsTopic_->quest();
}

bool QuestsFacade::questFetchFailed() const
{
    return self().questsTopic_->fetchFailed();
}

const std::optional<ReferralState>& QuestsFacade::referral() const
{
    return self().questsTopic_->referral();
}

bool QuestsFacade::referralLoading() const
{
    return self().questsTopic_->referralLoading();
}

bool QuestsFacade::referralFetchFailed() const
{
    return self().questsTopic_->referralFailed();
}

QCoro::Task<> QuestsFacade::refreshQuest(QString source, bool force)
{
    return self().questsTopic_->refreshQuest(std::move(source), force);
}

bool QuestsFacade::questBadge() const
{
    return self().questsTopic_->badge();
}

void QuestsFacade::noteQuestScreenOpened()
{
    self().questsTopic_->noteQuestScreenOpened();
}

void QuestsFacade::noteQuestClick(const QString& button, std::optional<int> index, std::optional<QString> result)
{
    self().questsTopic_->noteQuestClick(button, index, std::move(result));
}

void QuestsFacade::noteQuestStyleIssue(const QString& part)
{
    self().questsTopic_->noteQuestStyleIssue(part);
}

QCoro::Task<QuestActionResult> QuestsFacade::startQuest()
{
    return self().questsTopic_->startQuest();
}

QCoro::Task<QuestActionResult> QuestsFacade::submitQuest(QuestTextMap answers)
{
    return self().questsTopic_->submitQuest(std::move(answers));
}

QCoro::Task<std::optional<QString>> QuestsFacade::openQuestUrl(QString url)
{
    return self().questsTopic_->openQuestUrl(std::move(url));
}

bool QuestsFacade::friendsQuestOpen() const
{
    return self().questsTopic_->friendsQuestOpen();
}

std::optional<QString> QuestsFacade::friendsTabTitle() const
{
    return self().questsTopic_->friendsTabTitle();
}

QCoro::Task<> QuestsFacade::refreshReferral(QString source, bool force)
{
    return self().questsTopic_->refreshReferral(std::move(source), force);
}

QCoro::Task<ReferralClaimResult> QuestsFacade::claimReferralCode(QString code)
{
    return self().questsTopic_->claimReferralCode(std::move(code));
}

QCoro::Task<std::optional<ReferralClaimResult>> QuestsFacade::claimPendingInvite()
{
    return self().questsTopic_->claimPendingInvite();
}

void QuestsFacade::noteReferralShared()
{
    self().questsTopic_->noteReferralShared();
}

QCoro::Task<bool> QuestsFacade::copyToClipboard(QString text, QString what)
{
    return self().questsTopic_->copyToClipboard(std::move(text), std::move(what));
}

QCoro::Task<std::optional<PollStatus>> QuestsFacade::fetchPoll()
{
    return self().questsTopic_->fetchPoll();
}

QCoro::Task<> QuestsFacade::answerPoll(QString answer)
{
    return self().questsTopic_->answerPoll(std::move(answer));
}

void QuestsFacade::connectQuestPageFacts(const QObject* context, const std::function<void()>& slot)
{
    QuestsTopic* quests = self().questsTopic_.get();
    QObject::connect(quests, &QuestsTopic::questChanged, context, slot);
    QObject::connect(quests, &QuestsTopic::questTabChanged, context, [slot](bool) { slot(); });
    QObject::connect(quests, &QuestsTopic::questFetchFailedChanged, context, [slot](bool) { slot(); });
    QObject::connect(quests, &QuestsTopic::referralChanged, context, slot);
}
