// Server broadcasts: the lists the heartbeat brings go into the account's
// store, the ledger remembers what was shown, and at most one modal per
// launch goes to the shell. A broadcast that promises a discount keeps the
// campaign's other roads (start-up offer, offer toast, trial paywall) quiet,
// and one whose campaign is paid or no longer offered goes. The topic owns
// what it keeps for the run alone; the persisted store and ledger, and what
// it needs of the rest of the controller, come through the Host handed in at
// construction.
#pragma once

#include "core/broadcast_notice.h"
#include "core/telemetry.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "ui/state/app_controller/broadcasts_state.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class OffersTopic;

// The rest of the controller as the notices topic sees it.
struct NoticesHost {
    std::function<void(const QString&)> log;
    std::function<void(TelemetryEventType, Json data, QString message)> event;
    LogSink logSink;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    // The "settings" document: whether it was restored, waiting for that, queueing a write.
    std::function<bool()> settingsRestored;
    std::function<QCoro::Task<>()> ensureSettingsRestored;
    std::function<void()> persistSettings;
    WallClock nowUtc;
    // The persisted broadcasts the account side keeps in the settings document.
    std::function<BroadcastStore&()> store;
    std::function<BroadcastLedger&()> ledger;
    std::function<bool()> promoNotices;
    // The account the store's entries belong to (none without one), and the session epoch.
    std::function<std::optional<QString>()> accountId;
    std::function<int()> sessionEpoch;
    std::function<OffersTopic&()> offers;
    // The shell: the modal of the launch, the offer screen, the tabs a button opens.
    std::function<void(const BroadcastNotice&)> promptBroadcast;
    std::function<std::optional<QString>()> promptedBroadcastId;
    std::function<void()> dropBroadcastPrompt;
    std::function<void(const PromoOffer&)> promptOffer;
    std::function<void(BroadcastScreen)> openScreen;
    std::function<bool()> questTab;
    std::function<bool()> tgTabTitled;
    std::function<QCoro::Task<bool>(QString url)> openContentUrl;
    std::function<void(const QString& button, const QString& screen, const Json& extra)> noteUiClick;
};

class NoticesTopic : public QObject {
    Q_OBJECT
public:
    using Host = NoticesHost;

    explicit NoticesTopic(Host host, QObject* parent = nullptr);
    ~NoticesTopic() override;

    // ---- broadcasts ----
    // A list from the heartbeat; `complete` when it is the server's whole list.
    void handleBroadcastNotices(const QList<BroadcastNotice>& list, bool complete, const QString& source);
    // Waits for the handling of the last list, if one runs.
    QCoro::Task<> awaitBroadcastsRun();
    // The stored broadcasts that count now, in store order; the visible ones leave out
    // promotional ones while promo notices are off.
    QList<StoredBroadcast> currentBroadcasts(const QDateTime& now) const;
    QList<BroadcastNotice> visibleBroadcasts(const QDateTime& now) const;
    // Campaigns whose offer toast a broadcast of this run owns.
    QSet<QString> broadcastOfferCampaignsHeld() const;
    // Offer campaigns of the broadcast modals shown in this run.
    bool modalShownFor(const QString& campaign) const { return broadcastRun_.modalCampaigns.contains(campaign); }
    const QSet<QString>& modalCampaigns() const { return broadcastRun_.modalCampaigns; }
    void maybePromptBroadcast();
    void judgeOfferBroadcasts(const QString& reason);
    // The account is known: the store's entries become its own.
    void adoptBroadcasts();
    // The account changed: what the server listed in this run and the modal's campaigns go.
    void forgetRun();
    std::optional<BroadcastNotice> homeBroadcast() const;
    void noteBroadcastModalShown(const BroadcastNotice& notice);
    void noteBroadcastModalClosed(const BroadcastNotice& notice, bool buttonPressed, bool neverAgain);
    void noteBroadcastPromptDeclined(const BroadcastNotice& notice, const QString& reason);
    void noteBroadcastBannerShown(const BroadcastNotice& notice);
    void hideBroadcastBanner(const BroadcastNotice& notice);
    bool broadcastButtonUsable(const BroadcastNotice& notice) const;
    void runBroadcastAction(const BroadcastNotice& notice, const QString& origin);

private:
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
    void log(const QString& text) const { host_.log(text); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);

    Host host_;
    BroadcastRunState broadcastRun_;
};
