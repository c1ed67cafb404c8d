// The prompts in front of the user, one at a time: the controller stores a
// payload and raises a signal; the shell shows it now, holds it, turns it
// into a tab change or declines it with a reason. An update that must be
// installed wins over everything else.
#include "ui/main_shell.h"

#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "platform/app_window_io.h"
#include "ui/screens/offer_screen.h"
#include "ui/screens/payment_email_screen.h"
#include "core/broadcast_notice.h"
#include "core/session_end.h"
#include "core/update_manager.h"
#include "ui/widgets/renew_sheet.h"
#include "ui/widgets/update_dialog.h"
#include "ui/widgets/ended_sessions_dialog.h"
#include "ui/screens/devices_screen.h"
#include "ui/widgets/layout.h"
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/not_opened.h"
#include "ui/state/my_plan.h"
#include "ui/widgets/tray_hint.h"
#include "ui/widgets/broadcast_view.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/snack_bar.h"

#include <QDateTime>
#include <QTimer>

inline namespace ui_main_shell_modals {

bool offersTheUpdate(UpdateState state)
{
    return state == UpdateState::available || state == UpdateState::mandatory || state == UpdateState::readyToInstall;
}

}  // namespace ui_main_shell_modals

void MainShell::startDetached(QCoro::Task<> task, const QString& what)
{
    QPointer<AppController> controller(&controller_);
    ::startDetached(
        std::move(task),
        [controller](const QString& text) {
            if (controller)
                controller->logUi(text);
        },
        what);
}

bool MainShell::updateMandatory() const
{
    const auto& manifest = controller_.updateManager().manifest();
    return manifest && manifest->mandatory;
}

bool MainShell::updateHoldsTheScreen() const
{
    return updateDialogOpen_ || controller_.updateManager().silentAutoInstall();
}

// ---- the update dialog ---------------------------------------------------------------

void MainShell::onUpdateState()
{
    UpdateManager& manager = controller_.updateManager();
    if (!mounted_ || !offersTheUpdate(manager.state()) || updateDialogOpen_)
        return;
    if (!controller_.shouldAutoOfferUpdate())
        return;
    const bool mustInstall = updateMandatory() || manager.silentAutoInstall();
    if (offerPromoOpen_ && !mustInstall) {
        updateAfterOffer_ = true;
        return;
    }
    if (otherDialogOnScreen() && !mustInstall) {
        updateAfterDialog_ = true;
        return;
    }
    if (mustInstall)
        startDetached(controller_.restoreWindow(), QStringLiteral("window restore"));
    updateDialogOpen_ = true;
    startDetached(runUpdateDialog(), QStringLiteral("update dialog"));
}

void MainShell::openUpdateNotice()
{
    startDetached(openUpdateNoticeTask(), QStringLiteral("update notice"));
}

QCoro::Task<> MainShell::openUpdateNoticeTask()
{
    QPointer<MainShell> self(this);
    if (!offersTheUpdate(controller_.updateManager().state())) {
        auto check = controller_.checkUpdatesNow(QStringLiteral("manifest"));
        co_await std::move(check);
        if (!self || !self->mounted_ || !offersTheUpdate(self->controller_.updateManager().state()))
            co_return;
    }
    if (updateDialogOpen_)
        co_return;
    updateDialogOpen_ = true;
    auto dialog = runUpdateDialog();
    co_await std::move(dialog);
}

QCoro::Task<> MainShell::runUpdateDialog()
{
    QPointer<MainShell> self(this);
    AppController* c = &controller_;
    QPointer<AppController> controller(c);
    std::function accept = [controller] {
        if (controller)
            controller->updateDialogAccepted();
    };
    std::function later = [controller] {
        if (controller)
            controller->updateDialogDismissed();
    };
    std::function quit = [self] {
        if (self)
            self->quitApp();
    };
    auto dialog = showUpdateDialog(this, c->language(), c->updateManager(), accept, later, quit, c->logSink());
    co_await std::move(dialog);
    if (self)
        self->onUpdateDialogClosed();
}

bool MainShell::otherDialogOnScreen() const
{
    return broadcastOpen_ || emailGateOpen_ || endedSessionsOpen_ || controller_.renewSheetOpen();
}

void MainShell::onOtherDialogClosed()
{
    if (!mounted_ || otherDialogOnScreen())
        return;
    if (std::exchange(updateAfterDialog_, false))
        onUpdateState();
    if (std::exchange(emailGateAfterDialog_, false))
        onEmailGateRequested();
    onEndedSessions();   // a record that came while the dialog was up
}

void MainShell::onUpdateDialogClosed()
{
    updateDialogOpen_ = false;
    releaseDeferredOffer();
    releaseDeferredTrialPaywall();
}

void MainShell::releaseDeferredOffer()
{
    if (!deferredOffer_ || !mounted_ || controller_.updateManager().silentAutoInstall() || updateMandatory())
        return;
    const PromoOffer offer = *std::exchange(deferredOffer_, std::nullopt);
    if (offer.discountActiveAt(QDateTime::currentDateTime()))
        showOfferPromo(offer);
}

void MainShell::releaseDeferredTrialPaywall()
{
    if (!mounted_ || !controller_.paywallHeldForUpdate() || controller_.updateManager().silentAutoInstall() ||
        updateMandatory())
        return;
    controller_.retryTrialPaywallAfterUpdate();
}

inline namespace ui_main_shell_modals {

// The controller's shutdown first (its failure does not stop the quit), then
// the window port removes the tray icon and the window.
QCoro::Task<> shutDownAndQuit(QPointer<AppController> controller)
{
    if (controller) {
        try {
            auto shutdown = controller->shutdown();
            co_await std::move(shutdown);
        } catch (...) {
        }
    }
    auto quit = quitApp();
    co_await std::move(quit);
}

}  // namespace ui_main_shell_modals

void MainShell::quitApp()
{
    startDetached(shutDownAndQuit(&controller_), QStringLiteral("quit"));
}

// ---- the offer page ------------------------------------------------------------------

void MainShell::onOfferPrompt()
{
    if (!mounted_)
        return;
    std::optional<PromoOffer> offer = controller_.takeStartupOffer();
    if (!offer)
        return;
    if (offerPromoOpen_ || controller_.renewSheetOpen()) {
        controller_.logUi(QStringLiteral("offer: промо не показываю — ") +
                          (offerPromoOpen_ ? QStringLiteral("оно уже на экране")
                                           : QStringLiteral("открыта карточка продления")));
        return;
    }
    if (updateHoldsTheScreen()) {
        deferredOffer_ = std::move(offer);
        return;
    }
    startDetached(showOfferPromoWhenVisible(*offer), QStringLiteral("offer"));
}

QCoro::Task<> MainShell::showOfferPromoWhenVisible(PromoOffer offer)
{
    QPointer<MainShell> self(this);
    auto visibleTask = controller_.isWindowVisible();
    const std::optional<bool> visible = co_await std::move(visibleTask);
    if (!self || !self->mounted_)
        co_return;
    if (visible == false) {
        hiddenOffer_ = offer;
        controller_.logUi(QStringLiteral("offer: окно скрыто — промо отложено до показа окна"));
        co_return;
    }
    if (offerPromoOpen_ || controller_.renewSheetOpen())
        co_return;
    if (updateHoldsTheScreen())
        deferredOffer_ = offer;
    else
        showOfferPromo(offer);
}

void MainShell::releaseHiddenOffer()
{
    if (!hiddenOffer_ || !mounted_)
        return;
    if (offerPromoOpen_) {
        hiddenOffer_.reset();
        return;
    }
    if (updateHoldsTheScreen() || controller_.renewSheetOpen())
        return;
    const PromoOffer offer = *std::exchange(hiddenOffer_, std::nullopt);
    if (offer.discountActiveAt(QDateTime::currentDateTime()))
        showOfferPromo(offer);
}

void MainShell::showOfferPromo(const PromoOffer& offer)
{
    controller_.noteUiScreen(QStringLiteral("offer_promo"));
    hiddenOffer_.reset();
    deferredOffer_.reset();
    offerPromoOpen_ = true;
    auto* page = new OfferScreen(controller_, offer);
    pushPage(page);
    startDetached(awaitOfferPromo(page), QStringLiteral("offer page"));
}

QCoro::Task<> MainShell::awaitOfferPromo(QPointer<QWidget> page)
{
    QPointer<MainShell> self(this);
    if (page) {
        auto gone = std::make_shared<OneShotSignal>();
        OneShotSignal* raw = gone.get();
        QWidget* watched = page;
        QObject::connect(&shellRouteObserver(), &ShellRouteObserver::didPop, raw,
                         [raw, watched](QWidget* route, QWidget*) {
                             if (route == watched)
                                 raw->fire();
                         });
        QObject::connect(watched, &QObject::destroyed, raw, [raw] { raw->fire(); });
        co_await raw->wait();
    }
    if (!self)
        co_return;
    offerPromoOpen_ = false;
    if (mounted_ && updateAfterOffer_) {
        updateAfterOffer_ = false;
        onUpdateState();
    }
}

// ---- the trial paywall and the checkout sheet ----------------------------------------

void MainShell::onTrialPaywallRequested()
{
    if (!mounted_)
        return;
    std::optional<TrialPaywallRequest> request = controller_.takeTrialPaywallRequest();
    if (!request)
        return;
    const auto notShown = [](const char* reason) {
        return TrialPaywallOutcome{false, std::nullopt, QString::fromLatin1(reason)};
    };
    const auto shown = [](const char* target) {
        return TrialPaywallOutcome{true, QString::fromLatin1(target), std::nullopt};
    };
    TrialPaywallOutcome outcome;
    if (updateHoldsTheScreen()) {
        outcome = notShown("update");
    } else if (controller_.paymentOutstanding()) {
        outcome = notShown("payment");
    } else if (broadcastOpen_) {
        outcome = notShown("broadcast");
    } else if (offerPromoOpen_) {
        outcome = shown("offer");
    } else if (controller_.renewSheetOpen()) {
        outcome = notShown("renew_open");
    } else if (tab_ == 6 || controller_.billingScreenVisible()) {
        outcome = shown("plans");
    } else if (request->offer) {
        // The decision is written before the page opens: the controller reads it right after its raise.
        controller_.setTrialPaywallOutcome(shown("offer"));
        showOfferPromo(*request->offer);
        return;
    } else {
        controller_.setTrialPaywallOutcome(shown("sheet"));
        controller_.requestCheckoutSheet();
        return;
    }
    controller_.setTrialPaywallOutcome(outcome);
}

void MainShell::onCheckoutSheetRequested()
{
    if (!mounted_)
        return;
    if (offerPromoOpen_ || controller_.renewSheetOpen()) {
        controller_.logUi(QStringLiteral("checkout sheet: не открываю — ") +
                          (offerPromoOpen_ ? QStringLiteral("промо на экране") : QStringLiteral("лист уже открыт")));
        return;
    }
    if (otherDialogOnScreen()) {
        controller_.logUi(QStringLiteral("checkout sheet: не открываю — на экране другое окно"));
        return;
    }
    if (!updateHoldsTheScreen() && !controller_.paymentOutstanding() && tab_ != 6 && !controller_.billingScreenVisible()) {
        startDetached(showRenewOrOffer(this, controller_), QStringLiteral("checkout sheet"));
        return;
    }
    controller_.notePlansViewed();
    selectTab(6);
}

// ---- broadcasts ------------------------------------------------------------------------

std::optional<QString> MainShell::broadcastBlocker() const
{
    if (broadcastOpen_)
        return QStringLiteral("open");
    if (updateHoldsTheScreen())
        return QStringLiteral("update");
    if (offerPromoOpen_)
        return QStringLiteral("offer");
    if (controller_.renewSheetOpen())
        return QStringLiteral("checkout");
    if (controller_.paymentOutstanding())
        return QStringLiteral("payment");
    if (tab_ == 6 || controller_.billingScreenVisible())
        return QStringLiteral("plans");
    if (controller_.firstConnectInProgress())
        return QStringLiteral("first_connect");
    if (!routeIsCurrent())
        return QStringLiteral("route");
    return std::nullopt;
}

void MainShell::declineBroadcast(const BroadcastNotice& notice, const QString& reason)
{
    controller_.noteBroadcastPromptDeclined(notice, reason);
    emit promptDeclined(QStringLiteral("broadcast"), reason);
}

void MainShell::onBroadcastPrompt()
{
    if (!mounted_)
        return;
    std::optional<BroadcastNotice> notice = controller_.takeBroadcastPrompt();
    if (notice)
        startDetached(showBroadcastWhenFree(*notice), QStringLiteral("broadcast"));
}

QCoro::Task<> MainShell::showBroadcastWhenFree(BroadcastNotice notice)
{
    QPointer<MainShell> self(this);
    QPointer<AppController> controller(&controller_);
    if (const auto reason = broadcastBlocker()) {
        declineBroadcast(notice, *reason);
        co_return;
    }
    auto visibleTask = controller_.isWindowVisible();
    const std::optional<bool> visible = co_await std::move(visibleTask);
    if (!self || !self->mounted_)
        co_return;
    if (visible == false) {
        declineBroadcast(notice, QStringLiteral("hidden"));
        co_return;
    }
    if (const auto reason = broadcastBlocker()) {
        declineBroadcast(notice, *reason);
        co_return;
    }
    broadcastOpen_ = true;
    controller_.noteBroadcastModalShown(notice);
    auto dialog = showBroadcastDialog(this, controller_.broadcastButtonUsable(notice), notice, controller_.strings());
    const BroadcastDialogOutcome outcome = co_await std::move(dialog);
    if (self)
        broadcastOpen_ = false;
    // The closing report is made even when the shell went meanwhile.
    if (controller)
        controller->noteBroadcastModalClosed(notice, outcome.acted, outcome.neverAgain);
    if (self && mounted_ && outcome.acted && controller)
        controller->runBroadcastAction(notice, QStringLiteral("broadcast_modal"));
    if (self)
        onOtherDialogClosed();
}

// ---- the e-mail gate -------------------------------------------------------------------

void MainShell::onEmailGateRequested()
{
    if (!mounted_)
        return;
    QTimer::singleShot(0, this, [this] { startDetached(showEmailGateWhenFree(), QStringLiteral("email gate")); });
    update();
}

QCoro::Task<> MainShell::showEmailGateWhenFree()
{
    if (!mounted_ || emailGateOpen_ || !controller_.connectNeedsEmail() || updateHoldsTheScreen())
        co_return;
    if (otherDialogOnScreen()) {
        emailGateAfterDialog_ = true;   // looked at again when that dialog closes
        co_return;
    }
    QPointer<MainShell> self(this);
    emailGateOpen_ = true;
    const auto& source = controller_.emailGateSource();
    controller_.logUi(QStringLiteral("email_after_pay: экран почты (") +
                      (source && !source->isEmpty() ? *source : QStringLiteral("start")) + QLatin1Char(')'));
    auto dialog = showEmailAfterPayDialog(this, controller_);
    try {
        co_await std::move(dialog);
    } catch (...) {
        if (self)
            emailGateOpen_ = false;
        throw;
    }
    if (self) {
        emailGateOpen_ = false;
        onOtherDialogClosed();
    }
}

// ---- ended sessions --------------------------------------------------------------------

void MainShell::onEndedSessions()
{
    if (!mounted_)
        return;
    QTimer::singleShot(0, this,
                       [this] { startDetached(showEndedSessionsWhenFree(), QStringLiteral("ended sessions")); });
    update();
}

QCoro::Task<> MainShell::showEndedSessionsWhenFree()
{
    if (!mounted_ || endedSessionsOpen_ || !routeIsCurrent())
        co_return;
    std::optional<EndedSessions> record = controller_.takeEndedSessions();
    if (!record)
        co_return;
    QPointer<MainShell> self(this);
    endedSessionsOpen_ = true;
    const auto& account = controller_.account();
    const QString family = account ? familyOfCode(account->planCode).value_or(QString()) : QString();
    const bool familyOffered = controller_.familyPlanListed() && family != QLatin1String("family");
    auto dialog = showEndedSessionsDialog(this, *record, QDateTime::currentDateTime(),
                                          controller_.accountEmail().has_value(), familyOffered, controller_.strings());
    EndedSessionsChoice choice = EndedSessionsChoice::ok;
    try {
        choice = co_await std::move(dialog);
    } catch (...) {
        if (self)
            endedSessionsOpen_ = false;
        throw;
    }
    if (!self)
        co_return;
    endedSessionsOpen_ = false;
    if (!mounted_)
        co_return;
    onOtherDialogClosed();
    switch (choice) {
    case EndedSessionsChoice::ok:
        break;
    case EndedSessionsChoice::devices:
        controller_.noteUiScreen(QStringLiteral("devices"));
        pushPage(new DetailRoute(controller_.strings().get(QStringLiteral("back")),
                                 new DevicesScreen(controller_), this));
        break;
    case EndedSessionsChoice::upgradeFamily:
        controller_.noteUiClick(QStringLiteral("upgrade"), std::nullopt, Json{{"from", "ended_sessions"}});
        controller_.requestPlansTab();
        break;
    }
}

// ---- the tray hint -------------------------------------------------------------------

void MainShell::onTrayHintBanner()
{
    if (mounted_)
        showTrayHintBanner(this, controller_.strings());
}

// ---- what the desktop would not open ---------------------------------------------------

void MainShell::onNotOpened()
{
    // Taken also while the shell is not mounted: a late one never shows.
    const std::optional<NotOpened> what = controller_.takeNotOpened();
    if (!what || !mounted_)
        return;
    const Strings s = controller_.strings();
    const bool folder = what->what == NotOpened::What::folder;
    controller_.logUi(folder ? QStringLiteral("not opened: folder — offered its path")
                             : QStringLiteral("not opened: link — offered its address"));
    showCopySnackBar(this, s.get(folder ? QStringLiteral("open_failed_folder") : QStringLiteral("open_failed_link")),
                     what->target,
                     s.get(folder ? QStringLiteral("open_failed_copy_path") : QStringLiteral("open_failed_copy_address")),
                     s.get(QStringLiteral("copied")));
}
