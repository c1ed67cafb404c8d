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
    if (pickView_ == PickView::topup)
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
    if (!account || account->status != AccountStatus::active || pickView_ != PickView::myPlan)
        return std::nullopt;

    const std::optional<QString> current = currentFamily();
    // The packs are asked once per screen, after this frame, so the traffic row knows whether to offer them.
    if (!topupsAsked_ && topups_.isEmpty() && !topupsLoading_) {
        topupsAsked_ = true;
        QPointer<PaymentScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && !self->disposed_)
                startDetached(self->loadTopups(), self->screen_.logSink(), QStringLiteral("top-ups load"));
        });
    }
    const QList<Plan> subscriptions = subscriptionPlans();
    const std::optional<QString> upgrade = upgradeFamilyFor(plans_, current);
    const QString upgradeTitle = upgrade ? familyTitle(*upgrade) : QString();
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
    if (const std::optional<Plan> renew = renewPreview(current))
        in.renew = G1RenewOffer{renew->months, priceOf(*renew).totalRub};
    const std::optional<int> deviceLimit = account->deviceLimit ? account->deviceLimit : deviceLimitFor(current);
    const std::optional<int> trafficGb = trafficGbFor(current);
    const bool hasTg = services_.content().doc(QStringLiteral("tg")).has_value();
    std::optional<QString> tgTitle;
    if (hasTg)
        tgTitle = content_.tgTabTitle().value_or(strings.get(QStringLiteral("nav_tg")));
    in.includes = myPlanIncludes(strings, deviceLimit, locations_.locationsCatalog().locations(), tgTitle, trafficGb);
    in.planTrafficGb = trafficGb;
    if (!topups_.isEmpty())
        in.onTopup = [self] {
            if (self)
                self->openTopup();
        };
    if (hasTg)
        in.onTg = [self] {
            if (self)
                self->signals_.requestTgTab();
        };
    in.onRenew = [self] {
        if (self)
            self->openRenew();
    };
    in.onDevices = [self] {
        if (self)
            self->openDevices();
    };
    if (!upgradeTitle.isEmpty()) {
        G1UpgradeOffer offer;
        offer.deviceLimit = deviceLimitFor(upgrade);
        offer.facts = upgradeFactsLine(strings, upgradePlans, deviceLimitFor(current), trafficGb);
        offer.open = [self] {
            if (self)
                self->openUpgrade();
        };
        offer.familyTitle = upgradeTitle;
        if (const std::optional<Plan> preview = renewPreview(upgrade))
            offer.price = G1RenewOffer{preview->months, priceOf(*preview).totalRub};
        in.upgrade = offer;
    }
    if (flash_) {
        in.banner = flashBanner(strings);
        in.bannerKey = *flash_ + QChar(0x1F) + (flashAction_ ? flashAction_->label : QString());
    }
    return in;
}

std::optional<TopupItem> PaymentScreen::topupChosen() const
{
    if (topups_.isEmpty())
        return std::nullopt;
    if (topupCode_) {
        for (const TopupItem& pack : topups_)
            if (pack.code == *topupCode_)
                return pack;
    }
    const TopupItem* best = &topups_.first();
    for (const TopupItem& pack : topups_) {
        // Fewer GB wins; on equal GB only a strictly cheaper later pack does.
        if (pack.gb < best->gb || (pack.gb == best->gb && pack.priceRub < best->priceRub))
            best = &pack;
    }
    return *best;
}

std::optional<int> PaymentScreen::deviceLimitFor(const std::optional<QString>& family) const
{
    if (!family)
        return std::nullopt;
    for (const Plan& plan : subscriptionPlans())
        if (plan.family() == *family && plan.deviceLimit)
            return plan.deviceLimit;
    return std::nullopt;
}

std::optional<int> PaymentScreen::trafficGbFor(const std::optional<QString>& family) const
{
    if (!family)
        return std::nullopt;
    for (const Plan& plan : subscriptionPlans())
        if (plan.family() == *family && plan.trafficGb)
            return plan.trafficGb;
    return std::nullopt;
}

QWidget* PaymentScreen::buildTopup(const Strings& strings)
{
    if (topups_.isEmpty()) {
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
        if (topupsLoading_) {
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
        if (flash_)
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
    const std::optional<TopupItem> chosen = topupChosen();
    G1TopupView::Inputs in{.strings = strings, .account = *account_.account()};
    in.packs = topups_;
    in.chosen = chosen;
    if (!busy_ && !showcaseBusy_)
        in.onSelect = [self](const TopupItem& pack) {
            if (!self)
                return;
            self->topupCode_ = pack.code;
            self->applyModel();
        };
    if (!busy_ && !showcaseBusy_ && !emailOpen_ && chosen) {
        const TopupItem item = *chosen;
        in.onPay = [self, item] {
            if (self)
                startDetached(self->startTopup(item), self->screen_.logSink(), QStringLiteral("top-up pay"));
        };
    }
    in.busy = busy_ && !emailOpen_;
    in.busyLabel = strings.get(QStringLiteral("pay_creating"));
    in.onBack = [self] {
        if (self)
            self->stepBack();
    };
    in.legal = legalLine(strings);
    in.receiptNote = receiptNote(strings);
    if (flash_)
        in.banner = flashBanner(strings);
    return in;
}
