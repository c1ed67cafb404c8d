#include "ui/screens/install_screen.h"

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/icons.h"
#include "ui/screens/phone_screen.h"
#include "ui/screens/tv_screen.h"
#include "ui/content/content_store.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/value_notifier.h"
#include "ui/strings.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kScreen = QStringLiteral("add_device");
constexpr IconGlyph kDevicesGlyph = Lucide::monitorSmartphone;
constexpr IconGlyph kMailGlyph = Lucide::mail;

QWidget* holder()
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    return w;
}

// The screen name a view is recorded under.
QString screenOf(InstallPart part)
{
    switch (part) {
    case InstallPart::choose:
        return kScreen;
    case InstallPart::phone:
        return QStringLiteral("phone");
    case InstallPart::tv:
        return QStringLiteral("tv");
    case InstallPart::pc:
        return QStringLiteral("pc");
    }
    return kScreen;
}

bool tvDocIn(const SettingsFacade& settings, ServicesFacade& services)
{
    return settings.language() == AppLanguage::ru && services.content().doc(QStringLiteral("tv")).has_value();
}

}  // namespace

InstallScreen::InstallScreen(AppController& controller, bool active, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      active_(active)
{
    setObjectName(QStringLiteral("InstallScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget;
    layout->addWidget(stack_);

    const Strings s(settings_.language());
    chooseHolder_ = holder();
    pcHolder_ = holder();
    const InstallPart part = signals_.installPart();
    phone_ = new PhoneScreen(
        controller,
        [this](std::function<void(const QString&)> answer) {
            const Strings strings(settings_.language());
            return pickGrid(
                strings, QStringLiteral("install_phone_pick"), [answer] { answer(QStringLiteral("iphone")); },
                [answer] { answer(QStringLiteral("android")); },
                [this] { tap(QStringLiteral("add_device_tv"), InstallPart::tv); },
                [this] { tap(QStringLiteral("add_device_pc"), InstallPart::pc); });
        },
        active_ && part == InstallPart::phone, s.get(QStringLiteral("install_title")), [this] { back(); });
    tv_ = new TvScreen(controller, active_ && part == InstallPart::tv, [this] { back(); });
    stack_->addWidget(chooseHolder_);
    stack_->addWidget(phone_);
    stack_->addWidget(tv_);
    stack_->addWidget(pcHolder_);

    refresh_ = new RefreshCoalescer(
        [this] {
            rebuildViews();
            applyModel();
        },
        this);
    connectChanged(controller, this, [this] { refresh_->request(); });
    // A request from elsewhere: back returns to the choose view only when it came while the tab showed.
    connect(&signals_.installTabSignal(), &ValueNotifier::changed, this, [this] {
        backToChoose_ = builtActive_;
        refresh_->request();
    });
    rebuildViews();
    applyModel();
}

void InstallScreen::setTabVisible(bool visible)
{
    active_ = visible;
    applyModel();
}

bool InstallScreen::tvDocShown(AppController& controller)
{
    return tvDocIn(facadeOf<SettingsFacade>(controller), facadeOf<ServicesFacade>(controller));
}

void InstallScreen::open(InstallPart part, std::optional<QString> platform)
{
    if (part == signals_.installPart())
        return;
    if (platform)
        signals_.setInstallPlatform(std::move(platform));
    backToChoose_ = part != InstallPart::choose;
    signals_.setInstallPart(part);
    applyModel();
    screen_.noteUiScreen(screenOf(part));
}

void InstallScreen::back()
{
    DetailBackScope* scope = DetailBackScope::maybeOf(this);
    if (backToChoose_ || !scope) {
        open(InstallPart::choose);
        return;
    }
    scope->back();
}

void InstallScreen::tap(const QString& button, InstallPart part, std::optional<QString> platform)
{
    screen_.noteUiClick(button, kScreen);
    open(part, std::move(platform));
}

void InstallScreen::applyModel()
{
    const InstallPart part = signals_.installPart();
    stack_->setCurrentIndex(static_cast<int>(part));
    phone_->setVisibleFlag(active_ && part == InstallPart::phone);
    tv_->setActive(active_ && part == InstallPart::tv);
    builtActive_ = active_;
}

void InstallScreen::rebuildViews()
{
    const Strings s(settings_.language());
    // The two views change only with what they show; a notification that
    // changes nothing here leaves them (and a press on a card) alone.
    const std::optional<QString>& email = account_.accountEmail();
    BuildKey inputs;
    // A theme switch makes it again with the other theme's colours.
    inputs << AppTheme::of(this).brightness;
    inputs << settings_.language() << tvDocIn(settings_, services_)
           << (account_.account() && (!email || email->isEmpty()))
           << services_.content().doc(QStringLiteral("device2")).has_value();
    if (!built_.renew(inputs))
        return;
    const auto replace = [](QWidget* holder, QPointer<QWidget>& current, QWidget* next) {
        if (current) {
            current->hide();
            current->deleteLater();
        }
        current = next;
        holder->layout()->addWidget(next);
    };
    replace(chooseHolder_, chooseView_, chooseView(s));
    replace(pcHolder_, pcView_, secondPcView(s));
}

QWidget* InstallScreen::pickGrid(const Strings& s, const QString& prefix, std::function<void()> iphone,
                                 std::function<void()> android, std::function<void()> tv, std::function<void()> pc)
{
    const auto card = [&](G2Device device, const QString& title, const QString& hint, std::function<void()> onTap,
                          const QString& name) {
        auto* c = new G2ChoiceCard(s.get(title), s.get(hint), std::move(onTap), new G2DeviceIcon(device),
                                   prefix + QStringLiteral("_") + name);
        c->setObjectName(prefix + QStringLiteral("_") + name + QStringLiteral("_card"));
        return c;
    };
    const QString tvHint = tvDocIn(settings_, services_) ? QStringLiteral("install_pick_tv_hint")
                                                   : QStringLiteral("install_pick_tv_hint_wip");
    auto* grid = new G2Grid({
        card(G2Device::iphone, QStringLiteral("mobile_wiz_platform_iphone"),
             QStringLiteral("mobile_wiz_platform_iphone_hint"), std::move(iphone), QStringLiteral("iphone")),
        card(G2Device::android, QStringLiteral("mobile_wiz_platform_android"),
             QStringLiteral("mobile_wiz_platform_android_hint"), std::move(android), QStringLiteral("android")),
        card(G2Device::tv, QStringLiteral("install_part_tv"), tvHint, std::move(tv), QStringLiteral("tv")),
        card(G2Device::pc, QStringLiteral("install_second_pc_title"), QStringLiteral("install_pick_pc_hint"),
             std::move(pc), QStringLiteral("pc")),
    });
    grid->setObjectName(prefix);
    grid->setProperty("tvHint", tvHint);
    return grid;
}

QWidget* InstallScreen::chooseView(const Strings& s)
{
    G2Heading::Options heading;
    heading.lead = s.get(QStringLiteral("g2_install_lead"));
    heading.titleKey = QStringLiteral("install_title");
    auto* title = new G2Heading(s.get(QStringLiteral("install_title")), new G2Glyph(kDevicesGlyph, 56, G2Tone::accent),
                                heading);
    QWidget* grid = pickGrid(
        s, QStringLiteral("install_pick"),
        [this] { tap(QStringLiteral("wizard_platform_iphone"), InstallPart::phone, QStringLiteral("iphone")); },
        [this] { tap(QStringLiteral("wizard_platform_android"), InstallPart::phone, QStringLiteral("android")); },
        [this] { tap(QStringLiteral("add_device_tv"), InstallPart::tv); },
        [this] { tap(QStringLiteral("add_device_pc"), InstallPart::pc); });
    auto* page = new G2Pane({stack({title, grid}, 24, this)}, 760);
    page->setObjectName(QStringLiteral("install_choose"));
    return page;
}

QWidget* InstallScreen::secondPcView(const Strings& s)
{
    QList<QWidget*> parts;
    G2Heading::Options heading;
    heading.lead = s.get(QStringLiteral("install_pc_lead"));
    heading.titleKey = QStringLiteral("install_second_pc_title");
    parts << new G2Heading(s.get(QStringLiteral("install_second_pc_title")), new G2DeviceIcon(G2Device::pc, 56),
                           heading);
    const std::optional<QString>& email = account_.accountEmail();
    if (account_.account() && (!email || email->isEmpty())) {
        const AppThemeData& theme = AppTheme::of(this);
        auto* action = new KitButton(KitButtonKind::filled, s.get(QStringLiteral("install_pc_need_email_action")),
                                     [this] { signals_.requestProfileTab(); });
        action->setOwnStyle(
            ButtonStyle{theme.scheme.secondaryContainer, theme.scheme.onSecondaryContainer, std::nullopt});
        action->setObjectName(QStringLiteral("install_pc_need_email_action"));
        action->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        auto* card =
            new G2StatusCard(kMailGlyph, s.get(QStringLiteral("install_pc_need_email")), std::nullopt, G2Tone::accent,
                             action);
        card->setObjectName(QStringLiteral("install_pc_need_email"));
        parts << card;
    }
    auto* steps = new G2Card(new G2StepsRow({s.get(QStringLiteral("install_pc_step_site")),
                                             s.get(QStringLiteral("install_pc_step_signin")),
                                             s.get(QStringLiteral("install_pc_step_done"))},
                                            false, true),
                             QMarginsF(24, 24, 24, 24));
    steps->setObjectName(QStringLiteral("install_pc_steps"));
    parts << steps;
    if (services_.content().doc(QStringLiteral("device2"))) {
        parts << new G2SecondaryButton(
            s.get(QStringLiteral("install_second_pc_more")),
            [this] {
                screen_.noteUiClick(QStringLiteral("second_pc"), QStringLiteral("pc"));
                signals_.requestDevice2Tab();
            },
            QStringLiteral("install_second_pc_more"));
    }
    auto* help = new G2LinkButton(s.get(QStringLiteral("mobile_help")), [this] { signals_.requestSupportTab(); });
    help->setObjectName(QStringLiteral("install_pc_help"));
    parts << help;
    auto* page = new G2Pane({stack(parts, 20, this)}, 640, [this] { back(); }, s.get(QStringLiteral("back")));
    page->setObjectName(QStringLiteral("install_pc"));
    return page;
}
