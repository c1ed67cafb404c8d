// Server broadcasts on the controller: the lists the heartbeat brings are
// kept in the topic's store, the ledger remembers what was shown, and at
// most one modal per launch goes to the shell. A broadcast that promises a
// discount keeps the campaign's other roads (start-up offer, offer toast,
// trial paywall) quiet, and one whose campaign is paid or no longer offered
// goes.
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/quests_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/support_topic.h"

#include "core/error_text.h"
#include "core/shared_task.h"

#include <QPointer>

namespace {

const QString kMarketing = QStringLiteral("marketing");

std::optional<QString> offerCampaignOf(const BroadcastNotice& notice)
{
    if (notice.button && notice.button->action == BroadcastAction::offer && notice.button->campaignId &&
        !notice.button->campaignId->isEmpty())
        return notice.button->campaignId;
    return std::nullopt;
}

QStringList idsOf(const QList<StoredBroadcast>& entries)
{
    QStringList ids;
    for (const StoredBroadcast& e : entries)
        ids << e.notice.id;
    return ids;
}

}  // namespace

// ---- receiving lists -------------------------------------------------------------------------

NoticesTopic::NoticesTopic(Host host, const AppControllerPorts& ports, const NoticesReads& reads, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      ports_(ports),
      lifecycle_(reads.lifecycle),
      shell_(reads.shell),
      updates_(reads.updates),
      serverClock_(reads.serverClock),
      account_(reads.account),
      subscription_(reads.subscription),
      offers_(reads.offers),
      support_(reads.support),
      quests_(reads.quests),
      settings_(reads.settings),
      prefs_(reads.prefs),
      machine_(reads.machine)
{
    broadcastRun_.createdAt = host_.nowUtc();
    settings_.addSection(*this);
    // A paid campaign ends the broadcasts that sell it; the trial notices and the launch's
    // broadcast modal wait for the start-up offer to be decided on.
    connect(&offers_, &OffersTopic::campaignsJudged, this, &NoticesTopic::judgeOfferBroadcasts);
    connect(&offers_, &OffersTopic::startupOfferDecided, this, [this] {
        tickTrialNotices();
        maybePromptBroadcast();
    });
    connect(&subscription_, &SubscriptionTopic::blockSettled, this, &NoticesTopic::tickTrialNotices);
    // The trial and subscription notices kept belong to one account.
    connect(&account_, &AccountTopic::accountNoticesEnded, this, [this] {
        forgetTrialNotices();
        forgetSubNotices();
    });
    connect(&account_, &AccountTopic::accountApplied, this, [this] {
        // A paid account has no trial left to give notices about.
        const std::optional<AccountInfo>& account = account_.account();
        if (account && account->status == AccountStatus::active && !trialNotices().isEmpty()) {
            forgetTrialNotices();
            settings_.persistSettings();
        }
        adoptBroadcasts();
    });
    connect(&account_, &AccountTopic::accountTickDone, this, &NoticesTopic::tickTrialNotices);
    // The bell list's other sources: the account's own cards, the support chat's
    // unread reply; the promotions switch and the quest tab change what the
    // broadcasts show too.
    connect(&account_, &AccountTopic::accountChanged, this, &NoticesTopic::noticesChanged);
    connect(&support_, &SupportTopic::supportUnreadChanged, this, &NoticesTopic::noticesChanged);
    connect(&settings_, &SettingsStore::promoNoticesChanged, this, &NoticesTopic::tellBroadcastsMoved);
    connect(&quests_, &QuestsTopic::questTabChanged, this, &NoticesTopic::tellBroadcastsMoved);
    connect(&account_, &AccountTopic::trialApplied, this, &NoticesTopic::tickTrialNotices);
    connect(&account_, &AccountTopic::meAnswerApplied, this, [this] {
        tickTrialNotices();
        reportLocalSubCard();
    });
}

NoticesTopic::~NoticesTopic() = default;

void NoticesTopic::tellBroadcastsMoved()
{
    emit noticesChanged();
    emit homeBroadcastChanged();
}

void NoticesTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.logSink, what);
}

void NoticesTopic::handleBroadcastNotices(const QList<BroadcastNotice>& list, bool fromBeat, const QString& source)
{
    auto run = std::make_shared<SharedTask<void>>();
    broadcastRun_.run = run;
    SharedTask<void>::Starter starter = [this, list, fromBeat, source] {
        return runBroadcastNotices(list, fromBeat, source);
    };
    startDetachedTask(run->run(std::move(starter)), QStringLiteral("broadcasts"));
}

QCoro::Task<> NoticesTopic::awaitBroadcastsRun()
{
    std::shared_ptr<SharedTask<void>> run = broadcastRun_.run;
    if (!run || !run->isRunning())
        co_return;
    try {
        co_await run->run({});
    } catch (...) {
    }
}

QCoro::Task<> NoticesTopic::runBroadcastNotices(QList<BroadcastNotice> list, bool complete, QString source)
{
    QPointer<NoticesTopic> self(this);
    QCoro::Task<> restored = settings_.ensureSettingsRestored();
    co_await std::move(restored);
    if (!self)
        co_return;

    // Each campaign's paid state is looked up once per run.
    QStringList campaigns;
    for (const BroadcastNotice& notice : list)
        if (const std::optional<QString> campaign = offerCampaignOf(notice))
            campaigns << *campaign;
    QCoro::Task<> lookingUp = offers_.lookUpPaidCampaigns(campaigns);
    co_await std::move(lookingUp);
    if (!self)
        co_return;

    const QDateTime at = host_.nowUtc();
    const QStringList before = idsOf(currentBroadcasts(at));
    BroadcastStore& store = store_;
    const std::optional<QString> owner = account_.accountId();
    bool changed = false;
    for (const BroadcastNotice& notice : list)
        changed = store.put(notice, at, owner) || changed;

    bool removed = false;
    if (complete) {
        broadcastRun_.listedIds.clear();
        for (const BroadcastNotice& notice : list)
            broadcastRun_.listedIds.insert(notice.id);
        broadcastRun_.fullListSeen = true;
        const QSet<QString> listed = broadcastRun_.listedIds;
        removed = store.removeWhere([&listed](const StoredBroadcast& e) {
            return e.notice.repeat != BroadcastRepeat::once && !listed.contains(e.notice.id);
        });
    } else {
        for (const BroadcastNotice& notice : list)
            broadcastRun_.listedIds.insert(notice.id);
    }
    const bool sealed = store.sealed();
    removed = store.removeWhere([this, sealed, &at](const StoredBroadcast& e) {
                  return !(sealed && e.owner) && broadcastOfferDead(e, at);
              }) ||
              removed;
    if (const std::optional<BroadcastNotice>& prompted = shell_.broadcastPrompt(); prompted && !store[prompted->id])
        shell_.dropBroadcastPrompt();
    removed = store.prune(at) || removed;
    if (changed || removed)
        settings_.persistSettings();

    const QList<StoredBroadcast> current = currentBroadcasts(at);
    if (!changed && idsOf(current) == before) {
        maybePromptBroadcast();
        co_return;
    }
    QStringList texts;
    for (const StoredBroadcast& e : current)
        texts << e.notice.toString();
    log(QStringLiteral("broadcast (") + source + QStringLiteral("): ") +
        (texts.isEmpty() ? QStringLiteral("рассылок нет") : texts.join(QStringLiteral("; "))));
    tellBroadcastsMoved();
    maybePromptBroadcast();
}

// ---- what counts now -------------------------------------------------------------------------

QList<StoredBroadcast> NoticesTopic::currentBroadcasts(const QDateTime& now) const
{
    QList<StoredBroadcast> out;
    for (const StoredBroadcast& e : store_.entries()) {
        if (!broadcastLive(e, now))
            continue;
        // A repeating broadcast counts only while the server lists it in this run.
        if (e.notice.repeat != BroadcastRepeat::once && !broadcastRun_.listedIds.contains(e.notice.id))
            continue;
        out << e;
    }
    return out;
}

QList<BroadcastNotice> NoticesTopic::visibleBroadcasts(const QDateTime& now) const
{
    QList<BroadcastNotice> out;
    for (const StoredBroadcast& e : currentBroadcasts(now))
        if (prefs_.promoNotices() || e.notice.category != kMarketing)
            out << e.notice;
    return out;
}

bool NoticesTopic::broadcastLive(const StoredBroadcast& entry, const QDateTime& now) const
{
    if (store_.sealed() && entry.owner)
        return false;
    if (!(now < entry.keepUntil()) || entry.notice.expiredAt(now))
        return false;
    return !broadcastOfferDead(entry, now);
}

bool NoticesTopic::broadcastOfferDead(const StoredBroadcast& entry, const QDateTime& now) const
{
    const std::optional<QString> campaign = offerCampaignOf(entry.notice);
    if (!campaign)
        return false;
    if (offers_.campaignPaid(*campaign))
        return true;
    const std::optional<PromoOffer>& offer = offers_.offer();
    if (offer && offer->campaignId() == *campaign)
        return !offer->discountActiveAt(now);
    if (const std::optional<QDateTime>& readAt = offers_.offerReadAt())
        return *readAt > entry.receivedAt;
    return false;
}

bool NoticesTopic::broadcastOfferProven(const BroadcastNotice& notice, const QDateTime& now) const
{
    const std::optional<QString> campaign = offerCampaignOf(notice);
    const std::optional<StoredBroadcast> entry = store_[notice.id];
    if (!campaign || !entry || !(entry->receivedAt < broadcastRun_.createdAt))
        return true;
    // From an earlier launch: only an offer read of this run that still offers the campaign proves it.
    const std::optional<PromoOffer>& offer = offers_.offer();
    return offers_.offerReadAt() && offer && offer->campaignId() == *campaign && offer->discountActiveAt(now);
}

QSet<QString> NoticesTopic::broadcastOfferCampaignsHeld() const
{
    QSet<QString> held = broadcastRun_.modalCampaigns;
    if (broadcastRun_.modalShown)
        return held;
    const QDateTime at = host_.nowUtc();
    QList<BroadcastNotice> candidates = visibleBroadcasts(at);
    if (!broadcastRun_.fullListSeen) {
        // Until a complete list arrives, a repeating broadcast of the store may still be listed.
        for (const StoredBroadcast& e : store_.entries()) {
            if (e.notice.repeat == BroadcastRepeat::once || broadcastRun_.listedIds.contains(e.notice.id))
                continue;
            if (!broadcastLive(e, at) || (!prefs_.promoNotices() && e.notice.category == kMarketing))
                continue;
            candidates << e.notice;
        }
    }
    if (const std::optional<BroadcastNotice> modal = pickBroadcastModal(candidates, ledger_, at))
        if (const std::optional<QString> campaign = offerCampaignOf(*modal))
            held.insert(*campaign);
    return held;
}

// ---- the modal of the launch -------------------------------------------------------------------

void NoticesTopic::maybePromptBroadcast()
{
    if (broadcastRun_.modalShown || !offers_.startupSettled())
        return;
    if (!settings_.restored()) {
        if (!broadcastRun_.promptAfterRestore) {
            broadcastRun_.promptAfterRestore = true;
            startDetachedTask(promptBroadcastAfterRestore(), QStringLiteral("broadcast prompt"));
        }
        return;
    }
    const QDateTime at = host_.nowUtc();
    const std::optional<BroadcastNotice> modal = pickBroadcastModal(visibleBroadcasts(at), ledger_, at);
    if (!modal)
        return;
    const std::optional<QString> campaign = offerCampaignOf(*modal);
    if (campaign && offers_.offerScreenShown(*campaign)) {
        if (!broadcastRun_.heldModalLogged.contains(modal->id)) {
            broadcastRun_.heldModalLogged.insert(modal->id);
            log(QStringLiteral("broadcast_modal придержано id=") + modal->id + QStringLiteral(" — экран акции ") +
                *campaign + QStringLiteral(" в этом запуске уже был"));
        }
        return;
    }
    if (broadcastOfferProven(*modal, at)) {
        shell_.promptBroadcast(*modal);
        return;
    }
    if (!broadcastRun_.promptWaitsForOffer)
        log(QStringLiteral("broadcast_modal ждёт /offer id=") + modal->id + QStringLiteral(" (кампания ") +
            campaign.value_or(QString()) + QLatin1Char(')'));
    broadcastRun_.promptWaitsForOffer = true;
}

QCoro::Task<> NoticesTopic::promptBroadcastAfterRestore()
{
    QPointer<NoticesTopic> self(this);
    QCoro::Task<> restored = settings_.ensureSettingsRestored();
    co_await std::move(restored);
    if (!self)
        co_return;
    broadcastRun_.promptAfterRestore = false;
    maybePromptBroadcast();
}

void NoticesTopic::judgeOfferBroadcasts(const QString& reason)
{
    if (!settings_.restored())
        return;
    const QDateTime at = host_.nowUtc();
    BroadcastStore& store = store_;
    const bool sealed = store.sealed();
    QStringList gone;
    for (const StoredBroadcast& e : store.entries())
        if (!(sealed && e.owner) && broadcastOfferDead(e, at))
            gone << e.notice.id + QLatin1Char('/') + offerCampaignOf(e.notice).value_or(QString());
    if (!gone.isEmpty()) {
        store.removeWhere([this, sealed, &at](const StoredBroadcast& e) {
            return !(sealed && e.owner) && broadcastOfferDead(e, at);
        });
        if (const std::optional<BroadcastNotice>& prompted = shell_.broadcastPrompt(); prompted && !store[prompted->id])
            shell_.dropBroadcastPrompt();
        log(QStringLiteral("broadcast: со скидкой сняты (") + reason + QStringLiteral("): ") +
            gone.join(QStringLiteral(", ")));
        settings_.persistSettings();
        tellBroadcastsMoved();
    }
    if (broadcastRun_.promptWaitsForOffer) {
        broadcastRun_.promptWaitsForOffer = false;
        maybePromptBroadcast();
    }
}

// ---- the account boundary ------------------------------------------------------------------------

void NoticesTopic::adoptBroadcasts()
{
    if (!settings_.restored()) {
        if (!broadcastRun_.adoptAfterRestore) {
            broadcastRun_.adoptAfterRestore = true;
            startDetachedTask(adoptBroadcastsAfterRestore(), QStringLiteral("broadcast adoption"));
        }
        return;
    }
    const std::optional<QString> accountId = account_.accountId();
    if (!accountId)
        return;
    BroadcastStore& store = store_;
    const bool wasSealed = store.sealed();
    if (!store.adopt(*accountId))
        return;
    settings_.persistSettings();
    if (wasSealed)
        log(QStringLiteral("broadcast: хранилище после границы аккаунта — снова видно (") +
            QString::number(store.length()) + QLatin1Char(')'));
    tellBroadcastsMoved();
    maybePromptBroadcast();
}

QCoro::Task<> NoticesTopic::adoptBroadcastsAfterRestore()
{
    QPointer<NoticesTopic> self(this);
    QCoro::Task<> restored = settings_.ensureSettingsRestored();
    co_await std::move(restored);
    if (!self)
        co_return;
    broadcastRun_.adoptAfterRestore = false;
    if (account_.accountId())
        adoptBroadcasts();
}

void NoticesTopic::forgetRun()
{
    broadcastRun_.listedIds.clear();
    broadcastRun_.fullListSeen = false;
    shell_.dropBroadcastPrompt();
    broadcastRun_.modalCampaigns.clear();
}

// ---- what the screens report -----------------------------------------------------------------

std::optional<BroadcastNotice> NoticesTopic::homeBroadcast() const
{
    const QDateTime at = host_.nowUtc();
    return pickBroadcastBanner(visibleBroadcasts(at), ledger_, at);
}

void NoticesTopic::noteBroadcastModalShown(const BroadcastNotice& notice)
{
    broadcastRun_.modalShown = true;
    if (const std::optional<QString> campaign = offerCampaignOf(notice))
        broadcastRun_.modalCampaigns.insert(*campaign);
    ledger_.noteModalShown(notice.id, host_.nowUtc());
    log(QStringLiteral("broadcast_modal показано id=") + notice.id + QStringLiteral(" repeat=") + wire(notice.repeat));
    settings_.persistSettings();
}

void NoticesTopic::noteBroadcastModalClosed(const BroadcastNotice& notice, bool buttonPressed, bool neverAgain)
{
    // "Never again" means something only for a broadcast that would come back.
    const bool never = neverAgain && notice.repeat != BroadcastRepeat::once;
    if (never && ledger_.markNeverAgain(notice.id)) {
        settings_.persistSettings();
        tellBroadcastsMoved();
    }
    std::optional<BroadcastAction> action;
    if (buttonPressed && notice.button)
        action = notice.button->action;
    reportBroadcast(notice, BroadcastDisplay::modal, action, never);
}

void NoticesTopic::noteBroadcastPromptDeclined(const BroadcastNotice& notice, const QString& reason)
{
    const QString key = notice.id + QLatin1Char('\n') + reason;
    if (broadcastRun_.declinedLogged.contains(key))
        return;
    broadcastRun_.declinedLogged.insert(key);
    log(QStringLiteral("broadcast_modal отложено id=") + notice.id + QStringLiteral(" reason=") + reason);
}

void NoticesTopic::noteBroadcastBannerShown(const BroadcastNotice& notice)
{
    if (notice.display != BroadcastDisplay::banner || !ledger_.markBannerReported(notice.id))
        return;
    settings_.persistSettings();
    reportBroadcast(notice, BroadcastDisplay::banner);
}

void NoticesTopic::hideBroadcastBanner(const BroadcastNotice& notice)
{
    if (!ledger_.hideBanner(notice.id))
        return;
    log(QStringLiteral("broadcast_banner скрыта id=") + notice.id);
    settings_.persistSettings();
    tellBroadcastsMoved();
}

void NoticesTopic::reportBroadcast(const BroadcastNotice& notice, BroadcastDisplay display,
                                    const std::optional<BroadcastAction>& action, bool neverAgain)
{
    QString line = QStringLiteral("broadcast_notice id=") + notice.id + QStringLiteral(" display=") + wire(display) +
                   QStringLiteral(" shown=1 repeat=") + wire(notice.repeat);
    Json data = Json::object();
    data["id"] = notice.id.toStdString();
    data["display"] = wire(display).toStdString();
    data["shown"] = 1;
    data["repeat"] = wire(notice.repeat).toStdString();
    if (neverAgain) {
        line += QStringLiteral(" never_again=1");
        data["never_again"] = 1;
    }
    if (action) {
        line += QStringLiteral(" action=") + wire(*action);
        data["action"] = wire(*action).toStdString();
    }
    log(line);
    host_.event(TelemetryEventType::broadcastNotice, data, notice.id);
}

// ---- the button ----------------------------------------------------------------------------------

bool NoticesTopic::broadcastButtonUsable(const BroadcastNotice& notice) const
{
    if (!notice.button)
        return false;
    if (notice.button->action != BroadcastAction::open)
        return true;
    if (notice.button->screen == BroadcastScreen::friends)
        return quests_.questTab();
    if (notice.button->screen == BroadcastScreen::tg)
        return tgTabTitle().has_value();
    return true;
}

void NoticesTopic::runBroadcastAction(const BroadcastNotice& notice, const QString& origin)
{
    if (!broadcastButtonUsable(notice))
        return;
    startDetachedTask(runBroadcastActionTask(notice, origin), QStringLiteral("broadcast action"));
}

QCoro::Task<> NoticesTopic::runBroadcastActionTask(BroadcastNotice notice, QString screen)
{
    const BroadcastButton button = *notice.button;
    Json extra = Json::object();
    extra["id"] = notice.id.toStdString();
    extra["action"] = wire(button.action).toStdString();
    host_.noteUiClick(QStringLiteral("broadcast_action"), screen, extra);
    log(QStringLiteral("broadcast_action id=") + notice.id + QStringLiteral(" action=") + wire(button.action) +
        QStringLiteral(" screen=") + screen);
    switch (button.action) {
    case BroadcastAction::open:
        host_.openScreen(button.screen.value_or(BroadcastScreen::plans));
        co_return;
    case BroadcastAction::offer: {
        if (!button.campaignId)
            co_return;
        QCoro::Task<> opening = openBroadcastOffer(notice, *button.campaignId, screen);
        co_await std::move(opening);
        co_return;
    }
    case BroadcastAction::openUrl:
        if (button.url) {
            QCoro::Task<bool> opened = openContentUrl(*button.url);
            co_await std::move(opened);
        }
        co_return;
    }
}

QCoro::Task<> NoticesTopic::openBroadcastOffer(BroadcastNotice notice, QString campaign, QString screen)
{
    QPointer<NoticesTopic> self(this);
    const int epoch = account_.session().sessionEpoch;
    std::exception_ptr failure;
    try {
        // A fresh read: the broadcast may promise a campaign the server no longer offers.
        QCoro::Task<std::optional<PromoOffer>> reading = offers_.refreshOffer();
        co_await std::move(reading);
        if (!self || account_.session().sessionEpoch != epoch)
            co_return;
        QCoro::Task<std::optional<PromoOffer>> showing = offers_.offerForDisplay();
        const std::optional<PromoOffer> offer = co_await std::move(showing);
        if (!self || account_.session().sessionEpoch != epoch)
            co_return;
        if (offer && offer->campaignId() == campaign && offer->discountActiveAt(host_.nowUtc())) {
            Json id = Json::object();
            id["id"] = notice.id.toStdString();
            host_.noteUiClick(QStringLiteral("broadcast_offer"), screen, id);
            log(QStringLiteral("broadcast_offer id=") + notice.id + QStringLiteral(": кампания ") + campaign +
                QStringLiteral(" жива — промо"));
            host_.promptOffer(*offer);
            co_return;
        }
        log(QStringLiteral("broadcast_offer id=") + notice.id + QStringLiteral(": кампании ") + campaign +
            QStringLiteral(" нет — Тарифы"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        log(QStringLiteral("broadcast_offer failed: ") + errorTypeName(failure));
    if (account_.session().sessionEpoch == epoch)
        host_.openScreen(BroadcastScreen::plans);
}
