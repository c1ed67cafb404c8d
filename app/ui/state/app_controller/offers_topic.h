// Promo offers: reading the personal or public offer, claiming a public
// offer once the device has a session, which offer may be shown now, the
// campaigns known to be paid, the offer id of the pulse, the offer toast's
// gate and the one start-up decision of the launch, which ends by letting the
// trial-ended handling and broadcast modals run. The topic owns this state
// alone; what it needs of the rest of the controller comes through the Host
// handed in at construction.
#pragma once

#include "core/attribution.h"
#include "core/offer_api.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/trial_api.h"
#include "ui/state/app_controller/offers_state.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccessGate;
class AccountTopic;
class SecureStorage;
class SettingsStore;

// The rest of the controller as the offers topic sees it.
struct OffersHost {
    std::function<void(const QString&)> log;
    // What the offer memory and the detached steps log through; safe after the controller went.
    LogSink logSink;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    std::function<std::shared_ptr<SecureStorage>()> storage;
    WallClock nowUtc;
    // The offer API's transport, base address and timers.
    ApiHttpFunction apiHttp;
    std::function<QString()> apiBase;
    TimerFactory timerFactory;
    // Whether the plans screen was ever shown (the attribution outbox keeps it).
    std::function<QCoro::Task<bool>()> plansViewedEver;
    // The offer screen's signal with the offer to show.
    std::function<void(const PromoOffer&)> promptOffer;
    // Drops the offer checkout and the offer prompt the shell has not taken yet.
    std::function<void()> dropOfferRequests;
    // The campaigns the broadcasts' modals hold in this run.
    std::function<QSet<QString>()> broadcastOfferCampaignsHeld;
};

class OffersTopic : public QObject {
    Q_OBJECT
public:
    using Host = OffersHost;

    // `access` tells whether the subscription needs renewing (an offer then counts it expired).
    // The account's session is the one an offer answer must still belong to; the funnel
    // lines and the install id are the account's too. The store restores the "settings"
    // document the start-up offer waits for.
    OffersTopic(Host host, AccountTopic& account, const AccessGate& access, SettingsStore& settings,
                QObject* parent = nullptr);
    ~OffersTopic() override;

    const std::optional<PromoOffer>& offer() const { return offers_.offer; }
    bool offerLoaded() const { return offers_.offerLoaded; }
    int offerAnswers() const { return offers_.offerAnswers; }
    const OfferPolicy& policy() const { return offers_.policy; }
    // When the last personal /offer read of this run started.
    const std::optional<QDateTime>& offerReadAt() const { return offers_.offerReadAt; }
    // Built on first use over the secure store.
    OfferStore& store();

    QCoro::Task<std::optional<PromoOffer>> refreshOffer();
    QCoro::Task<OfferClaimOutcome> claimPublicOffer(QString claimToken);
    QCoro::Task<> claimSavedPublicOffer();

    QCoro::Task<std::optional<PromoOffer>> offerForDisplay();
    std::optional<PromoOffer> liveOfferForDisplayAt(const QDateTime& at) const;
    std::optional<PromoOffer> showcaseOffer() const;
    QCoro::Task<> openOfferFromToast();
    void noteOfferRefused(const QString& campaign);
    bool offerRefused(const QString& campaign) const { return offers_.refusedCampaigns.contains(campaign); }

    // ---- campaigns ----
    void noteOfferShown(const QString& campaign);
    void noteOfferAccepted(const QString& campaign);
    void noteOfferDismissed(const QString& campaign);
    void markOfferCampaignPaid(const QString& campaign);
    bool campaignPaid(const QString& campaign) const { return offers_.paidCampaigns.contains(campaign); }
    // Looks up, once per run each, whether these campaigns are paid; a failed lookup counts as not paid.
    QCoro::Task<> lookUpPaidCampaigns(QStringList campaigns);
    // The offer screen of this campaign was shown in this run.
    bool offerScreenShown(const QString& campaign) const { return offers_.offerScreenCampaigns.contains(campaign); }
    // The account changed: the offer screens of this run no longer hold anything back.
    void forgetShownOfferScreens() { offers_.offerScreenCampaigns.clear(); }

    // ---- the pulse's offer id and the offer toast ----
    void onOfferIdChanged(const QString& id, const QString& source);
    QCoro::Task<bool> offerToastStillWanted(std::optional<QString> campaign);

    // ---- the start-up offer ----
    QCoro::Task<> maybeShowStartupOffer();
    // The start-up decision is over: the trial-ended handling and broadcast modals may run.
    bool startupSettled() const { return offers_.startupSettled; }
    bool startupOfferShown() const { return offers_.startupOfferShown; }

    // ---- the support chat's offer check ----
    QCoro::Task<ChatOfferCheck> chatOfferCheck();

signals:
    // The offer answer settled which of its campaigns are paid, or one was paid now:
    // what the broadcasts hold of those campaigns is judged again (`reason` is logged).
    void campaignsJudged(const QString& reason);
    // The pulse named another offer than the one read.
    void offerIdChanged();
    // The start-up offer was decided on: what waited for it may show.
    void startupOfferDecided();

private:
    // Sign-out and revocation: the session's offer, policy and paid campaigns go.
    void clearOfferState();

    std::shared_ptr<OfferApiClient> offerApi();
    QCoro::Task<std::optional<PromoOffer>> refreshPublicOffer();
    QCoro::Task<> runStartupOfferDecision();
    void settleStartup();
    void log(const QString& text) const { host_.log(text); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);

    Host host_;
    AccountTopic& account_;
    const AccessGate& access_;
    SettingsStore& settings_;
    OffersState offers_;
};
