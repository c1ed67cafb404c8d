// Quests and referrals: the last quest and referral read with their flags,
// the quest tab with its title, the tab's badge and the revision it was last
// seen at, the click counts of the quest screen, and the three clients,
// built on first use. The tab, its title, the badge's revision and the click
// counts are kept in the settings document, which asks the topic for its keys
// at their places. The topic owns this state alone; the controller's quest
// functions read it and change it through the operations below.
#pragma once

#include "core/json_read.h"
#include "core/poll_api.h"
#include "core/quest_api.h"
#include "core/referral_api.h"
#include "core/timers.h"
#include "ui/state/app_controller/quests_state.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The rest of the controller as the quests topic sees it: what its clients are built from.
struct QuestsHost {
    std::function<ApiHttpFunction()> apiHttp;
    std::function<QString()> apiBase;
    std::function<TimerFactory()> timerFactory;
};

class QuestsTopic : public QObject {
    Q_OBJECT
public:
    using Host = QuestsHost;

    explicit QuestsTopic(Host host, QObject* parent = nullptr);
    ~QuestsTopic() override;

    // ---- the clients, built on first use ----
    std::shared_ptr<QuestApiClient> questApi();
    std::shared_ptr<ReferralApiClient> referralApi();
    std::shared_ptr<PollApiClient> pollApi();

    // ---- the settings document: each call reads or writes its keys at their places ----
    void restoreQuestTab(bool shown) { questTab_ = shown; }
    void restoreQuestTabTitle(const Json& doc);   // "questTabTitle"
    void restoreQuestCounts(const Json& doc);     // "questBadgeRev" and "questClicks"
    void writeQuestTabSettings(Json& doc) const;  // "questTab" and "questTabTitle"
    void writeQuestClickSettings(Json& doc) const;
    void writeQuestBadgeSettings(Json& doc) const;

    // ---- the quest ----
    const std::optional<QuestSnapshot>& quest() const { return quests_.quest; }
    bool fetchFailed() const { return quests_.fetchFailed; }
    bool loading() const { return quests_.loading; }
    void setLoading(bool loading) { quests_.loading = loading; }
    const std::optional<QDateTime>& fetchedAt() const { return quests_.fetchedAt; }
    // A read answered at `at`; a failed one keeps what was read before.
    void noteRead(const QDateTime& at);
    void noteReadFailed() { quests_.fetchFailed = true; }
    // Without a session there is no quest.
    void dropQuest();
    // The quest as read; true when the tab or its title changed and must be saved.
    bool applyQuest(const QuestSnapshot& snapshot);
    bool questTab() const { return questTab_; }
    const std::optional<QString>& questTabTitle() const { return questTabTitle_; }

    // ---- the tab's badge and the click counts ----
    bool badge() const;
    struct BadgeSeen {
        bool wasLit = false;    // the badge goes out
        bool revSeen = false;   // the campaign's revision is newly seen and must be saved
    };
    // The quest screen was opened.
    BadgeSeen noteBadgeSeen();
    // The participation changed by the user's own action: no badge for it.
    void dropPendingBadge() { quests_.badgePending = false; }
    // This click counted; the count of that button, capped.
    int noteClick(const QString& button);

    // ---- the referral ----
    const std::optional<ReferralState>& referral() const { return quests_.referral; }
    bool referralLoading() const { return quests_.referralLoading; }
    void setReferralLoading(bool loading) { quests_.referralLoading = loading; }
    bool referralFailed() const { return quests_.referralFailed; }
    const std::optional<QDateTime>& referralFetchedAt() const { return quests_.referralFetchedAt; }
    void noteReferral(const ReferralState& state, const QDateTime& at);
    // The read failed; `forget` drops what an earlier read brought.
    void noteReferralFailed(bool forget);
    // Sign-out: the referral read and its automatic start go.
    void forgetReferral();
    bool referralAutoStarted() const { return quests_.referralAutoStarted; }
    void noteReferralAutoStarted() { quests_.referralAutoStarted = true; }

private:
    Host host_;
    QuestsState quests_;
    bool questTab_ = false;
    std::optional<QString> questTabTitle_;
    QMap<QString, int> questClicks_;
    std::optional<qint64> questBadgeRev_;
};
