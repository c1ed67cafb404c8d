// The frame of the home screen: the derived states, the home kind, the
// plan-action dispatcher, the sizing of the page and the screen itself.
#include "ui/screens/home_screen.h"
#include "ui/widgets/page_background.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/attempt_state.h"

#include "core/browser_extensions.h"
#include "core/shared_task.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/location_picker.h"
#include "ui/screens/notices_screen.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/system_check_screen.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/service_icons.h"
#include "ui/widgets/layout.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/notices_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/split_tunnel_facade.h"
#include "ui/state/app_controller/subscription_facade.h"
#include "ui/state/app_controller/tunnel_watch_facade.h"
#include "ui/ui_scale.h"
#include "ui/widgets/plan_block.h"
#include "ui/widgets/renew_sheet.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/motion.h"
#include "ui/content/content_store.h"
#include "ui/widgets/veil_fade.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/retire_widget.h"
#include "core/tunnel_capability.h"

#include <QDialog>
#include <QVariantAnimation>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

// ---- derived states ------------------------------------------------------------------

VpnConnectionState visualState(const AppController& controller)
{
    const ConnectionFacade& connection = facadeOf<ConnectionFacade>(controller);
    const VpnConnectionState state = connection.connectionState();
    if (state == VpnConnectionState::disconnected && connection.connectPhase() != ConnectPhase::idle)
        return VpnConnectionState::connecting;
    if (state == VpnConnectionState::error && facadeOf<TunnelWatchFacade>(controller).reconnectPersistActive())
        return VpnConnectionState::connecting;
    return state;
}

std::optional<PlanBlockModel> payGate(const AppController& controller)
{
    const VpnConnectionState v = visualState(controller);
    if (v != VpnConnectionState::disconnected && v != VpnConnectionState::error)
        return std::nullopt;
    std::optional<PlanBlockModel> model = planBlockOf(controller);
    if (!model)
        return std::nullopt;
    switch (model->kind) {
    case PlanBlockKind::e1:
    case PlanBlockKind::e2:
    case PlanBlockKind::e3:
    case PlanBlockKind::e4:
        return model;
    default:
        return std::nullopt;
    }
}

VpnConnectionState dialState(const AppController& controller)
{
    return payGate(controller) ? VpnConnectionState::disconnected : visualState(controller);
}

// ---- the home kind -------------------------------------------------------------------

namespace {

bool isEndedKind(PlanBlockKind kind)
{
    return kind == PlanBlockKind::e1 || kind == PlanBlockKind::e2 || kind == PlanBlockKind::e3 ||
           kind == PlanBlockKind::e4;
}

}  // namespace

bool ActionSlot::subNoticeRepeatsBlock(const AppController& controller, const QDateTime& now)
{
    const std::optional<ServiceNotice> notice = facadeOf<NoticesFacade>(controller).homeSubNotice();
    if (!notice)
        return false;
    if (!subNoticeText(facadeOf<ScreenFacade>(controller).strings(), *notice, now).ended)
        return false;
    const std::optional<PlanBlockModel> model = planBlockOf(controller);
    return model && isEndedKind(model->kind);
}

HomeFacts ActionSlot::factsOf(const AppController& controller, const QDateTime& now)
{
    const AccountFacade& account = facadeOf<AccountFacade>(controller);
    const SubscriptionFacade& subscription = facadeOf<SubscriptionFacade>(controller);
    const ConnectionFacade& connection = facadeOf<ConnectionFacade>(controller);
    const SplitTunnelFacade& splitTunnel = facadeOf<SplitTunnelFacade>(controller);
    const NoticesFacade& notices = facadeOf<NoticesFacade>(controller);
    HomeFacts f;
    f.visual = visualState(controller);
    f.gate = payGate(controller).has_value();
    f.trialError = account.trialErrorText().has_value();
    f.keyringLocked = account.storedSessionLocked();
    f.activating = subscription.subscriptionActivating();
    f.subRefreshFailed = subscription.subscriptionRefreshFailed();
    f.tunnelBlocked = !account.tunnelCapability().blockers.isEmpty();
    f.adapterNotReady = connection.adapterNotReadyNoticeVisible();
    f.firstConnectDone = connection.firstConnectDone();
    const BrowserProxyHolder holder = splitTunnel.browserVerdict().holder;
    f.browserHeld = holder == BrowserProxyHolder::extension || holder == BrowserProxyHolder::policy;
    f.browserFixed = splitTunnel.browserFixedNoticeUp();
    f.telegramProxy = splitTunnel.telegramProxyNoticeVisible();
    f.telegramFixed = splitTunnel.telegramFixedNoticeUp();
    f.locationNotice = facadeOf<LocationsFacade>(controller).locationNotice().has_value();
    f.subNotice = notices.homeSubNotice().has_value();
    f.subNoticeRepeatsBlock = subNoticeRepeatsBlock(controller, now);
    f.broadcast = notices.homeBroadcast().has_value();
    return f;
}

ActionKind ActionSlot::kindOf(const HomeFacts& f)
{
    using S = VpnConnectionState;
    const S v = f.visual;
    if (v == S::error && !f.gate)
        return ActionKind::error;
    if (v == S::disconnected) {
        // Before anything that would read as signed out.
        if (f.keyringLocked)
            return ActionKind::keyringLocked;
        if (f.trialError)
            return ActionKind::trialError;
        if (f.activating)
            return ActionKind::activating;
        if (f.subRefreshFailed)
            return ActionKind::subRefreshFailed;
        if (f.tunnelBlocked)
            return ActionKind::blocked;
    }
    if (v == S::connecting) {
        if (f.adapterNotReady)
            return ActionKind::adapterRetry;
        if (!f.firstConnectDone)
            return ActionKind::first;
    }
    if (v == S::connected) {
        if (f.browserHeld)
            return ActionKind::browserExt;
        if (f.browserFixed)
            return ActionKind::browserFixed;
        if (f.telegramProxy)
            return ActionKind::telegramProxy;
        if (f.telegramFixed)
            return ActionKind::telegramFixed;
    }
    if (v != S::error && f.locationNotice)
        return ActionKind::locationFallback;
    if (f.subNotice && !f.subNoticeRepeatsBlock)
        return ActionKind::subNotice;
    if (f.broadcast)
        return ActionKind::broadcast;
    return ActionKind::none;
}

ActionKind ActionSlot::kindOf(const AppController& controller, const QDateTime& now)
{
    return kindOf(factsOf(controller, now));
}

bool ActionSlot::hasButton(const AppController& controller, const QDateTime& now)
{
    switch (kindOf(controller, now)) {
    case ActionKind::error:
    case ActionKind::keyringLocked:
    case ActionKind::trialError:
    case ActionKind::subRefreshFailed:
    case ActionKind::blocked:
        return true;
    default:
        return false;
    }
}

bool ActionSlot::isNotice(ActionKind kind)
{
    switch (kind) {
    case ActionKind::browserExt:
    case ActionKind::browserFixed:
    case ActionKind::telegramProxy:
    case ActionKind::telegramFixed:
    case ActionKind::locationFallback:
    case ActionKind::subNotice:
        return true;
    default:
        return false;
    }
}

// ---- plan actions -------------------------------------------------------------------

std::optional<QString> planActionWord(PlanAction action)
{
    switch (action) {
    case PlanAction::none: return std::nullopt;
    case PlanAction::plans: return QStringLiteral("choose_plan");
    case PlanAction::plansTopup: return QStringLiteral("upgrade");
    case PlanAction::renew: return QStringLiteral("renew");
    case PlanAction::checkout: return QStringLiteral("choose_plan");
    case PlanAction::auth: return QStringLiteral("sign_in");
    case PlanAction::devices: return QStringLiteral("free_device");
    case PlanAction::support: return QStringLiteral("support_open");
    case PlanAction::update: return QStringLiteral("update_app");
    case PlanAction::upgradeFamily: return QStringLiteral("upgrade");
    }
    return std::nullopt;
}

namespace {

void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

}  // namespace

void onPlanAction(AppController& controller, const HomeHooks& hooks, PlanAction action)
{
    SignalsFacade& tabs = facadeOf<SignalsFacade>(controller);
    const std::optional<QString> word = planActionWord(action);
    if (!word)
        return;
    facadeOf<ScreenFacade>(controller).noteUiClick(*word, QStringLiteral("home"));
    switch (action) {
    case PlanAction::none: break;
    case PlanAction::plans:
    case PlanAction::upgradeFamily: tabs.requestPlansTab(); break;
    case PlanAction::plansTopup: tabs.requestPlansTab(std::nullopt, false, std::nullopt, true); break;
    case PlanAction::renew:
        if (facadeOf<SubscriptionFacade>(controller).connectNeedsRenewal())
            call(hooks.showRenewOrOffer);
        else
            tabs.requestPlansTab(std::nullopt, true);
        break;
    case PlanAction::checkout: tabs.requestCheckoutSheet(); break;
    case PlanAction::auth: call(hooks.openAuth); break;
    case PlanAction::devices: call(hooks.openDevices); break;
    case PlanAction::support: tabs.requestSupportTab(); break;
    case PlanAction::update: call(hooks.runUpdateCheck); break;
    }
}

// ---- layout ---------------------------------------------------------------------------

HomeSizing homeSizing(double height, double width, double hpad, bool gate, bool stripRoom)
{
    HomeSizing s;
    s.width = std::min(width, 1080.0) - 2 * hpad;
    const double avail = height - 32 - 48;
    const double below = gate ? 209 : 130;
    const double strip = stripRoom ? 138 : 0;
    const double extra = stripRoom || gate ? 0 : 86;
    const double minGap = s.width < 640 ? std::max(0.3 * height, 48.0) : 48.0;
    s.dial = 160;
    for (double size : {216.0, 184.0}) {
        if (avail - size - below - strip - extra >= minGap) {
            s.dial = size;
            break;
        }
    }
    s.rest = std::max(avail - s.dial - below - strip - extra, 0.0);
    s.topGap = std::round(std::max(0.45 * s.rest, 8.0));
    s.promoRoom = s.rest - s.topGap >= 120;
    s.tileWidth = s.width > 648 ? std::clamp(0.8 * s.width, 648.0, 820.0) : s.width;
    s.tileWidth = std::min(s.tileWidth, s.width);
    return s;
}

// ---- the width cap --------------------------------------------------------------------------

SlotWidthCap::SlotWidthCap(double maxWidth, QWidget* parent) : QLayout(parent), maxWidth_(maxWidth)
{
    setContentsMargins(0, 0, 0, 0);
}

SlotWidthCap::~SlotWidthCap()
{
    delete item_;
}

int SlotWidthCap::cap() const
{
    return int(std::round(maxWidth_ * UiScaleBox::scaleOf(parentWidget())));
}

void SlotWidthCap::addItem(QLayoutItem* item)
{
    delete item_;
    item_ = item;
}

int SlotWidthCap::count() const
{
    return item_ ? 1 : 0;
}

QLayoutItem* SlotWidthCap::itemAt(int index) const
{
    return index == 0 ? item_ : nullptr;
}

QLayoutItem* SlotWidthCap::takeAt(int index)
{
    if (index != 0 || !item_)
        return nullptr;
    QLayoutItem* item = item_;
    item_ = nullptr;
    return item;
}

QSize SlotWidthCap::sizeHint() const
{
    if (!item_)
        return {0, 0};
    const QSize hint = item_->sizeHint();
    return {std::min(hint.width(), cap()), hint.height()};
}

QSize SlotWidthCap::minimumSize() const
{
    if (!item_)
        return {0, 0};
    const QSize min = item_->minimumSize();
    return {std::min(min.width(), cap()), min.height()};
}

QSize SlotWidthCap::maximumSize() const
{
    if (!item_)
        return {0, 0};
    return {QLAYOUTSIZE_MAX, item_->maximumSize().height()};
}

bool SlotWidthCap::hasHeightForWidth() const
{
    return item_ && item_->hasHeightForWidth();
}

int SlotWidthCap::heightForWidth(int width) const
{
    if (!item_)
        return 0;
    return item_->heightForWidth(std::min(width, cap()));
}

void SlotWidthCap::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    if (!item_)
        return;
    const int width = std::min(rect.width(), cap());
    const int height = item_->hasHeightForWidth() ? std::min(rect.height(), item_->heightForWidth(width))
                                                  : rect.height();
    item_->setGeometry(QRect(rect.x() + (rect.width() - width) / 2, rect.y(), width, height));
}

// ---- default hooks --------------------------------------------------------------------------

namespace {

RouteStack* routeStackOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w))
            return stack;
    }
    return nullptr;
}

// Pages open over the shell on the app's route stack, which gives each its
// way back; a home screen outside one (no shell around it) opens nothing.
void pushRoute(const QPointer<QWidget>& context, const std::function<QWidget*()>& page)
{
    if (RouteStack* stack = context ? routeStackOf(context) : nullptr)
        stack->push(page());
}

void showTrafficOutNotice(QPointer<QWidget> context, AppController* controller, HomeHooks hooks,
                          const TrafficOutDialog& spec)
{
    // The kit's notice dialog in the warning tone, keyed for the home screen.
    NoticeDialog::Options o;
    o.tone = NoticeTone::warn;
    o.title = spec.title;
    o.text = spec.text;
    o.closeLabel = spec.closeText;
    o.actionLabel = spec.actionText;
    const PlanAction action = spec.action;
    o.onAction = [controller, hooks, action] { onPlanAction(*controller, hooks, action); };
    auto* dialog = new NoticeDialog(o, context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("home_traffic_out_modal"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (auto* close = dialog->findChild<QWidget*>(QStringLiteral("notice_dialog_close")))
        close->setObjectName(QStringLiteral("home_traffic_out_close"));
    if (auto* act = dialog->findChild<QWidget*>(QStringLiteral("notice_dialog_action")))
        act->setObjectName(QStringLiteral("home_traffic_out_action"));
    dialog->open();
}

}  // namespace

HomeHooks completeHomeHooks(HomeHooks hooks, QWidget* context, AppController& controller)
{
    QPointer<QWidget> guard(context);
    ScreenFacade* screen = &facadeOf<ScreenFacade>(controller);
    if (!hooks.openAuth) {
        AppController* c = &controller;
        hooks.openAuth = [guard, c] { pushRoute(guard, [c] { return new AuthScreen(*c, AuthEntry::login); }); };
    }
    if (!hooks.openDevices) {
        AppController* c = &controller;
        hooks.openDevices = [guard, c, screen] {
            pushRoute(guard, [guard, c, screen] {
                return new DetailRoute(screen->strings().get(QStringLiteral("back")), new DevicesScreen(*c),
                                       guard);
            });
        };
    }
    if (!hooks.openSystemCheck) {
        AppController* c = &controller;
        hooks.openSystemCheck = [guard, c, screen] {
            RouteStack* stack = guard ? routeStackOf(guard) : nullptr;
            if (stack)
                stack->push(
                    new DetailRoute(screen->strings().get(QStringLiteral("back")), new SystemCheckScreen(*c), guard));
        };
    }
    if (!hooks.openNotices) {
        AppController* c = &controller;
        hooks.openNotices = [guard, c, screen] {
            RouteStack* stack = guard ? routeStackOf(guard) : nullptr;
            if (stack)
                stack->push(
                    new DetailRoute(screen->strings().get(QStringLiteral("back")), new NoticesScreen(*c), guard));
        };
    }
    if (!hooks.showRenewOrOffer) {
        AppController* c = &controller;
        hooks.showRenewOrOffer = [guard, c, screen] {
            if (guard)
                startDetached(showRenewOrOffer(guard, *c), screen->logSink(), QStringLiteral("checkout sheet"));
        };
    }
    if (!hooks.runUpdateCheck) {
        AppController* c = &controller;
        hooks.runUpdateCheck = [guard, c, screen] {
            if (guard)
                startDetached(runUpdateCheck(guard, *c), screen->logSink(), QStringLiteral("update check"));
        };
    }
    if (!hooks.openUrl) {
        hooks.openUrl = [screen](const QString& url) {
            startDetached(screen->openLink(url), screen->logSink(), QStringLiteral("open page"));
        };
    }
    if (!hooks.openLocationPicker) {
        AppController* c = &controller;
        hooks.openLocationPicker = [guard, c] { showLocationPicker(guard, *c); };
    }
    if (!hooks.showTrafficOutDialog) {
        AppController* c = &controller;
        HomeHooks inner = hooks;
        hooks.showTrafficOutDialog = [guard, c, inner](const TrafficOutDialog& spec) {
            showTrafficOutNotice(guard, c, inner, spec);
        };
    }
    return hooks;
}

// ---- the screen ------------------------------------------------------------------------------

namespace {

constexpr Millis kTickerPeriod = 1000ms;

bool trialOrNewKind(PlanBlockKind kind)
{
    return kind == PlanBlockKind::n0 || kind == PlanBlockKind::t1 || kind == PlanBlockKind::t2 ||
           kind == PlanBlockKind::t3 || kind == PlanBlockKind::x2;
}

}  // namespace

HomeScreen::HomeScreen(AppController& controller, HomeHooks hooks, QWidget* parent, TimerFactory timers,
                       HomeClock clock)
    : QWidget(parent),
      controller_(controller),
      hooks_(completeHomeHooks(std::move(hooks), this, controller)),
      timers_(std::move(timers)),
      clock_(clock ? std::move(clock) : HomeClock([] { return QDateTime::currentDateTime(); }))
{
    setObjectName(QStringLiteral("home_screen"));
    scroll_ = new QScrollArea(this);
    leaveTabsToContent(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_ = new QWidget;
    page_->setObjectName(QStringLiteral("home_page"));
    scroll_->setWidget(page_);
    usePageBackground(scroll_);

    header_ = new HeaderSlot(controller_, hooks_, page_, timers_);
    dial_ = new ConnectButton(controller_, hooks_, 216, false, clock_, page_);
    dial_->setTimers(timers_);
    headline_ = new StateHeadline(page_);
    subLine_ = new SubLine(page_, timers_);
    auto* browserLine = new QLabel(page_);
    browserLine->setObjectName(QStringLiteral("home_browser_ext_status"));
    browserLine->setAlignment(Qt::AlignCenter);
    setTextColor(browserLine, StatusColors::of(this).warn);
    browserLine_ = browserLine;
    plate_ = new LocationPlate(page_, timers_);
    connect(plate_, &LocationPlate::tapped, this, [this] {
        if (hooks_.openLocationPicker)
            hooks_.openLocationPicker();
    });
    // Notifications come at most once a turn; a hidden home (another tab in
    // front) catches up when it is shown.
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller_, this, [this] { refreshIfShown(); });
    connectTrafficChanged(controller_, this, [this] { refreshTrafficTip(); });
    rebuild();
    armTicker();
}

HomeScreen::~HomeScreen()
{
    *alive_ = false;
}

void HomeScreen::armTicker()
{
    std::weak_ptr<bool> alive = alive_;
    ticker_ = timers_(kTickerPeriod, [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        tick();
    });
}

void HomeScreen::tick()
{
    // Off screen (another tab in front, the window hidden or minimised) the
    // ticker sleeps: nothing it moves can be seen. The show catches up with
    // one rebuild that brings the timer up to date, and wakes it again.
    if (!onScreen(this)) {
        if (facadeOf<ConnectionFacade>(controller_).connectedAt())
            refresh_->request();
        ticker_.reset();
        return;
    }
    armTicker();
    // Only a running verified session has something that moves each second.
    if (facadeOf<ConnectionFacade>(controller_).connectedAt())
        rebuild();
}

void HomeScreen::refreshIfShown()
{
    // The notification comes at most once a turn already: on screen, follow
    // it now; hidden or minimised, once when shown again.
    if (onScreen(this))
        rebuild();
    else
        refresh_->request();
}

void HomeScreen::refreshTrafficTip()
{
    if (!onScreen(this)) {
        refresh_->request();
        return;
    }
    subLine_->setContent(subLineOf(controller_, planBlockOf(controller_), clock_()));
}

void HomeScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!ticker_)
        armTicker();
    relayout();
}

void HomeScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scroll_->setGeometry(rect());
    relayout();
}

// ---- what a block was built from ----------------------------------------------------------

namespace {

QString opt(const std::optional<QString>& text)
{
    return text ? QStringLiteral("1") + *text : QStringLiteral("0");
}

QString gateSignature(const PlanBlockModel& m)
{
    return QStringList{QString::number(static_cast<int>(m.kind)), m.title, opt(m.status), opt(m.ctaText),
                       QString::number(static_cast<int>(m.action)), opt(m.secondaryText),
                       QString::number(static_cast<int>(m.secondaryAction))}
        .join(QChar(0x1F));
}

QString errorSignature(const ErrorBlockModel& m)
{
    return QStringList{opt(m.locationTitle), m.text, QString::number(static_cast<int>(m.main)), m.mainText,
                       m.mainKey, m.mainEnabled ? QStringLiteral("1") : QStringLiteral("0")}
        .join(QChar(0x1F));
}

QString slotSignature(const AppController& c)
{
    QStringList parts{opt(facadeOf<AccountFacade>(c).trialErrorText())};
    if (const std::optional<LocationSessionFallbackNotice> n =
            facadeOf<LocationsFacade>(c).locationSessionFallbackNotice())
        parts << n->chosen << n->served;
    return parts.join(QChar(0x1F));
}

QString promoSignature(AppController& c, bool hasRoom)
{
    const std::optional<ContentDoc> doc = facadeOf<ServicesFacade>(c).content().doc(QStringLiteral("home_promo"));
    if (!doc || !hasRoom || facadeOf<NoticesFacade>(c).isContentDismissed(*doc))
        return QStringLiteral("none");
    return doc->stateKey();
}

}  // namespace

void HomeScreen::replaceBlock(QPointer<QWidget>& block, QString& signature, const QString& wanted,
                              const std::function<QWidget*()>& make)
{
    if (block && signature == wanted)
        return;
    retireWidget(block);
    block = nullptr;
    signature = wanted;
    if (!wanted.isEmpty() && make)
        block = make();
}

void HomeScreen::rebuild()
{
    const Strings strings = facadeOf<ScreenFacade>(controller_).strings();
    const StatusColors& palette = StatusColors::of(this);
    const AppThemeData& theme = AppTheme::of(this);
    const QDateTime now = clock_();
    const bool connected = facadeOf<ConnectionFacade>(controller_).connectionState() == VpnConnectionState::connected;
    const std::optional<PlanBlockModel> model = planBlockOf(controller_);
    const std::optional<PlanBlockModel> gate = payGate(controller_);
    const Term term = Term::of(controller_, model);
    const ActionKind kind = ActionSlot::kindOf(controller_, now);

    header_->rebuild(daysPillOf(term, strings), kind);
    dial_->configure(dial_->dialSize(), gate.has_value());

    const bool showState = !gate;
    headline_->setLine(stateLabel(controller_), stateColor(theme, controller_, palette));
    const SubLineContent sub = subLineOf(controller_, model, now);
    subLine_->setContent(sub);
    subLine_->setVisible(showState && sub.shown);
    headline_->setVisible(showState);

    auto* browserLine = static_cast<QLabel*>(browserLine_);
    const SplitTunnelFacade& splitTunnel = facadeOf<SplitTunnelFacade>(controller_);
    const bool browserLineShown = showState && splitTunnel.browserExtNoticeVisible();
    if (browserLineShown) {
        const bool policy = splitTunnel.browserVerdict().holder == BrowserProxyHolder::policy;
        browserLine->setText(strings.get(policy ? QStringLiteral("browser_ext_status_policy")
                                                : QStringLiteral("browser_ext_status")));
    }
    browserLine->setVisible(browserLineShown);

    // The block under the state lines, the gate and the promo card stay the
    // same widgets while what they show stays the same: a button in them
    // keeps a press that is under way, and a tooltip or focus stays put.
    // They are made again only when their kind or their content changes.
    auto onAction = [this](PlanAction action) { onPlanAction(controller_, hooks_, action); };
    const QString lang = QString::number(static_cast<int>(facadeOf<SettingsFacade>(controller_).language()));
    if (gate) {
        replaceBlock(slot_, slotSig_, {});
        replaceBlock(gate_, gateSig_, QStringLiteral("gate|") + lang + gateSignature(*gate),
                     [&] { return new GateBlock(*gate, strings, onAction, page_); });
    } else {
        replaceBlock(gate_, gateSig_, {});
        if (kind == ActionKind::error) {
            replaceBlock(slot_, slotSig_,
                         QStringLiteral("error|") + lang + QLatin1Char('|') + QString::number(sizing_.tileWidth) +
                             errorSignature(errorBlockOf(controller_)),
                         [&] { return new ErrorTile(controller_, hooks_, sizing_.tileWidth, page_); });
        } else {
            replaceBlock(slot_, slotSig_,
                         QStringLiteral("slot|") + lang + QLatin1Char('|') +
                             QString::number(static_cast<int>(kind)) + slotSignature(controller_),
                         [&] { return new ActionSlot(controller_, hooks_, page_); });
        }
        fadeSlotIn(QString::number(static_cast<int>(kind)));
    }
    plate_->setModel(locationPlateOf(controller_));
    plate_->setVisible(showState && !facadeOf<LocationsFacade>(controller_).locationsCatalog().locations().isEmpty() &&
                       kind != ActionKind::error);

    const bool trialOrNew = !gate && model && trialOrNewKind(model->kind);
    if (trialOrNew && kind != ActionKind::error) {
        const bool off = !connected || kind == ActionKind::browserExt || kind == ActionKind::telegramProxy;
        const QString title = strings.get(off ? QStringLiteral("services_off") : QStringLiteral("services_on"));
        const QString caption = strings.get(QStringLiteral("services_more"));
        // The strip stays across rebuilds so its logos light up from where they are.
        if (auto* strip = qobject_cast<ServiceIconsStrip*>(strip_))
            strip->setInputs(connected, title, caption);
        else
            strip_ = new ServiceIconsStrip(connected, title, caption, page_);
    } else {
        retireWidget(strip_);
        strip_ = nullptr;
    }
    replaceBlock(promo_, promoSig_, QStringLiteral("promo|") + lang + promoSignature(controller_, sizing_.promoRoom),
                 [&] { return new PromoCard(controller_, sizing_.promoRoom, page_); });
    // The plan block stays across rebuilds so that only a changed content fades in.
    if (!gate) {
        const bool quiet = ActionSlot::hasButton(controller_, now);
        if (auto* bar = qobject_cast<PlanBar*>(planBar_.data()))
            bar->setInputs(model, strings, onAction, quiet, term.until, term.endingSoon);
        else
            planBar_ = new PlanBar(model, strings, onAction, quiet, term.until, term.endingSoon, this);
    } else {
        retireWidget(planBar_);
        planBar_ = nullptr;
    }
    if (auto* promo = qobject_cast<PromoCard*>(promo_.data()))
        promo->setVisible(promo->shown());
    for (QWidget* w : {slot_.data(), gate_.data(), strip_, planBar_.data()}) {
        if (w && !w->isVisibleTo(this))
            w->show();
    }
    relayout();
}

void HomeScreen::fadeSlotIn(const QString& key)
{
    // The block is made again on every rebuild; only a new kind fades in (the old one leaves at once).
    if (!slotFade_) {
        slotFade_ = new QVariantAnimation(this);
        slotFade_->setDuration(220);
        slotFade_->setStartValue(0.0);
        slotFade_->setEndValue(1.0);
        connect(slotFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            if (auto* veil = VeilFade::of(slot_))
                veil->setOpacity(value.toDouble());
        });
    }
    const bool changed = !slotKey_.isNull() && key != slotKey_;
    slotKey_ = key;
    if (changed) {
        slotFade_->stop();
        slotFade_->start();
    }
    if (slot_ && slotFade_->state() == QAbstractAnimation::Running) {
        // A block that keeps its veil keeps it: a new one repaints the whole
        // block, and notifications come many times during the fade.
        auto* veil = VeilFade::of(slot_);
        if (!veil) {
            // The block stands on the page's own colour.
            QPointer<QWidget> block = slot_.data();
            veil = new VeilFade(slot_, [block] { return AppTheme::of(block).pageBackground; });
        }
        veil->setOpacity(slotFade_->currentValue().toDouble());
    }
}

namespace {

// A block's height at a width: from its layout when the height depends on
// the width, else its size hint.
int heightAt(const QWidget* widget, int width)
{
    const int h = widget->heightForWidth(width);
    return h >= 0 ? h : std::max(0, widget->sizeHint().height());
}

}  // namespace

double HomeScreen::hintRoom(double width)
{
    const double k = UiScaleBox::scaleOf(this);
    const QString text = facadeOf<ScreenFacade>(controller_).strings().get(QStringLiteral("connecting_first_time"));
    // Made again when the language or the scale changed (its margins are set at its scale).
    if (!hintProbe_ || hintProbe_->text() != text || hintProbeScale_ != k) {
        delete hintProbe_;
        hintProbe_ = new FirstConnectHint(text, page_);
        hintProbe_->setObjectName(QStringLiteral("home_hint_probe"));
        hintProbe_->hide();
        hintProbeScale_ = k;
    }
    // The slot's own gap above the hint, and the hint.
    return 16 + heightAt(hintProbe_, int(std::round(width * k))) / k;
}

void HomeScreen::relayout()
{
    const double k = UiScaleBox::scaleOf(this);
    auto px = [k](double logical) { return int(std::round(logical * k)); };
    const double W = width() / k;
    const double H = height() / k;
    const double hpadPlan = ContentPane::horizontalPaddingFor(window() ? window()->width() / k : W);
    const double planWidth = std::min(W, 1080.0) - 2 * hpadPlan;
    const double planHeight = planBar_ ? planBar_->heightForWidth(px(planWidth)) / k : 0;
    const double pageH = std::max(0.0, H - planHeight);
    const std::optional<PlanBlockModel> model = planBlockOf(controller_);
    const bool gate = gate_ != nullptr;
    const bool stripRoom = !gate && (!model || trialOrNewKind(model->kind));
    const double hpad = ContentPane::horizontalPaddingFor(window() ? window()->width() / k : W);
    sizing_ = homeSizing(pageH, W, hpad, gate, stripRoom);
    if (auto* tile = qobject_cast<ErrorTile*>(slot_.data()); tile && tile->tileWidth() != sizing_.tileWidth) {
        // The tile was made before the width was known; make it again at the computed width.
        retireWidget(slot_);
        slot_ = new ErrorTile(controller_, hooks_, sizing_.tileWidth, page_);
        const int language = static_cast<int>(facadeOf<SettingsFacade>(controller_).language());
        slotSig_ = QStringLiteral("error|") + QString::number(language) + QLatin1Char('|') +
                   QString::number(sizing_.tileWidth) + errorSignature(errorBlockOf(controller_));
        slot_->show();
    }
    dial_->configure(sizing_.dial, gate);

    const double paneWidth = std::min(W, 1080.0);
    const double left = (W - paneWidth) / 2 + hpad;
    const double w = sizing_.width;
    double y = 24;   // the pane's top
    header_->setGeometry(px(left), px(y), px(w), px(48));
    y += 48 + sizing_.topGap;
    const double centre = left + w / 2;
    auto place = [&](QWidget* widget, double width, double height) {
        widget->setGeometry(px(centre - width / 2), px(y), px(width), px(height));
        y += height;
    };
    place(dial_, sizing_.dial, sizing_.dial);
    y += 24;
    double slotHeight = 0;   // the action slot's share of the column
    if (gate_) {
        place(gate_, std::min(w, 640.0), heightAt(gate_, px(std::min(w, 640.0))) / k);
    } else {
        place(headline_, w, 33);
        if (subLine_->isVisibleTo(page_)) {
            y += 8;
            place(subLine_, w, 21);
        }
        if (browserLine_->isVisibleTo(page_)) {
            y += 4;
            place(browserLine_, w, 20);
        }
        if (auto* tile = qobject_cast<ErrorTile*>(slot_.data())) {
            y += 16;
            place(tile, tile->tileWidth(), heightAt(tile, px(tile->tileWidth())) / k);
        } else if (slot_) {
            const double slotWidth = std::min(w, 420.0);
            slotHeight = heightAt(slot_, px(slotWidth)) / k;
            place(slot_, slotWidth, slotHeight);
        }
        if (plate_->isVisibleTo(page_)) {
            y += 8;
            // The plate measures itself in real pixels; the page lays out in logical ones.
            place(plate_, std::min(w, std::ceil(plate_->sizeHint().width() / k) + 1), 36);
        }
    }
    if (strip_) {
        const double stripHeight = heightAt(strip_, px(w)) / k;
        // The strip stands where it would with the first-connect hint in
        // the slot, so that the hint coming and going during a connect does
        // not move it; only a taller block, or a page too low for that
        // room, lets the blocks above decide its place.
        const double natural = y + 32;
        const double held = natural - slotHeight + (gate_ ? 0 : hintRoom(std::min(w, 420.0)));
        double lowest = pageH - 8 - stripHeight;
        if (auto* promo = qobject_cast<PromoCard*>(promo_.data()); promo && promo->shown())
            lowest -= 32 + heightAt(promo, px(std::min(w, 420.0))) / k;
        y = std::max(natural, std::min(held, lowest));
        place(strip_, w, stripHeight);
    }
    if (auto* promo = qobject_cast<PromoCard*>(promo_.data()); promo && promo->shown()) {
        y += 16;
        place(promo_, std::min(w, 420.0), heightAt(promo, px(std::min(w, 420.0))) / k);
        y += 16;
    }
    y += 8;
    // The page is at least as tall as its space and scrolls when taller.
    page_->resize(width(), std::max(px(pageH), px(y)));
    scroll_->setGeometry(0, 0, width(), px(pageH));
    if (planBar_)
        planBar_->setGeometry(px((W - planWidth) / 2), px(pageH), px(planWidth), px(planHeight));
}
