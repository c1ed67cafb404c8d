// The Plans tab's widget: it builds its flow, follows the flow's facts and
// the controller's changes, and opens the sub-pages the flow cannot.
#include "ui/screens/payment_screen.h"

#include "core/shared_task.h"
#include "ui/state/payment_account_port.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"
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
      onGoHome_(std::move(onGoHome))
{
    setObjectName(QStringLiteral("PaymentScreen"));
    scroll_ = new ScrollController(this);
    state_ = std::make_unique<PaymentScreenState>(account_.billingClient(), PaymentAccountPort::of(controller_),
                                                  static_cast<PaymentPrompts&>(*this), visible);
    initState();
}

PaymentScreen::~PaymentScreen()
{
    dispose();
}

// ---- lifecycle ----------------------------------------------------------------

void PaymentScreen::initState()
{
    // Every fact of the flow redraws the page it shows (in place where the page stays).
    for (auto fact : {&PaymentScreenState::plansChanged, &PaymentScreenState::selectionChanged,
                      &PaymentScreenState::pickViewChanged, &PaymentScreenState::busyChanged,
                      &PaymentScreenState::flashChanged, &PaymentScreenState::stageChanged,
                      &PaymentScreenState::waitingChanged, &PaymentScreenState::topupsChanged,
                      &PaymentScreenState::planChangesChanged})
        listeners_ << connect(state_.get(), fact, this, [this] { applyModel(); });
    // Direct connections: the listeners run inside the notifying call.
    PaymentScreenState* state = state_.get();
    listeners_ << connect(&signals_.paymentReturnSignal(), &ValueNotifier::changed, this,
                          [state] { state->onReturnFromPaymentPage(); });
    listeners_ << connect(&signals_.windowFocusSignal(), &ValueNotifier::changed, this,
                          [state] { state->onWindowFocused(); });
    listeners_ << connect(&signals_.plansTabSignal(), &ValueNotifier::changed, this,
                          [state] { state->onPlansTabRequested(); });
    listeners_ << connectChanged(controller_, this, [state] { state->onOfferChanged(); });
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
    applyModel();
}

void PaymentScreen::setTabVisible(bool visible)
{
    state_->setTabVisible(visible);
    // The paying rings run only while the tab is shown.
    if (!disposed_)
        holdAnimations();
}

void PaymentScreen::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    for (const QMetaObject::Connection& c : std::as_const(listeners_))
        disconnect(c);
    listeners_.clear();
}

void PaymentScreen::applyModel()
{
    if (!disposed_)
        build();
}

// ---- navigation ----------------------------------------------------------------------

void PaymentScreen::payCard(Plan plan)
{
    state_->payCard(std::move(plan));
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
        if (!disposed_)
            state_->clearFlash();
    });
    stack->push(page);
}

void PaymentScreen::openSupport()
{
    if (RouteStack* stack = routeStackAbove(this))
        stack->maybePop();
    signals_.requestSupportTab();
}

Strings PaymentScreen::strings() const
{
    return screen_.strings();
}

void PaymentScreen::log(const QString& text)
{
    screen_.logUi(text);
}
