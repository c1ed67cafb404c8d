// What goes with the home kind: the action slot's block under the state
// lines, the header row's top notice, and the promo card a server content
// document can place near the bottom of the page.
#include "ui/screens/home_screen/home_parts.h"
#include "ui/state/app_controller/locations_topic.h"

#include "core/browser_extensions.h"
#include "core/shared_task.h"
#include "core/sub_notices.h"
#include "core/subscription.h"
#include "ui/content/content_store.h"
#include "ui/design_variants.h"
#include "ui/icon_font.h"
#include "ui/screens/content_tabs.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/notices_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/split_tunnel_facade.h"
#include "ui/state/app_controller/subscription_facade.h"
#include "ui/ui_scale.h"
#include "ui/widgets/broadcast_view.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr double kSlotCap = 420;
constexpr double kSlotGap = 16;

const QString kHome = QStringLiteral("home");
constexpr IconGlyph kCheckGlyph = Lucide::check;
constexpr IconGlyph kTelegramGlyph = Lucide::send;
constexpr IconGlyph kBillingGlyph = Lucide::creditCard;

NoticeBanner* banner(NoticeBanner::Options options, const QString& key, QWidget* parent)
{
    auto* b = new NoticeBanner(std::move(options), parent);
    b->setObjectName(key);
    return b;
}

// Opens the browser's extension switch, or the system check page when that
// cannot be done directly or did not open.
QCoro::Task<> launchBrowserExtOrFallback(QPointer<QWidget> context, SplitTunnelFacade* splitTunnel,
                                         std::function<void()> openCheck)
{
    splitTunnel->onBrowserExtActionTapped();
    if (!splitTunnel->browserExtDirectLaunchAvailable()) {
        if (openCheck)
            openCheck();
        co_return;
    }
    const BrowserExtLaunch answer = co_await splitTunnel->launchBrowserExtensionSwitch(kHome);
    if (answer != BrowserExtLaunch::opened && context && openCheck)
        openCheck();
}

QWidget* browserExtNotice(AppController& c, const HomeHooks& hooks, QWidget* parent)
{
    ScreenFacade* screen = &facadeOf<ScreenFacade>(c);
    SplitTunnelFacade* splitTunnel = &facadeOf<SplitTunnelFacade>(c);
    const Strings s = screen->strings();
    const bool policy = splitTunnel->browserVerdict().holder == BrowserProxyHolder::policy;
    NoticeBanner::Options o;
    o.tone = NoticeTone::warn;
    o.title = s.get(policy ? QStringLiteral("browser_ext_home_policy") : QStringLiteral("browser_ext_home"));
    o.text = policy ? s.get(QStringLiteral("browser_ext_home_policy_sub"))
                    : s.fillAll(QStringLiteral("browser_ext_home_sub"),
                                {{QStringLiteral("browser"), s.get(QStringLiteral("browser_ext_browser_in"))},
                                 {QStringLiteral("ext"), QString()}});
    o.actionLabel = s.get(policy ? QStringLiteral("browser_ext_home_policy_action")
                                 : QStringLiteral("browser_ext_home_action"));
    const std::function<void()> openCheck = hooks.openSystemCheck;
    // The banner itself is the view that must still be there after the launch.
    auto self = std::make_shared<QPointer<QWidget>>();
    o.onAction = [screen, splitTunnel, openCheck, self] {
        if (splitTunnel->browserExtDirectLaunchAvailable())
            screen->noteUiClick(QStringLiteral("home_browser_ext_off"), kHome);
        startDetached(launchBrowserExtOrFallback(*self, splitTunnel, openCheck), screen->logSink(),
                      QStringLiteral("browser extension switch"));
    };
    NoticeBanner* result = banner(std::move(o), QStringLiteral("home_browser_ext"), parent);
    *self = result;
    return result;
}

QWidget* fixedNotice(AppController& c, const QString& titleKey, const QString& key, QWidget* parent)
{
    NoticeBanner::Options o;
    o.tone = NoticeTone::neutral;
    o.title = facadeOf<ScreenFacade>(c).strings().get(titleKey);
    o.icon = kCheckGlyph;
    o.accent = StatusColors::of(parent).success;
    return banner(std::move(o), key, parent);
}

void showTelegramPathDialog(AppController& c, QWidget* context)
{
    const Strings s = facadeOf<ScreenFacade>(c).strings();
    const AppThemeData& theme = AppTheme::of(context);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* lead = new QLabel(s.get(QStringLiteral("tg_proxy_path_lead")), body);
    lead->setObjectName(QStringLiteral("tg_proxy_path_lead"));
    lead->setWordWrap(true);
    lead->setFont(theme.text.bodyLarge.font(UiScaleBox::scaleOf(context)));
    column->addWidget(lead);
    column->addSpacing(ipx(context, 12));
    column->addWidget(new NoticePath(s.get(QStringLiteral("tg_proxy_path")), QStringLiteral("→"), body));
    column->addSpacing(ipx(context, 16));
    auto* after = new QLabel(s.get(QStringLiteral("tg_proxy_after")), body);
    after->setObjectName(QStringLiteral("tg_proxy_after"));
    after->setWordWrap(true);
    column->addWidget(after);
    NoticeDialog::Options options;
    options.icon = kTelegramGlyph;
    options.tone = NoticeTone::info;
    options.title = s.get(QStringLiteral("tg_proxy_home_off"));
    options.content = body;
    options.closeLabel = s.get(QStringLiteral("tg_proxy_close"));
    auto* dialog = new NoticeDialog(std::move(options), context);
    dialog->setObjectName(QStringLiteral("tg_proxy_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

QWidget* telegramProxyNotice(AppController& c, QWidget* parent)
{
    ScreenFacade* screen = &facadeOf<ScreenFacade>(c);
    const Strings s = screen->strings();
    const bool hasPage = facadeOf<ServicesFacade>(c).content().doc(QStringLiteral("tg")).has_value();
    NoticeBanner::Options o;
    o.tone = NoticeTone::info;
    o.icon = kTelegramGlyph;
    if (hasPage) {
        o.title = s.get(QStringLiteral("tg_proxy_home"));
        o.text = s.fill(QStringLiteral("tg_proxy_home_sub"), QStringLiteral("section"),
                        facadeOf<ContentFacade>(c).tgTabTitle().value_or(s.get(QStringLiteral("nav_tg"))));
        o.actionLabel = s.get(QStringLiteral("tg_proxy_home_action"));
        SignalsFacade* tabs = &facadeOf<SignalsFacade>(c);
        o.onAction = [screen, tabs] {
            screen->noteUiClick(QStringLiteral("home_tg_proxy_enable"), kHome);
            tabs->requestTgTab();
        };
    } else {
        o.title = s.get(QStringLiteral("tg_proxy_home_off"));
        o.text = s.get(QStringLiteral("tg_proxy_home_off_sub"));
        o.actionLabel = s.get(QStringLiteral("tg_proxy_home_off_action"));
        AppController* controller = &c;
        QPointer<QWidget> context(parent);
        o.onAction = [controller, context] { showTelegramPathDialog(*controller, context); };
    }
    return banner(std::move(o), QStringLiteral("home_tg_proxy"), parent);
}

QWidget* locationFallbackNotice(AppController& c, QWidget* parent)
{
    LocationsFacade* locations = &facadeOf<LocationsFacade>(c);
    const std::optional<LocationNotice> notice = locations->locationNotice();
    if (!notice)
        return nullptr;
    const Strings s = facadeOf<ScreenFacade>(c).strings();
    const bool dropped = notice->fallback == LocationFallback::unknown;
    NoticeBanner::Options o;
    o.tone = NoticeTone::info;
    o.title = s.fill(dropped ? QStringLiteral("loc_dropped_title") : QStringLiteral("loc_fallback_title"),
                     QStringLiteral("name"), locationName(c, notice->code));
    o.text = s.get(dropped ? QStringLiteral("loc_dropped_text") : QStringLiteral("loc_fallback_text"));
    o.dismissLabel = s.get(QStringLiteral("loc_close"));
    o.onDismiss = [locations] { locations->dismissLocationFallback(); };
    return banner(std::move(o), QStringLiteral("home_location_fallback"), parent);
}

QWidget* sessionFallbackNotice(AppController& c, QWidget* parent)
{
    LocationsFacade* locations = &facadeOf<LocationsFacade>(c);
    ScreenFacade* screen = &facadeOf<ScreenFacade>(c);
    const std::optional<LocationSessionFallbackNotice> notice = locations->locationSessionFallbackNotice();
    if (!notice)
        return nullptr;
    const Strings s = screen->strings();
    const QString choice = locationName(c, notice->chosen);
    NoticeBanner::Options o;
    o.tone = NoticeTone::info;
    o.text = notice->served.isEmpty()
                 ? s.fill(QStringLiteral("loc_session_fallback_other"), QStringLiteral("choice"), choice)
                 : s.fillAll(QStringLiteral("loc_session_fallback"),
                             {{QStringLiteral("choice"), choice},
                              {QStringLiteral("actual"), locationName(c, notice->served)}});
    o.actionLabel = s.fill(QStringLiteral("loc_session_fallback_retry"), QStringLiteral("choice"), choice);
    o.onAction = [locations, screen] {
        startDetached(locations->retryChosenLocation(), screen->logSink(), QStringLiteral("retry chosen location"));
    };
    return banner(std::move(o), QStringLiteral("home_location_session_fallback"), parent);
}

QWidget* subNoticeBanner(AppController& c, const HomeHooks& hooks, QWidget* parent)
{
    const std::optional<ServiceNotice> notice = facadeOf<NoticesFacade>(c).homeSubNotice();
    if (!notice)
        return nullptr;
    const Strings s = facadeOf<ScreenFacade>(c).strings();
    const SubNoticeText texts = subNoticeText(s, *notice, QDateTime::currentDateTime());
    NoticeBanner::Options o;
    o.title = texts.title;
    o.text = texts.body;
    o.tone = texts.ended ? NoticeTone::danger : NoticeTone::warn;
    o.icon = kBillingGlyph;
    if (texts.action) {
        o.actionLabel = s.get(texts.renew ? QStringLiteral("renew") : QStringLiteral("choose_plan"));
        const PlanAction action = texts.renew ? PlanAction::renew : PlanAction::plans;
        AppController* controller = &c;
        o.onAction = [controller, hooks, action] { onPlanAction(*controller, hooks, action); };
    }
    return banner(std::move(o), QStringLiteral("home_sub_notice"), parent);
}

}  // namespace

QCoro::Task<> quietOnSubscriptionFailure(QCoro::Task<> refresh)
{
    try {
        co_await std::move(refresh);
    } catch (const SubscriptionException&) {
        // The controller's refresh state already says what happened.
    }
}

QCoro::Task<> retrySubscription(AppController* controller)
{
    return quietOnSubscriptionFailure(facadeOf<SubscriptionFacade>(*controller).refreshSubscription());
}

// ---- the action slot -----------------------------------------------------------------------------

ActionSlot::ActionSlot(AppController& controller, HomeHooks hooks, QWidget* parent)
    : QWidget(parent), kind_(kindOf(controller))
{
    setObjectName(QStringLiteral("home_action_slot"));
    content_ = build(controller, hooks);
    if (content_) {
        content_->setParent(this);
        content_->setProperty("slotKind", static_cast<int>(kind_));
    }
}

QWidget* ActionSlot::build(AppController& c, const HomeHooks& hooks)
{
    const ActionKind k = kind_;
    ScreenFacade* screen = &facadeOf<ScreenFacade>(c);
    const Strings s = screen->strings();
    AppController* controller = &c;
    const bool quietKind = k == ActionKind::none || k == ActionKind::broadcast || isNotice(k);
    if (quietKind && facadeOf<LocationsFacade>(c).locationSessionFallbackNotice()) {
        topGap_ = kSlotGap;
        QWidget* notice = sessionFallbackNotice(c, this);
        if (notice) {
            auto* keyed = new QWidget;
            keyed->setObjectName(QStringLiteral("location_session_fallback"));
            auto* box = new QVBoxLayout(keyed);
            box->setContentsMargins(0, 0, 0, 0);
            notice->setParent(keyed);
            box->addWidget(notice);
            return keyed;
        }
    }
    topGap_ = quietKind ? 0 : kSlotGap;
    switch (k) {
    // Each block is made in the slot: it reads the route's scale and the
    // window's theme while it builds itself.
    case ActionKind::keyringLocked: {
        AccountFacade* account = &facadeOf<AccountFacade>(c);
        return new RetryBlock(s.get(QStringLiteral("keyring_session_locked")), s.get(QStringLiteral("keyring_unlock")),
                              [account, screen] {
                                  screen->noteUiClick(QStringLiteral("home_keyring_unlock"), kHome);
                                  startDetached(account->unlockStoredSession(), screen->logSink(),
                                                QStringLiteral("keyring unlock"));
                              },
                              QStringLiteral("home_keyring_unlock"), this);
    }
    case ActionKind::trialError:
        return new RetryBlock(facadeOf<AccountFacade>(c).trialErrorText().value_or(QString()),
                              s.get(QStringLiteral("connect_retry")),
                              [controller, screen] {
                                  startDetached(connectTunnel(*controller), screen->logSink(), QStringLiteral("connect"));
                              },
                              {}, this);
    case ActionKind::subRefreshFailed:
        return new RetryBlock(s.get(QStringLiteral("sub_refresh_failed")), s.get(QStringLiteral("connect_retry")),
                              [controller, screen] {
                                  startDetached(retrySubscription(controller), screen->logSink(),
                                                QStringLiteral("subscription retry"));
                              },
                              QStringLiteral("home_sub_retry"), this);
    case ActionKind::blocked: return new BlockedHint(c, hooks, this);
    case ActionKind::first: return new FirstConnectHint(s.get(QStringLiteral("connecting_first_time")), this);
    case ActionKind::activating: {
        auto* hint = new FirstConnectHint(s.get(QStringLiteral("connecting_activating")), this);
        hint->setObjectName(QStringLiteral("home_sub_activating"));
        return hint;
    }
    case ActionKind::adapterRetry: {
        auto* hint = new FirstConnectHint(s.get(QStringLiteral("connecting_adapter_retry")), this);
        hint->setObjectName(QStringLiteral("home_adapter_retry_hint"));
        return hint;
    }
    default: return nullptr;
    }
}

int ActionSlot::heightForWidth(int width) const
{
    if (!content_)
        return 0;
    const int w = std::min(width, ipx(this, kSlotCap));
    const int h = content_->hasHeightForWidth() ? content_->heightForWidth(w) : content_->sizeHint().height();
    return ipx(this, topGap_) + std::max(h, 0);
}

QSize ActionSlot::sizeHint() const
{
    if (!content_)
        return {0, 0};
    const int w = ipx(this, kSlotCap);
    return {w, heightForWidth(w)};
}

void ActionSlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!content_)
        return;
    const int w = std::min(width(), ipx(this, kSlotCap));
    const int top = ipx(this, topGap_);
    content_->setGeometry((width() - w) / 2, top, w, std::max(0, height() - top));
}

QWidget* ActionSlot::noticeOf(AppController& controller, const HomeHooks& hooks, ActionKind kind, QWidget* parent)
{
    switch (kind) {
    case ActionKind::browserExt: return browserExtNotice(controller, hooks, parent);
    case ActionKind::browserFixed:
        if (!facadeOf<SplitTunnelFacade>(controller).browserFixedNoticeUp())
            return nullptr;
        return fixedNotice(controller, QStringLiteral("browser_ext_fixed"), QStringLiteral("home_browser_fixed"),
                           parent);
    case ActionKind::telegramProxy: return telegramProxyNotice(controller, parent);
    case ActionKind::telegramFixed:
        if (!facadeOf<SplitTunnelFacade>(controller).telegramFixedNoticeUp())
            return nullptr;
        return fixedNotice(controller, QStringLiteral("tg_proxy_fixed"), QStringLiteral("home_tg_proxy_fixed"), parent);
    case ActionKind::locationFallback: return locationFallbackNotice(controller, parent);
    case ActionKind::subNotice: return subNoticeBanner(controller, hooks, parent);
    case ActionKind::broadcast: return new BroadcastBanner(controller, parent);
    default: return nullptr;
    }
}

// ---- hint box ---------------------------------------------------------------------------------------

FirstConnectHint::FirstConnectHint(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
{
    setObjectName(QStringLiteral("home_hint_box"));
    const AppThemeData& theme = AppTheme::of(this);
    const QColor muted = theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ipx(this, 14), ipx(this, 10), ipx(this, 14), ipx(this, 10));
    row->setSpacing(ipx(this, 10));
    auto* icon = new KitGlyph(Lucide::info, 18, muted, this);
    TextStyle style = theme.text.bodySmall;
    style.color = muted;
    auto* label = new TextLabel(text_, style, this);
    label->setObjectName(QStringLiteral("home_hint_text"));
    label->setMaxLines(2);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(label, 1);
}

void FirstConnectHint::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const ColorScheme& scheme = AppTheme::of(this).scheme;
    // The theme's highest container colour, or the surface when it has none.
    p.setBrush(scheme.surfaceContainer.isValid() ? scheme.surfaceContainer : scheme.surface);
    const double r = UiScaleBox::px(this, 16);
    p.drawRoundedRect(QRectF(rect()), r, r);
}

// ---- promo card ----------------------------------------------------------------------------------------

PromoCard::PromoCard(AppController& controller, bool hasRoom, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("home_promo"));
    const std::optional<ContentDoc> doc =
        facadeOf<ServicesFacade>(controller).content().doc(QStringLiteral("home_promo"));
    shown_ = doc && hasRoom && !facadeOf<NoticesFacade>(controller).isContentDismissed(*doc);
    if (!shown_) {
        hide();
        return;
    }
    const AppThemeData& theme = AppTheme::of(this);
    ContentFacade* content = &facadeOf<ContentFacade>(controller);
    SignalsFacade* tabs = &facadeOf<SignalsFacade>(controller);
    ScreenFacade* screen = &facadeOf<ScreenFacade>(controller);
    const QString docId = doc->id;
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (doc->title) {
        auto* title = new QLabel(*doc->title, inner);
        title->setObjectName(QStringLiteral("home_promo_title"));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        QFont font = theme.text.titleSmall.font(UiScaleBox::scaleOf(this));
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        column->addWidget(title);
        column->addSpacing(ipx(this, 6));
    }
    ContentCallbacks callbacks;
    callbacks.onAction = [content, tabs, docId](ContentAction action) {
        content->logContentClick(QStringLiteral("home_promo"), docId);
        openContentTab(action, *tabs);
    };
    callbacks.onOpenUrl = [content, screen, docId](const QString& url) {
        content->logContentClick(QStringLiteral("home_promo"), docId);
        startDetached(content->openContentUrl(url), screen->logSink(), QStringLiteral("open content link"));
    };
    column->addWidget(new ContentBlocksView(doc->blocks, callbacks, true, false, QStringLiteral("home_promo_blocks"),
                                            inner));
    row->addLayout(column, 1);
    if (doc->dismissible) {
        auto* hide = new QToolButton(inner);
        hide->setObjectName(QStringLiteral("home_promo_hide"));
        hide->setIcon(glyphIcon(Lucide::x, [hide = QPointer<QToolButton>(hide)] {
            const AppThemeData& theme = AppTheme::of(hide.data());
            return theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
        }));
        hide->setAutoRaise(true);
        hide->setIconSize(QSize(ipx(this, 16), ipx(this, 16)));
        hide->setToolTip(screen->strings().get(QStringLiteral("promo_hide")));
        const ContentDoc dismissed = *doc;
        connect(hide, &QToolButton::clicked, this, [content, dismissed] { content->dismissContent(dismissed); });
        row->addWidget(hide, 0, Qt::AlignTop);
    }
    card_ = new SurfaceCard(inner, QMarginsF(16, 16, 16, 16), this);
    card_->setObjectName(QStringLiteral("home_promo_card"));
    auto* cap = new SlotWidthCap(kSlotCap, this);
    cap->addWidget(card_);
}

int PromoCard::heightForWidth(int width) const
{
    if (!card_)
        return 0;
    const int w = std::min(width, ipx(this, kSlotCap));
    return card_->hasHeightForWidth() ? card_->heightForWidth(w) : card_->sizeHint().height();
}

QSize PromoCard::sizeHint() const
{
    if (!card_)
        return {0, 0};
    const int w = ipx(this, kSlotCap);
    return {w, heightForWidth(w)};
}
