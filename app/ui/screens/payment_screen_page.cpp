// After a payment was created: opening the provider's page, following the
// payment's status every 3 s until it succeeds, is cancelled or the wait
// runs out, noticing the customer's return, and the success page's steps.
//
// Only a "succeeded" read of the followed payment's own id leads to the
// success page; the return link (which any local program can open) and a
// window focus only make the screen read the status now.
#include "ui/screens/payment_screen.h"

#include "core/error_text.h"
#include "core/one_shot_signal.h"
#include "core/pay_page_trace.h"
#include "core/shared_task.h"
#include "platform/payment_webview_io.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/subscription_facade.h"
#include "ui/widgets/payment_webview_sheet.h"
#include "ui/widgets/route_stack.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

inline namespace screens_payment_screen_page {

using namespace std::chrono_literals;

constexpr Millis kPollPeriod{3000};
constexpr Millis kPollWindow{600'000};
constexpr Millis kPollHardEnd{3'900'000};
constexpr Millis kPollErrorLogGap{60'000};
constexpr Millis kRereadAfterSuccess{8000};
constexpr int kOpenTraceFromReply = 6;
constexpr Millis kCopiedShown{4000};

RouteStack* routeStackAround(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w))
            return stack;
    }
    return nullptr;
}

}  // namespace screens_payment_screen_page

Millis PaymentScreen::uptime() const
{
    return screen_.uptime();
}

std::optional<QString> PaymentScreen::pid8OfCurrent() const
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

QCoro::Task<> PaymentScreen::presentPayment(QString url)
{
    QPointer<PaymentScreen> self(this);
    ScreenFacade* screen = &screen_;
    AccountFacade* account = &account_;
    browserOpened_ = false;
    inAppClosed_ = false;
    browserFailed_ = false;
    checking_ = false;
    openUnseen_ = false;
    inAppShown_ = false;
    presenting_ = true;
    applyModel();
    const bool supported = paymentWebViewSupported();
    const QString word = supported ? QStringLiteral("true") : QStringLiteral("false");
    screen->logUi(QStringLiteral("payment page: webview supported=%1 (%2)").arg(word, paymentWebViewReason()),
                  QStringLiteral("payment webview supported=") + word);
    if (!self || stage_ != PayStage::waiting)
        co_return;
    presenting_ = false;
    applyModel();
    if (supported) {
        QCoro::Task<bool> showing = showInAppPage(url);
        const bool handled = co_await std::move(showing);
        if (!self || stage_ != PayStage::waiting || handled)
            co_return;
        inAppClosed_ = true;
        applyModel();
    } else {
        account->trackPay(TelemetryEventType::payStep, QStringLiteral("page_open/inapp_unsupported"), pid8OfCurrent());
    }
    screen->logUi(QStringLiteral("payment page: opening in system browser"));
    QCoro::Task<> opening = openInBrowser(url);
    co_await std::move(opening);
}

QCoro::Task<bool> PaymentScreen::showInAppPage(QString url)
{
    RouteStack* stack = routeStackAround(this);
    if (!stack)
        co_return false;
    QPointer<PaymentScreen> self(this);
    ScreenFacade* screen = &screen_;
    AccountFacade* account = &account_;
    PaymentWebViewSheet::Options options;
    options.url = url;
    options.notes = orderNotes_;
    options.strings = strings();
    options.isReturnUrl = [self](const QString& address) { return self && self->isReturnUrl(address); };
    options.onReturned = [self] {
        if (self)
            self->onReturnFromPaymentPage();
    };
    options.onOpenInBrowser = [self, url] {
        if (self)
            startDetached(self->openInBrowser(url), self->screen_.logSink(), QStringLiteral("pay page"));
    };
    options.onFailed = [self, screen, account](QString reason) {
        screen->logUi(QStringLiteral("payment page: webview failed: ") + reason,
                      QStringLiteral("payment webview failed"));
        account->trackPay(TelemetryEventType::payFail, payInAppFailSlug(reason),
                          self ? self->pid8OfCurrent() : std::nullopt, TelemetryLevel::warning);
    };
    const std::function<std::function<void()>(QString)> step = [self, account](QString name) {
        return [self, account, name] {
            account->trackPay(TelemetryEventType::payStep, name, self ? self->pid8OfCurrent() : std::nullopt);
        };
    };
    options.onReady = step(QStringLiteral("page_open/inapp_ready"));
    options.onFirstNavigation = step(QStringLiteral("page_open/inapp_loaded"));
    options.onClosedByHand = step(QStringLiteral("page_open/inapp_closed"));
    options.timers = screen_.timerFactory();
    auto* sheet = new PaymentWebViewSheet(std::move(options));
    auto result = std::make_shared<std::optional<bool>>();
    auto gone = std::make_shared<OneShotSignal>();
    QObject::connect(sheet, &PaymentWebViewSheet::closedWith, gone.get(), [result, gone](bool r) {
        *result = r;
        gone->fire();
    });
    QObject::connect(sheet, &QObject::destroyed, gone.get(), [gone] { gone->fire(); });
    webRoute_ = sheet;
    stack->push(sheet);
    inAppShown_ = true;
    applyModel();
    account->trackPay(TelemetryEventType::payStep, QStringLiteral("page_open/inapp_started"), pid8OfCurrent());
    co_await gone->wait();
    if (self)
        webRoute_ = nullptr;
    co_return result->value_or(false);
}

QCoro::Task<> PaymentScreen::openInBrowser(QString url)
{
    QPointer<PaymentScreen> self(this);
    ScreenFacade* screen = &screen_;
    AccountFacade* account = &account_;
    QCoro::Task<bool> opening = openUrl(url);
    const bool ok = co_await std::move(opening);
    screen->logUi(ok ? QStringLiteral("payment page: launcher started") : QStringLiteral("payment page: launcher failed"));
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
    applyModel();
}

QCoro::Task<bool> PaymentScreen::openUrl(QString url)
{
    // Anything but a plain https page is a launcher failure: no program starts for it.
    if (!isPaymentPage(url))
        co_return false;
    co_return co_await screen_.openUrlInBrowser(std::move(url));
}

bool PaymentScreen::isReturnUrl(const QString& address)
{
    return PaymentWebViewSheet::isReturnAddress(address, billing()->baseUrl());
}

void PaymentScreen::onReturnFromPaymentPage()
{
    if (disposed_)
        return;
    if (stage_ != PayStage::waiting) {
        startDetached(recheckOutstanding(), screen_.logSink(), QStringLiteral("pay recheck"));
        return;
    }
    checking_ = true;
    checkingSlow_ = false;
    presenting_ = false;
    browserOpened_ = false;
    // The customer may come back seconds before the window ends: the wait
    // goes on a full window from now, never past the hard end.
    if (softDeadline_) {
        Millis until = uptime() + kPollWindow;
        if (hardDeadline_)
            until = std::min(until, *hardDeadline_);
        softDeadline_ = std::max(*softDeadline_, until);
    }
    applyModel();
    startDetached(checkStatusNow(), screen_.logSink(), QStringLiteral("pay status check"));
}

// ---- polling ---------------------------------------------------------------------------------

void PaymentScreen::startPolling(QString token, QString paymentId, std::optional<Plan> subscription,
                                 AccountSnapshot before)
{
    if (pollTimer_)
        pollTimer_->cancel();
    pollTimer_.reset();
    const Millis now = uptime();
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
    account_.markPaymentStarted(before, code, title);
    armPoll(token, paymentId);
}

void PaymentScreen::armPoll(QString token, QString paymentId)
{
    QPointer<PaymentScreen> self(this);
    pollTimer_ = screen_.timerFactory()(kPollPeriod, [self, token, paymentId] {
        const QString t = token;
        const QString id = paymentId;
        if (!self || self->disposed_)
            return;
        self->armPoll(t, id);
        startDetached(self->pollOnce(t, id), self->screen_.logSink(), QStringLiteral("pay poll"));
    });
}

void PaymentScreen::stopPolling()
{
    if (pollTimer_)
        pollTimer_->cancel();
    pollTimer_.reset();
    softDeadline_.reset();
    pollToken_.reset();
    pollPaymentId_.reset();
}

QCoro::Task<> PaymentScreen::pollOnce(QString token, QString paymentId, bool force)
{
    QPointer<PaymentScreen> self(this);
    AccountFacade* account = &account_;
    ScreenFacade* screen = &screen_;
    const Millis now = uptime();
    if (softDeadline_ && now >= *softDeadline_) {
        const bool pageOpen = webRoute_ != nullptr || browserOpened_;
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
            applyModel();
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
        const std::shared_ptr<BillingApiClient> client = billing();
        QCoro::Task<PaymentStatusResponse> reading = client->paymentStatus(token, paymentId);
        const PaymentStatusResponse reply = co_await std::move(reading);
        // Only a read of the payment still followed may act on it.
        if (self && stage_ == PayStage::waiting && pollPaymentId_ == paymentId)
            applyStatus(reply, paymentId);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self) {
            const Millis at = uptime();
            if (!pollErrorLoggedAt_ || at - *pollErrorLoggedAt_ >= kPollErrorLogGap) {
                pollErrorLoggedAt_ = at;
                screen->logUi(QStringLiteral("pay poll failed: ") + errorTypeName(error));
            }
        }
    }
    if (self && !force)
        pollInFlight_ = false;
}

void PaymentScreen::applyStatus(const PaymentStatusResponse& reply, const QString& paymentId)
{
    noteOpenTrace(reply);
    if (reply.isSucceeded()) {
        const std::optional<QString> tag = pid8OfCurrent();
        stopPolling();
        if (reply.amountRub && payingPlan_ && payingPlan_->fullRub != *reply.amountRub) {
            screen_.logUi(QStringLiteral("pay amount differs: shown=%1 server=%2")
                              .arg(payingPlan_->fullRub)
                              .arg(*reply.amountRub),
                          QStringLiteral("pay amount differs"));
            payingPlan_ = payingPlan_->withPriceRub(*reply.amountRub);
        }
        account_.trackPay(TelemetryEventType::payResult, QStringLiteral("succeeded"), tag);
        closeWebView();
        showSuccess(reply.expireAt, paymentId);
        return;
    }
    if (reply.isCanceled()) {
        const std::optional<QString> tag = pid8OfCurrent();
        stopPolling();
        account_.trackPay(TelemetryEventType::payResult, QStringLiteral("canceled"), tag, TelemetryLevel::warning);
        closeWebView();
        offerCheckouts_.remove(paymentId);
        account_.markPaymentSettled();
        stage_ = PayStage::pick;
        checking_ = false;
        flash_ = strings().get(QStringLiteral("pay_canceled"));
        applyModel();
        return;
    }
    if (checking_ && !checkingSlow_) {
        checkingSlow_ = true;
        applyModel();
    }
}

QCoro::Task<> PaymentScreen::checkStatusNow()
{
    if (!pollToken_ || !pollPaymentId_)
        co_return;
    QCoro::Task<> polling = pollOnce(*pollToken_, *pollPaymentId_, true);
    co_await std::move(polling);
}

QCoro::Task<> PaymentScreen::recheckOutstanding(bool meOnPending)
{
    if (!lastPayToken_ || !lastPaymentId_ || !account_.paymentOutstanding())
        co_return;
    QPointer<PaymentScreen> self(this);
    AccountFacade* account = &account_;
    ScreenFacade* screen = &screen_;
    const QString token = *lastPayToken_;
    const QString paymentId = *lastPaymentId_;
    try {
        const std::shared_ptr<BillingApiClient> client = billing();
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
            account_.markPaymentSettled();
            co_return;
        }
    } catch (...) {
        // An unreadable status counts as still open.
    }
    if (meOnPending)
        startDetached(account->refreshAfterPaymentSignal(), screen->logSink(),
                      QStringLiteral("after-payment refresh"));
}

void PaymentScreen::noteOpenTrace(const PaymentStatusResponse& reply)
{
    ++pollTicks_;
    const bool opened = browserOpened_ || inAppShown_;
    const bool unseen = openTracked_ && opened && pollTicks_ >= kOpenTraceFromReply && !reply.confirmationOpenedAt &&
                        reply.confirmationOpenCount && *reply.confirmationOpenCount <= 0;
    if (unseen != openUnseen_) {
        openUnseen_ = unseen;
        applyModel();
    }
    if (openTraceDone_ || pollTicks_ < kOpenTraceFromReply || !openTracked_ || !opened)
        return;
    if (!reply.confirmationOpenCount && !reply.confirmationOpenedAt)
        return;   // the server has not decided yet: a later reply tells
    const bool seen = (reply.confirmationOpenCount && *reply.confirmationOpenCount > 0) ||
                      reply.confirmationOpenedAt.has_value();
    openTraceDone_ = true;
    screen_.logUi((seen ? QStringLiteral("pay_open_seen ticks=") : QStringLiteral("pay_open_unseen ticks=")) +
                  QString::number(pollTicks_));
    if (seen)
        account_.trackPay(TelemetryEventType::payStep, QStringLiteral("page_open/server_seen"), pid8OfCurrent());
    else
        account_.trackPay(TelemetryEventType::payFail, QStringLiteral("page_open/server_unseen"), pid8OfCurrent(),
                          TelemetryLevel::warning);
}

// ---- success ---------------------------------------------------------------------------------

void PaymentScreen::showSuccess(std::optional<QDateTime> paidUntil, QString paymentId)
{
    if (payingPlan_ && !payingPlan_->isTopup())
        account_.notePaySucceeded(payingPlan_->code, payingPlan_->title, paidUntil);
    resetPlanChange();
    account_.markPaymentSettled();
    startDetached(account_.noteEmailAfterPayNeeded(), screen_.logSink(), QStringLiteral("email after pay"));
    const auto checkout = offerCheckouts_.find(paymentId);
    if (checkout != offerCheckouts_.end()) {
        const QString campaign = checkout->campaignId;
        offerCheckouts_.erase(checkout);
        offers_.markOfferCampaignPaid(campaign);
    }
    stage_ = PayStage::success;
    checking_ = false;
    paidUntil_ = paidUntil;
    pickView_ = PickView::myPlan;
    leftUnpaid_ = false;
    applyModel();
    startDetached(refreshAfterPayment(), screen_.logSink(), QStringLiteral("after-payment refresh"));
}

QCoro::Task<> PaymentScreen::refreshAfterPayment()
{
    QPointer<PaymentScreen> self(this);
    AccountFacade* account = &account_;
    ScreenFacade* screen = &screen_;
    try {
        QCoro::Task<> refreshing = account->refreshAfterPaymentSignal(true);
        co_await std::move(refreshing);
    } catch (...) {
        // The account is read again below in any case.
    }
    if (!self || disposed_)
        co_return;
    if (refreshTimer_)
        refreshTimer_->cancel();
    refreshTimer_ = screen_.timerFactory()(kRereadAfterSuccess, [self, account, screen] {
        if (self)
            startDetached(account->refreshAccount(), screen->logSink(), QStringLiteral("account refresh"));
    });
}

void PaymentScreen::closeWebView()
{
    QPointer<QWidget> route = webRoute_;
    webRoute_ = nullptr;
    if (!route)
        return;
    if (RouteStack* stack = routeStackAround(route)) {
        while (stack->depth() > 1 && stack->indexOf(route) > 0)
            stack->pop();
    }
}

// ---- buttons of the waiting and success pages ------------------------------------------------

void PaymentScreen::cancelWaiting()
{
    const bool hadPage = presentUrl_.has_value();
    chargeCheckUntil_.reset();
    stopPolling();
    closeWebView();
    stage_ = PayStage::pick;
    checking_ = false;
    if (hadPage && !(payingPlan_ && payingPlan_->isTopup()))
        leftUnpaid_ = true;
    applyModel();
    if (!hadPage)
        startDetached(recheckOutstanding(false), screen_.logSink(), QStringLiteral("pay recheck"));
}

void PaymentScreen::copyPaymentLink(QString address)
{
    screen_.logUi(QStringLiteral("pay copy link used"));
    account_.trackPay(TelemetryEventType::payStep, QStringLiteral("copy_link"), pid8OfCurrent());
    copyToClipboard(address);
}

void PaymentScreen::copyToClipboard(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    if (!disposed_)
        showPaymentSnack(this, strings().get(QStringLiteral("copied")), kCopiedShown, QStringLiteral("pay_copied"));
}

void PaymentScreen::finishSuccess()
{
    RouteStack* stack = routeStackAround(this);
    if (stack && stack->depth() > 1) {
        stack->maybePop();
        return;
    }
    stage_ = PayStage::pick;
    pickView_ = PickView::myPlan;
    flash_.reset();
    flashAction_.reset();
    applyModel();
}

void PaymentScreen::connectAfterSuccess()
{
    screen_.noteUiClick(QStringLiteral("pay_success_connect"), QStringLiteral("plans"));
    finishSuccess();
    startDetached(connection_.toggleConnection(), screen_.logSink(), QStringLiteral("connect"));
    if (onGoHome_)
        onGoHome_();
}

void PaymentScreen::installOnPhoneAfterSuccess()
{
    screen_.noteUiClick(QStringLiteral("pay_success_phone"), QStringLiteral("plans"));
    finishSuccess();
    signals_.requestMobileTab();
}
