// The notices of the client: the trial notices with the automatic paywall,
// the subscription notices and system toasts with the notification
// permission, the bell's read marks, the dismissed content cards, and the
// pulse notices with the toasts they raise, and the server's content
// documents (the tabs they fill, their links, their dismissal). Their memories
// are kept in the settings document, which asks the topic for its keys at
// their places. The topic runs the roads of the subscription and trial
// notices itself: the toasts, their clicks and reports, the one tick of the
// trial notices and the automatic paywall.
//
// Server broadcasts: the lists the heartbeat brings go into the store,
// the ledger remembers what was shown, and at most one modal per
// launch goes to the shell. A broadcast that promises a discount keeps the
// campaign's other roads (start-up offer, offer toast, trial paywall) quiet,
// and one whose campaign is paid or no longer offered goes. The topic owns
// all this state alone: what it reads of the rest comes in at construction,
// what leaves it goes through its Host, and the screens and the controller
// follow its facts through its signals.
#pragma once

#include "core/broadcast_notice.h"
#include "core/connection_state.h"
#include "core/notification_auth.h"
#include "core/offer_api.h"
#include "core/pulse_notice_gate.h"
#include "core/shared_task.h"
#include "core/sinks.h"
#include "core/sub_notices.h"
#include "core/system_toasts.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "core/trial_notices.h"
#include "platform/system_toast_io.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/app_controller/broadcasts_state.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/signals_state.h"
#include "ui/state/app_controller/subscription_notices_state.h"
#include "ui/state/app_controller/trial_paywall_state.h"
#include "ui/content/content_model.h"
#include "ui/state/account_info.h"
#include "ui/state/notices.h"
#include "ui/strings.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccountTopic;
class ContentService;
class Lifecycle;
class NavigationSignals;
class OffersTopic;
class OneShotSignal;
class Preferences;
class QuestsTopic;
class ServerClock;
class SettingsStore;
class SubscriptionTopic;
class UpdatesTopic;
struct AppControllerPorts;
class SupportTopic;
struct HeartbeatSubRevChange;

// What the notices topic reads of the rest: the topics that are the bell
// list's sources and what its notices act on, the lifecycle's window queries,
// the shell's mailbox of prompts and tabs, the update that is on its way and
// the server clock. All of them outlive the topic.
struct NoticesReads {
    // The account's session (a toast's click still belongs to it) and its re-read.
    AccountTopic& account;
    // The subscription's block, the offer with its paid campaigns, the support chat's
    // unread reply and the quest tab a broadcast's button opens.
    SubscriptionTopic& subscription;
    OffersTopic& offers;
    SupportTopic& support;
    const QuestsTopic& quests;
    // Writes the "settings" document, and tells when the promotions are switched.
    SettingsStore& settings;
    // The language of the texts and of a content fetch, and whether promotions are shown.
    const Preferences& prefs;
    const ConnectionStateMachine& machine;
    // Whether the window is shown or focused, and its restore.
    Lifecycle& lifecycle;
    // The broadcast prompt handed to the shell, a link not opened, the support tab.
    NavigationSignals& shell;
    // A mandatory update or a silent install is on its way.
    const UpdatesTopic& updates;
    // The server clock's offset once it was observed; none in a controller without one.
    const ServerClock* serverClock = nullptr;
};

// What leaves the notices topic: its log lines and events, and the shell's
// entries that open a screen or raise the paywall.
struct NoticesHost {
    std::function<void(const QString&)> log;
    std::function<void(RepeatLogLine, const QString&, const std::optional<QString>& key)> logRepeat;
    std::function<void(TelemetryEventType, Json data, QString message)> event;
    LogSink logSink;
    WallClock nowUtc;
    // The shell: the offer screen and the tabs a button opens.
    std::function<void(const PromoOffer&)> promptOffer;
    std::function<void(BroadcastScreen)> openScreen;
    std::function<void(const QString& screen, const Json& extra)> noteUiScreen;
    std::function<void(const QString& button, const QString& screen, const Json& extra)> noteUiClick;
    // The newest support message id the server announced is kept (the chat is told), and
    // whether the support screen is open.
    std::function<void(qint64 id)> noteSupportLastMessageId;
    std::function<bool()> supportScreenVisible;
    // The bell list's other source: the server's content documents.
    std::function<ContentService&()> content;
    // The subscription and trial notices' roads: a log line kept local or with its own telemetry text.
    std::function<void(const QString&)> logLocal;
    std::function<void(const QString& text, const QString& wire)> logWire;
    // The shell: the plans tab and the paywall's raise.
    std::function<void()> requestPlansTab;
    std::function<std::optional<TrialPaywallOutcome>(TrialPaywallRequest)> raiseTrialPaywall;
};

class NoticesTopic : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = NoticesHost;

    // `ports` is the controller's own set and outlives the topic; so does all it reads.
    NoticesTopic(Host host, const AppControllerPorts& ports, const NoticesReads& reads, QObject* parent = nullptr);
    ~NoticesTopic() override;

    // ---- broadcasts ----
    // A list from the heartbeat; `complete` when it is the server's whole list.
    void handleBroadcastNotices(const QList<BroadcastNotice>& list, bool complete, const QString& source);
    // Campaigns whose offer toast a broadcast of this run owns.
    QSet<QString> broadcastOfferCampaignsHeld() const;
    void maybePromptBroadcast();
    std::optional<BroadcastNotice> homeBroadcast() const;
    void noteBroadcastModalShown(const BroadcastNotice& notice);
    void noteBroadcastModalClosed(const BroadcastNotice& notice, bool buttonPressed, bool neverAgain);
    void noteBroadcastPromptDeclined(const BroadcastNotice& notice, const QString& reason);
    void noteBroadcastBannerShown(const BroadcastNotice& notice);
    void hideBroadcastBanner(const BroadcastNotice& notice);
    bool broadcastButtonUsable(const BroadcastNotice& notice) const;
    void runBroadcastAction(const BroadcastNotice& notice, const QString& origin);

    // ---- the settings document ----
    // The topic's section: "notices" to "broadcastsSealed"; the broadcasts
    // received are restored as of the moment of the restore.
    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& doc) const override;

    // ---- the bell list, its read marks and the dismissed content cards ----
    // The cards of every source, assembled on each request.
    QList<NoticeCard> notices() const;
    // A first run marks everything it finds as seen, so the bell starts without a dot.
    bool hasUnreadNotices();
    void markNoticesSeen();
    bool isNoticeRead(const QString& id) const { return readNotices_.isRead(id); }
    bool contentDismissed(const QString& key) const { return contentDismissed_.contains(key); }

    // ---- the server's content documents ----
    // What every content fetch sends with it.
    Json contentEnv() const;
    // The heartbeat's content revision.
    void onContentRevChanged(const HeartbeatSubRevChange& change);
    // The content service holds other documents: the bell list and the tabs follow.
    void onContentChanged();
    // Opens an allowed link in the system browser.
    QCoro::Task<bool> openContentUrl(QString url);
    void openSiteDirect();
    // Kept, saved and told to the screens when it is new.
    void dismissContent(const ContentDoc& doc);
    std::optional<ContentDoc> serverDoc(const QString& slot) const;
    std::optional<ContentDoc> tgDoc() const;
    std::optional<ContentDoc> siteDoc() const;
    std::optional<ContentDoc> device2Doc() const;
    bool tgTabVisible() const;
    bool siteVisible() const;
    bool device2Visible() const;
    std::optional<QString> tgTabTitle() const;
    std::optional<QString> siteTitle() const;
    std::optional<QString> siteDirectUrl() const;
    // The "paywall" document when it has at least one block.
    std::optional<ContentDoc> paywallDoc() const;
    void noteServerDocAction(const QString& slot, ContentAction action);
    void noteServerDocOpened(const QString& slot);
    void noteTgScreenOpened();
    void logContentClick(const QString& slot, const QString& blockId);

    // ---- the pulse notices ----
    // The counters of a heartbeat answer or a "notices" frame of the push link.
    void handlePulseNotices(const HeartbeatNotices& notices, const QString& source);

    // ---- subscription notices, system toasts and the notification permission ----
    void handleServiceNotices(const QList<ServiceNotice>& notices);
    void startNotificationAuth(const QString& reason);
    QCoro::Task<> readNotificationAuth(QString why);
    QCoro::Task<> maybeAskNotificationAuth();
    void onNotificationAuthAnswer(const NotificationAuthAnswer& answer);
    // The system's notification permission is known to be denied.
    bool notificationsBlocked() const;
    // Opens the desktop's notification settings; false when none could be opened.
    QCoro::Task<bool> openNotificationSettings();
    std::optional<ServiceNotice> homeSubNotice() const;

    // ---- trial notices and the automatic paywall ----
    // One tick runs at a time; a request while one runs asks for one more round.
    void tickTrialNotices();
    void retryTrialPaywallAfterUpdate();
    void onUnknownBalloonClick();
    void onTrialOfferChanged();
    const TrialNoticeState& trialNotices() const { return trialNotices_; }
    // A paywall held back for an update is owed after it (restored from the settings).
    bool trialPaywallAfterUpdate() const { return trialPaywall_.paywallAfterUpdate; }
    // The account is paid or gone: the memory and this run's marks go, the retry stops,
    // and no paywall stays held for an update.
    void forgetTrialNotices();
    // The shell's answer to the paywall request of the moment.
    const std::optional<TrialPaywallOutcome>& trialPaywallOutcome() const { return trialPaywallOutcome_; }
    void setTrialPaywallOutcome(TrialPaywallOutcome outcome) { trialPaywallOutcome_ = std::move(outcome); }
    std::optional<TrialPaywallOutcome> takeTrialPaywallOutcome() { return std::exchange(trialPaywallOutcome_, std::nullopt); }

signals:
    // The bell list may read otherwise: its cards, or which of them are unread.
    void noticesChanged();
    // The broadcast the home banner shows, or whether its button can act, may be another.
    void homeBroadcastChanged();
    // The server's content documents, or the ones dismissed, changed: their tabs and links follow.
    void contentDocsChanged();
    // The system's notification permission came to be denied, or no longer is.
    void notificationsBlockedChanged(bool blocked);
    // The heartbeat told that the trial's offer moved.
    void trialOfferChanged();

private:
    // The broadcasts kept or shown moved: the bell list and the home banner follow.
    void tellBroadcastsMoved();
    // ---- reactions to the account's and the offers' signals ----
    // An offer read or a paid campaign: broadcasts selling a dead offer go.
    void judgeOfferBroadcasts(const QString& reason);
    // The account is known: the store's entries become its own.
    void adoptBroadcasts();
    // The bell card of a paid plan close to its end, reported once per card.
    void reportLocalSubCard();
    // Sign-out: the ledger and what this run kept of it go, and with them the broadcasts
    // of the run and the offer screens shown.
    void forgetSubNotices();

    // The keys of the topic's section, each at its place.
    void restoreReadNoticeSettings(const Json& doc);        // "notices"
    void restoreContentDismissedSettings(const Json& doc);  // "contentDismissed"
    void restoreToastSettings(const Json& doc);             // "sysToasts"
    // "trialNotices" to "broadcastsReceived", the store restored as of `now`.
    void restoreLedgerSettings(const Json& doc, const QDateTime& now);
    // The memory alone: false when the card was already dismissed; the oldest go past the limit.
    bool dismissContent(const QString& key);

    // ---- broadcasts ----
    // Waits for the handling of the last list, if one runs.
    QCoro::Task<> awaitBroadcastsRun();
    // The stored broadcasts that count now, in store order; the visible ones leave out
    // promotional ones while promo notices are off.
    QList<StoredBroadcast> currentBroadcasts(const QDateTime& now) const;
    QList<BroadcastNotice> visibleBroadcasts(const QDateTime& now) const;
    // Offer campaigns of the broadcast modals shown in this run.
    bool modalShownFor(const QString& campaign) const { return broadcastRun_.modalCampaigns.contains(campaign); }
    const QSet<QString>& modalCampaigns() const { return broadcastRun_.modalCampaigns; }
    // The account changed: what the server listed in this run and the modal's campaigns go.
    void forgetRun();

    // ---- the pulse notices ----
    // The run the trial tick waits for: the latest that has not ended.
    OneShotSignal* latestPulseNoticesRun() const;
    SystemToastPlan planSystemToasts(const HeartbeatNotices& notices, const QSet<QString>& held, bool force);
    // One toast per answer: the offer's waits for the next.
    void postponeOfferToast(const QString& campaign) { sysToasts_.offerCampaigns.removeAll(campaign); }

    // ---- subscription notices, system toasts and the notification permission ----
    // The notices of one answer, after the settings were restored: the new ones kept, then toasted in turn.
    QCoro::Task<> receiveServiceNotices(QList<ServiceNotice> notices);
    // The one road of every system toast; nothing when the toast failed.
    QCoro::Task<std::optional<SystemToastResult>> showSystemToast(QString title, QString body,
                                                                  std::function<void()> onClick);
    const SubNoticeLedger& subNotices() const { return subNotices_; }
    bool rememberSubNotice(const ServiceNotice& notice) { return subNotices_.remember(notice); }
    bool markSubNoticeToastDone(const QString& id) { return subNotices_.markToastDone(id); }
    bool rememberLocalSubNotice(const QString& key) { return subNotices_.rememberLocal(key); }
    // The first time in this run for that id (or campaign); the caller acts once.
    bool firstEndedNoticeRefresh(const QString& id) { return firstIn(subNoticeRun_.endedNoticeRefreshed, id); }
    bool firstSubNoticeDedup(const QString& id) { return firstIn(subNoticeRun_.dedupReported, id); }
    bool firstSubNoticeReport(const QString& id) { return firstIn(subNoticeRun_.noticeReported, id); }
    bool firstHeldOfferToast(const QString& campaign) { return firstIn(subNoticeRun_.heldOfferToastLogged, campaign); }
    // The toast attempts of this notice in this run, this one counted.
    int noteSubNoticeToastTry(const QString& id) { return ++subNoticeRun_.toastTries[id]; }
    bool subNoticeToastBusy() const { return subNoticeRun_.toastBusy; }
    void setSubNoticeToastBusy(bool busy) { subNoticeRun_.toastBusy = busy; }
    const std::optional<QDateTime>& lastToastAt() const { return subNoticeRun_.lastToastAt; }
    void noteToastAsked(const QDateTime& at) { subNoticeRun_.lastToastAt = at; }
    bool notifyAuthAsked() const { return subNoticeRun_.notifyAuthAsked; }
    void noteNotifyAuthAsked() { subNoticeRun_.notifyAuthAsked = true; }
    const std::optional<NotificationAuth>& notificationAuth() const { return notificationAuth_; }
    void setNotificationAuth(const NotificationAuth& auth) { notificationAuth_ = auth; }

    // ---- trial notices and the automatic paywall ----
    // The tick in flight (none when idle); joins it.
    QCoro::Task<> awaitTrialTick();
    // The planner may move the memory on (decision.changed).
    TrialNoticeDecision planTrialNotice(const TrialNoticeInputs& inputs);
    // The flag of that kind is set; false when it already was.
    bool markTrialNoticeShown(TrialNoticeKind kind);
    // The automatic paywall was shown: it is no longer owed over an update.
    void noteTrialPaywallShown();
    void dropTrialPaywallAfterUpdate();
    // The next run, after the update, owes the paywall; false when the settings say so already.
    bool owePaywallAfterUpdate();
    // One tick at a time; a request while one runs asks for one more round.
    bool trialTickRunning() const { return trialPaywall_.tick.isRunning(); }
    QCoro::Task<> runTrialTick(SharedTask<void>::Starter starter) { return trialPaywall_.tick.run(std::move(starter)); }
    void askTrialTickAgain() { trialPaywall_.tickAgain = true; }
    bool takeTrialTickAgain() { return std::exchange(trialPaywall_.tickAgain, false); }
    bool trialRetryArmed() const { return trialPaywall_.retryTimer && trialPaywall_.retryTimer->isActive(); }
    void armTrialRetry(std::unique_ptr<OneShotTimer> timer) { trialPaywall_.retryTimer = std::move(timer); }
    // The first time in this run; the caller logs once.
    bool firstTrialSkip(const QString& key) { return firstIn(trialPaywall_.skipsLogged, key); }
    bool firstHeldPaywallCampaign(const QString& campaign) { return firstIn(trialPaywall_.heldCampaignsLogged, campaign); }
    bool firstTrialReport(TrialNoticeKind kind) { return firstIn(trialPaywall_.reported, int(kind)); }
    // The trial's key is newly blocked (past its end) in this run.
    bool noteTrialBlocked();
    std::optional<QDateTime> trialToastTriedAt(TrialNoticeKind kind) const;
    // The toast attempts of this kind in this run, this one (at `at`) counted.
    int noteTrialToastTry(TrialNoticeKind kind, const QDateTime& at);

    enum class AutoPaywall { shown, deferred, notNow };
    QCoro::Task<> maybeShowSubNotice(ServiceNotice notice);
    void reportSubNotice(SubNoticeWireKind kind, int daysLeft, const QString& reason, bool shown,
                         const std::optional<QString>& detail = std::nullopt);
    void onSubNoticeClick(const ServiceNotice& notice);
    void noteSubNoticeCoversTrial(const ServiceNotice& notice, bool ended);
    void setNotifyAuth(const NotificationAuth& auth);
    // The ledger and this run's marks go; true when the store changed and must be saved.
    bool clearSubNotices();
    void clearTrialNotices();
    QCoro::Task<> runTrialTick();
    void scheduleTrialNoticeRetry();
    TrialNoticeGuard captureTrialNoticeGuard() const;
    bool trialNoticeGuardHolds(const TrialNoticeGuard& guard) const;
    TrialNoticeInputs trialNoticeInputs() const;
    void logTrialSkip(TrialNoticeKind kind, const QString& reason);
    QCoro::Task<AutoPaywall> tryAutoTrialPaywall(TrialNoticeGuard guard);
    void notePaywallShown(const QString& source, const QString& target);
    void holdTrialPaywallForUpdate(const QString& source);
    QCoro::Task<> showTrialNotice(TrialNoticeKind kind, TrialNoticeGuard guard);
    void markTrialNotice(TrialNoticeKind kind);
    void logTrialNotice(TrialNoticeKind kind, bool shown, const std::optional<QString>& reason = std::nullopt,
                        const std::optional<QString>& detail = std::nullopt);
    void onTrialNoticeClick(TrialNoticeKind kind);
    // The automatic trial paywall on behalf of a toast click.
    void openTrialPaywall();
    QCoro::Task<> runOpenTrialPaywall();
    template <typename T>
    static bool firstIn(QSet<T>& seen, const T& value)
    {
        if (seen.contains(value))
            return false;
        seen.insert(value);
        return true;
    }
    QCoro::Task<> runBroadcastNotices(QList<BroadcastNotice> list, bool complete, QString source);
    bool broadcastLive(const StoredBroadcast& entry, const QDateTime& now) const;
    bool broadcastOfferDead(const StoredBroadcast& entry, const QDateTime& now) const;
    bool broadcastOfferProven(const BroadcastNotice& notice, const QDateTime& now) const;
    void reportBroadcast(const BroadcastNotice& notice, BroadcastDisplay display,
                         const std::optional<BroadcastAction>& action = std::nullopt, bool neverAgain = false);
    QCoro::Task<> runBroadcastActionTask(BroadcastNotice notice, QString screen);
    QCoro::Task<> openBroadcastOffer(BroadcastNotice notice, QString campaign, QString screen);
    QCoro::Task<> promptBroadcastAfterRestore();
    QCoro::Task<> adoptBroadcastsAfterRestore();
    // The end of a pulse-notices run that starts now.
    OneShotSignal* beginPulseNoticesRun();
    QCoro::Task<> runPulseNotices(HeartbeatNotices notices, QString source);
    QCoro::Task<> raiseSupportToast(HeartbeatNotices notices, QString source);
    QCoro::Task<> restoreSupportDot(HeartbeatNotices notices);
    // The support screen is open in the focused window.
    QCoro::Task<bool> supportChatBeingRead();
    void onSupportToastClick();
    void onOfferToastClick();
    void log(const QString& text) const { host_.log(text); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);

    Host host_;
    const AppControllerPorts& ports_;
    Lifecycle& lifecycle_;
    NavigationSignals& shell_;
    const UpdatesTopic& updates_;
    const ServerClock* serverClock_;
    AccountTopic& account_;
    SubscriptionTopic& subscription_;
    OffersTopic& offers_;
    SupportTopic& support_;
    const QuestsTopic& quests_;
    SettingsStore& settings_;
    const Preferences& prefs_;
    const ConnectionStateMachine& machine_;
    BroadcastRunState broadcastRun_;
    BroadcastStore store_;
    BroadcastLedger ledger_;
    NoticeReadState readNotices_;
    QStringList contentDismissed_;   // newest last
    SystemToastState sysToasts_;
    SubNoticeLedger subNotices_;
    SubNoticeRunState subNoticeRun_;
    std::optional<NotificationAuth> notificationAuth_;
    TrialNoticeState trialNotices_;
    TrialPaywallState trialPaywall_;
    std::optional<TrialPaywallOutcome> trialPaywallOutcome_;
};
