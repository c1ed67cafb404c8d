#include "ui/main_shell.h"

#include "ui/icons.h"
#include "ui/screens/install_screen.h"
#include "ui/screens/payment_screen.h"
#include "ui/screens/quest_screen.h"
#include "ui/screens/server_doc_screen.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/support_screen.h"
#include "ui/screens/tg_proxy_screen.h"
#include "ui/screens/whitelist_screen.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/profile_screen.h"
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/retire_widget.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/window_scrim.h"
#include "core/update_manager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

QPointer<MainShell>& registeredSlot()
{
    static QPointer<MainShell> shell;
    return shell;
}

// Tabs without an entry of their own and the tab that stands for them.
std::optional<int> parentOf(int tab)
{
    if (tab == 3)
        return 5;
    if (tab == 9)
        return 2;
    return std::nullopt;
}

bool hasDoc(AppController& controller, const char* id)
{
    return controller.content().doc(QLatin1String(id)).has_value();
}

}  // namespace

// ---- chips and small rules ------------------------------------------------------

QString navChipKindName(NavChipKind kind)
{
    switch (kind) {
    case NavChipKind::renew:
        return QStringLiteral("renew");
    case NavChipKind::buy:
        return QStringLiteral("buy");
    case NavChipKind::topup:
        return QStringLiteral("topup");
    case NavChipKind::reply:
        break;
    }
    return QStringLiteral("reply");
}

QString NavChip::toString() const
{
    return QStringLiteral("NavChip(") + navChipKindName(kind) + (quiet ? QStringLiteral(", quiet") : QString()) +
           QLatin1Char(')');
}

size_t qHash(const NavChip& chip, size_t seed)
{
    return qHashMulti(seed, static_cast<int>(chip.kind), chip.quiet);
}

std::optional<NavChip> plansChipOf(std::optional<PlanBlockKind> kind)
{
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case PlanBlockKind::e1:
    case PlanBlockKind::e3:
    case PlanBlockKind::a3:
        return NavChip{NavChipKind::renew};
    case PlanBlockKind::e2:
    case PlanBlockKind::e4:
    case PlanBlockKind::x2:
    case PlanBlockKind::t3:
        return NavChip{NavChipKind::buy};
    case PlanBlockKind::x1:
        return NavChip{NavChipKind::topup};
    default:
        return std::nullopt;
    }
}

QString accountModeName(AccountMode mode)
{
    switch (mode) {
    case AccountMode::guest:
        return QStringLiteral("guest");
    case AccountMode::noEmail:
        return QStringLiteral("noEmail");
    case AccountMode::email:
        break;
    }
    return QStringLiteral("email");
}

// ---- scopes ---------------------------------------------------------------------

ShellBodyScope::ShellBodyScope(QWidget* child, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shell_body"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

bool ShellBodyScope::maybeOf(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (qobject_cast<const ShellBodyScope*>(w))
            return true;
    }
    return false;
}

// ---- the shell ------------------------------------------------------------------

MainShell* MainShell::registeredShell()
{
    return registeredSlot();
}

const QList<MainShell::NavEntry>& MainShell::navEntries()
{
    static const QList<NavEntry> entries = {
        {0, Lucide::power, "nav_home", nullptr, false},
        {8, Lucide::send, "nav_tg", nullptr, false},
        {6, Lucide::gem, "nav_plans", "nav_plan_short", false},
        {2, Lucide::monitorSmartphone, "nav_mobile", "nav_mobile_short", false},
        {4, Lucide::messageCircle, "nav_support", nullptr, false},
        {7, Lucide::gift, "nav_quest", nullptr, true},
        {10, Lucide::globe, "nav_site", nullptr, true},
        {5, Lucide::settings, "nav_settings", nullptr, true},
        {1, Lucide::circleUserRound, "nav_profile", nullptr, true},
    };
    return entries;
}

const MainShell::NavEntry* MainShell::entryOf(int tab)
{
    for (const NavEntry& entry : navEntries()) {
        if (entry.tab == tab)
            return &entry;
    }
    return nullptr;
}

MainShell::MainShell(AppController& controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("main_shell"));
    pulse_ = new AnimationValue(std::chrono::milliseconds(1000), QEasingCurve::InOutSine, true, this);
    pulse_->setObjectName(QStringLiteral("nav_pulse_value"));
    navWidth_ = new AnimationValue(std::chrono::milliseconds(200), QEasingCurve::Linear, false, this);
    navWidth_->setObjectName(QStringLiteral("nav_width"));
    connect(navWidth_, &AnimationValue::valueChanged, this, [this] { placeChildren(); });
    buildTabs();
    relayout();
}

MainShell::~MainShell()
{
    mounted_ = false;
    if (registeredSlot() == this)
        registeredSlot() = nullptr;
    if (updateListenerId_)
        controller_.updateManager().removeListener(updateListenerId_);
}

void MainShell::buildTabs()
{
    stack_ = new QStackedWidget;
    stack_->setObjectName(QStringLiteral("shell_tabs"));
    AppController& c = controller_;
    screens_ = {
        new HomeScreen(c),
        new ProfileScreen(c),
        new InstallScreen(c),
        new WhitelistScreen(c),
        new SupportScreen(c, SupportFileSaver::platform([&c] { return c.language(); }, facadeOf<ScreenFacade>(c).logSink())),
        new SettingsScreen(c),
        new PaymentScreen(c, [this] { selectTab(0); }),
        new QuestScreen(c),
        new TgProxyScreen(c),
        new ServerDocScreen(c, QStringLiteral("device2")),
        new ServerDocScreen(c, QStringLiteral("site")),
    };
    for (QWidget* screen : screens_) {
        stack_->addWidget(screen);
        kitKeepReadingOrder(screen);
    }
    backScope_ = new DetailBackScope(stack_, {Strings(c.language()).get(QStringLiteral("back")),
                                              BackAction{[this] { backFromOrigin(); }, this, "backFromOrigin"},
                                              &backHost_, false});
    corner_ = new BackCorner(backScope_, Strings(c.language()).get(QStringLiteral("back")),
                             QStringLiteral("shell_back"));
    body_ = new ShellBodyScope(corner_, this);
}

QString MainShell::tabSlug(int tab) const
{
    switch (tab) {
    case 1:
        return QStringLiteral("profile");
    case 2:
        switch (controller_.installPart()) {
        case InstallPart::phone:
            return QStringLiteral("phone");
        case InstallPart::tv:
            return QStringLiteral("tv");
        case InstallPart::pc:
            return QStringLiteral("pc");
        case InstallPart::choose:
            break;
        }
        return QStringLiteral("add_device");
    case 3:
        return QStringLiteral("whitelist");
    case 4:
        return QStringLiteral("support");
    case 5:
        return QStringLiteral("settings");
    case 6:
        return QStringLiteral("plans");
    case 7:
        return QStringLiteral("quest");
    case 8:
        return QStringLiteral("tg");
    case 9:
        return QStringLiteral("screen_device2");
    case 10:
        return QStringLiteral("screen_site");
    default:
        return QStringLiteral("home");
    }
}

int MainShell::navHighlight() const
{
    return parentOf(tab_).value_or(tab_);
}

int MainShell::goneTarget(int tab)
{
    return parentOf(tab).value_or(0);
}

bool MainShell::serverTabGone(int tab) const
{
    switch (tab) {
    case 7:
        return !controller_.questTab();
    case 8:
        return !hasDoc(controller_, "tg");
    case 9:
        return !hasDoc(controller_, "device2");
    case 10:
        return !hasDoc(controller_, "site");
    default:
        return false;
    }
}

bool MainShell::serverRowPending(int tab) const
{
    switch (tab) {
    case 7:
        return !controller_.questTabKnown();
    case 8:
    case 10:
        return !controller_.content().settled();
    default:
        return false;
    }
}

AccountMode MainShell::accountMode() const
{
    if (!controller_.clientToken())
        return AccountMode::guest;
    const auto& email = controller_.accountEmail();
    return email && !email->isEmpty() ? AccountMode::email : AccountMode::noEmail;
}

QList<MainShell::NavEntry> MainShell::visibleEntries() const
{
    QList<NavEntry> visible;
    for (const NavEntry& entry : navEntries()) {
        if (entry.tab == 3 || entry.tab == 9)
            continue;
        if ((entry.tab == 7 || entry.tab == 8 || entry.tab == 10) && serverTabGone(entry.tab))
            continue;
        visible.append(entry);
    }
    return visible;
}

QHash<int, NavChip> MainShell::chips() const
{
    QHash<int, NavChip> chips;
    const auto model = planBlockOf(controller_);
    const std::optional<PlanBlockKind> kind = model ? std::optional(model->kind) : std::nullopt;
    const bool planTold = [&] {
        if (tab_ == 0 || tab_ == 6)
            return true;
        return tab_ == 1 && kind &&
               (*kind == PlanBlockKind::e1 || *kind == PlanBlockKind::e2 || *kind == PlanBlockKind::e3 ||
                *kind == PlanBlockKind::e4);
    }();
    for (const NavEntry& entry : visibleEntries()) {
        if (entry.tab == 6 && !planTold) {
            if (const auto chip = plansChipOf(kind))
                chips.insert(6, *chip);
        }
        if (entry.tab == 4 && controller_.supportUnread())
            chips.insert(4, NavChip{NavChipKind::reply});
    }
    return chips;
}

QString MainShell::navLabel(const NavEntry& entry) const
{
    const QString key = QLatin1String(entry.labelKey);
    const QString fallback = controller_.strings().get(key);
    if (key == QLatin1String("nav_quest") && controller_.questTabTitle())
        return *controller_.questTabTitle();
    if (key == QLatin1String("nav_tg")) {
        if (const auto title = controller_.tgTabTitle())
            return *title;
    }
    if (key == QLatin1String("nav_site")) {
        if (const auto title = controller_.siteTitle(); title && !title->trimmed().isEmpty())
            return title->trimmed();
    }
    return fallback;
}

void MainShell::noteOrigin(int newTab)
{
    if (newTab == 0) {
        origins_.clear();
        return;
    }
    origins_.append(tab_);
    while (origins_.size() > kMaxOrigins)
        origins_.removeFirst();
}

void MainShell::selectTab(int tab, bool record)
{
    if (record && tab != tab_)
        noteOrigin(tab);
    controller_.noteUiScreen(tabSlug(tab));
    const bool focusWasOnPage = tab != tab_ && kitFocusInOrLost(stack_->currentWidget());
    const bool changed = tab != tab_;
    tab_ = tab;
    applyModel();
    if (changed)
        kitPageChanged(focusWasOnPage, stack_->currentWidget());
    emit tabChanged(tab_);
}

void MainShell::backFromOrigin()
{
    if (!mounted_)
        return;
    while (!origins_.isEmpty()) {
        const int last = origins_.takeLast();
        if (last == tab_ || serverTabGone(last))
            continue;
        selectTab(last, false);
        return;
    }
    if (tab_ != 0)
        selectTab(goneTarget(tab_), false);
}

void MainShell::onBackPill()
{
    if (const auto step = backHost_.step()) {
        step();
        return;
    }
    backFromOrigin();
}

void MainShell::onNavSelected(int tab)
{
    const QString slug = tabSlug(tab_);
    if (tab == 10) {
        controller_.noteUiClick(QStringLiteral("site_click"), slug);
        controller_.requestSiteTab();
        return;
    }
    if (tab == 6) {
        controller_.notePlansViewed();
        const auto model = planBlockOf(controller_);
        if (const auto chip = plansChipOf(model ? std::optional(model->kind) : std::nullopt)) {
            controller_.noteUiClick(QStringLiteral("nav_plans_chip"), slug,
                                    Json{{"chip", navChipKindName(chip->kind).toStdString()}});
        }
    }
    if (tab == 2) {
        // The navigation's entry leads to the device chooser, not to the
        // wizard step last left there (back to the tab keeps that step).
        controller_.requestAddDeviceTab();
        return;
    }
    selectTab(tab);
}

void MainShell::onAccountRow()
{
    const AccountMode mode = accountMode();
    controller_.noteUiClick(QStringLiteral("account_row"), tabSlug(tab_),
                            Json{{"mode", accountModeName(mode).toStdString()}});
    if (mode == AccountMode::guest && facadeOf<AccountFacade>(controller_).storedSessionLocked()) {
        // Not signed out: the stored session waits behind the keyring.
        startDetached(facadeOf<AccountFacade>(controller_).unlockStoredSession(), QStringLiteral("keyring unlock"));
        return;
    }
    if (mode == AccountMode::guest) {
        pushPage(new AuthScreen(controller_, AuthEntry::login));
        return;
    }
    selectTab(1);
}

RouteStack* MainShell::routes() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w))
            return stack;
    }
    return nullptr;
}

void MainShell::pushPage(QWidget* page)
{
    if (RouteStack* stack = routes()) {
        stack->push(page);
        return;
    }
    // Outside a route stack (a bare shell) the page is a window of its own.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->show();
}

bool MainShell::routeIsCurrent() const
{
    if (RouteStack* stack = routes(); stack && stack->top() != this)
        return false;
    return !WindowScrim::dialogOpenOver(this);
}

void MainShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        firstShow();
    }
}

void MainShell::firstShow()
{
    mounted_ = true;
    registeredSlot() = this;
    connectSignals();
    QTimer::singleShot(0, this, [this] {
        onEndedSessions();
        onEmailGateRequested();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            controller_.onAppResumed();
    });
    // Ended sessions that came while a page covered the shell are looked at
    // again once the shell is uncovered; the next signal may never come.
    connect(&shellRouteObserver(), &ShellRouteObserver::didPop, this, [this](QWidget*, QWidget* previous) {
        if (previous == this)
            onEndedSessions();
    });
    controller_.noteUiScreen(tabSlug(tab_));
    applyModel();
}

void MainShell::connectSignals()
{
    AppController& c = controller_;
    const auto on = [this](ValueNotifier& signal, auto handler) {
        connect(&signal, &ValueNotifier::changed, this, handler, Qt::DirectConnection);
    };
    on(c.supportTabSignal(), [this] {
        if (mounted_)
            selectTab(4);
    });
    on(c.plansTabSignal(), [this] {
        if (!mounted_)
            return;
        controller_.notePlansViewed();
        selectTab(6);
    });
    on(c.installTabSignal(), [this] {
        if (mounted_)
            selectTab(2);
    });
    on(c.profileTabSignal(), [this] {
        if (mounted_)
            selectTab(1);
    });
    on(c.whitelistTabSignal(), [this] {
        if (mounted_)
            selectTab(3);
    });
    on(c.tgTabSignal(), [this] {
        if (mounted_ && !serverTabGone(8))
            selectTab(8);
    });
    on(c.device2TabSignal(), [this] {
        if (mounted_ && !serverTabGone(9))
            selectTab(9);
    });
    on(c.siteTabSignal(), [this] {
        if (mounted_ && !serverTabGone(10))
            selectTab(10);
    });
    on(c.questTabSignal(), [this] {
        if (mounted_ && !serverTabGone(7))
            selectTab(7);
    });
    on(c.checkoutSheetSignal(), [this] { onCheckoutSheetRequested(); });
    on(c.offerPromptSignal(), [this] { onOfferPrompt(); });
    on(c.broadcastPromptSignal(), [this] { onBroadcastPrompt(); });
    on(c.trialPaywallSignal(), [this] { onTrialPaywallRequested(); });
    on(c.windowFocusSignal(), [this] {
        releaseHiddenOffer();
        onEmailGateRequested();
    });
    on(c.trayHintBannerSignal(), [this] { onTrayHintBanner(); });
    on(c.notOpenedSignal(), [this] { onNotOpened(); });
    on(c.endedSessionsSignal(), [this] { onEndedSessions(); });
    on(c.emailGateSignal(), [this] { onEmailGateRequested(); });
    QPointer<MainShell> self(this);
    updateListenerId_ = c.updateManager().addListener([self] {
        if (self)
            self->onUpdateState();
    });
}

void MainShell::applyModel()
{
    stack_->setCurrentIndex(tab_);
    for (int i = 0; i < screens_.size(); ++i) {
        if (auto* tab = dynamic_cast<ShellTab*>(screens_.at(i)))
            tab->setTabVisible(i == tab_);
    }
    backScope_->setEnabledScope(tab_ != 0);
    // The pill's text follows the language at once.
    const QString back = Strings(controller_.language()).get(QStringLiteral("back"));
    if (backScope_->label() != back) {
        DetailBackScope::Value value = backScope_->value();
        value.label = back;
        backScope_->setValue(value);
        corner_->setLabel(back);
    }
    if (tab_ != 0)
        corner_->setOnBack([this] { onBackPill(); });
    else
        corner_->setOnBack({});
    relayout();
    if (serverTabGone(tab_) && !goneCheckPending_) {
        goneCheckPending_ = true;
        QTimer::singleShot(0, this, [this] { leaveGoneTab(); });
    }
}

void MainShell::leaveGoneTab()
{
    goneCheckPending_ = false;
    if (mounted_ && serverTabGone(tab_))
        selectTab(goneTarget(tab_), false);
}

void MainShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void MainShell::relayout()
{
    const double width = UiScaleBox::logicalWidth(this);
    const NavLayout wanted = (std::isnan(width) || width >= 600)
                                 ? (std::isnan(width) || width >= 720 ? NavLayout::column : NavLayout::rail)
                                 : NavLayout::bar;
    const NavLayout before = layout_;
    // Most notifications change nothing the navigation shows: it stays, and
    // only its place follows the shell's size.
    QString key = navShownKey(wanted, nullptr);
    if (nav_ && wanted == before && key == navKey_) {
        placeChildren();
        return;
    }
    layout_ = wanted;
    navKey_ = std::move(key);
    // A keyboard user who pressed a row stays on it in the new navigation.
    const FocusCarry focus(nav_);
    retireWidget(nav_);   // a tap may still be running inside it
    nav_ = layout_ == NavLayout::bar ? bottomNav() : sideNav(layout_ == NavLayout::column, nullptr);
    nav_->setParent(this);
    if (layout_ == NavLayout::bar) {
        navWidth_->stop();
    } else {
        const double target = layout_ == NavLayout::column ? 248 : 76;
        // Before the shell is on screen the column takes its width at once.
        const bool sideBefore = isVisible() && before != NavLayout::bar;
        if (sideBefore && before != layout_) {
            // Expanded and compact: the column's width moves from where it is now.
            const double t = navWidth_->isRunning() ? navWidth_->value() : 1.0;
            navFrom_ = navFrom_ + (navTo_ - navFrom_) * t;
            navTo_ = target;
            navWidth_->start();
        } else if (!navWidth_->isRunning()) {
            navFrom_ = navTo_ = target;
        }
    }
    placeChildren();
    nav_->show();
    focus.restore(nav_);
}

void MainShell::placeChildren()
{
    if (!nav_ || !body_)
        return;
    const int w = this->width();
    const int h = this->height();
    if (layout_ == NavLayout::bar) {
        const int barHeight = int(std::lround(UiScaleBox::px(this, 64)));
        body_->setGeometry(0, 0, w, std::max(0, h - barHeight));
        nav_->setGeometry(0, std::max(0, h - barHeight), w, barHeight);
        return;
    }
    const double t = navWidth_->isRunning() ? navWidth_->value() : 1.0;
    const double logical = navFrom_ + (navTo_ - navFrom_) * t;
    const int navWidth = int(std::lround(UiScaleBox::px(this, logical)));
    nav_->setGeometry(0, 0, navWidth, h);
    body_->setGeometry(navWidth, 0, std::max(0, w - navWidth), h);
}
