// The parts of the wait and the success step that need the window: the
// embedded payment page (another platform only), the clipboard with its
// note, and the success page's buttons.
#include "ui/screens/payment_screen.h"

#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/widgets/payment_webview_sheet.h"
#include "ui/widgets/route_stack.h"

#include <QClipboard>
#include <QGuiApplication>

inline namespace screens_payment_screen_page {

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

// ---- the embedded page -----------------------------------------------------------------------

QCoro::Task<bool> PaymentScreen::showInAppPage(QString url, InAppPageHooks hooks)
{
    RouteStack* stack = routeStackAround(this);
    if (!stack)
        co_return false;
    QPointer<PaymentScreen> self(this);
    PaymentWebViewSheet::Options options;
    options.url = url;
    options.notes = hooks.notes;
    options.strings = strings();
    const QString base = state_->billingBaseUrl();
    options.isReturnUrl = [base](const QString& address) { return PaymentWebViewSheet::isReturnAddress(address, base); };
    options.onReturned = hooks.onReturned;
    options.onOpenInBrowser = hooks.onOpenInBrowser;
    options.onFailed = hooks.onFailed;
    options.onReady = hooks.onReady;
    options.onFirstNavigation = hooks.onFirstNavigation;
    options.onClosedByHand = hooks.onClosedByHand;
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
    if (hooks.onShown)
        hooks.onShown();
    co_await gone->wait();
    if (self)
        webRoute_ = nullptr;
    co_return result->value_or(false);
}

bool PaymentScreen::inAppPageOpen() const
{
    return webRoute_ != nullptr;
}

void PaymentScreen::closeInAppPage()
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

void PaymentScreen::copyPaymentLink(QString address)
{
    state_->noteLinkCopied();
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
    state_->returnToPick();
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
