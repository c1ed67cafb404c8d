// Quests and referrals: the last quest and referral read with their flags,
// the quest tab with its title, the tab's badge and the revision it was last
// seen at, the click counts of the quest screen, and the three clients,
// built on first use. The tab, its title, the badge's revision and the click
// counts are kept in the settings document, which asks the topic for its keys
// at their places. The topic also runs what the quest, friends and poll
// screens ask for: the reads, the quest actions, quest links opened safely,
// referral claims and poll answers that survive a failed send. It owns this
// state alone; what it needs of the rest of the controller comes through the
// Host handed in at construction.
#pragma once

#include "core/json_read.h"
#include "core/poll_api.h"
#include "core/quest_api.h"
#include "core/referral_api.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/app_controller/account_flows_state.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/quests_state.h"
#include "ui/strings.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccountTopic;
class Lifecycle;
class Preferences;
class SecureStorage;
class SettingsStore;
struct HeartbeatSubRevChange;

// The rest of the controller as the quests topic sees it.
struct QuestsHost {
    // What the clients are built from.
    std::function<ApiHttpFunction()> apiHttp;
    std::function<QString()> apiBase;
    std::function<void(const QString&)> log;
    LogSink logSink;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    WallClock nowUtc;
    std::function<void(const QString& screen, const Json& extra)> noteUiScreen;
    std::function<void(const QString& button, const QString& screen, const Json& extra)> noteUiClick;
    // The poll answer not yet delivered is one of the session's keys (written through the
    // account's queue).
    std::function<std::shared_ptr<SecureStorage>()> storage;
};

class QuestsTopic : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = QuestsHost;

    // `ports` is the controller's own set and outlives the topic. The account holds the session
    // of the moment with its storage queue and the invite code typed before a registration;
    // the store writes the "settings" document; a poll answer names the OS of the lifecycle.
    QuestsTopic(Host host, const AppControllerPorts& ports, AccountTopic& account, SettingsStore& settings,
                const Preferences& prefs, const Lifecycle& lifecycle, QObject* parent = nullptr);
    ~QuestsTopic() override;

    // ---- the settings document ----
    // The quest tab as a restore shows it ("questTab").
    void restoreQuestTab(bool shown)
    {
        questTab_ = shown;
        questTabKnown_ = true;
    }
    // The topic's section: "questTab", "questTabTitle", "questClicks" and "questBadgeRev".
    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;

    // ---- the quest ----
    const std::optional<QuestSnapshot>& quest() const { return quests_.quest; }
    bool fetchFailed() const { return quests_.fetchFailed; }
    // Reads the campaign again; without `force` not within 30 s of the last good read.
    QCoro::Task<> refreshQuest(QString source, bool force = false);
    // The heartbeat's quest revision.
    void onQuestRevChanged(const HeartbeatSubRevChange& change);
    bool questTab() const { return questTab_; }
    // Whether the tab's offer is known this run: the last run's word read
    // back, or a read of the quest ended.
    bool questTabKnown() const { return questTabKnown_; }
    const std::optional<QString>& questTabTitle() const { return questTabTitle_; }
    bool friendsQuestOpen() const;
    std::optional<QString> friendsTabTitle() const;

    // ---- the tab's badge, the quest screen and its actions ----
    bool badge() const;
    void noteQuestScreenOpened();
    void noteQuestClick(const QString& button, std::optional<int> index = std::nullopt,
                        std::optional<QString> result = std::nullopt);
    void noteQuestStyleIssue(const QString& part);
    QCoro::Task<QuestActionResult> startQuest();
    QCoro::Task<QuestActionResult> submitQuest(QuestTextMap answers);
    // Nothing when the link opened; otherwise the text key to show.
    QCoro::Task<std::optional<QString>> openQuestUrl(QString url);
    QCoro::Task<bool> copyToClipboard(QString text, QString what);

    // ---- the referral ----
    const std::optional<ReferralState>& referral() const { return quests_.referral; }
    bool referralLoading() const { return quests_.referralLoading; }
    bool referralFailed() const { return quests_.referralFailed; }
    QCoro::Task<> refreshReferral(QString source, bool force = false);
    // Sign-out and a credential change: the referral read, its automatic start and the pending invite go.
    void forgetReferral();
    QCoro::Task<ReferralClaimResult> claimReferralCode(QString code);
    QCoro::Task<std::optional<ReferralClaimResult>> claimPendingInvite();
    void noteReferralShared();

    // ---- the poll ----
    QCoro::Task<std::optional<PollStatus>> fetchPoll();
    QCoro::Task<> answerPoll(QString answer);
    // At start, with a session: an answer the server has not taken yet goes again.
    void flushPendingPollAnswer();

signals:
    // The quest read gave another campaign, another part of the account in it, or none.
    void questChanged();
    // The friends tab's offer or its title changed.
    void questTabChanged(bool shown);
    // The last quest read failed, or the one after it did not.
    void questFetchFailedChanged(bool failed);
    // The referral read started, ended, failed or was forgotten.
    void referralChanged();

private:
    // Whether the last quest read failed, told when it moved.
    void setFetchFailed(bool failed);
    // The keys of the topic's section, each at its place.
    void restoreQuestTabTitle(const Json& doc);   // "questTabTitle"
    void restoreQuestCounts(const Json& doc);     // "questBadgeRev" and "questClicks"
    void writeQuestTabSettings(Json& doc) const;  // "questTab" and "questTabTitle"
    void writeQuestClickSettings(Json& doc) const;
    void writeQuestBadgeSettings(Json& doc) const;
    // ---- the clients, built on first use ----
    std::shared_ptr<QuestApiClient> questApi();
    std::shared_ptr<ReferralApiClient> referralApi();
    std::shared_ptr<PollApiClient> pollApi();

    // ---- the quest ----
    // A read answered at `at`; a failed one keeps what was read before.
    void noteRead(const QDateTime& at);
    // The quest as read: stored, logged, the tab saved when it changed, the screens told.
    void applyQuest(const QuestSnapshot& snapshot);

    // Click counts above this say nothing more.
    static constexpr int kClickCap = 999;

    QCoro::Task<QuestActionResult> runQuestAction(QString name, bool submit, QuestTextMap answers);
    QCoro::Task<ReferralClaimResult> claimReferral(QString token, SessionOperationContext context, QString code,
                                                   QString source);
    QCoro::Task<> sendPendingPollAnswer();
    void log(const QString& text) const { host_.log(text); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);

    Host host_;
    const AppControllerPorts& ports_;
    AccountTopic& account_;
    SettingsStore& settings_;
    // The language of the tab's own title.
    const Preferences& prefs_;
    const Lifecycle& lifecycle_;
    QuestsState quests_;
    bool questTab_ = false;
    bool questTabKnown_ = false;
    std::optional<QString> questTabTitle_;
    QMap<QString, int> questClicks_;
    std::optional<qint64> questBadgeRev_;
};
