// The blocks the home screen shows when something needs fixing: the error
// tile after a failed connect, the gate while the account cannot connect at
// all, and the action slot's retry block and blocked hint.
#include "ui/screens/home_screen/home_parts.h"

#include "core/core_failure.h"
#include "core/shared_task.h"
#include "tarnwick/build_settings.h"
#include "ui/design_variants.h"
#include "ui/screens/home_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/subscription_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"
#include "ui/ui_scale.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/text_label.h"
#include "core/update_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

constexpr Millis kResetFailedShownFor = 10'000ms;

QLabel* centredText(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                    const QString& key = {})
{
    QLabel* label = plainLabel(text, font, color, parent, key);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// Centred text of at most two lines, the second cut with an ellipsis.
TextLabel* twoLineText(const QString& text, TextStyle style, const QColor& color, QWidget* parent, const QString& key)
{
    style.color = color;
    auto* label = new TextLabel(text, style, parent);
    label->setMaxLines(2);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setObjectName(key);
    return label;
}

QFont fontOf(const QWidget* context, const TextStyle& style)
{
    return style.font(UiScaleBox::scaleOf(context));
}

QFont sized(const QWidget* context, double size, int weight)
{
    QFont font = AppTheme::of(context).text.bodyMedium.font(1.0);
    font.setPixelSize(qMax(1, qRound(size * UiScaleBox::scaleOf(context))));
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The main filled button of the kits: its colours are read from the theme at
// each paint, so it stays right through a theme switch.
KitButton* filledButton(const QString& text, std::function<void()> onPressed, QWidget* parent)
{
    auto* button = new KitButton(KitButtonKind::filled, text, std::move(onPressed), parent);
    button->setMainFrameStyle();
    button->setPaddingH(18);
    return button;
}

QPushButton* tonalButton(const QString& text, QWidget* parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* button = new QPushButton(text, parent);
    button->setProperty("buttonKind", QStringLiteral("tonal"));
    const QColor fill = theme.scheme.secondaryContainer.isValid() ? theme.scheme.secondaryContainer
                                                                  : theme.scheme.surfaceContainer;
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:%3px;padding:8px 18px;}")
            .arg(fill.name(), theme.scheme.onSecondaryContainer.name())
            .arg(ipx(parent, theme.buttonRadius)));
    return button;
}

QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setProperty("buttonKind", QStringLiteral("text"));
    button->setFlat(true);
    setTextColor(button, AppTheme::of(parent).scheme.primary);
    return button;
}

void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

// The failure texts tell the user to press the retry button; the text names
// the tile's main button by its own label: another button where the tile
// offers one instead (the system check, the automatic location, a repair),
// and the retry button's label where the text words it differently ("Retry"
// over "Try again"), so it never points at a button that is not there.
QString namingTheMainButton(QString text, const Strings& strings, const QString& mainText)
{
    const QString retry = strings.get(QStringLiteral("connect_retry"));
    const QString named[] = {QStringLiteral("«%1»"), QStringLiteral("“%1”"), QStringLiteral("\"%1\"")};
    for (const QString& quoted : named)
        text.replace(quoted.arg(retry), quoted.arg(mainText));
    if (strings.language == AppLanguage::en) {
        // The English texts also say plain "Retry" or "Try again".
        static const QRegularExpression bare(QStringLiteral("\\b([Pp]ress|[Tt]ap) (Retry|Try again)\\b(?![”\"])"));
        text.replace(bare, QStringLiteral("\\1 “%1”").arg(mainText));
    }
    return text;
}

// The tile's own text for a failure whose text asks for a retry that the
// tile does not offer.
std::optional<QString> systemCheckTextKey(CoreFailureKind kind)
{
    switch (kind) {
    case CoreFailureKind::notElevated: return QStringLiteral("error_tile_not_elevated");
    case CoreFailureKind::driverUnsupported: return QStringLiteral("error_tile_driver_missing");
    default: return std::nullopt;
    }
}

}  // namespace

QString errorLabel(const AppController& controller)
{
    const TelemetryFacade& telemetry = facadeOf<TelemetryFacade>(controller);
    if (telemetry.installFilesMissing()) {
        if (std::optional<QString> problem = telemetry.repairProblemText())
            return *problem;
    }
    return facadeOf<ConnectionFacade>(controller).connectFailureText();
}

ErrorBlockModel errorBlockOf(const AppController& c)
{
    const SubscriptionFacade& subscription = facadeOf<SubscriptionFacade>(c);
    const ConnectionFacade& connection = facadeOf<ConnectionFacade>(c);
    const LocationsFacade& locations = facadeOf<LocationsFacade>(c);
    const TelemetryFacade& telemetry = facadeOf<TelemetryFacade>(c);
    const Strings strings = facadeOf<ScreenFacade>(c).strings();
    const bool renewal = subscription.connectNeedsRenewal();
    const bool denied = subscription.connectAccessDenied();
    const std::optional<CoreFailureKind> k0 = connection.lastFailureKind();
    const CoreFailureKind k = k0 ? *k0 : classifyCoreFailure(connection.lastError().value_or(QString()));
    const bool adapterHard = connection.adapterNotReadyStreak() >= 5;
    const std::optional<QString>& chosen = locations.serverLocation();
    const bool fellBack = locations.sessionFallbackLocation().has_value();
    const bool hardAdapter = adapterHard && k == CoreFailureKind::adapterNotReady;
    const bool noRetry = k0 && !retryHelps(*k0);
    // A failure on this machine (no adapter, another VPN, the system's refusal)
    // is not the chosen location's: the tile neither blames it nor offers
    // another one, which would fail the same way.
    const bool local = coreFailureIsLocal(k);

    ErrorBlockModel m;
    if (chosen && !fellBack && !denied && !renewal && k != CoreFailureKind::settingsUnreadable && !hardAdapter &&
        !noRetry && !local) {
        m.locationTitle = strings.fill(QStringLiteral("loc_not_answering"), QStringLiteral("name"),
                                       locationName(c, *chosen));
    }
    m.text = errorLabel(c);

    auto pick = [&](ErrorMainAction action, const QString& textKey, const QString& key) {
        m.main = action;
        m.mainText = strings.get(textKey);
        m.mainKey = key;
    };
    if (denied) {
        pick(ErrorMainAction::accessDenied, connection.accessDeniedActionKey(),
             QStringLiteral("home_error_access_action"));
    } else if (renewal) {
        const bool trial = facadeOf<AccountFacade>(c).wasTrialAccount();
        pick(ErrorMainAction::renewal, trial ? QStringLiteral("choose_plan") : QStringLiteral("renew"), {});
    } else if (k == CoreFailureKind::settingsUnreadable) {
        pick(ErrorMainAction::settingsReset, QStringLiteral("settings_reset_action"),
             QStringLiteral("home_error_settings_reset"));
    } else if (hardAdapter) {
        pick(ErrorMainAction::adapterHard, QStringLiteral("sys_check_open"),
             QStringLiteral("home_error_adapter_hard_action"));
    } else if (noRetry && telemetry.installFilesMissing()) {
        const std::optional<RepairPrepareOutcome>& outcome = telemetry.repairOutcome();
        const bool siteOnly = outcome && (*outcome == RepairPrepareOutcome::noRelease ||
                                          *outcome == RepairPrepareOutcome::channelBehind ||
                                          *outcome == RepairPrepareOutcome::rejected);
        if (siteOnly) {
            pick(ErrorMainAction::repairSite, QStringLiteral("sys_action_reinstall"),
                 QStringLiteral("home_error_repair_site"));
        } else {
            pick(ErrorMainAction::repair, QStringLiteral("repair_action"), QStringLiteral("home_error_repair"));
            m.mainEnabled = !telemetry.repairRunning();
        }
    } else if (noRetry) {
        pick(ErrorMainAction::systemCheck, QStringLiteral("sys_check_open"), {});
    } else if (!chosen || fellBack || local) {
        pick(ErrorMainAction::retry, QStringLiteral("connect_retry"), QStringLiteral("home_error_retry"));
    } else {
        pick(ErrorMainAction::autoLocation, QStringLiteral("loc_connect_auto"),
             QStringLiteral("home_error_location_auto"));
    }
    // A helper that lacks its rights or does not run is not fixed by the
    // press of a button the failure text asks for; the tile sends the user to
    // the system check, which shows what is missing, and says so.
    const QString named = namingTheMainButton(m.text, strings, m.mainText);
    if (m.main == ErrorMainAction::systemCheck && named != m.text) {
        if (const std::optional<QString> key = systemCheckTextKey(*k0)) {
            m.text = strings.fill(*key, QStringLiteral("label"), m.mainText);
            return m;
        }
    }
    m.text = named;
    return m;
}

QCoro::Task<> resetSettings(QPointer<QWidget> context, AppController* controller)
{
    ScreenFacade& screen = facadeOf<ScreenFacade>(*controller);
    const bool ok = co_await facadeOf<SettingsFacade>(*controller).resetSettingsFile();
    // On success the controller disconnects and connects again by itself.
    if (ok || !context)
        co_return;
    SnackBar bar;
    bar.key = QStringLiteral("settings_reset_failed");
    bar.textKey = QStringLiteral("settings_reset_failed_text");
    bar.text = screen.strings().get(QStringLiteral("settings_reset_failed"));
    bar.duration = kResetFailedShownFor;
    showSnackBar(context, std::move(bar));
}

// ---- error block ---------------------------------------------------------------------------

ErrorBlock::ErrorBlock(AppController& controller, HomeHooks hooks, bool inTile, QWidget* parent)
    : QWidget(parent), controller_(controller), hooks_(std::move(hooks)), model_(errorBlockOf(controller))
{
    setObjectName(QStringLiteral("home_error_block"));
    Q_UNUSED(inTile);   // shown only inside the tile: the tile's colours
    const AppThemeData& theme = AppTheme::of(this);
    ScreenFacade* screen = &facadeOf<ScreenFacade>(controller_);
    const Strings strings = screen->strings();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (model_.locationTitle) {
        TextStyle style = theme.text.titleMedium;
        style.weight = 600;
        column->addWidget(twoLineText(*model_.locationTitle, style, theme.scheme.onSurface, this,
                                      QStringLiteral("home_error_location_title")));
        column->addSpacing(ipx(this, 4));
    }
    auto* text = twoLineText(model_.text, theme.text.bodyMedium, theme.scheme.onSurface, this,
                             QStringLiteral("home_error_text"));
    column->addWidget(text);
    column->addSpacing(ipx(this, 10));

    auto* row = new QHBoxLayout;
    row->setSpacing(ipx(this, 8));
    row->addStretch();
    KitButton* main = filledButton(model_.mainText, [this] { runMain(); }, this);
    main->setObjectName(model_.mainKey.isEmpty() ? QStringLiteral("home_error_main") : model_.mainKey);
    main->setEnabled(model_.mainEnabled);
    row->addWidget(main);
    QPushButton* cancel = textButton(strings.get(QStringLiteral("connect_cancel")), this);
    cancel->setObjectName(QStringLiteral("home_error_cancel"));
    AppController* c = &controller_;
    connect(cancel, &QPushButton::clicked, this,
            [c, screen] { startDetached(disconnectTunnel(*c), screen->logSink(), QStringLiteral("disconnect")); });
    row->addWidget(cancel);
    row->addStretch();
    column->addLayout(row);

    QPushButton* support = textButton(strings.get(QStringLiteral("sys_check_support")), this);
    support->setObjectName(QStringLiteral("home_error_support"));
    support->setFont(sized(this, 13, 600));
    support->setMinimumHeight(ipx(this, 30));
    support->setStyleSheet(QStringLiteral("QPushButton{padding:0 %1px;border:none;}").arg(ipx(this, 10)));
    SignalsFacade* tabs = &facadeOf<SignalsFacade>(controller_);
    connect(support, &QPushButton::clicked, this, [tabs] { tabs->requestSupportTab(); });
    column->addWidget(support, 0, Qt::AlignHCenter);
}

void ErrorBlock::runMain()
{
    ScreenFacade& screen = facadeOf<ScreenFacade>(controller_);
    ConnectionFacade& connection = facadeOf<ConnectionFacade>(controller_);
    TelemetryFacade& telemetry = facadeOf<TelemetryFacade>(controller_);
    switch (model_.main) {
    case ErrorMainAction::accessDenied: connection.openAccessDeniedAction(); break;
    case ErrorMainAction::renewal: call(hooks_.showRenewOrOffer); break;
    case ErrorMainAction::settingsReset: {
        // The block is rebuilt on every controller change; the message belongs to the screen around it.
        QWidget* view = this;
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (qobject_cast<HomeScreen*>(w)) {
                view = w;
                break;
            }
        }
        startDetached(resetSettings(QPointer<QWidget>(view), &controller_), screen.logSink(),
                      QStringLiteral("settings reset"));
        break;
    }
    case ErrorMainAction::adapterHard:
    case ErrorMainAction::systemCheck: call(hooks_.openSystemCheck); break;
    case ErrorMainAction::repairSite:
        if (hooks_.openUrl)
            hooks_.openUrl(QString::fromUtf8(build_settings::kDownloadPage));
        break;
    case ErrorMainAction::repair:
        if (!telemetry.repairRunning())
            startDetached(telemetry.repairInstallation(QStringLiteral("home_error")), screen.logSink(),
                          QStringLiteral("repair"));
        break;
    case ErrorMainAction::retry:
        startDetached(connectTunnel(controller_), screen.logSink(), QStringLiteral("connect"));
        break;
    case ErrorMainAction::autoLocation:
        startDetached(connection.connectViaAutoLocation(), screen.logSink(),
                      QStringLiteral("connect via auto location"));
        break;
    }
}

// ---- error tile ----------------------------------------------------------------------------

ErrorTile::ErrorTile(AppController& controller, HomeHooks hooks, double width, QWidget* parent)
    : QWidget(parent), width_(width)
{
    setObjectName(QStringLiteral("home_error_tile"));
    auto* cap = new SlotWidthCap(width_, this);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    const int side = ipx(this, width_ >= 640 ? 24 : 16);
    column->setContentsMargins(side, ipx(this, 24), side, ipx(this, 12));
    block_ = new ErrorBlock(controller, std::move(hooks), true, inner);
    column->addWidget(block_);
    cap->addWidget(inner);
}

void ErrorTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::of(this).card);
    const double r = UiScaleBox::px(this, 16);
    p.drawRoundedRect(QRectF(rect()), r, r);
}

// ---- gate block ----------------------------------------------------------------------------

GateBlock::GateBlock(const PlanBlockModel& model, const Strings& strings, std::function<void(PlanAction)> onAction,
                     QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("home_gate"));
    const AppThemeData& theme = AppTheme::of(this);
    auto* cap = new SlotWidthCap(640, this);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QString title = model.title;
    switch (model.kind) {
    case PlanBlockKind::e2: title = strings.get(QStringLiteral("home_gate_trial_ended")); break;
    case PlanBlockKind::e1: title = strings.get(QStringLiteral("plan_block_expired")); break;
    case PlanBlockKind::e4: title = strings.get(QStringLiteral("home_gate_paywall")); break;
    default: break;
    }
    TextStyle titleStyle = theme.text.headlineMedium;
    titleStyle.height = 1.25;
    column->addWidget(twoLineText(title, titleStyle, theme.scheme.onSurface, inner, QStringLiteral("home_gate_title")));
    column->addSpacing(ipx(this, 8));
    const QString line = model.kind == PlanBlockKind::e3
                             ? model.status.value_or(strings.get(QStringLiteral("plan_block_denied_sub")))
                             : strings.get(QStringLiteral("home_gate_back_after_pay"));
    column->addWidget(centredText(line, fontOf(this, theme.text.bodyLarge), mutedOf(theme), inner,
                                  QStringLiteral("home_gate_line")));
    column->addSpacing(ipx(this, 24));

    const PlanAction action = model.action;
    KitButton* cta = filledButton(model.ctaText.value_or(strings.get(QStringLiteral("choose_plan"))),
                                  [onAction, action] {
                                      if (onAction)
                                          onAction(action);
                                  },
                                  inner);
    cta->setObjectName(QStringLiteral("home_gate_cta"));
    cta->setFixedSize(ipx(this, 344), ipx(this, 48));
    column->addWidget(cta, 0, Qt::AlignHCenter);

    if (model.secondaryText && model.secondaryAction == PlanAction::auth) {
        column->addSpacing(ipx(this, 12));
        QPushButton* signIn = textButton(strings.get(QStringLiteral("home_have_account")), inner);
        signIn->setObjectName(QStringLiteral("home_gate_sign_in"));
        signIn->setFont(sized(this, 14, 600));
        signIn->setMinimumHeight(ipx(this, 36));
        const PlanAction link = model.secondaryAction;
        connect(signIn, &QPushButton::clicked, this, [onAction, link] {
            if (onAction)
                onAction(link);
        });
        column->addWidget(signIn, 0, Qt::AlignHCenter);
    }
    cap->addWidget(inner);
}

// ---- retry block and blocked hint ----------------------------------------------------------

RetryBlock::RetryBlock(const QString& message, const QString& buttonText, std::function<void()> onPress,
                       const QString& buttonKey, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("home_retry_block"));
    const AppThemeData& theme = AppTheme::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ipx(this, 12));
    auto* text = twoLineText(message, theme.text.bodyMedium, theme.scheme.error, this,
                             QStringLiteral("home_retry_message"));
    column->addWidget(text);
    QPushButton* button = tonalButton(buttonText, this);
    button->setObjectName(buttonKey.isEmpty() ? QStringLiteral("home_retry_button") : buttonKey);
    connect(button, &QPushButton::clicked, this, [onPress] {
        if (onPress)
            onPress();
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
}

BlockedHint::BlockedHint(AppController& controller, HomeHooks hooks, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("home_blocked_hint"));
    const AppThemeData& theme = AppTheme::of(this);
    const Strings strings = facadeOf<ScreenFacade>(controller).strings();
    auto* cap = new SlotWidthCap(420, this);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ipx(this, 10));
    column->addWidget(centredText(strings.get(QStringLiteral("sys_check_blocked")), fontOf(this, theme.text.bodyMedium),
                                  theme.scheme.error, inner, QStringLiteral("home_blocked_text")));
    QPushButton* open = tonalButton(strings.get(QStringLiteral("sys_check_open")), inner);
    open->setObjectName(QStringLiteral("home_blocked_open"));
    const std::function<void()> openSystemCheck = hooks.openSystemCheck;
    connect(open, &QPushButton::clicked, this, [openSystemCheck] { call(openSystemCheck); });
    column->addWidget(open, 0, Qt::AlignHCenter);
    cap->addWidget(inner);
}
