#include "ui/widgets/renew_sheet.h"

#include "core/billing_api.h"
#include "core/offer_api.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/screens/my_plan_view.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/window_scrim.h"

#include <QLayout>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

QList<ContentBlockPtr> paywallBlocksOf(const AppController& controller)
{
    QList<ContentBlockPtr> blocks;
    if (const std::optional<ContentDoc> doc = facadeOf<ContentFacade>(controller).paywallDoc())
        blocks = doc->blocks;
    for (const ContentBlockPtr& block : std::as_const(blocks)) {
        if (block && ContentBlocksView::rendersWithoutCallbacks(*block))
            return blocks;
    }
    auto text = std::make_shared<ContentTextBlock>();
    text->id = QStringLiteral("paywall_text");
    text->text = facadeOf<ScreenFacade>(controller).strings().get(QStringLiteral("paywall_text"));
    text->tone = ContentTextTone::muted;
    return {text};
}

inline namespace widgets_renew_sheet {

constexpr IconGlyph kBackGlyph = Lucide::chevronLeft;
constexpr double kChoiceWidth = 760;
constexpr double kEmailWidth = 420;
const QString kFallbackFamily = QStringLiteral("personal");

// The word the funnel notes and the Plans tab get for why the sheet opened.
QString sourceOf(CheckoutReason reason)
{
    switch (reason) {
    case CheckoutReason::expired: return QStringLiteral("renew");
    case CheckoutReason::trialEnded: return QStringLiteral("sheet_trial");
    case CheckoutReason::paywall: return QStringLiteral("sheet_paywall");
    }
    return QStringLiteral("renew");
}

// The code up to its last "_" when that is not its first character, else the whole code.
QString familyOf(const QString& code)
{
    const qsizetype cut = code.lastIndexOf(u'_');
    return cut > 0 ? code.left(cut) : code;
}

bool isTrafficPack(const Plan& plan)
{
    return plan.code.startsWith(kTrafficCodePrefix);
}

// The sheet knows no offer prices: every price it shows is the full one.
qint64 priceFor(const Plan& plan)
{
    return plan.fullRub;
}

ShownPrice shownOf(const Plan& plan)
{
    const qint64 total = priceFor(plan);
    return ShownPrice{total, plan.months, total < plan.fullRub ? std::optional(plan.fullRub) : std::nullopt};
}

QList<Plan> fromCache(const QList<BillingPlan>& plans)
{
    QList<Plan> converted;
    converted.reserve(plans.size());
    for (const BillingPlan& plan : plans)
        converted << Plan::fromBilling(plan);
    return converted;
}

// The cached list; nothing cached, or a cache that cannot be read, gives none.
QCoro::Task<QList<Plan>> loadCached(AccountFacade& account)
{
    QList<Plan> plans;
    try {
        QCoro::Task<std::optional<CachedPlans>> loading = account.plansCache().load();
        const std::optional<CachedPlans> cached = co_await std::move(loading);
        if (cached)
            plans = fromCache(cached->plans);
    } catch (...) {
        plans.clear();
    }
    co_return plans;
}

// The live list; any failure gives none.
QCoro::Task<QList<Plan>> fetchLive(AccountFacade& account)
{
    QList<Plan> plans;
    const std::shared_ptr<BillingApiClient> client = account.billingClient();
    try {
        QCoro::Task<PlansResponse> fetching = client->plans();
        const PlansResponse answer = co_await std::move(fetching);
        plans = fromCache(answer.plans);
    } catch (...) {
        plans.clear();
    }
    co_return plans;
}

// The server's paywall blocks may run long: they scroll inside a box of at
// most 30 % of the window's height less the dialog's inset, so the terms and
// the pay button keep their room below them. Shorter blocks take only their
// own height.
class PaywallCap final : public QScrollArea {
public:
    PaywallCap(QWidget* blocks, QWidget* window) : window_(window)
    {
        leaveTabsToContent(this);
        setObjectName(QStringLiteral("checkout_paywall_scroll"));
        setWidget(blocks);
        // The sheet's background shows through (a scroll view fills what it holds).
        blocks->setAutoFillBackground(false);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        if (window_)
            window_->installEventFilter(this);
    }

    int cap() const
    {
        const int windowHeight = window_ ? window_->height() : 0;
        return int(0.3 * std::max(windowHeight - 2 * PaymentDialogFrame::kInset, 0));
    }

    QSize sizeHint() const override
    {
        const QWidget* blocks = widget();
        if (!blocks)
            return {0, 0};
        const int w = width() > 0 ? width() : blocks->sizeHint().width();
        const int natural = blocks->hasHeightForWidth() ? blocks->heightForWidth(w) : blocks->sizeHint().height();
        return {blocks->sizeHint().width(), window_ ? std::min(natural, cap()) : natural};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Resize)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        // The blocks' height follows the width they are given.
        if (const int h = sizeHint().height(); std::exchange(lastHeight_, h) != h)
            updateGeometry();
    }

private:
    QPointer<QWidget> window_;
    int lastHeight_ = -1;
};

// One dialog at a time: a sheet opened over a dialog on screen (a broadcast,
// the update) would take the input from it and leave it dead until the sheet
// went; the user's press is then answered by the dialog already there.
bool anotherDialogOnScreen(const QWidget* context, ScreenFacade& screen)
{
    if (!WindowScrim::dialogOpenOver(context))
        return false;
    screen.logUi(QStringLiteral("checkout sheet: не открываю — на экране другое окно"));
    return true;
}

// The two steps of the sheet, the plan choice and the e-mail, over one plan list.
class CheckoutSheet final : public QWidget {
public:
    using Close = std::function<void(std::optional<QString>)>;

    CheckoutSheet(AppController& controller, QList<Plan> plans, CheckoutReason reason, QWidget* context, Close close)
        : controller_(controller),
          screen_(facadeOf<ScreenFacade>(controller)),
          account_(facadeOf<AccountFacade>(controller)),
          plans_(std::move(plans)),
          reason_(reason),
          context_(context),
          close_(std::move(close))
    {
        setObjectName(QStringLiteral("checkout_sheet_steps"));
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(0);
        const AccountInfo* account = account_.account() ? &*account_.account() : nullptr;
        family_ = preferredFamilyOf(plans_, account ? account->planCode : std::nullopt,
                                    account ? account->planTitle : std::nullopt)
                      .value_or(kFallbackFamily);
        selected_ = preselected(family_);
        showChoice();
        connectChanged(controller_, this, [this] {
            if (!emailStep_)
                refreshChoice();
        });
    }

    // The dialog around the sheet takes each step's width and background.
    void setFrame(PaymentDialogFrame* frame)
    {
        frame_ = frame;
        applyLook();
    }

    QSize sizeHint() const override
    {
        QSize size = QWidget::sizeHint();
        // The term cards wrap by width: ask the real height at the width given.
        if (layout() && layout()->hasHeightForWidth() && width() > 0)
            size.setHeight(layout()->totalHeightForWidth(width()));
        return size;
    }

private:
    // ---- the plan arithmetic; traffic packs never count ----

    QStringList families() const
    {
        QStringList found;
        for (const Plan& plan : plans_) {
            if (!isTrafficPack(plan) && !found.contains(familyOf(plan.code)))
                found << familyOf(plan.code);
        }
        return found.isEmpty() ? QStringList{kFallbackFamily} : found;
    }

    QList<int> termMonths() const
    {
        QList<int> months;
        for (const Plan& plan : plans_) {
            if (!isTrafficPack(plan) && !months.contains(plan.months))
                months << plan.months;
        }
        std::sort(months.begin(), months.end());
        return months;
    }

    QList<Plan> inFamily(const QString& family) const
    {
        QList<Plan> found;
        for (const Plan& plan : plans_) {
            if (!isTrafficPack(plan) && familyOf(plan.code) == family)
                found << plan;
        }
        std::stable_sort(found.begin(), found.end(), [](const Plan& a, const Plan& b) { return a.months < b.months; });
        return found;
    }

    std::optional<Plan> planOf(const QString& family, int months) const
    {
        for (const Plan& plan : plans_) {
            if (!isTrafficPack(plan) && familyOf(plan.code) == family && plan.months == months)
                return plan;
        }
        return std::nullopt;
    }

    std::optional<Plan> preselected(const QString& family) const
    {
        return preselectPlan(
            inFamily(family), [](const Plan& plan) { return priceFor(plan) < plan.fullRub; }, priceFor);
    }

    // Percent saved per month against the family's plan of the globally shortest term.
    std::optional<int> termSaving(const QString& family, int months) const
    {
        const QList<int> terms = termMonths();
        if (terms.isEmpty() || months == terms.first())
            return std::nullopt;
        const std::optional<Plan> base = planOf(family, terms.first());
        const std::optional<Plan> self = planOf(family, months);
        if (!base || !self)
            return std::nullopt;
        const qint64 b = shownOf(*base).perMonthRub();
        const qint64 t = shownOf(*self).perMonthRub();
        if (b <= 0)
            return std::nullopt;
        const int saving = int(std::round(double(b - t) * 100.0 / double(b)));
        return saving >= 5 ? std::optional(saving) : std::nullopt;
    }

    QString familyTitle(const Strings& strings, const QString& family) const
    {
        const QList<Plan> plans = inFamily(family);
        if (plans.isEmpty() || plans.first().title.trimmed().isEmpty())
            return family;
        return strings.familyTitle(family, plans.first().title.trimmed());
    }

    QStringList factsOf(const Strings& strings, const QString& family) const
    {
        const QList<Plan> plans = inFamily(family);
        std::optional<int> devices;
        std::optional<int> gb;
        for (const Plan& plan : plans) {
            if (!devices && plan.deviceLimit)
                devices = plan.deviceLimit;
            if (!gb && plan.trafficGb)
                gb = plan.trafficGb;
        }
        QStringList lines;
        if (devices)
            lines << strings.devicesLabel(*devices);
        if (gb)
            lines << strings.fill(QStringLiteral("traffic_per_month"), QStringLiteral("gb"), *gb);
        if (lines.isEmpty()) {
            for (const Plan& plan : plans) {
                if (!plan.subtitle.isEmpty())
                    return {plan.subtitle};
            }
        }
        return lines;
    }

    QString summary(const Strings& strings, const Plan& plan) const
    {
        const QString months = strings.monthsLabel(plan.months);
        const QString head = plan.title.isEmpty()
                                 ? months
                                 : strings.familyTitle(familyOf(plan.code), plan.title) + QStringLiteral(" · ") + months;
        return head + QStringLiteral(" — ") + formatRub(priceFor(plan));
    }

    bool emailKnown() const
    {
        if (!account_.clientToken())
            return false;
        const std::optional<QString>& email = account_.accountEmail();
        return account_.paymentEmailAfterPay() || (email && !email->isEmpty());
    }

    // ---- the choice ----

    PvHeader header(const Strings& strings)
    {
        PvHeader header;
        switch (reason_) {
        case CheckoutReason::paywall:
            header.title = strings.get(QStringLiteral("checkout_title_paywall"));
            if (!paywallView_)
                paywallView_ = new PaywallCap(new ContentBlocksView(paywallBlocksOf(controller_), ContentCallbacks{},
                                                                    false, false,
                                                                    QStringLiteral("checkout_paywall_header")),
                                              context_ ? context_->window() : nullptr);
            header.extra = paywallView_;
            break;
        case CheckoutReason::trialEnded: {
            header.title = strings.get(QStringLiteral("pv_trial_ended"));
            header.lines << strings.get(QStringLiteral("pv_back_after_pay"));
            const std::optional<AccountInfo>& account = account_.account();
            const std::optional<qint64> used =
                account && account->trafficUsedBytes ? std::optional<qint64>(*account->trafficUsedBytes) : std::nullopt;
            if (const std::optional<qint64> gb = pvRecapGb(used))
                header.recap = strings.fill(QStringLiteral("pv_usage_recap"), QStringLiteral("gb"), *gb);
            break;
        }
        case CheckoutReason::expired:
            header.title = strings.get(QStringLiteral("pv_expired"));
            header.lines << strings.get(QStringLiteral("pv_back_after_pay"));
            break;
        }
        return header;
    }

    PvCheckout choice(const Strings& strings)
    {
        const QList<int> terms = termMonths();
        const int months = selected_ ? selected_->months : (terms.isEmpty() ? 1 : terms.first());
        QPointer<CheckoutSheet> self(this);

        PvCheckout checkout;
        checkout.strings = strings;
        checkout.source = QStringLiteral("checkout");
        checkout.header = header(strings);
        for (const QString& family : families())
            checkout.families << PvFamily{family, familyTitle(strings, family)};
        checkout.selectedFamily = family_;
        checkout.onFamily = [self](const QString& family) {
            if (self)
                self->selectFamily(family);
        };
        checkout.factLines = factsOf(strings, family_);
        for (int m : terms) {
            const std::optional<Plan> plan = planOf(family_, m);
            if (!plan)
                continue;
            PvTerm term;
            term.key = QStringLiteral("checkout_term_") + QString::number(m);
            term.months = m;
            term.onTap = [self, m] {
                if (self)
                    self->selectTerm(m);
            };
            term.price = shownOf(*plan);
            term.saving = termSaving(family_, m);
            term.selected = m == months;
            checkout.terms << term;
        }
        checkout.payKey = QStringLiteral("checkout_sheet_pay");
        if (const std::optional<Plan> pay = planOf(family_, months)) {
            const QString key =
                reason_ == CheckoutReason::expired ? QStringLiteral("pv_renew_sum") : QStringLiteral("pv_pay_sum");
            checkout.payLabel = strings.fill(key, QStringLiteral("p"), formatRub(priceFor(*pay)));
            checkout.onPay = [self, plan = *pay] {
                if (self)
                    self->pay(plan);
            };
        }
        if (!legal_) {
            AppController* controller = &controller_;
            QPointer<QWidget> context = context_;
            legal_ = new PaymentLegalLine(
                strings,
                [controller, context](LegalKind kind) {
                    if (context)
                        openPaymentLegal(context, *controller, kind);
                },
                reason_ == CheckoutReason::expired ? QStringLiteral("payment_legal_renew")
                                                   : QStringLiteral("payment_legal"),
                Qt::AlignHCenter);
        }
        checkout.legal = legal_;
        checkout.onClose = [self] {
            if (self)
                self->close_(std::nullopt);
        };
        return checkout;
    }

    void showChoice()
    {
        emailStep_ = false;
        // The views handed to a body die with it: a new body gets new ones.
        paywallView_ = nullptr;
        legal_ = nullptr;
        auto* step = new QWidget;
        step->setObjectName(QStringLiteral("checkout_sheet"));
        auto* layout = new QVBoxLayout(step);
        layout->setContentsMargins(0, 0, 0, 0);
        body_ = new PlansKassaBody(choice(screen_.strings()), true);
        layout->addWidget(body_);
        setStep(step);
    }

    void refreshChoice()
    {
        if (body_)
            body_->setCheckout(choice(screen_.strings()));
    }

    void showEmailStep()
    {
        emailStep_ = true;
        body_ = nullptr;
        const Strings strings = screen_.strings();
        const Plan plan = *selected_;
        QPointer<CheckoutSheet> self(this);

        auto* step = new QWidget;
        step->setObjectName(QStringLiteral("checkout_sheet_email_step"));
        auto* layout = new QVBoxLayout(step);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* back = new KitButton(KitButtonKind::text, strings.get(QStringLiteral("back")), [self] {
            if (self)
                self->showChoice();
        });
        back->setGlyph(kBackGlyph);
        back->setObjectName(QStringLiteral("checkout_sheet_back"));
        layout->addWidget(back, 0, Qt::AlignLeft);

        PaymentEmailPanel::Options options;
        options.layout = PaymentEmailLayout::sheet;
        options.priceLabel = formatRub(priceFor(plan));
        options.summary = summary(strings, plan);
        options.trackFunnel = true;
        options.onDone = [self, plan](PaymentEmailResult result) {
            if (!self)
                return;
            showPaymentEmailNotice(self->context_, self->screen_.strings(), result);
            self->close_(plan.code);
        };
        auto* panel = new PaymentEmailPanel(controller_, std::move(options));
        panel->setObjectName(QStringLiteral("checkout_sheet_email"));
        layout->addWidget(panel);
        setStep(step);
    }

    // Swaps the step; the old one may be running the tap that led here, so it goes later.
    void setStep(QWidget* step)
    {
        if (step_) {
            column_->removeWidget(step_);
            step_->hide();
            step_->deleteLater();
        }
        step_ = step;
        column_->addWidget(step);
        applyLook();
        updateGeometry();
    }

    void applyLook()
    {
        if (!frame_)
            return;
        if (emailStep_)
            frame_->setLook(kEmailWidth, std::nullopt);
        else
            frame_->setLook(kChoiceWidth, AppTheme::of(this).pageBackground);
    }

    // ---- choosing ----

    void selectTerm(int months)
    {
        if (const std::optional<Plan> plan = planOf(family_, months)) {
            selected_ = plan;
            refreshChoice();
        }
    }

    void selectFamily(const QString& family)
    {
        if (family == family_)
            return;
        const std::optional<Plan> previous = selected_;
        family_ = family;
        const std::optional<Plan> same = previous ? planOf(family, previous->months) : std::nullopt;
        selected_ = same ? same : preselected(family);
        refreshChoice();
    }

    void pay(const Plan& plan)
    {
        family_ = familyOf(plan.code);
        selected_ = plan;
        const QString source = sourceOf(reason_);
        screen_.noteUiClick(QStringLiteral("pay"), QStringLiteral("plans"));
        account_.notePayClicked(source);
        if (emailKnown())
            close_(plan.code);
        else
            showEmailStep();
    }

    // For what takes the whole controller: the change notification, the
    // paywall blocks, the e-mail step and the legal pages opened from here.
    AppController& controller_;
    ScreenFacade& screen_;
    AccountFacade& account_;
    QList<Plan> plans_;
    CheckoutReason reason_;
    QPointer<QWidget> context_;
    Close close_;
    QString family_;
    std::optional<Plan> selected_;
    bool emailStep_ = false;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> step_;
    QPointer<PlansKassaBody> body_;
    QPointer<QWidget> paywallView_;
    QPointer<PaymentLegalLine> legal_;
    QPointer<PaymentDialogFrame> frame_;
};

}  // namespace widgets_renew_sheet

QCoro::Task<std::optional<QString>> showRenewSheet(QWidget* context, AppController& controller, QList<Plan> plans,
                                                   CheckoutReason reason)
{
    auto result = std::make_shared<std::optional<QString>>();
    auto holder = std::make_shared<QPointer<PaymentDialogFrame>>();
    // One way out: with the chosen code, or with none.
    std::function closeWith = [result, holder](std::optional<QString> code) {
        if (!*holder || (*holder)->property("closing").toBool())
            return;
        (*holder)->setProperty("closing", true);
        if (code)
            *result = *code;
        (*holder)->done(code ? QDialog::Accepted : QDialog::Rejected);
    };
    auto* sheet = new CheckoutSheet(controller, std::move(plans), reason, context, closeWith);
    PaymentDialogFrame::Options options;
    options.onDismiss = [closeWith] { closeWith(std::nullopt); };
    options.maxWidth = kChoiceWidth;
    options.resize = Millis(220);
    auto* frame = new PaymentDialogFrame(sheet, std::move(options), context ? context->window() : nullptr);
    frame->setObjectName(QStringLiteral("checkout_sheet_dialog"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    if (auto* size = frame->findChild<AnimatedHeightBox*>())
        size->setObjectName(QStringLiteral("checkout_sheet_size"));
    sheet->setFrame(frame);
    *holder = frame;
    QPointer<QDialog> guard(frame);
    // The plans took a while to come: another dialog may have opened meanwhile.
    if (anotherDialogOnScreen(context, facadeOf<ScreenFacade>(controller))) {
        delete frame;
        co_return std::nullopt;
    }
    auto wait = openDialog(guard);
    co_await std::move(wait);
    const std::optional<QString> chosen = *result;
    co_return chosen;
}

QCoro::Task<> offerRenewFlow(QWidget* context, AppController& controller)
{
    QPointer<QWidget> mounted(context);
    QPointer<QObject> self(controllerObject(controller));
    AccountFacade& account = facadeOf<AccountFacade>(controller);
    SignalsFacade& navigation = facadeOf<SignalsFacade>(controller);
    QCoro::Task<QList<Plan>> loading = loadCached(account);
    QList<Plan> plans = co_await std::move(loading);
    if (!self)
        co_return;
    // A usable cache is taken as it is, without asking the server.
    if (plans.isEmpty()) {
        QCoro::Task<QList<Plan>> fetching = fetchLive(account);
        plans = co_await std::move(fetching);
        if (!self)
            co_return;
    }
    if (!mounted)
        co_return;
    if (plans.isEmpty()) {
        navigation.requestPlansTab();
        co_return;
    }
    const CheckoutReason reason = checkoutReasonOf(controller);
    const QString source = sourceOf(reason);
    account.notePlansViewed(source);
    QCoro::Task<std::optional<QString>> showing = showRenewSheet(context, controller, std::move(plans), reason);
    const std::optional<QString> code = co_await std::move(showing);
    if (!self || !code)
        co_return;
    navigation.requestPlansTab(*code, false, source);
}

QCoro::Task<> showRenewOrOffer(QWidget* context, AppController& controller)
{
    AccountFacade& account = facadeOf<AccountFacade>(controller);
    if (account.renewSheetOpen())
        co_return;
    if (anotherDialogOnScreen(context, facadeOf<ScreenFacade>(controller)))
        co_return;
    account.setRenewSheetOpen(true);
    QPointer<QWidget> mounted(context);
    QPointer<QObject> self(controllerObject(controller));
    std::optional<PromoOffer> offer;
    try {
        QCoro::Task<std::optional<PromoOffer>> reading = facadeOf<OffersFacade>(controller).offerForDisplay();
        offer = co_await std::move(reading);
    } catch (...) {
        offer.reset();   // a failed look-up counts as no offer
    }
    if (!self)
        co_return;
    if (!mounted) {
        account.setRenewSheetOpen(false);
        co_return;
    }
    if (offer) {
        // The shell holds its prompts while the flag is set: clear it before the prompt.
        account.setRenewSheetOpen(false);
        facadeOf<SignalsFacade>(controller).promptOffer(*offer);
        co_return;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<> flow = offerRenewFlow(context, controller);
        co_await std::move(flow);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        account.setRenewSheetOpen(false);
    if (failure)
        std::rethrow_exception(failure);
}
