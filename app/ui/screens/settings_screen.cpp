#include "ui/screens/settings_screen.h"

#include "core/shared_task.h"
#include "core/update_manager.h"
#include "core/update_notice.h"
#include "tarnwick/build_settings.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/screens/legal_screen.h"
#include "ui/screens/logs_screen.h"
#include "ui/screens/system_check_screen.h"
#include "ui/screens/whitelist_parts.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/lifecycle_facade.h"
#include "ui/state/app_controller/notices_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"
#include "ui/state/app_controller/updates_facade.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/kit_drop_down.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/update_dialog.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/state/app_controller/theme_mode.h"
#include "ui/widgets/retire_widget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

inline namespace screens_settings_screen {

constexpr IconGlyph kSettingsGlyph = Lucide::settings;
constexpr IconGlyph kConnectionGlyph = Lucide::shield;
constexpr IconGlyph kAppearanceGlyph = Lucide::palette;
constexpr IconGlyph kNoticesGlyph = Lucide::bell;
constexpr IconGlyph kAdvancedGlyph = Lucide::slidersHorizontal;
constexpr IconGlyph kLegalGlyph = Lucide::scale;
constexpr IconGlyph kAboutGlyph = Lucide::info;

QString appVersion()
{
    return QString::fromLatin1(build_settings::kAppVersion);
}

// Every row's second line, in the kit's row subtitle style.
TextLabel* hint(const QString& text)
{
    return new TextLabel(text, G3::rowSub(AppTheme::of(nullptr)));
}

QWidget* linkRow(const QString& title, const QString& subtitle, const QString& key, std::function<void()> onTap)
{
    G3Row::Options o;
    o.subtitle = hint(subtitle);
    o.chevron = true;
    o.onTap = std::move(onTap);
    auto* row = new G3Row(nullptr, title, o);
    row->setObjectName(key);
    return row;
}

QWidget* switchRow(const Strings& s, const char* key, bool on, std::function<void(bool)> onChanged)
{
    const QString k = QString::fromLatin1(key);
    return whitelist_parts::switchRow(s.get(k), hint(s.get(k + QStringLiteral("_hint"))), on, std::move(onChanged),
                                      QStringLiteral("settings_") + k);
}

QWidget* choiceRow(const QString& title, const QString& key, const QStringList& labels, int selected,
                   std::function<void(int)> onChosen)
{
    auto* combo = new KitDropDown;
    combo->setObjectName(key);
    combo->addItems(labels);
    combo->setAccessibleName(title);
    combo->setCurrentIndex(selected);
    QObject::connect(combo, &QComboBox::activated, combo, [onChosen](int index) {
        if (onChosen)
            onChosen(index);
    });
    G3Row::Options o;
    o.trailing = combo;
    return new G3Row(nullptr, title, o);
}

// The route `context` sits on is the current one, or it is on none.
bool onCurrentRoute(QWidget* context)
{
    RouteStack* stack = RouteStack::around(context);
    if (!stack)
        return true;
    QWidget* top = stack->top();
    return top && (top == context || top->isAncestorOf(context));
}

}  // namespace screens_settings_screen

SettingsScreen::SettingsScreen(AppController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      lifecycle_(facadeOf<LifecycleFacade>(controller)),
      notices_(facadeOf<NoticesFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      telemetry_(facadeOf<TelemetryFacade>(controller)),
      updates_(facadeOf<UpdatesFacade>(controller))
{
    setObjectName(QStringLiteral("SettingsScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller, this, [this] { refresh_->request(); });
    // The consent switch follows the telemetry topic's own word on it.
    telemetry_.connectTelemetryEnabledChanged(this, [this] { refresh_->request(); });
    QPointer<SettingsScreen> self(this);
    updateListener_ = services_.updateManager().addListener([self] {
        if (self)
            self->refresh_->request();
    });
    rebuild();
}

SettingsScreen::~SettingsScreen()
{
    services_.updateManager().removeListener(updateListener_);
}

QString SettingsScreen::shownState() const
{
    // Only what changes the page's rows: values and the update state are set
    // on the rows the page has, so its scroll and focus stay. The page's
    // frame takes its colours when it is made, so a theme switch makes it again.
    return QStringList{QString::number(int(settings_.language())), QString::number(notices_.notificationsBlocked()),
                       QString::number(int(AppTheme::of(this).brightness))}
        .join(QLatin1Char('|'));
}

void SettingsScreen::rebuild()
{
    const QString state = shownState();
    if (page_ && state == builtState_) {
        applyValues();
        return;
    }
    builtState_ = state;
    const Strings s = screen_.strings();
    SettingsFacade* c = &settings_;
    SignalsFacade* nav = &signals_;
    TelemetryFacade* telemetry = &telemetry_;
    ScreenFacade* screen = &screen_;
    QPointer<SettingsScreen> self(this);

    QList<QWidget*> connection{
        switchRow(s, "autostart", c->autostart(),
                  [self](bool on) {
                      if (self)
                          startDetached(self->changeAutostart(on), self->screen_.logSink(),
                                        QStringLiteral("autostart"));
                  }),
        switchRow(s, "autoconnect", c->autoConnect(), [c](bool on) { c->setAutoConnect(on); }),
        linkRow(s.get(QStringLiteral("nav_whitelist")), s.get(QStringLiteral("settings_open_whitelist_hint")),
                QStringLiteral("settings_open_whitelist"), [nav] { nav->requestWhitelistTab(); }),
        switchRow(s, "telemetry", c->telemetryEnabled(),
                  [telemetry](bool on) { telemetry->setTelemetryEnabled(on); }),
    };
    static const ThemeMode kThemes[] = {ThemeMode::light, ThemeMode::dark, ThemeMode::system};
    int themeIndex = 0;
    for (int i = 0; i < 3; ++i)
        if (kThemes[i] == c->themeMode())
            themeIndex = i;
    QList<QWidget*> appearance{
        choiceRow(s.get(QStringLiteral("theme")), QStringLiteral("settings_theme"),
                  {s.get(QStringLiteral("theme_light")), s.get(QStringLiteral("theme_dark")),
                   s.get(QStringLiteral("theme_system"))},
                  themeIndex, [c](int i) { c->setThemeMode(kThemes[i]); }),
        // The language names stay in their own language.
        choiceRow(s.get(QStringLiteral("language")), QStringLiteral("settings_language"),
                  {QStringLiteral("Русский"), QStringLiteral("English")}, c->language() == AppLanguage::en ? 1 : 0,
                  [c](int i) { c->setLanguage(i == 1 ? AppLanguage::en : AppLanguage::ru); }),
    };
    QList<QWidget*> notices;
    if (notices_.notificationsBlocked())
        notices << linkRow(s.get(QStringLiteral("settings_notifications_off")),
                           s.get(QStringLiteral("settings_notifications_off_hint")),
                           QStringLiteral("settings_notifications_off"), [self, screen] {
                               if (self)
                                   startDetached(self->openNotificationSettings(), screen->logSink(),
                                                 QStringLiteral("notification settings"));
                           });
    notices << whitelist_parts::switchRow(s.get(QStringLiteral("settings_promo")),
                                          hint(s.get(QStringLiteral("settings_promo_hint"))), c->promoNotices(),
                                          [c](bool on) { c->setPromoNoticesEnabled(on); },
                                          QStringLiteral("settings_promo"));
    QList<QWidget*> advanced{
        linkRow(s.get(QStringLiteral("settings_open_logs")), s.get(QStringLiteral("settings_open_logs_hint")),
                QStringLiteral("settings_open_logs"), [self] { if (self) self->openLogs(); }),
        linkRow(s.get(QStringLiteral("sys_check_title")), s.get(QStringLiteral("settings_open_sys_check_hint")),
                QStringLiteral("settings_open_sys_check"), [self] { if (self) self->openSystemCheck(); }),
    };
    QList<QWidget*> legal{
        linkRow(s.get(QStringLiteral("legal_offer_title")), s.get(QStringLiteral("legal_offer_hint")),
                QStringLiteral("settings_legal_offer"), [self] { if (self) self->openLegal(false); }),
        linkRow(s.get(QStringLiteral("legal_privacy_title")), s.get(QStringLiteral("legal_privacy_hint")),
                QStringLiteral("settings_legal_privacy"), [self] { if (self) self->openLegal(true); }),
    };

    auto section = [&](IconGlyph icon, const char* key, QList<QWidget*> rows) {
        auto* box = new BentoSection(icon, s.get(QString::fromLatin1(key)), rows);
        box->setObjectName(QString::fromLatin1(key));
        return box;
    };
    QList<QWidget*> children{
        new BentoHeader(kSettingsGlyph, s.get(QStringLiteral("settings_title"))),
        section(kConnectionGlyph, "settings_section_connection", connection),
        section(kAppearanceGlyph, "settings_section_appearance", appearance),
        section(kNoticesGlyph, "settings_section_notices", notices),
        section(kAdvancedGlyph, "settings_section_advanced", advanced),
        section(kLegalGlyph, "settings_section_legal", legal),
        section(kAboutGlyph, "settings_section_about", {aboutRow()}),
    };
    children.first()->setObjectName(QStringLiteral("settings_title"));
    auto* page = new BentoPage(children, QStringLiteral("settings_list"), this);
    // A theme or language chosen from the keyboard leaves the focus on its row.
    const FocusCarry focus(page_);
    retireWidget(page_);
    page_ = page;
    layout()->addWidget(page_);
    applyValues();
    if (isVisible())
        page_->show();
    focus.restore(page_);
}

void SettingsScreen::applyValues()
{
    if (!page_)
        return;
    const SettingsFacade& c = settings_;
    auto setSwitch = [this](const char* key, bool on) {
        if (auto* toggle = page_->findChild<QAbstractButton*>(QString::fromLatin1(key)); toggle && toggle->isChecked() != on) {
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(on);
        }
    };
    setSwitch("settings_autostart", c.autostart());
    setSwitch("settings_autoconnect", c.autoConnect());
    setSwitch("settings_telemetry", c.telemetryEnabled());
    setSwitch("settings_promo", c.promoNotices());
    static const ThemeMode kThemes[] = {ThemeMode::light, ThemeMode::dark, ThemeMode::system};
    if (auto* combo = page_->findChild<QComboBox*>(QStringLiteral("settings_theme"))) {
        for (int i = 0; i < 3; ++i)
            if (kThemes[i] == c.themeMode() && combo->currentIndex() != i)
                combo->setCurrentIndex(i);
    }
    if (auto* combo = page_->findChild<QComboBox*>(QStringLiteral("settings_language")))
        combo->setCurrentIndex(c.language() == AppLanguage::en ? 1 : 0);
    applyAbout();
}

void SettingsScreen::applyAbout()
{
    if (!aboutSub_ || !aboutButton_)
        return;
    const Strings s = screen_.strings();
    const bool checking = services_.updateManager().state() == UpdateState::checking;
    QString subtitle;
    if (checking)
        subtitle = s.get(QStringLiteral("updates_checking"));
    else if (UpdateNoticePolicy::isNewerSafe(appVersion(), updates_.updateNotice()))
        subtitle = s.fill(QStringLiteral("update_notice_badge"), QStringLiteral("v"), *updates_.updateNotice());
    else
        subtitle = s.get(QStringLiteral("updates_auto_hint"));
    const QString label = checking ? QString() : s.get(QStringLiteral("check_updates"));
    // Tonal: the theme's secondary container, read again on every update (a theme switch among them).
    ButtonStyle tonal;
    const AppThemeData& theme = AppTheme::of(this);
    tonal.background = theme.scheme.secondaryContainer;
    tonal.foreground = theme.scheme.onSecondaryContainer;
    const QString shown = QStringList{subtitle, label, QString::number(checking),
                                      tonal.background.value_or(QColor()).name(QColor::HexArgb),
                                      tonal.foreground.value_or(QColor()).name(QColor::HexArgb)}
                              .join(QChar(0x1f));
    if (shown == aboutShown_)
        return;
    aboutShown_ = shown;
    aboutSub_->setText(subtitle);
    aboutButton_->setLabel(label);
    aboutButton_->setBusy(checking);
    aboutButton_->setEnabled(!checking);
    aboutButton_->setOwnStyle(tonal);
}

QWidget* SettingsScreen::aboutRow()
{
    auto* sub = hint(QString());
    sub->setObjectName(QStringLiteral("settings_about_subtitle"));
    QPointer<SettingsScreen> self(this);
    AppController* c = &controller_;
    ServicesFacade* services = &services_;
    ScreenFacade* screen = &screen_;
    auto* button = new KitButton(KitButtonKind::filled, QString(), [self, c, services, screen] {
        if (self && services->updateManager().state() != UpdateState::checking)
            startDetached(runUpdateCheck(self, *c), screen->logSink(), QStringLiteral("update check"));
    });
    button->setObjectName(QStringLiteral("settings_check_updates"));
    aboutSub_ = sub;
    aboutButton_ = button;
    aboutShown_.clear();

    G3Row::Options o;
    o.subtitle = sub;
    o.trailing = button;
    auto* row = new G3Row(nullptr, QStringLiteral("Tarnwick ") + appVersion() + QStringLiteral(" (x64)"), o);
    row->setObjectName(QStringLiteral("settings_about"));
    return row;
}

QCoro::Task<> SettingsScreen::changeAutostart(bool on)
{
    QPointer<SettingsScreen> self(this);
    LifecycleFacade* lifecycle = &lifecycle_;
    co_await lifecycle->setAutostart(on);
    if (!self)
        co_return;
    if (self->settings_.autostartFailed())
        showSnackBar(self, self->screen_.strings().get(QStringLiteral("autostart_failed")), QStringLiteral("autostart_failed"));
    // The switch goes back to what the controller keeps.
    self->applyValues();
}

QCoro::Task<> SettingsScreen::openNotificationSettings()
{
    QPointer<SettingsScreen> self(this);
    NoticesFacade* notices = &notices_;
    const bool opened = co_await notices->openNotificationSettings();
    // No settings page of this desktop could be started: say where they are.
    if (!opened && self)
        showSnackBar(self, self->screen_.strings().get(QStringLiteral("settings_notifications_off_hint")),
                     QStringLiteral("settings_notifications_where"), Millis(8000));
}

void SettingsScreen::openLogs()
{
    if (RouteStack* stack = RouteStack::around(this))
        stack->push(new DetailRoute(screen_.strings().get(QStringLiteral("back")), new LogsScreen(controller_), this));
}

void SettingsScreen::openSystemCheck()
{
    if (RouteStack* stack = RouteStack::around(this))
        stack->push(new DetailRoute(screen_.strings().get(QStringLiteral("back")),
                                    new SystemCheckScreen(controller_), this));
}

void SettingsScreen::openLegal(bool privacy)
{
    if (RouteStack* stack = RouteStack::around(this))
        stack->push(new DetailRoute(screen_.strings().get(QStringLiteral("back")),
                                    new LegalScreen(controller_, privacy ? LegalKind::privacy : LegalKind::offer),
                                    this));
}

QCoro::Task<> runUpdateCheck(QWidget* context, AppController& controller)
{
    QPointer<QWidget> page(context);
    // The facades below are the controller: `c` tells whether it still lives.
    QPointer<QObject> c(controllerObject(controller));
    ScreenFacade* screen = &facadeOf<ScreenFacade>(controller);
    SettingsFacade* settings = &facadeOf<SettingsFacade>(controller);
    UpdatesFacade* updates = &facadeOf<UpdatesFacade>(controller);
    UpdateManager* manager = &facadeOf<ServicesFacade>(controller).updateManager();
    std::function openDialog = [screen, settings, updates, manager](QPointer<QWidget> at,
                                                                     QPointer<QObject> owner) -> QCoro::Task<> {
        if (!at || !owner || !onCurrentRoute(at))
            co_return;
        auto accept = [owner, updates] {
            if (owner)
                updates->updateDialogAccepted();
        };
        auto dismiss = [owner, updates] {
            if (owner)
                updates->updateDialogDismissed();
        };
        auto dialog = showUpdateDialog(at, settings->language(), *manager, accept, dismiss, {}, screen->logSink());
        co_await std::move(dialog);
    };
    // A failed check is checked again, as from rest: the dialog would only
    // show the old failure. A failure of an armed silent install is its own.
    const UpdateState state = manager->state();
    const bool asIdle = state == UpdateState::idle || (state == UpdateState::failed && !manager->silentAutoInstall());
    if (!asIdle) {
        auto opening = openDialog(page, c);
        co_await std::move(opening);
        co_return;
    }
    auto checking = updates->checkUpdatesNow(QStringLiteral("manifest"));
    co_await std::move(checking);
    if (!page || !c)
        co_return;
    const UpdateManager& m = *manager;
    if (m.lastError()) {
        showSnackBar(page, screen->strings().get(QStringLiteral("updates_check_failed")),
                     QStringLiteral("updates_check_failed"));
    } else if (m.state() == UpdateState::available || m.state() == UpdateState::mandatory) {
        auto opening = openDialog(page, c);
        co_await std::move(opening);
    } else if (m.refusedAgain()) {
        // The server still offers the release whose image failed its check:
        // there is an update, and it will not be installed.
        const QString key = m.rejectedOutcome() == DmgOutcome::notNewer ? QStringLiteral("update_failed_not_newer")
                                                                         : QStringLiteral("update_failed_rejected");
        showSnackBar(page, screen->strings().get(key), key);
    } else if (updates->hasUpdateNotice() && updates->updateNotice()) {
        // The notice of an earlier answer still names a newer version (the
        // row above says so): "no updates" would contradict it.
        showSnackBar(page, screen->strings().fill(QStringLiteral("update_offer_unavailable"), QStringLiteral("v"),
                                                  *updates->updateNotice()),
                     QStringLiteral("update_offer_unavailable"));
    } else {
        showSnackBar(page, screen->strings().get(QStringLiteral("no_updates")), QStringLiteral("no_updates"));
    }
}
