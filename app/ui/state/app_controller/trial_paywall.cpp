// Trial notices and the automatic paywall: a last-day toast while less than
// a day of the trial is left, and at the trial's end the paywall itself
// when the window is visible (a toast whose click opens it otherwise). One
// tick runs at a time; every step after a wait re-checks that the session,
// the account and the access block are still the ones it started with, and
// the persisted memory keeps each notice to once per trial, across restarts
// and updates.
#include "ui/state/app_controller/notices_topic.h"

#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/updates_topic.h"

#include "core/error_text.h"
#include "core/one_shot_signal.h"
#include "core/server_time.h"
#include "core/sub_notices.h"

#include <QPointer>

namespace {

constexpr Millis kRetryDelay{3'000};
constexpr qint64 kToastGapS = 30;
constexpr qint64 kKindGapS = 60;
constexpr int kToastAttempts = 3;

bool sameAccount(const std::optional<AccountInfo>& a, const std::optional<AccountInfo>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->accountId == b->accountId && a->status == b->status && a->expiry == b->expiry;
}

std::optional<SubscriptionBlockKind> blockKindOf(const std::optional<SubscriptionBlocked>& block)
{
    return block ? std::optional<SubscriptionBlockKind>(block->kind()) : std::nullopt;
}

QString keyIso(const std::optional<qint64>& key)
{
    return key ? TrialNoticeState::isoOf(*key) : QStringLiteral("-");
}

}  // namespace

// ---- scheduling ----------------------------------------------------------------------------

void NoticesTopic::tickTrialNotices()
{
    if (trialTickRunning()) {
        askTrialTickAgain();
        return;
    }
    SharedTask<void>::Starter starter = [this] { return runTrialTick(); };
    startDetachedTask(runTrialTick(std::move(starter)), QStringLiteral("trial notices"));
}

QCoro::Task<> NoticesTopic::awaitTrialTick()
{
    if (!trialTickRunning())
        co_return;
    try {
        co_await runTrialTick({});
    } catch (...) {
    }
}

void NoticesTopic::scheduleTrialNoticeRetry()
{
    if (trialRetryArmed())
        return;
    QPointer<NoticesTopic> self(this);
    armTrialRetry(ports_.timerFactoryPort(kRetryDelay, [self] {
        if (self)
            self->tickTrialNotices();
    }));
}

// ---- the guard and the planner's inputs ------------------------------------------------------

TrialNoticeGuard NoticesTopic::captureTrialNoticeGuard() const
{
    return TrialNoticeGuard{account_.captureSessionOperation(), account_.account(),
                            blockKindOf(subscription_.block())};
}

bool NoticesTopic::trialNoticeGuardHolds(const TrialNoticeGuard& guard) const
{
    return account_.sessionContextIsCurrent(guard.context) && sameAccount(guard.account, account_.account()) &&
           guard.block == blockKindOf(subscription_.block());
}

TrialNoticeInputs NoticesTopic::trialNoticeInputs() const
{
    TrialNoticeInputs in;
    const std::optional<AccountInfo>& account = account_.account();
    in.isTrial = account && account->status == AccountStatus::trial;
    in.isActive = account && account->status == AccountStatus::active;
    in.isExpired = account && account->status == AccountStatus::expired;
    if (account) {
        in.trialEnd = account->expiry;
        in.daysLeft = account->daysLeft;
    }
    const std::optional<SubscriptionBlockKind> block = blockKindOf(subscription_.block());
    in.accessRefused = block == SubscriptionBlockKind::expired || block == SubscriptionBlockKind::trialEnded;
    in.now = host_.nowUtc();
    if (serverClock_ && serverClock_->observed())
        in.clockOffset = serverClock_->offset();
    in.manualKey = !subscription_.subscriptionServerOwned();
    in.connecting = machine_.state() == VpnConnectionState::connecting;
    return in;
}

void NoticesTopic::logTrialSkip(TrialNoticeKind kind, const QString& reason)
{
    const QString key = wire(kind) + QLatin1Char(':') + reason;
    if (!firstTrialSkip(key))
        return;
    log(QStringLiteral("trial_notice skip kind=") + wire(kind) + QStringLiteral(" reason=") + reason);
}

// ---- one tick --------------------------------------------------------------------------------

QCoro::Task<> NoticesTopic::runTrialTick()
{
    QPointer<NoticesTopic> self(this);
    do {
        std::exception_ptr failure;
        try {
            do {
                const TrialNoticeGuard guard = captureTrialNoticeGuard();
                QCoro::Task<> restored = settings_.ensureSettingsRestored();
                co_await std::move(restored);
                if (!self)
                    co_return;
                // Subscription notices of the same pulse are settled first.
                if (OneShotSignal* pulse = latestPulseNoticesRun()) {
                    QCoro::Task<> pulseEnded = pulse->wait();
                    co_await std::move(pulseEnded);
                    if (!self)
                        co_return;
                }
                if (!trialNoticeGuardHolds(guard))
                    break;

                const TrialNoticeDecision decision = planTrialNotice(trialNoticeInputs());
                if (decision.changed) {
                    QCoro::Task<> saved = settings_.saveSettings();
                    co_await std::move(saved);
                    if (!self)
                        co_return;
                    if (!trialNoticeGuardHolds(guard))
                        break;
                }
                const TrialNoticeState& notices = trialNotices();
                if (decision.endedPhase && noteTrialBlocked()) {
                    log(QStringLiteral("funnel step=trial_blocked key=") + keyIso(notices.key));
                }
                if (subNoticeToastBusy() && (decision.kind || decision.endedPhase)) {
                    logTrialSkip(decision.kind.value_or(TrialNoticeKind::ended), QStringLiteral("busy"));
                    scheduleTrialNoticeRetry();
                    break;
                }
                if (trialPaywallAfterUpdate() && decision.reason == QLatin1String("active"))
                    dropTrialPaywallAfterUpdate();

                if (decision.kind == TrialNoticeKind::ended || decision.endedPhase) {
                    if (!offers_.startupSettled()) {
                        // The start-up decision ticks again when it ends.
                        if (decision.kind == TrialNoticeKind::ended)
                            logTrialSkip(TrialNoticeKind::ended, QStringLiteral("startup"));
                        break;
                    }
                    const bool owed = trialPaywallAfterUpdate();
                    if (notices.ended && owed && !notices.paywall &&
                        machine_.state() == VpnConnectionState::connecting) {
                        logTrialSkip(TrialNoticeKind::ended, QStringLiteral("connecting"));
                        scheduleTrialNoticeRetry();
                        break;
                    }
                    if ((!notices.ended || owed) && !notices.paywall &&
                        decision.reason != QLatin1String("connecting")) {
                        QCoro::Task<AutoPaywall> trying = tryAutoTrialPaywall(guard);
                        const AutoPaywall outcome = co_await std::move(trying);
                        if (!self)
                            co_return;
                        if (!trialNoticeGuardHolds(guard))
                            break;
                        if (outcome == AutoPaywall::deferred) {
                            logTrialSkip(TrialNoticeKind::ended, QStringLiteral("deferred"));
                            break;
                        }
                        if (outcome == AutoPaywall::shown) {
                            if (markTrialNoticeShown(TrialNoticeKind::ended)) {
                                logTrialNotice(TrialNoticeKind::ended, false, QStringLiteral("paywall"));
                            }
                            QCoro::Task<> saved = settings_.saveSettings();
                            co_await std::move(saved);
                            if (!self)
                                co_return;
                            break;
                        }
                    }
                }

                if (!decision.kind) {
                    if (decision.reason == QLatin1String("connecting")) {
                        logTrialSkip(TrialNoticeKind::ended, QStringLiteral("connecting"));
                        scheduleTrialNoticeRetry();
                    } else if (decision.reason == QLatin1String("clock") || decision.reason == QLatin1String("window")) {
                        logTrialSkip(TrialNoticeKind::lastDay, *decision.reason);
                    }
                    break;
                }
                QCoro::Task<> showing = showTrialNotice(*decision.kind, guard);
                co_await std::move(showing);
                if (!self)
                    co_return;
            } while (false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            log(QStringLiteral("trial_notice tick failed: ") + errorTypeName(failure));
    } while (takeTrialTickAgain());
}

// ---- the automatic paywall -------------------------------------------------------------------

QCoro::Task<NoticesTopic::AutoPaywall> NoticesTopic::tryAutoTrialPaywall(TrialNoticeGuard guard)
{
    QPointer<NoticesTopic> self(this);
    std::optional<PromoOffer> offer;
    try {
        QCoro::Task<std::optional<PromoOffer>> showing = offers_.offerForDisplay();
        offer = co_await std::move(showing);
    } catch (...) {
        offer.reset();
    }
    if (!self || !trialNoticeGuardHolds(guard))
        co_return AutoPaywall::notNow;

    if (updates_.updateWillInstall()) {
        if (!account_.screens().paywallHeldForUpdate)
            log(QStringLiteral("paywall_auto: отложен — update"));
        holdTrialPaywallForUpdate(QStringLiteral("block"));
        co_return AutoPaywall::deferred;
    }

    QCoro::Task<std::optional<bool>> asking = lifecycle_.isWindowVisible();
    const std::optional<bool> answered = co_await std::move(asking);
    const bool visible = answered.value_or(false);
    if (!self || !trialNoticeGuardHolds(guard))
        co_return AutoPaywall::notNow;
    if (!visible)
        co_return !account_.screens().paywallHeldForUpdate && !trialPaywallAfterUpdate() ? AutoPaywall::notNow
                                                                                      : AutoPaywall::deferred;

    if (offer) {
        const QString campaign = offer->campaignId();
        if (offers_.startupOfferShown()) {
            notePaywallShown(QStringLiteral("offer"), QStringLiteral("offer"));
            co_return AutoPaywall::shown;
        }
        if (modalShownFor(campaign)) {
            notePaywallShown(QStringLiteral("broadcast"), QStringLiteral("broadcast"));
            co_return AutoPaywall::shown;
        }
        if (broadcastOfferCampaignsHeld().contains(campaign)) {
            if (firstHeldPaywallCampaign(campaign)) {
                log(QStringLiteral("paywall_auto: отложен — окно рассылки с той же кампанией (") + campaign +
                    QStringLiteral(") ждёт показа"));
            }
            co_return AutoPaywall::deferred;
        }
    }

    const std::optional<TrialPaywallOutcome> outcome = host_.raiseTrialPaywall(TrialPaywallRequest{offer});
    if (!outcome)
        co_return AutoPaywall::notNow;
    if (outcome->shown) {
        notePaywallShown(QStringLiteral("block"), outcome->target.value_or(QStringLiteral("plans")));
        co_return AutoPaywall::shown;
    }
    log(QStringLiteral("paywall_auto: отложен — ") + outcome->reason.value_or(QStringLiteral("оболочка занята")));
    if (outcome->reason == QLatin1String("update"))
        holdTrialPaywallForUpdate(QStringLiteral("block"));
    co_return AutoPaywall::deferred;
}

void NoticesTopic::notePaywallShown(const QString& source, const QString& target)
{
    noteTrialPaywallShown();
    account_.setPaywallHeldForUpdate(std::nullopt);
    log(QStringLiteral("paywall_auto shown=1 source=") + source + QStringLiteral(" target=") + target);
    settings_.persistSettings();
}

void NoticesTopic::holdTrialPaywallForUpdate(const QString& source)
{
    account_.setPaywallHeldForUpdate(source);
    const bool installs = updates_.updateWillInstall();
    // The next run, after the update, owes the paywall.
    if (installs && owePaywallAfterUpdate())
        settings_.persistSettings();
}

void NoticesTopic::retryTrialPaywallAfterUpdate()
{
    if (!account_.screens().paywallHeldForUpdate)
        return;
    const QString source = *account_.takePaywallHeldForUpdate();
    log(QStringLiteral("paywall_auto retry source=") + source + QStringLiteral(" reason=update_closed"));
    if (source == QLatin1String("toast"))
        openTrialPaywall();
    else
        tickTrialNotices();
}

// ---- the toast -------------------------------------------------------------------------------

QCoro::Task<> NoticesTopic::showTrialNotice(TrialNoticeKind kind, TrialNoticeGuard guard)
{
    if (!trialNoticeGuardHolds(guard))
        co_return;
    QPointer<NoticesTopic> self(this);
    const QDateTime at = host_.nowUtc();
    const std::optional<QDateTime>& lastToast = lastToastAt();
    if (lastToast && lastToast->secsTo(at) < kToastGapS) {
        logTrialSkip(kind, QStringLiteral("busy"));
        co_return;
    }
    const std::optional<QDateTime> tried = trialToastTriedAt(kind);
    if (tried && tried->secsTo(at) < kKindGapS)
        co_return;
    const int attempts = noteTrialToastTry(kind, at);

    const Strings s = Strings(prefs_.language());
    const bool last = kind == TrialNoticeKind::lastDay;
    std::function<void()> onClick = [self, kind, guard] {
        if (self && self->trialNoticeGuardHolds(guard))
            self->onTrialNoticeClick(kind);
    };
    QCoro::Task<std::optional<SystemToastResult>> toasting =
        showSystemToast(s.get(last ? QStringLiteral("toast_trial_ending_t") : QStringLiteral("toast_trial_ended_t")),
                        s.get(last ? QStringLiteral("toast_trial_ending_b") : QStringLiteral("toast_trial_ended_b")),
                        std::move(onClick));
    const std::optional<SystemToastResult> result = co_await std::move(toasting);
    if (!self || !trialNoticeGuardHolds(guard))
        co_return;
    TaskbarFlashResult flash;
    if (ports_.flashTaskbarPort) {
        try {
            QCoro::Task<TaskbarFlashResult> flashing = ports_.flashTaskbarPort();
            flash = co_await std::move(flashing);
        } catch (...) {
            flash = TaskbarFlashResult{false, errorTypeName(std::current_exception())};
        }
        if (!self || !trialNoticeGuardHolds(guard))
            co_return;
    }

    bool save = true;
    if (result && result->shown) {
        markTrialNotice(kind);
        firstTrialReport(kind);
        logTrialNotice(kind, true);
    } else if (result && result->pending) {
        markTrialNotice(kind);
        logTrialNotice(kind, false, QStringLiteral("accepted"), result->detail);
    } else if (attempts < kToastAttempts) {
        // Unmarked: a later tick tries again.
        logTrialNotice(kind, false, result ? QStringLiteral("unconfirmed") : QStringLiteral("exception"),
                       result ? result->detail : std::nullopt);
        save = false;
    } else {
        markTrialNotice(kind);
        logTrialNotice(kind, false, QStringLiteral("attempts"), result ? result->detail : std::nullopt);
    }
    if (save) {
        QCoro::Task<> saved = settings_.saveSettings();
        co_await std::move(saved);
        if (!self)
            co_return;
    }
    log(flash.requested ? QStringLiteral("trial_notice: мигание кнопки — запрошено")
                        : QStringLiteral("trial_notice: мигание кнопки — не запрошено (") + flash.reason +
                              QLatin1Char(')'));
}

void NoticesTopic::markTrialNotice(TrialNoticeKind kind)
{
    markTrialNoticeShown(kind);
}

void NoticesTopic::logTrialNotice(TrialNoticeKind kind, bool shown, const std::optional<QString>& reason,
                                   const std::optional<QString>& detail)
{
    QString wireText = QStringLiteral("trial_notice kind=") + wire(kind) + QStringLiteral(" shown=") +
                       (shown ? QStringLiteral("true") : QStringLiteral("false"));
    if (reason)
        wireText += QStringLiteral(" reason=") + *reason;
    wireText += QStringLiteral(" key=") + keyIso(trialNotices().key);
    const QString local = detail ? wireText + QStringLiteral(" (") + *detail + QLatin1Char(')') : wireText;
    host_.logWire(local, wireText);
    int daysLeft = 0;
    if (account_.account()) {
        daysLeft = account_.account()->expiry ? subNoticeDaysLeft(account_.account()->expiry, host_.nowUtc())
                                            : account_.account()->daysLeft;
    }
    reportSubNotice(kind == TrialNoticeKind::lastDay ? SubNoticeWireKind::trialLastDay : SubNoticeWireKind::trialEnded,
                    daysLeft, reason.value_or(QStringLiteral("local")), shown, detail);
}

// ---- clicks ----------------------------------------------------------------------------------

void NoticesTopic::onTrialNoticeClick(TrialNoticeKind kind)
{
    log(QStringLiteral("trial_notice_click kind=") + wire(kind));
    if (markTrialNoticeShown(kind))
        settings_.persistSettings();
    if (firstTrialReport(kind)) {
        logTrialNotice(kind, true, QStringLiteral("click"));
    }
    startDetachedTask(lifecycle_.restoreWindow(), QStringLiteral("window restore"));
    if (kind == TrialNoticeKind::ended)
        openTrialPaywall();
    else
        host_.requestPlansTab();
}

void NoticesTopic::openTrialPaywall()
{
    startDetachedTask(runOpenTrialPaywall(), QStringLiteral("trial paywall"));
}

QCoro::Task<> NoticesTopic::runOpenTrialPaywall()
{
    QPointer<NoticesTopic> self(this);
    const TrialNoticeGuard guard = captureTrialNoticeGuard();
    std::optional<PromoOffer> offer;
    try {
        QCoro::Task<std::optional<PromoOffer>> showing = offers_.offerForDisplay();
        offer = co_await std::move(showing);
    } catch (...) {
        offer.reset();
    }
    if (!self || !trialNoticeGuardHolds(guard))
        co_return;
    const std::optional<TrialPaywallOutcome> outcome = host_.raiseTrialPaywall(TrialPaywallRequest{offer});
    if (!outcome) {
        host_.requestPlansTab();
        notePaywallShown(QStringLiteral("toast"), QStringLiteral("plans"));
        co_return;
    }
    if (outcome->shown) {
        notePaywallShown(QStringLiteral("toast"), outcome->target.value_or(QStringLiteral("plans")));
        co_return;
    }
    const QString reason = outcome->reason.value_or(QStringLiteral("deferred"));
    log(QStringLiteral("paywall_auto shown=0 source=toast reason=") + reason);
    if (reason == QLatin1String("update"))
        holdTrialPaywallForUpdate(QStringLiteral("toast"));
}

void NoticesTopic::onUnknownBalloonClick()
{
    startDetachedTask(lifecycle_.restoreWindow(), QStringLiteral("window restore"));
    if (trialNotices().ended && !trialNotices().paywall) {
        log(QStringLiteral("trial_notice_click kind=ended settled=1"));
        openTrialPaywall();
        return;
    }
    log(QStringLiteral("balloon click: обработчика нет (осевший балун) — окно развёрнуто"));
}

void NoticesTopic::forgetTrialNotices()
{
    account_.setPaywallHeldForUpdate(std::nullopt);
    clearTrialNotices();
}

void NoticesTopic::onTrialOfferChanged()
{
    emit trialOfferChanged();
}
