// The controller's functions of quests, referrals and the poll.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QObject;

struct QuestSnapshot;
struct QuestActionResult;
struct ReferralState;
struct ReferralClaimResult;
class QuestTextMap;
struct PollStatus;

class QuestsFacade : public FacadeBase<QuestsFacade> {
public:
    bool questTab() const;
    // Calls `slot` while `context` lives when what the quest tab shows of the
    // topic moved: the quest read and its failure, the tab's title, the referral.
    void connectQuestPageFacts(const QObject* context, const std::function<void()>& slot);
    // Whether `questTab` is known this run (read back or fetched).
    bool questTabKnown() const;
    const std::optional<QString>& questTabTitle() const;
    const std::optional<QuestSnapshot>& quest() const;
    bool questFetchFailed() const;

    // Reads the campaign again; without `force` not within 30 s of the last good read.
    QCoro::Task<> refreshQuest(QString source = QStringLiteral("таймер"), bool force = false);
    void noteQuestScreenOpened();
    void noteQuestClick(const QString& button, std::optional<int> index = std::nullopt,
                        std::optional<QString> result = std::nullopt);
    void noteQuestStyleIssue(const QString& part);
    QCoro::Task<QuestActionResult> startQuest();
    QCoro::Task<QuestActionResult> submitQuest(QuestTextMap answers);

    // Nothing when the link opened; otherwise the text key to show.
    QCoro::Task<std::optional<QString>> openQuestUrl(QString url);
    bool friendsQuestOpen() const;
    std::optional<QString> friendsTabTitle() const;
    const std::optional<ReferralState>& referral() const;
    bool referralLoading() const;
    bool referralFetchFailed() const;
    QCoro::Task<> refreshReferral(QString source, bool force = false);
    QCoro::Task<ReferralClaimResult> claimReferralCode(QString code);
    QCoro::Task<std::optional<ReferralClaimResult>> claimPendingInvite();
    void noteReferralShared();
    QCoro::Task<bool> copyToClipboard(QString text, QString what);
    QCoro::Task<std::optional<PollStatus>> fetchPoll();
    QCoro::Task<> answerPoll(QString answer);
    bool questBadge() const;

protected:
    QuestsFacade() = default;
    ~QuestsFacade() = default;
    QuestsFacade(const QuestsFacade&) = delete;
    QuestsFacade& operator=(const QuestsFacade&) = delete;
};
