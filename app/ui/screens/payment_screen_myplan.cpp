// The my-plan page of an active account and its top-up page, drawn by the
// kit g1 views from the account, the plan list and the screen's fields. Both
// take new inputs in place: the my-plan page keeps its scroll position and
// makes its cards again only when what they show changed, and a pack tap on
// the top-up page animates instead of redrawing.
#include "ui/screens/payment_screen.h"

#include "core/locations_api.h"
#include "ui/content/content_store.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/g1/g1_money_views.h"
#include "ui/screens/my_plan_view.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/my_plan.h"
#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/text_label.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

QWidget* PaymentScreen::buildMyPlan(const Strings& strings)
{
    const std::optional<AccountInfo>& account = account_.account();
    if (!account || account->status != AccountStatus::active)
        return nullptr;
    if (state_->pickView() == PickView::topup)
        return buildTopup(strings);
    std::optional<G1MyPlanView::Inputs> in = myPlanInputs(strings);
    if (!in)
        return nullptr;
    auto* view = new G1MyPlanView(std::move(*in));
    view->setObjectName(QStringLiteral("plans_my_plan"));
    return view;
}

std::optional<G1MyPlanView::Inputs> PaymentScreen::myPlanInputs(const Strings& strings)
{
    const std::optional<AccountInfo>& account = account_.account();
    if (!account || account->status != AccountStatus::active || state_->pickView() != PickView::myPlan)
        return std::nullopt;

    const std::optional<QString> current = state_->currentFamily();
    // The packs are asked once per screen, so the traffic row knows whether to offer them.
    state_->ensureTopupsAsked();
    const QList<Plan> subscriptions = state_->subscriptionPlans();
    const std::optional<QString> upgrade = upgradeFamilyFor(state_->plans(), current);
    const QString upgradeTitle = upgrade ? state_->familyTitle(*upgrade) : QString();
    QList<Plan> upgradePlans;
    if (upgrade)
        for (const Plan& plan : subscriptions)
            if (plan.family() == *upgrade)
                upgradePlans << plan;

    const QString planTitle = account->planTitle.value_or(QString());
    QPointer<PaymentScreen> self(this);
    G1MyPlanView::Inputs in{.strings = strings, .account = *account};
    in.title = current ? strings.familyTitle(*current, planTitle) : planTitle;
    const std::optional<QString>& email = account_.accountEmail();
    in.hasEmail = email && !email->isEmpty();
    if (const std::optional<Plan> renew = state_->renewPreview(current))
        in.renew = G1RenewOffer{renew->months, state_->priceOf(*renew).totalRub};
    const std::optional<int> deviceLimit = account->deviceLimit ? account->deviceLimit : state_->deviceLimitFor(current);
    const std::optional<int> trafficGb = state_->trafficGbFor(current);
    const bool hasTg = services_.content().doc(QStringLiteral("tg")).has_value();
    std::optional<QString> tgTitle;
    if (hasTg)
        tgTitle = content_.tgTabTitle().value_or(strings.get(QStringLiteral("nav_tg")));
    in.includes = myPlanIncludes(strings, deviceLimit, locations_.locationsCatalog().locations(), tgTitle, trafficGb);
    in.planTrafficGb = trafficGb;
    if (!state_->topups().isEmpty())
        in.onTopup = [self] {
            if (self)
                self->state_->openTopup();
        };
    if (hasTg)
        in.onTg = [self] {
            if (self)
                self->signals_.requestTgTab();
        };
    in.onRenew = [self] {
        if (self)
            self->state_->openRenew();
    };
    in.onDevices = [self] {
        if (self)
            self->openDevices();
    };
    if (!upgradeTitle.isEmpty()) {
        G1UpgradeOffer offer;
        offer.deviceLimit = state_->deviceLimitFor(upgrade);
        offer.facts = upgradeFactsLine(strings, upgradePlans, state_->deviceLimitFor(current), trafficGb);
        offer.open = [self] {
            if (self)
                self->state_->openUpgrade();
        };
        offer.familyTitle = upgradeTitle;
        if (const std::optional<Plan> preview = state_->renewPreview(upgrade))
            offer.price = G1RenewOffer{preview->months, state_->priceOf(*preview).totalRub};
        in.upgrade = offer;
    }
    if (state_->flash()) {
        in.banner = flashBanner(strings);
        in.bannerKey = *state_->flash() + QChar(0x1F) + (state_->flashAction() ? state_->flashAction()->label : QString());
    }
    return in;
}

QWidget* PaymentScreen::buildTopup(const Strings& strings)
{
    if (state_->topups().isEmpty()) {
        QPointer<PaymentScreen> self(this);
        const AppThemeData& theme = AppTheme::of(this);
        auto* column = new QWidget;
        column->setObjectName(QStringLiteral("g1_topup"));
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        G1Heading::Options heading;
        heading.titleKey = QStringLiteral("topup_title");
        layout->addWidget(new G1Heading(strings.get(QStringLiteral("plan_block_add_traffic")), heading));
        if (state_->topupsLoading()) {
            auto* ring = new PayingAnimation(20);
            ring->setObjectName(QStringLiteral("topup_loading"));
            layout->addWidget(ring, 0, Qt::AlignHCenter);
        } else {
            TextStyle muted = theme.text.bodyMedium;
            muted.color = DesignVariants::muted(theme);
            auto* text = new TextLabel(strings.get(QStringLiteral("upgrade_topups_unavailable")), muted);
            text->setObjectName(QStringLiteral("topup_unavailable"));
            text->setAlignment(Qt::AlignHCenter);
            layout->addWidget(text);
        }
        if (state_->flash())
            layout->addWidget(flashBanner(strings));
        G1Page::Options options;
        options.maxWidth = 640;
        options.onBack = [self] {
            if (self)
                self->stepBack();
        };
        options.backLabel = strings.get(QStringLiteral("back"));
        options.backKey = QStringLiteral("topup_back");
        auto* page = new G1Page(column, options);
        page->setObjectName(QStringLiteral("plans_topup"));
        return page;
    }

    auto* view = new G1TopupView(topupInputs(strings));
    view->setObjectName(QStringLiteral("plans_topup"));
    topupView_ = view;
    return view;
}

G1TopupView::Inputs PaymentScreen::topupInputs(const Strings& strings)
{
    QPointer<PaymentScreen> self(this);
    const std::optional<TopupItem> chosen = state_->topupChosen();
    G1TopupView::Inputs in{.strings = strings, .account = *account_.account()};
    in.packs = state_->topups();
    in.chosen = chosen;
    if (!state_->busy() && !state_->showcaseBusy())
        in.onSelect = [self](const TopupItem& pack) {
            if (self)
                self->state_->selectTopup(pack.code);
        };
    if (!state_->busy() && !state_->showcaseBusy() && !state_->emailOpen() && chosen) {
        const TopupItem item = *chosen;
        in.onPay = [self, item] {
            if (self)
                startDetached(self->state_->startTopup(item), self->screen_.logSink(), QStringLiteral("top-up pay"));
        };
    }
    in.busy = state_->busy() && !state_->emailOpen();
    in.busyLabel = strings.get(QStringLiteral("pay_creating"));
    in.onBack = [self] {
        if (self)
            self->stepBack();
    };
    in.legal = legalLine(strings);
    in.receiptNote = receiptNote(strings);
    if (state_->flash())
        in.banner = flashBanner(strings);
    return in;
}
