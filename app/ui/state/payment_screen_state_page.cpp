// After a payment was created: opening the provider's page, following the
// payment's status every 3 s until it succeeds, is cancelled or the wait
// runs out, noticing the customer's return, and the success page's steps.
//
// Only a "succeeded" read of the followed payment's own id leads to the
// success page; the return link (which any local program can open) and a
// window focus only make the tab read the status now.
#include "ui/state/payment_screen_state.h"

#include "core/error_text.h"
#include "core/one_shot_signal.h"
#include "core/pay_page_trace.h"
#include "core/shared_task.h"
#include "platform/payment_webview_io.h"
#include "ui/strings.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

inline namespace state_payment_screen_state_page {

using namespace std::chrono_literals;

constexpr Millis kPollPeriod{3000};
constexpr Millis kPollWindow{600'000};
constexpr Millis kPollHardEnd{3'900'000};
constexpr Millis kPollErrorLogGap{60'000};
constexpr Millis kRereadAfterSuccess{8000};
constexpr int kOpenTraceFromReply = 6;

}  // namespace state_payment_screen_state_page


std::optional<QString> PaymentScreenState::pid8OfCurrent() const
{
    const std::optional<QString>& id = pollPaymentId_ ? pollPaymentId_ : lastPaymentId_;
    if (!id)
        return std::nullopt;
    const QString head = id->left(8).toLower();
    static const QRegularExpression kHex(QStringLiteral("^[0-9a-f]{8}$"));
    if (!kHex.match(head).hasMatch())
        return std::nullopt;
    return head;
}

// ---- presenting the page ---------------------------------------------------------------------

QCoro::Task<> PaymentScreenState::presentPayment(QString url)
{
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> account = account_;
    browserOpened_ = false;
    inAppClosed_ = false;
    browserFailed_ = false;
    checking_ = false;
    openUnseen_ = false;
    inAppShown_ = false;
    presenting_ = true;
    emit waitingChanged();
    const bool supported = paymentWebViewSupported();
    const QString word = supported ? QStringLiteral("true") : QStringLiteral("false");
    account->log(QStringLiteral("payment page: webview supported=%1 (%2)").arg(word, paymentWebViewReason()),
                 QStringLiteral("payment webview supported=") + word);
    if (!self || stage_ != PayStage::waiting)
        co_return;
    presenting_ = false;
    emit waitingChanged();
    if (supported) {
        QCoro::Task<bool> showing = showInAppPage(url);
        const bool handled = co_await std::move(showing);
        if (!self || stage_ != PayStage::waiting || handled)
            co_return;
        inAppClosed_ = true;
        emit waitingChanged();
    } else {
        account->trackPay(TelemetryEventType::payStep, QStringLiteral("page_open/inapp_unsupported"), pid8OfCurrent());
    }
    account->log(QStringLiteral("payment page: opening in system browser"));
    QCoro::Task<> opening = openInBrowser(url);
    co_await std::move(opening);
}

QCoro::Task<bool> PaymentScreenState::showInAppPage(QString url)
{
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> account = account_;
    InAppPageHooks hooks;
    hooks.notes = orderNotes_;
    hooks.onReturned = [self] {
        if (self)
            self->onReturnFromPaymentPage();
    };
    hooks.onOpenInBrowser = [self, url] {
        if (self)
            self->detach(self->openInBrowser(url), QStringLiteral("pay page"));
    };
    hooks.onFailed = [self, account](QString reason) {
        account->log(QStringLiteral("payment page: webview failed: ") + reason, QStringLiteral("payment webview failed"));
        account->trackPay(TelemetryEventType::payFail, payInAppFailSlug(reason),
                          self ? self->pid8OfCurrent() : std::nullopt, TelemetryLevel::warning);
    };
    const std::function<std::function<void()>(QString)> step = [self, account](QString name) {
        return [self, account, name] {
            account->trackPay(TelemetryEventType::payStep, name, self ? self->pid8OfCurrent() : std::nullopt);
        };
    };
    hooks.onReady = step(QStringLiteral("page_open/inapp_ready"));
    hooks.onFirstNavigation = step(QStringLiteral("page_open/inapp_loaded"));
    hooks.onClosedByHand = step(QStringLiteral("page_open/inapp_closed"));
    hooks.onShown = [self, account] {
        if (!self)
            return;
        self->inAppShown_ = true;
        emit self->waitingChanged();
        account->trackPay(TelemetryEventType::payStep, QStringLiteral("page_open/inapp_started"), self->pid8OfCurrent());
    };
    const bool handled = co_await prompts_.showInAppPage(std::move(url), std::move(hooks));
    co_return handled;
}

QCoro::Task<> PaymentScreenState::openInBrowser(QString url)
{
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> account = account_;
    QCoro::Task<bool> opening = openUrl(url);
    const bool ok = co_await std::move(opening);
    account->log(ok ? QStringLiteral("payment page: launcher started") : QStringLiteral("payment page: launcher failed"));
    const std::optional<QString> tag = self ? self->pid8OfCurrent() : std::nullopt;
    if (ok)
        account->trackPay(TelemetryEventType::payStep, QStringLiteral("page_open/browser_started"), tag);
    else
        account->trackPay(TelemetryEventType::payFail, QStringLiteral("page_open/all_failed"), tag,
                          TelemetryLevel::warning);
    if (!self)
        co_return;
    browserOpened_ = ok;
    browserFailed_ = !ok;
    emit waitingChanged();
}

QCoro::Task<bool> PaymentScreenState::openUrl(QString url)
{
    // Anything but a plain https page is a launcher failure: no program starts for it.
    if (!isPaymentPage(url))
        co_return false;
    co_return co_await account_->openUrlInBrowser(std::move(url));
}


void PaymentScreenState::onReturnFromPaymentPage()
{
    if (stage_ != PayStage::waiting) {
        detach(recheckOutstanding(), QStringLiteral("pay recheck"));
        return;
    }
    checking_ = true;
    checkingSlow_ = false;
    presenting_ = false;
    browserOpened_ = false;
    // The customer may come back seconds before the window ends: the wait
    // goes on a full window from now, never past the hard end.
    if (softDeadline_) {
        Millis until = account_->uptime() + kPollWindow;
        if (hardDeadline_)
            until = std::min(until, *hardDeadline_);
        softDeadline_ = std::max(*softDeadline_, until);
    }
    emit waitingChanged();
    detach(checkStatusNow(), QStringLiteral("pay status check"));
}

// ---- polling ---------------------------------------------------------------------------------

void PaymentScreenState::startPolling(QString token, QString paymentId, std::optional<Plan> subscription,
                                 AccountSnapshot before)
{
    if (pollTimer_)
        pollTimer_->cancel();
    pollTimer_.reset();
    const Millis now = account_->uptime();
    softDeadline_ = now + kPollWindow;
    hardDeadline_ = now + kPollHardEnd;
    pollErrorLoggedAt_.reset();
    checkingSlow_ = false;
    pollInFlight_ = false;
    openUnseen_ = false;
    openTraceDone_ = false;
    pollTicks_ = 0;
    pollToken_ = token;
    lastPayToken_ = token;
    pollPaymentId_ = paymentId;
    lastPaymentId_ = paymentId;
    std::optional<QString> code;
    std::optional<QString> title;
    if (subscription) {
        if (!subscription->isTopup())
            code = subscription->code;
        title = subscription->title;
    }
    account_->markPaymentStarted(before, code, title);
    armPoll(token, paymentId);
}

void PaymentScreenState::armPoll(QString token, QString paymentId)
{
    QPointer<PaymentScreenState> self(this);
    pollTimer_ = account_->timerFactory()(kPollPeriod, [self, token, paymentId] {
        const QString t = token;
        const QString id = paymentId;
        if (!self)
            return;
        self->armPoll(t, id);
        self->detach(self->pollOnce(t, id), QStringLiteral("pay poll"));
    });
}

void PaymentScreenState::stopPolling()
{
    if (pollTimer_)
        pollTimer_->cancel();
    pollTimer_.reset();
    softDeadline_.reset();
    pollToken_.reset();
    pollPaymentId_.reset();
}

QCoro::Task<> PaymentScreenState::pollOnce(QString token, QString paymentId, bool force)
{
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> account = account_;
    const Millis now = account->uptime();
    if (softDeadline_ && now >= *softDeadline_) {
        const bool pageOpen = prompts_.inAppPageOpen() || browserOpened_;
        if (pageOpen && (!hardDeadline_ || now < *hardDeadline_)) {
            Millis until = now + kPollWindow;
            if (hardDeadline_)
                until = std::min(until, *hardDeadline_);
            softDeadline_ = until;
        } else {
            const std::optional<QString> tag = pid8OfCurrent();
            stopPolling();
            stage_ = PayStage::pick;
            checking_ = false;
            flash_ = strings().get(QStringLiteral("pay_timeout"));
            flashAction_.reset();
            emit stageChanged();
            emit waitingChanged();
            emit flashChanged();
            account->trackPay(TelemetryEventType::payResult, QStringLiteral("timeout"), tag, TelemetryLevel::warning);
            co_return;
        }
    }
    if (!force) {
        if (pollInFlight_)
            co_return;
        pollInFlight_ = true;
    }
    try {
        const std::shared_ptr<BillingApiClient> client = billing_;
        QCoro::Task<PaymentStatusResponse> reading = client->paymentStatus(token, paymentId);
        const PaymentStatusResponse reply = co_await std::move(reading);
        // Only a read of the payment still followed may act on it.
        if (self && stage_ == PayStage::waiting && pollPaymentId_ == paymentId)
            applyStatus(reply, paymentId);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self) {
            const Millis at = account->uptime();
            if (!pollErrorLoggedAt_ || at - *pollErrorLoggedAt_ >= kPollErrorLogGap) {
                pollErrorLoggedAt_ = at;
                account->log(QStringLiteral("pay poll failed: ") + errorTypeName(error));
            }
        }
    }
    if (self && !force)
        pollInFlight_ = false;
}

void PaymentScreenState::applyStatus(const PaymentStatusResponse& reply, const QString& paymentId)
{
    noteOpenTrace(reply);
    if (reply.isSucceeded()) {
        const std::optional<QString> tag = pid8OfCurrent();
        stopPolling();
        if (reply.amountRub && payingPlan_ && payingPlan_->fullRub != *reply.amountRub) {
            account_->log(QStringLiteral("pay amount differs: shown=%1 server=%2")
                              .arg(payingPlan_->fullRub)
                              .arg(*reply.amountRub),
                          QStringLiteral("pay amount differs"));
            payingPlan_ = payingPlan_->withPriceRub(*reply.amountRub);
        }
        account_->trackPay(TelemetryEventType::payResult, QStringLiteral("succeeded"), tag);
        closeWebView();
        showSuccess(reply.expireAt, paymentId);
        return;
    }
    if (reply.isCanceled()) {
        const std::optional<QString> tag = pid8OfCurrent();
        stopPolling();
        account_->trackPay(TelemetryEventType::payResult, QStringLiteral("canceled"), tag, TelemetryLevel::warning);
        closeWebView();
        offerCheckouts_.remove(paymentId);
        account_->markPaymentSettled();
        stage_ = PayStage::pick;
        checking_ = false;
        flash_ = strings().get(QStringLiteral("pay_canceled"));
        emit stageChanged();
        emit waitingChanged();
        emit flashChanged();
        return;
    }
    if (checking_ && !checkingSlow_) {
        checkingSlow_ = true;
        emit waitingChanged();
    }
}

QCoro::Task<> PaymentScreenState::checkStatusNow()
{
    if (!pollToken_ || !pollPaymentId_)
        co_return;
    QCoro::Task<> polling = pollOnce(*pollToken_, *pollPaymentId_, true);
    co_await std::move(polling);
}

QCoro::Task<> PaymentScreenState::recheckOutstanding(bool meOnPending)
{
    if (!lastPayToken_ || !lastPaymentId_ || !account_->paymentOutstanding())
        co_return;
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> account = account_;
    const QString token = *lastPayToken_;
    const QString paymentId = *lastPaymentId_;
    try {
        const std::shared_ptr<BillingApiClient> client = billing_;
        QCoro::Task<PaymentStatusResponse> reading = client->paymentStatus(token, paymentId);
        const PaymentStatusResponse reply = co_await std::move(reading);
        if (!self || stage_ == PayStage::waiting)
            co_return;
        if (reply.isSucceeded()) {
            showSuccess(reply.expireAt, paymentId);
            co_return;
        }
        if (reply.isCanceled()) {
            offerCheckouts_.remove(paymentId);
            account_->markPaymentSettled();
            co_return;
        }
    } catch (...) {
        // An unreadable status counts as still open.
    }
    if (meOnPending)
        startDetached(account->refreshAfterPaymentSignal(), account->logSink(), QStringLiteral("after-payment refresh"));
}

void PaymentScreenState::noteOpenTrace(const PaymentStatusResponse& reply)
{
    ++pollTicks_;
    const bool opened = browserOpened_ || inAppShown_;
    const bool unseen = openTracked_ && opened && pollTicks_ >= kOpenTraceFromReply && !reply.confirmationOpenedAt &&
                        reply.confirmationOpenCount && *reply.confirmationOpenCount <= 0;
    if (unseen != openUnseen_) {
        openUnseen_ = unseen;
        emit waitingChanged();
    }
    if (openTraceDone_ || pollTicks_ < kOpenTraceFromReply || !openTracked_ || !opened)
        return;
    if (!reply.confirmationOpenCount && !reply.confirmationOpenedAt)
        return;   // the server has not decided yet: a later reply tells
    const bool seen = (reply.confirmationOpenCount && *reply.confirmationOpenCount > 0) ||
                      reply.confirmationOpenedAt.has_value();
    openTraceDone_ = true;
    account_->log((seen ? QStringLiteral("pay_open_seen ticks=") : QStringLiteral("pay_open_unseen ticks=")) +
                  QString::number(pollTicks_));
    if (seen)
        account_->trackPay(TelemetryEventType::payStep, QStringLiteral("page_open/server_seen"), pid8OfCurrent());
    else
        account_->trackPay(TelemetryEventType::payFail, QStringLiteral("page_open/server_unseen"), pid8OfCurrent(),
                          TelemetryLevel::warning);
}

// ---- success ---------------------------------------------------------------------------------

void PaymentScreenState::showSuccess(std::optional<QDateTime> paidUntil, QString paymentId)
{
    if (payingPlan_ && !payingPlan_->isTopup())
        account_->notePaySucceeded(payingPlan_->code, payingPlan_->title, paidUntil);
    resetPlanChange();
    account_->markPaymentSettled();
    startDetached(account_->noteEmailAfterPayNeeded(), account_->logSink(), QStringLiteral("email after pay"));
    const auto checkout = offerCheckouts_.find(paymentId);
    if (checkout != offerCheckouts_.end()) {
        const QString campaign = checkout->campaignId;
        offerCheckouts_.erase(checkout);
        account_->markOfferCampaignPaid(campaign);
    }
    stage_ = PayStage::success;
    checking_ = false;
    paidUntil_ = paidUntil;
    pickView_ = PickView::myPlan;
    leftUnpaid_ = false;
    emit stageChanged();
    emit waitingChanged();
    emit pickViewChanged();
    detach(refreshAfterPayment(), QStringLiteral("after-payment refresh"));
}

QCoro::Task<> PaymentScreenState::refreshAfterPayment()
{
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> account = account_;
    try {
        QCoro::Task<> refreshing = account->refreshAfterPaymentSignal(true);
        co_await std::move(refreshing);
    } catch (...) {
        // The account is read again below in any case.
    }
    if (!self)
        co_return;
    if (refreshTimer_)
        refreshTimer_->cancel();
    refreshTimer_ = account->timerFactory()(kRereadAfterSuccess, [self, account] {
        if (self)
            startDetached(account->refreshAccount(), account->logSink(), QStringLiteral("account refresh"));
    });
}

void PaymentScreenState::closeWebView()
{
    prompts_.closeInAppPage();
}

// ---- buttons of the waiting and success pages ------------------------------------------------

void PaymentScreenState::cancelWaiting()
{
    const bool hadPage = presentUrl_.has_value();
    chargeCheckUntil_.reset();
    stopPolling();
    closeWebView();
    stage_ = PayStage::pick;
    checking_ = false;
    if (hadPage && !(payingPlan_ && payingPlan_->isTopup()))
        leftUnpaid_ = true;
    emit stageChanged();
    emit waitingChanged();
    if (!hadPage)
        detach(recheckOutstanding(false), QStringLiteral("pay recheck"));
}

void PaymentScreenState::noteLinkCopied()
{
    account_->log(QStringLiteral("pay copy link used"));
    account_->trackPay(TelemetryEventType::payStep, QStringLiteral("copy_link"), pid8OfCurrent());
}
