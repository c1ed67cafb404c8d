#include "ui/screens/system_check_screen.h"

#include "platform/core_location.h"
#include "platform/mac/helper_readiness.h"

#include "core/browser_extensions.h"
#include "core/core_failure.h"
#include "core/env_report.h"
#include "core/shared_task.h"
#include "core/tunnel_capability.h"
#include "core/update_manager.h"
#include "platform/app_paths.h"
#include "platform/mac/mac_os_facts.h"
#include "tarnwick/build_settings.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/split_tunnel_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/retire_widget.h"
#include "ui/widgets/scroll_controller.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxWidth = 640;
constexpr qint64 kMinFreeMb = 64;
constexpr IconGlyph kOkGlyph = Lucide::check;
constexpr IconGlyph kStopGlyph = Lucide::x;
constexpr IconGlyph kWarnGlyph = Lucide::triangleAlert;
constexpr IconGlyph kRunGlyph = Lucide::refreshCw;
constexpr IconGlyph kInfoGlyph = Lucide::info;
// One glyph per fact, in the facts' order: the system, the helper's rights,
// the disk, the program's files, the network helper, the payment component
// and other VPNs.

IconGlyph verdictIcon(G3Tone tone)
{
    switch (tone) {
    case G3Tone::success: return kOkGlyph;
    case G3Tone::error: return kStopGlyph;
    case G3Tone::warn: return kWarnGlyph;
    default: return kInfoGlyph;
    }
}

bool holds(const BrowserExtensionVerdict& verdict)
{
    return verdict.holder == BrowserProxyHolder::extension || verdict.holder == BrowserProxyHolder::policy;
}

KitButton* tonalButton(const QString& label, std::function<void()> onTap, const QString& key)
{
    auto* button = new KitButton(KitButtonKind::filled, label, std::move(onTap));
    button->setObjectName(key);
    return button;
}

TextLabel* smallText(const QWidget* context, const QString& text, const QColor& color, const QString& key)
{
    TextStyle style = AppTheme::of(context).text.bodySmall;
    style.color = color;
    auto* label = new TextLabel(text, style);
    label->setObjectName(key);
    return label;
}

// The OS fact: the report's version under the name of the system it belongs to.
QString osFactValue(const QString& os)
{
#ifdef Q_OS_MACOS
    return QStringLiteral("macOS ") + os;
#else
    // The report holds os-release's version and the processor word; the
    // system's own name and version come from os-release as well.
    const QString arch = os.section(QLatin1Char(' '), 1);
    const QString name = platformOsName();
    return arch.isEmpty() ? name : name + QStringLiteral(" · ") + arch;
#endif
}

struct Fact {
    QString title;
    QString value;
    std::optional<bool> ok;
    IconGlyph glyph = Lucide::laptop;
    // Known, yet neither good nor bad: the row shows no mark, and the check
    // is no less conclusive for it.
    bool neutral = false;

    bool determined() const { return ok.has_value() || neutral; }
};

// The report cannot see the helper's rights while the helper answers: a
// core start it refused for want of them is the stronger word until the
// next connect tries again.
bool helperRefusedForRights(const ConnectionFacade& connection)
{
    return connection.lastFailureKind() == CoreFailureKind::notElevated;
}

// The capability the page shows: the assessed one, with the helper's missing
// rights as a blocker once a start has shown them, so that the verdict, the
// findings and the rights row say the same.
TunnelCapability shownCapability(const AccountFacade& account, const ConnectionFacade& connection)
{
    TunnelCapability capability = account.tunnelCapability();
    if (helperRefusedForRights(connection) && !capability.blockers.contains(TunnelBlocker::notElevated))
        capability.blockers.prepend(TunnelBlocker::notElevated);
    return capability;
}

QList<Fact> factsOf(const Strings& s, const EnvReport& r, bool helperRefused)
{
    auto probe = [&](Probe p, const char* yes, const char* no) {
        return s.get(QString::fromLatin1(p == Probe::yes ? yes : p == Probe::no ? no : "sys_check_unknown"));
    };
    auto probeOk = [](Probe p) -> std::optional<bool> {
        if (p == Probe::unknown)
            return std::nullopt;
        return p == Probe::yes;
    };
    const QString unknown = s.get(QStringLiteral("sys_check_unknown"));
    QList<Fact> out;
    out << Fact{QStringLiteral("sys_check_os"), r.os.isEmpty() ? unknown : osFactValue(r.os),
                r.os.isEmpty() ? std::nullopt : std::optional<bool>(true), Lucide::laptop};
    // The user's own rights: membership of the administrators' group, what
    // starting or reinstalling the helper takes. The helper's rights and
    // state are the helper row's and the findings'.
    const Probe admin = r.mac ? r.mac->administrator : Probe::unknown;
    // Not being one blocks nothing while the helper runs: no cross for it.
    out << Fact{QStringLiteral("sys_check_admin"), probe(admin, "sys_check_yes", "sys_check_no"),
                admin == Probe::yes ? std::optional<bool>(true) : std::nullopt, Lucide::keyRound,
                admin == Probe::no};
    Fact disk{QStringLiteral("sys_check_disk"), unknown, std::nullopt, Lucide::save};
    if (r.freeMb) {
        const qint64 mb = *r.freeMb;
        disk.value = mb < 1'024 ? s.fill(QStringLiteral("sys_check_free_mb"), QStringLiteral("n"), mb)
                                : g3f(s, QStringLiteral("sys_free_gb"),
                                      {{QStringLiteral("n"), qint64(std::llround(double(mb) / 1'024.0))}});
        disk.ok = mb >= kMinFreeMb;
    }
    out << disk;
    // The collection looks for the core in the install folder: found there,
    // the files are in place; not looked for, the row says so.
    out << Fact{QStringLiteral("sys_check_files"), probe(r.core, "sys_check_files_present", "sys_check_no"),
                probeOk(r.core), Lucide::fileText};
    // Installed is not running: the window program asks the helper's socket.
    Fact helper{QStringLiteral("sys_check_driver"), probe(r.driver, "sys_check_installed", "sys_check_not_installed"),
                probeOk(r.driver), Lucide::route};
    if (r.mac && r.mac->helper == QLatin1String("enabled") && r.driver == Probe::yes)
        helper = Fact{helper.title, s.get(QStringLiteral("sys_check_helper_running")), true, helper.glyph};
    else if (r.mac && r.mac->helper == QLatin1String("notRunning"))
        helper = Fact{helper.title, s.get(QStringLiteral("sys_check_not_running")), false, helper.glyph};
    // A helper without the rights it needs (the report's word, or a core
    // start it refused for want of them) says so on its own row.
    if (helperRefused || r.elevated == Probe::no)
        helper = Fact{helper.title, s.get(QStringLiteral("sys_check_helper_no_rights")), false, helper.glyph};
    out << helper;
#ifdef Q_OS_MACOS
    // A payment component exists only where the system ships one.
    out << Fact{QStringLiteral("sys_check_payment"), unknown, std::nullopt, Lucide::creditCard};
#endif
    Fact others{QStringLiteral("sys_check_others"), unknown, std::nullopt, Lucide::shield};
    if (r.conflicts) {
        others.value = r.conflicts->isEmpty() ? s.get(QStringLiteral("sys_check_none_found"))
                                               : r.conflicts->join(QStringLiteral(", "));
        others.ok = r.conflicts->isEmpty();
    }
    out << others;
    return out;
}

class StatusMark : public KitGlyph {
public:
    StatusMark(std::optional<bool> ok, const QWidget* context)
        : KitGlyph(ok ? (*ok ? Lucide::check : Lucide::x) : Lucide::circleQuestionMark, 18, colorFor(ok, context))
    {
        setObjectName(QStringLiteral("sys_fact_mark"));
        setProperty("ok", ok ? QVariant(*ok) : QVariant());
    }

private:
    static QColor colorFor(std::optional<bool> ok, const QWidget* context)
    {
        const StatusColors& colors = StatusColors::of(context);
        return !ok ? DesignVariants::muted(AppTheme::of(context)) : *ok ? colors.success : colors.error;
    }
};

}  // namespace

SystemCheckVerdict systemCheckVerdict(bool collecting, const TunnelCapability& capability, bool factsDetermined)
{
    if (collecting)
        return {QStringLiteral("sys_check_running"), G3Tone::neutral};
    if (!capability.checkedAt)
        return {QStringLiteral("sys_check_not_run"), G3Tone::neutral};
    if (!capability.blockers.isEmpty())
        return {QStringLiteral("sys_check_blocked"), G3Tone::error};
    if (capability.conclusive) {
        if (capability.hasFindings())
            return {QStringLiteral("sys_check_ok_with_warnings"), G3Tone::warn};
        if (factsDetermined)
            return {QStringLiteral("sys_check_all_ok"), G3Tone::success};
    }
    return {QStringLiteral("sys_check_inconclusive"), G3Tone::neutral};
}

SystemCheckScreen::SystemCheckScreen(AppController& controller, QWidget* parent, TimerFactory timers)
    : QWidget(parent),
      account_(facadeOf<AccountFacade>(controller)),
      connection_(facadeOf<ConnectionFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      splitTunnel_(facadeOf<SplitTunnelFacade>(controller)),
      telemetry_(facadeOf<TelemetryFacade>(controller)),
      timers_(std::move(timers))
{
    setObjectName(QStringLiteral("system_check_screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    scroll_ = new ScrollController(this);
    // The page follows what it shows through those facts' own signals: the
    // collection, the report and the repair; the capability judged from the
    // report and where the session is kept; the core failure that tells of
    // the helper's rights; the browser check's answer; the language and the
    // theme. Each asks for one rebuild, which changes the page only when what
    // it shows moved.
    const auto follow = [this] { refresh_->request(); };
    telemetry_.connectSystemCheckFacts(this, follow);
    account_.connectTunnelCapabilityChanged(this, follow);
    account_.connectKeychainInFileChanged(this, follow);
    connection_.connectLastFailureKindChanged(this, follow);
    splitTunnel_.connectBrowserVerdictChanged(this, follow);
    settings_.connectLanguageChanged(this, follow);
    settings_.connectThemeModeChanged(this, follow);
    // The page is made before it is pushed: once it sits under the route's back
    // pill it is made again, its title fixed beside the pill and the cards
    // scrolling below it, never under the pill.
    QPointer<SystemCheckScreen> watched(this);
    new ScopeWatch(this, [watched] {
        if (watched)
            watched->refresh_->request();
    });
    rebuild();
    // The first opening starts a check.
    if (!account_.tunnelCapability().checkedAt && !telemetry_.envReportRunning()) {
        QPointer<SystemCheckScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->startCheck();
        });
    }
}

SystemCheckScreen::~SystemCheckScreen()
{
    if (busyHold_)
        busyHold_->cancel();
}

bool SystemCheckScreen::event(QEvent* event)
{
    if (refresh_ && event->type() == themeChangeEventType())
        refresh_->request();
    return QWidget::event(event);
}

void SystemCheckScreen::recheck()
{
    // A check on this machine takes a few milliseconds: without the hold the
    // ring would flash for one frame and the press would seem to do nothing.
    if (!telemetry_.envReportRunning() && timers_) {
        if (busyHold_)
            busyHold_->cancel();
        QPointer<SystemCheckScreen> self(this);
        holding_ = true;
        busyHold_ = timers_(kMinBusyShown, [self] {
            if (!self)
                return;
            self->holding_ = false;
            self->rebuild();
        });
    }
    startCheck();
    rebuild();
}

void SystemCheckScreen::startCheck()
{
    startDetached(telemetry_.refreshEnvReport(), screen_.logSink(), QStringLiteral("environment report"));
}

bool SystemCheckScreen::showsRunning() const
{
    return telemetry_.envReportRunning() || holding_;
}

void SystemCheckScreen::repair()
{
    startDetached(telemetry_.repairInstallation(QStringLiteral("system_check")), screen_.logSink(),
                  QStringLiteral("repair"));
}

void SystemCheckScreen::reinstallFromWebsite()
{
    // The service's website, through the controller's link opener.
    startDetached(screen_.openLink(QString::fromLatin1(build_settings::kDownloadPage)), screen_.logSink(),
                  QStringLiteral("open website"));
}

void SystemCheckScreen::openBrowserExtensions()
{
    screen_.noteUiClick(QStringLiteral("browser_ext_open"), QStringLiteral("sys_check"));
    auto launching = [](QPointer<SystemCheckScreen> page, SplitTunnelFacade* c) -> QCoro::Task<> {
        auto task = c->launchBrowserExtensionSwitch(QStringLiteral("sys_check"));
        const BrowserExtLaunch launch = co_await std::move(task);
        if (!page)
            co_return;
        page->browserLaunchHint_ = stringsKey(launch);
        page->rebuild();
    };
    startDetached(launching(QPointer<SystemCheckScreen>(this), &splitTunnel_), screen_.logSink(),
                  QStringLiteral("browser extensions"));
}

void SystemCheckScreen::writeToSupport()
{
    signals_.requestSupportTab(telemetry_.buildSupportDraft());
    if (RouteStack* stack = RouteStack::around(this))
        stack->popToFirst();
}

void SystemCheckScreen::openLogFolder()
{
    startDetached(telemetry_.openLogs(), screen_.logSink(), QStringLiteral("open logs"));
}

void SystemCheckScreen::rebuild()
{
    const Strings s = screen_.strings();
    if (holds(splitTunnel_.browserVerdict()))
        browserHolderSeen_ = true;
    // The page is made again only when something it shows changed, so a
    // connected session's notifications leave its buttons and scroll alone.
    {
        BuildKey inputs;
        // A theme switch makes it again with the other theme's colours.
        inputs << AppTheme::of(this).brightness << (DetailBackScope::maybeOf(this) != nullptr);
        const TunnelCapability capability = shownCapability(account_, connection_);
        const BrowserExtensionVerdict& browser = splitTunnel_.browserVerdict();
        const std::optional<EnvReport>& report = telemetry_.envReport();
        inputs << settings_.language() << showsRunning() << capability.wire()
               << capability.conclusive << capability.checkedAt << browser.holder << browser.source << browser.holders
               << browser.candidates << browserHolderSeen_ << browserLaunchHint_ << telemetry_.repairProblemText()
               << telemetry_.repairOutcome() << telemetry_.repairRunning() << AppPaths::logs().has_value()
               << account_.keychainInFile();
        if (report) {
            inputs << report->checkedAt;
            if (report->conflicts)
                inputs << *report->conflicts;
        }
        for (const Fact& fact : factsOf(s, report.value_or(EnvReport::placeholder()), helperRefusedForRights(connection_)))
            inputs << fact.title << fact.value << fact.ok;
        if (!built_.renew(inputs))
            return;
    }

    QList<QWidget*> children;
    children << verdictCard();
    const BrowserExtensionVerdict& browser = splitTunnel_.browserVerdict();
    if (browserHolderSeen_ && !holds(browser) && browser.source == BrowserCheckSource::recheck) {
        auto* row = new G3Row(new G3Badge(kOkGlyph, G3Tone::success, 36, 18), s.get(QStringLiteral("browser_ext_fixed")),
                              {});
        auto* card = G3Card::rows({row}, 16, QStringLiteral("sys_browser_fixed"));
        card->setObjectName(QStringLiteral("sys_browser_fixed"));
        children << card;
    }
    if (shownCapability(account_, connection_).hasFindings() || holds(browser)) {
        auto* label = new G3Label(s.get(QStringLiteral("sys_check_findings")), 8);
        label->setObjectName(QStringLiteral("sys_check_findings"));
        children << label << findings();
    }
    auto* factsLabel = new G3Label(s.get(QStringLiteral("sys_check_facts")), 8);
    factsLabel->setObjectName(QStringLiteral("sys_check_facts"));
    children << factsLabel << facts();

    auto* actions = new QWidget;
    actions->setObjectName(QStringLiteral("sys_actions"));
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, ipx(this, 8), 0, 0);
    row->addStretch(1);
    QPointer<SystemCheckScreen> self(this);
    auto* support = new G3QuietButton(s.get(QStringLiteral("sys_check_support")), [self] {
        if (self)
            self->writeToSupport();
    });
    support->setObjectName(QStringLiteral("sys_check_support"));
    row->addWidget(support);
    if (AppPaths::logs()) {
        auto* folder = new G3QuietButton(s.get(QStringLiteral("logs_open_folder")), [self] {
            if (self)
                self->openLogFolder();
        });
        folder->setObjectName(QStringLiteral("logs_open_folder"));
        row->addWidget(folder);
    }
    row->addStretch(1);
    children << actions;

    G3Page::Options options;
    options.lead = g3s(s, QStringLiteral("sys_lead"));
    options.maxWidth = kMaxWidth;
    options.listKey = QStringLiteral("sys_check_list");
    options.scrollController = scroll_;
    auto* page = new G3Page(s.get(QStringLiteral("sys_check_title")), children, options, this);
    retireWidget(page_);
    page_ = page;
    layout()->addWidget(page_);
}

QWidget* SystemCheckScreen::verdictCard()
{
    const Strings s = screen_.strings();
    const bool collecting = showsRunning();
    const QList<Fact> facts =
        factsOf(s, telemetry_.envReport().value_or(EnvReport::placeholder()), helperRefusedForRights(connection_));
    const bool determined = std::all_of(facts.begin(), facts.end(), [](const Fact& f) { return f.determined(); });
    const SystemCheckVerdict verdict = systemCheckVerdict(collecting, shownCapability(account_, connection_), determined);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(ipx(this, 20), ipx(this, 24), ipx(this, 20), ipx(this, 20));
    column->setSpacing(ipx(this, 10));
    auto* badge = new G3Badge(collecting ? kRunGlyph : verdictIcon(verdict.tone), verdict.tone, 64, 30, true, body);
    badge->setObjectName(QStringLiteral("sys_check_badge"));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle titleStyle = theme.text.titleLarge;
    titleStyle.weight = 700;
    titleStyle.color = theme.scheme.onSurface;
    auto* title = new TextLabel(s.get(verdict.key), titleStyle, body);
    title->setObjectName(QStringLiteral("sys_check_verdict"));
    title->setProperty("key", verdict.key);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    const std::optional<EnvReport>& report = telemetry_.envReport();
    if (!collecting && report && report->checkedAt) {
        const QString at = report->checkedAt->toLocalTime().toString(QStringLiteral("HH:mm"));
        auto* when = smallText(this, g3f(s, QStringLiteral("sys_checked_at"), {{QStringLiteral("t"), at}}),
                               DesignVariants::muted(theme), QStringLiteral("sys_checked_at"));
        when->setAlignment(Qt::AlignHCenter);
        column->addWidget(when);
    }
    if (collecting) {
        // In the re-check button's place, at its height, so the card keeps its size.
        auto* slot = new QWidget(body);
        slot->setObjectName(QStringLiteral("sys_check_spinner"));
        slot->setFixedHeight(ipx(this, 40));
        auto* slotRow = new QHBoxLayout(slot);
        slotRow->setContentsMargins(0, 0, 0, 0);
        auto* ring = new BusyRing(24, 2.5, slot);
        ring->setObjectName(QStringLiteral("sys_check_ring"));
        slotRow->addWidget(ring, 0, Qt::AlignCenter);
        column->addWidget(slot);
    } else {
        QPointer<SystemCheckScreen> self(this);
        auto* again = new G3QuietButton(s.get(QStringLiteral("sys_check_recheck")), [self] {
            if (self)
                self->recheck();
        }, std::nullopt, false, body);
        again->setObjectName(QStringLiteral("sys_check_recheck"));
        column->addWidget(again, 0, Qt::AlignHCenter);
    }
    auto* card = new G3Card(body);
    card->setObjectName(QStringLiteral("sys_check_verdict_card"));
    return card;
}

QWidget* SystemCheckScreen::findings()
{
    const Strings s = screen_.strings();
    const AppThemeData& theme = AppTheme::of(this);
    QList<QWidget*> rows;
    auto finding = [&](bool blocker, const QString& text, QStringList steps, QStringList notes, QWidget* control,
                       const QString& key) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("sys_finding"));
        row->setProperty("key", key);
        row->setProperty("blocker", blocker);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(ipx(this, 16), ipx(this, 14), ipx(this, 16), ipx(this, 14));
        line->setSpacing(ipx(this, 12));
        line->addWidget(new G3Badge(blocker ? kStopGlyph : kWarnGlyph, blocker ? G3Tone::error : G3Tone::warn, 36, 18),
                        0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(ipx(this, 6));
        TextStyle textStyle = theme.text.bodyMedium;
        textStyle.color = theme.scheme.onSurface;
        auto* label = new TextLabel(text, textStyle);
        label->setObjectName(QStringLiteral("sys_finding_text"));
        column->addWidget(label);
        for (const QString& step : steps)
            column->addWidget(smallText(this, step, theme.scheme.onSurface, QStringLiteral("sys_finding_step")));
        for (const QString& note : notes)
            column->addWidget(smallText(this, note, DesignVariants::muted(theme), QStringLiteral("sys_finding_note")));
        if (control)
            column->addWidget(control, 0, Qt::AlignLeft);
        line->addLayout(column, 1);
        rows << row;
    };

    const BrowserExtensionVerdict& browser = splitTunnel_.browserVerdict();
    if (browser.holder == BrowserProxyHolder::policy) {
        finding(false, s.get(QStringLiteral("browser_ext_policy")), {}, {}, nullptr, QStringLiteral("browser_ext_policy"));
    } else if (browser.holder == BrowserProxyHolder::extension) {
        QStringList notes;
        if (browser.holders > 1)
            notes << s.fill(QStringLiteral("browser_ext_more_holders"), QStringLiteral("n"), browser.holders - 1);
        if (browser.candidates > 0)
            notes << s.fill(QStringLiteral("browser_ext_candidates"), QStringLiteral("n"), browser.candidates);
        const QString text = s.fillAll(QStringLiteral("browser_ext_found"),
                                      {{QStringLiteral("browser"), s.get(QStringLiteral("browser_ext_browser_generic"))},
                                       {QStringLiteral("name"), s.get(QStringLiteral("browser_ext_unnamed"))}});
        finding(false, text, {s.get(QStringLiteral("browser_ext_what_to_do"))}, notes, browserControl(),
                QStringLiteral("browser_ext_found"));
    }
    const TunnelCapability capability = shownCapability(account_, connection_);
    const std::optional<EnvReport>& report = telemetry_.envReport();
    for (TunnelBlocker blocker : capability.blockers) {
        switch (blocker) {
        case TunnelBlocker::notElevated: {
            // Restarting the helper takes an administrator; one who is not
            // learns whom to ask instead of a command they cannot run.
            QStringList steps;
            if (report && report->mac && report->mac->administrator == Probe::no)
                steps << s.get(QStringLiteral("sys_block_ask_admin"));
            finding(true, s.get(QStringLiteral("sys_block_not_elevated")), steps, {}, nullptr,
                    QStringLiteral("sys_block_not_elevated"));
            break;
        }
        case TunnelBlocker::coreMissing:
            finding(true, s.fill(QStringLiteral("sys_block_core_missing"), QStringLiteral("path"), expectedCorePath()), {}, {}, repairControl(),
                    QStringLiteral("sys_block_core_missing"));
            break;
        case TunnelBlocker::noDiskSpace:
            finding(true, s.fill(QStringLiteral("sys_block_no_disk"), QStringLiteral("n"), kMinFreeMb), {}, {}, nullptr,
                    QStringLiteral("sys_block_no_disk"));
            break;
        }
    }
    for (TunnelWarning warning : capability.warnings) {
        switch (warning) {
        case TunnelWarning::driverNotInstalled: {
            const bool silent = report && report->mac && report->mac->helper == QLatin1String("notRunning");
            // The unit command works only where systemd runs; elsewhere the
            // helper's own command line does.
            const QString key = !silent        ? QStringLiteral("sys_warn_driver")
                                : systemdRuns() ? QStringLiteral("sys_warn_helper_not_running")
                                                : QStringLiteral("sys_warn_helper_not_running_by_hand");
            finding(false, s.fill(key, QStringLiteral("command"), helperStartCommand()), {}, {}, nullptr, key);
            break;
        }
        case TunnelWarning::conflictingVpn: {
            const QString list =
                report && report->conflicts ? report->conflicts->join(QStringLiteral(", ")) : QString();
            finding(false, s.fill(QStringLiteral("sys_warn_conflict"), QStringLiteral("list"), list), {}, {}, nullptr,
                    QStringLiteral("sys_warn_conflict"));
            break;
        }
        }
    }
    auto* card = G3Card::rows(rows, 16, QStringLiteral("sys_findings_card"));
    card->setObjectName(QStringLiteral("sys_findings_card"));
    return card;
}

QWidget* SystemCheckScreen::browserControl()
{
    const Strings s = screen_.strings();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, ipx(this, 4), 0, 0);
    column->setSpacing(ipx(this, 6));
    QPointer<SystemCheckScreen> self(this);
    column->addWidget(tonalButton(s.get(QStringLiteral("browser_ext_open")), [self] {
        if (self)
            self->openBrowserExtensions();
    }, QStringLiteral("browser_ext_open")), 0, Qt::AlignLeft);
    if (browserLaunchHint_)
        column->addWidget(smallText(this, s.get(*browserLaunchHint_), DesignVariants::muted(AppTheme::of(this)),
                                    QStringLiteral("browser_ext_launch_hint")));
    return box;
}

QWidget* SystemCheckScreen::repairControl()
{
    const Strings s = screen_.strings();
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("sys_repair"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, ipx(this, 4), 0, 0);
    column->setSpacing(ipx(this, 6));
    if (const std::optional<QString> problem = telemetry_.repairProblemText())
        column->addWidget(smallText(this, *problem, AppTheme::of(this).scheme.error, QStringLiteral("sys_repair_problem")));
    const std::optional<RepairPrepareOutcome>& outcome = telemetry_.repairOutcome();
    const bool toWebsite = outcome && (*outcome == RepairPrepareOutcome::noRelease ||
                                       *outcome == RepairPrepareOutcome::channelBehind ||
                                       *outcome == RepairPrepareOutcome::rejected);
    QPointer<SystemCheckScreen> self(this);
    if (toWebsite) {
        column->addWidget(tonalButton(s.get(QStringLiteral("sys_action_reinstall")), [self] {
            if (self)
                self->reinstallFromWebsite();
        }, QStringLiteral("sys_action_reinstall")), 0, Qt::AlignLeft);
    } else {
        auto* button = tonalButton(s.get(QStringLiteral("repair_action")), [self] {
            if (self)
                self->repair();
        }, QStringLiteral("repair_action"));
        button->setEnabled(!telemetry_.repairRunning());
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    return box;
}

QWidget* SystemCheckScreen::facts()
{
    const Strings s = screen_.strings();
    const AppThemeData& theme = AppTheme::of(this);
    QList<QWidget*> rows;
    const QList<Fact> list = factsOf(s, telemetry_.envReport().value_or(EnvReport::placeholder()), helperRefusedForRights(connection_));
    for (const Fact& fact : list) {
        auto* trailing = new QWidget;
        auto* line = new QHBoxLayout(trailing);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(ipx(this, 10));
        TextStyle valueStyle = theme.text.bodyMedium;
        valueStyle.color = DesignVariants::muted(theme);
        auto* value = new TextLabel(fact.value, valueStyle);
        value->setObjectName(QStringLiteral("sys_fact_value"));
        line->addWidget(value);
        auto* mark = new StatusMark(fact.ok, this);
        line->addWidget(mark);
        if (fact.neutral) {
            // A question mark would read as undetermined: the place stays
            // empty, so the values still line up.
            QSizePolicy keep = mark->sizePolicy();
            keep.setRetainSizeWhenHidden(true);
            mark->setSizePolicy(keep);
            mark->hide();
        }
        G3Row::Options options;
        options.trailing = trailing;
        auto* row = new G3Row(new G3Badge(fact.glyph, G3Tone::neutral, 36, 18), s.get(fact.title), options);
        row->setObjectName(QStringLiteral("sys_fact_") + fact.title.mid(10));
        rows << row;
    }
    if (account_.keychainInFile()) {
        // Where the session is kept, shown only when it is not a password store.
        TextStyle valueStyle = theme.text.bodyMedium;
        valueStyle.color = DesignVariants::muted(theme);
        auto* value = new TextLabel(s.get(QStringLiteral("sys_check_keychain_file")), valueStyle);
        value->setObjectName(QStringLiteral("sys_fact_value"));
        G3Row::Options options;
        options.trailing = value;
        auto* row = new G3Row(new G3Badge(Lucide::lock, G3Tone::neutral, 36, 18), s.get(QStringLiteral("sys_check_keychain")),
                              options);
        row->setObjectName(QStringLiteral("sys_fact_keychain"));
        rows << row;
    }
    auto* card = G3Card::rows(rows, 60, QStringLiteral("sys_facts_card"));
    card->setObjectName(QStringLiteral("sys_facts_card"));
    return card;
}
