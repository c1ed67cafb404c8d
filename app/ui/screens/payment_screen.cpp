// The Plans tab's state: its lifecycle across tab switches, the requests
// other parts of the app leave for it, and its small navigation steps.
#include "ui/screens/payment_screen.h"

#include "core/shared_task.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/widgets/layout.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"
#include "ui/state/my_plan.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/scroll_controller.h"

#include <QPainter>

namespace {

RouteStack* routeStackAbove(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w))
            return stack;
    }
    return nullptr;
}

}  // namespace

PaymentScreen::PaymentScreen(AppController& controller, std::function<void()> onGoHome, bool visible,
                             QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      screen_(facadeOf<ScreenFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      offers_(facadeOf<OffersFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      connection_(facadeOf<ConnectionFacade>(controller)),
      subscription_(facadeOf<SubscriptionFacade>(controller)),
      content_(facadeOf<ContentFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      locations_(facadeOf<LocationsFacade>(controller)),
      telemetry_(facadeOf<TelemetryFacade>(controller)),
      onGoHome_(std::move(onGoHome)),
      visible_(visible)
{
    setObjectName(QStringLiteral("PaymentScreen"));
    scroll_ = new ScrollController(this);
    initState();
}

PaymentScreen::~PaymentScreen()
{
    dispose();
}

// ---- lifecycle ----------------------------------------------------------------

void PaymentScreen::initState()
{
    telemetry_.setBillingScreenVisible(visible_);
    if (visible_)
        startDetached(loadPlans(), screen_.logSink(), QStringLiteral("plans load"));
    // Direct connections: the listeners run inside the notifying call.
    listeners_ << connect(&signals_.paymentReturnSignal(), &ValueNotifier::changed, this,
                          [this] { onReturnFromPaymentPage(); });
    listeners_ << connect(&signals_.windowFocusSignal(), &ValueNotifier::changed, this,
                          [this] { onWindowFocused(); });
    listeners_ << connect(&signals_.plansTabSignal(), &ValueNotifier::changed, this,
                          [this] { onPlansTabRequested(); });
    listeners_ << connectChanged(controller_, this, [this] { onOfferChanged(); });
    // The pages draw the controller's fields too: every change refreshes them
    // while the tab is shown; a hidden tab catches up when it is shown.
    RefreshCoalescer* refresh = new RefreshCoalescer(
        [this] {
            if (!disposed_)
                applyModel();
        },
        this);
    listeners_ << connectChanged(controller_, this, [this, refresh] {
        if (isVisible())
            applyModel();
        else
            refresh->request();
    });
    if (visible_)
        ensureOfferAsked();
    applyModel();
}

void PaymentScreen::setTabVisible(bool visible)
{
    const bool was = visible_;
    visible_ = visible;
    telemetry_.setBillingScreenVisible(visible);
    if (was && !visible) {
        pickView_ = PickView::myPlan;
        stepFromMyPlan_ = false;
        if (stage_ == PayStage::success)
            stage_ = PayStage::pick;
        if (stage_ == PayStage::pick && !busy_ && !showcaseBusy_)
            resetPlanChange();
        applyModel();
    }
    if (!was && visible && !plansLive_)
        startDetached(loadPlans(), screen_.logSink(), QStringLiteral("plans load"));
    if (!was && visible) {
        consumePendingOffer();
        consumePendingPlan();
        consumePendingTopup();
        consumePendingRenew();
        ensureOfferAsked();
    }
    // The paying rings run only while the tab is shown.
    if (!disposed_)
        holdAnimations();
}

void PaymentScreen::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    if (pollTimer_)
        pollTimer_->cancel();
    if (refreshTimer_)
        refreshTimer_->cancel();
    pollTimer_.reset();
    refreshTimer_.reset();
    for (const QMetaObject::Connection& c : std::as_const(listeners_))
        disconnect(c);
    listeners_.clear();
    telemetry_.setBillingScreenVisible(false);
}

void PaymentScreen::applyModel()
{
    build();
}

// ---- entries from elsewhere --------------------------------------------------------

void PaymentScreen::onPlansTabRequested()
{
    if (disposed_)
        return;
    consumePendingOffer();
    consumePendingPlan();
    consumePendingTopup();
    consumePendingRenew();
    if (visible_ && signals_.plansRequestPlanCode() && plans_.isEmpty() && !plansLoading_)
        startDetached(loadPlans(), screen_.logSink(), QStringLiteral("plans load"));
    // A request left waiting shows the opening page until it is taken.
    if (!disposed_)
        applyModel();
}

void PaymentScreen::consumePendingOffer()
{
    const std::optional<OfferCheckout> checkout = signals_.offerCheckout();
    if (!checkout)
        return;
    if (busy_ || stage_ == PayStage::waiting) {
        // A payment is being prepared or awaited: the request is dropped, not queued.
        signals_.clearOfferCheckout();
        applyModel();
        return;
    }
    if (plansLoading_)
        return;   // the end of the load takes it
    signals_.clearOfferCheckout();
    Plan plan;
    plan.code = checkout->plan;
    plan.title = checkout->planTitle;
    plan.months = checkout->months;
    plan.fullRub = checkout->offerRub;
    externalOrder_ = true;
    applyModel();
    startDetached(runExternal(startPayment(plan, *checkout)), screen_.logSink(),
                  QStringLiteral("offer checkout"));
}

void PaymentScreen::consumePendingPlan(bool loadFinished)
{
    const std::optional<QString> code = signals_.plansRequestPlanCode();
    if (!code)
        return;
    auto drop = [this] {
        signals_.clearPlansRequestPlan();
    };
    if (plans_.isEmpty()) {
        if (loadFinished) {
            drop();
            applyModel();
        }
        return;
    }
    if (busy_ || stage_ == PayStage::waiting) {
        drop();
        return;
    }
    const QString source = signals_.plansRequestSource().value_or(QStringLiteral("renew"));
    drop();
    std::optional<Plan> found;
    for (const Plan& plan : std::as_const(plans_)) {
        if (plan.code == *code && !plan.isTopup()) {
            found = plan;
            break;
        }
    }
    if (!found) {
        applyModel();
        return;
    }
    family_ = familyOf(found->code);
    familyByUser_ = true;
    selected_ = found;
    selectedByUser_ = true;
    externalOrder_ = true;
    applyModel();
    startDetached(runExternal(payShowcase(*found, source, true)), screen_.logSink(),
                  QStringLiteral("plan request"));
}

void PaymentScreen::consumePendingTopup()
{
    if (!signals_.plansRequestTopup())
        return;
    signals_.clearPlansRequestTopup();
    if (hasMyPlan())
        openTopup();
}

void PaymentScreen::consumePendingRenew()
{
    if (!signals_.plansRequestRenew())
        return;
    signals_.clearPlansRequestRenew();
    if (hasMyPlan())
        openRenew();
}

QCoro::Task<> PaymentScreen::runExternal(QCoro::Task<> action)
{
    QPointer<PaymentScreen> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        externalOrder_ = false;
        applyModel();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void PaymentScreen::ensureOfferAsked()
{
    if (offerAsked_)
        return;
    if (offers_.offer() || offers_.offerLoaded())
        return;
    offerAsked_ = true;
    startDetached(offers_.refreshOffer(), screen_.logSink(), QStringLiteral("offer refresh"));
}

void PaymentScreen::onWindowFocused()
{
    if (disposed_)
        return;
    if (stage_ == PayStage::waiting)
        startDetached(checkStatusNow(), screen_.logSink(), QStringLiteral("pay status check"));
    else
        startDetached(recheckOutstanding(), screen_.logSink(), QStringLiteral("pay recheck"));
}

// ---- getters -----------------------------------------------------------------------

bool PaymentScreen::hasMyPlan() const
{
    return entry() == PlansEntry::myPlan && account_.account().has_value();
}

PlansEntry PaymentScreen::entry() const
{
    const auto& account = account_.account();
    return account && account->status == AccountStatus::active ? PlansEntry::myPlan : PlansEntry::showcase;
}

bool PaymentScreen::upgradingFromMyPlan() const
{
    return pickView_ == PickView::upgrade && hasMyPlan();
}

bool PaymentScreen::renewingCurrentPlan() const
{
    return pickView_ == PickView::renew && hasMyPlan();
}

QString PaymentScreen::showcaseSource() const
{
    return upgradingFromMyPlan() ? QStringLiteral("upgrade") : QStringLiteral("plans");
}

bool PaymentScreen::externalOrderOpening() const
{
    return stage_ == PayStage::pick &&
           (externalOrder_ || signals_.plansRequestPlanCode().has_value() || signals_.offerCheckout().has_value());
}

bool PaymentScreen::paidActive() const
{
    const auto& account = account_.account();
    return account && account->status == AccountStatus::active && (!account->expiry || *account->expiry > nowUtc());
}

// ---- navigation ----------------------------------------------------------------------

void PaymentScreen::noteStepOrigin()
{
    stepFromMyPlan_ = visible_ && pickView_ == PickView::myPlan;
}

void PaymentScreen::openRenew()
{
    noteStepOrigin();
    if (const auto current = currentFamily()) {
        for (const Plan& plan : subscriptionPlans()) {
            if (familyOf(plan.code) == *current) {
                selectFamily(*current);
                break;
            }
        }
    }
    pickView_ = PickView::renew;
    flash_.reset();
    flashAction_.reset();
    applyModel();
    if (!plansLive_ && !cachedAt_ && !plansLoading_)
        startDetached(loadPlans(), screen_.logSink(), QStringLiteral("plans load"));
}

void PaymentScreen::openUpgrade()
{
    noteStepOrigin();
    const QList<Plan> subscriptions = subscriptionPlans();
    if (const auto upgrade = upgradeFamilyFor(subscriptions, currentFamily()))
        selectFamily(*upgrade);
    pickView_ = PickView::upgrade;
    flash_.reset();
    flashAction_.reset();
    applyModel();
    if (!plansLive_ && !cachedAt_ && !plansLoading_)
        startDetached(loadPlans(), screen_.logSink(), QStringLiteral("plans load"));
}

void PaymentScreen::openTopup()
{
    noteStepOrigin();
    pickView_ = PickView::topup;
    topupCode_.reset();
    flash_.reset();
    flashAction_.reset();
    applyModel();
    if (topups_.isEmpty() && !topupsLoading_)
        startDetached(loadTopups(), screen_.logSink(), QStringLiteral("top-ups load"));
}

void PaymentScreen::openDevices()
{
    screen_.noteUiScreen(QStringLiteral("devices"));
    if (RouteStack* stack = routeStackAbove(this))
        stack->push(new DetailRoute(strings().get(QStringLiteral("back")), new DevicesScreen(controller_), this));
}

void PaymentScreen::openAuth()
{
    RouteStack* stack = routeStackAbove(this);
    if (!stack)
        return;
    auto* page = new AuthScreen(controller_, AuthEntry::login);
    // The page goes when it is closed; the banner that sent the user there goes with it.
    connect(page, &QObject::destroyed, this, [this] {
        flash_.reset();
        flashAction_.reset();
        applyModel();
    });
    stack->push(page);
}

void PaymentScreen::openSupport()
{
    if (RouteStack* stack = routeStackAbove(this))
        stack->maybePop();
    signals_.requestSupportTab();
}

void PaymentScreen::selectFamily(const QString& family)
{
    familyByUser_ = true;
    if (family_ == family)
        return;
    family_ = family;
    selected_ = defaultPlanIn(subscriptionPlans(), family, selected_);
    applyModel();
}

// ---- services -------------------------------------------------------------------------

std::shared_ptr<BillingApiClient> PaymentScreen::billing()
{
    if (!billing_)
        billing_ = account_.billingClient();
    return billing_;
}

Strings PaymentScreen::strings() const
{
    return screen_.strings();
}

QDateTime PaymentScreen::nowUtc() const
{
    return screen_.nowUtc();
}

void PaymentScreen::log(const QString& text)
{
    screen_.logUi(text);
}
