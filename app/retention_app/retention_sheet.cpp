#include "retention_app/retention_sheet.h"

#include "core/email_gate.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/format.h"
#include "ui/screens/my_plan_view.h"
#include "ui/state/plans.h"
#include "ui/theme.h"
#include "ui/widgets/text_label.h"

#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <limits>
#include <stdexcept>

namespace {

const QString kPayFailedOffline = QStringLiteral("Не получилось создать платёж. Проверьте интернет.");
const QString kPayFailedNoToken = QStringLiteral("Не получилось создать платёж. Попробуйте позже.");
const QString kBusyLabel = QStringLiteral("Создаём платёж…");
// The purchase button fills the sheet's width.
constexpr double kFullWidth = std::numeric_limits<double>::infinity();

QString familyOf(const QString& code)
{
    Plan plan;
    plan.code = code;
    return plan.family();
}

// A payment page the app may open: only a web page over HTTPS.
bool isPaymentPage(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

TextLabel* centredLine(const QString& key, TextStyle style, int maxLines)
{
    auto* line = new TextLabel(QString(), style);
    line->setObjectName(key);
    line->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    line->setMaxLines(maxLines);
    return line;
}

}  // namespace

class SharedPlanChange {
public:
    SharedTask<std::optional<PlanChange>> task;
};

RetentionSheet::RetentionSheet(RetentionSheetInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), periods_(in_.offer.bestPeriods())
{
    setObjectName(QStringLiteral("retention_sheet"));
    if (!periods_.isEmpty())
        selected_ = periods_.first();
    const AppThemeData& theme = AppTheme::of(this);
    const bool oneTitle = sharedPlanTitle();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(0);

    // 1. The heading: the discount over the title, then the offer's text and the one plan's name.
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("retention_title");
    if (in_.offer.discountPercent >= 1) {
        auto* pill = new G1Pill(QStringLiteral("\u2212%1%").arg(in_.offer.discountPercent), G1Tone::success, true);
        pill->setObjectName(QStringLiteral("retention_discount"));
        heading.top = pill;
    }
    QStringList lineKeys;
    if (!in_.offer.body.isEmpty()) {
        heading.lines << in_.offer.body;
        lineKeys << QStringLiteral("retention_body");
    }
    if (oneTitle && !planNameOf(periods_.first()).isEmpty()) {
        heading.lines << strings_.fill(QStringLiteral("upgrade_card_title"), QStringLiteral("plan"),
                                       planNameOf(periods_.first()));
        lineKeys << QStringLiteral("retention_plan");
    }
    auto* head = new G1Heading(in_.offer.title, heading, this);
    for (int i = 0; i < head->lines().size() && i < lineKeys.size(); ++i)
        head->lines().at(i)->setObjectName(lineKeys.at(i));
    root->addWidget(head);
    root->addSpacing(16);

    // 2. The periods, 8 px apart, in a list that takes the height left.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (int i = 0; i < periods_.size(); ++i) {
        const RetentionPeriod& period = periods_.at(i);
        auto* place = new QWidget;
        place->setObjectName(QStringLiteral("retention_") + period.code);
        auto* placeLayout = new QVBoxLayout(place);
        placeLayout->setContentsMargins(0, 0, 0, 0);
        const QString name = planNameOf(period);
        const std::optional<QString> note = oneTitle || name.isEmpty() ? std::nullopt : std::optional<QString>(name);
        auto* card = new PvTermCard(termOf(period), strings_, i, note, true, QStringLiteral("pv"), place);
        placeLayout->addWidget(card);
        cards_ << card;
        column->addWidget(place);
    }
    column->addStretch(1);
    scroll->setWidget(list);
    // The scroll area paints the list's window colour unless told not to: the sheet's page colour shows through.
    list->setAutoFillBackground(false);
    root->addWidget(scroll, 1);

    // 3. What a change of plan would mean, once the server said so.
    TextStyle small = theme.text.bodySmall;
    small.color = DesignVariants::muted(theme);
    changeNote_ = centredLine(QStringLiteral("retention_change_note"), small, 0);
    changeBox_ = new QWidget;
    auto* changeLayout = new QVBoxLayout(changeBox_);
    changeLayout->setContentsMargins(0, 0, 0, 8);
    changeLayout->addWidget(changeNote_);
    root->addWidget(changeBox_);

    // 4. The e-mail field when the account has none.
    if (in_.accountEmail.value_or(QString()).trimmed().isEmpty()) {
        auto* label = new TextLabel(strings_.get(QStringLiteral("pay_email_title")), theme.text.labelLarge);
        label->setObjectName(QStringLiteral("retention_email_label"));
        root->addWidget(label);
        root->addSpacing(6);
        G3FieldOptions field;
        field.hint = strings_.get(QStringLiteral("auth_email"));
        email_ = new KitTextField(g3Field(this, field), this);
        QLineEdit* edit = email_->edit();
        edit->setObjectName(QStringLiteral("retention_email"));
        edit->setMaxLength(254);
        edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        connect(edit, &QLineEdit::returnPressed, this,
                [this] { startDetached(accept(), {}, QStringLiteral("retention accept")); });
        root->addWidget(email_);
    }

    // 5. The error line.
    TextStyle errorStyle = theme.text.bodyMedium;
    errorStyle.color = theme.scheme.error;
    errorLine_ = centredLine(QStringLiteral("retention_error"), errorStyle, 2);
    root->addWidget(errorLine_);

    // 6.-7. The purchase and the decline.
    root->addSpacing(12);
    acceptButton_ = new PvPayButton(QStringLiteral("retention_accept"), QString(), false, kBusyLabel, {}, kFullWidth);
    root->addWidget(acceptButton_);
    root->addSpacing(4);
    declineButton_ = new G1QuietButton(in_.offer.declineLabel,
                                       [this] { startDetached(decline(), {}, QStringLiteral("retention decline")); });
    declineButton_->setObjectName(QStringLiteral("retention_decline"));
    root->addWidget(declineButton_, 0, Qt::AlignHCenter);

    rebuild();
    if (!periods_.isEmpty())
        startDetached(askPlanChange(selected_), {}, QStringLiteral("plan change prefetch"));
}

RetentionSheet::~RetentionSheet() = default;

bool RetentionSheet::sharedPlanTitle() const
{
    if (periods_.isEmpty())
        return false;
    for (const RetentionPeriod& period : periods_)
        if (planNameOf(period) != planNameOf(periods_.first()))
            return false;
    return true;
}

QString RetentionSheet::planNameOf(const RetentionPeriod& period) const
{
    // An offer without plan titles still names the plan by its family.
    if (!period.planTitle.trimmed().isEmpty())
        return period.planTitle;
    return strings_.planName(familyOf(period.code), QString());
}

PvTerm RetentionSheet::termOf(const RetentionPeriod& period)
{
    PvTerm term;
    term.key = QStringLiteral("retention_tap_") + period.code;
    term.months = period.months();
    term.price.totalRub = period.offerRub;
    term.price.months = period.months();
    if (period.offerRub < period.fullRub)
        term.price.fullRub = period.fullRub;
    term.selected = period.code == selected_.code;
    if (!busy_)
        term.onTap = [this, period] {
            if (!busy_)
                select(period);
        };
    return term;
}

void RetentionSheet::rebuild()
{
    for (int i = 0; i < cards_.size() && i < periods_.size(); ++i)
        cards_.at(i)->setTerm(termOf(periods_.at(i)));
    const auto line = changeLine();
    changeNote_->setText(line.value_or(QString()));
    changeBox_->setVisible(line.has_value());
    if (email_)
        email_->setEnabled(!busy_);
    errorLine_->setText(error_.value_or(QString()));
    errorLine_->setVisible(error_.has_value());
    acceptButton_->setState(in_.offer.acceptLabel + QStringLiteral(" · ") + formatRub(selected_.offerRub), busy_,
                            kBusyLabel,
                            busy_ ? std::function<void()>()
                                  : [this] { startDetached(accept(), {}, QStringLiteral("retention accept")); });
    declineButton_->setEnabled(!busy_);
}

void RetentionSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::of(this).pageBackground);
}

void RetentionSheet::select(RetentionPeriod period)
{
    selected_ = period;
    rebuild();
    startDetached(askPlanChange(period), {}, QStringLiteral("plan change lookup"));
}

QCoro::Task<std::optional<PlanChange>> RetentionSheet::askPlanChange(RetentionPeriod period)
{
    const QString family = familyOf(period.code);
    if (const auto known = planChanges_.constFind(family); known != planChanges_.constEnd()) {
        auto value = *known;
        co_return value;
    }
    if (!in_.planChangeOf)
        co_return std::nullopt;
    auto& ask = planChangeAsks_[family];
    if (!ask)
        ask = std::make_shared<SharedPlanChange>();
    std::shared_ptr<SharedPlanChange> keep = ask;
    auto joined = keep->task.run([self = QPointer<RetentionSheet>(this), family] { return lookup(self, family); });
    co_return co_await std::move(joined);
}

QCoro::Task<std::optional<PlanChange>> RetentionSheet::lookup(QPointer<RetentionSheet> self, QString family)
{
    std::optional<PlanChange> value;
    try {
        if (!self)
            co_return std::nullopt;
        auto call = self->in_.planChangeOf(family);
        auto limited = withTimeLimit(std::move(call), kRetentionAskLimit, self->in_.funnel->timers());
        value = co_await std::move(limited);
    } catch (...) {
        value = std::nullopt;
    }
    if (self) {
        self->planChanges_.insert(family, value);
        self->rebuild();
    }
    co_return value;
}

std::optional<PlanChangePreview> RetentionSheet::previewOf(const RetentionPeriod& period,
                                                           const std::optional<PlanChange>& change) const
{
    return planChangePreview(std::nullopt, [](const QString&, const QString&) { return false; }, false, change,
                             familyOf(period.code));
}

std::optional<QString> RetentionSheet::changeLine() const
{
    const QString family = familyOf(selected_.code);
    const auto known = planChanges_.constFind(family);
    if (known == planChanges_.constEnd())
        return std::nullopt;
    const auto preview = previewOf(selected_, *known);
    if (!preview || preview->kind == PlanChangeKind::downgrade)
        return std::nullopt;
    return strings_.planChangeLine(*preview, strings_.planName(preview->fromPlan, QString()),
                                   strings_.planName(family, selected_.planTitle));
}

QCoro::Task<bool> RetentionSheet::confirmRepeat()
{
    if (!in_.lastPay)
        co_return true;
    const auto recent = in_.lastPay->recentAt(in_.funnel->clock()());
    if (!recent)
        co_return true;
    G1ConfirmDialog::Options options;
    options.key = QStringLiteral("retention_repeat");
    options.title = g1s(strings_, QStringLiteral("g1_repeat_title"));
    options.body =
        strings_.payRepeatBody(*recent, strings_.planName(recent->family(), recent->title), recent->until);
    options.bodyKey = QStringLiteral("retention_repeat_body");
    options.cancelLabel = strings_.get(QStringLiteral("pay_repeat_cancel"));
    options.cancelKey = QStringLiteral("retention_repeat_cancel");
    options.confirmLabel = strings_.get(QStringLiteral("pay_repeat_again"));
    options.confirmKey = QStringLiteral("retention_repeat_again");
    options.cancelIsPrimary = true;
    co_return co_await G1ConfirmDialog::ask(this, std::move(options));
}

QCoro::Task<bool> RetentionSheet::confirmDowngrade(PlanChangePreview preview)
{
    const QString target = strings_.planName(preview.toPlan, selected_.planTitle);
    G1ConfirmDialog::Options options;
    options.key = QStringLiteral("retention_downgrade");
    options.title = upgradeCtaLabel(strings_, target) + QStringLiteral("?");
    options.body =
        strings_.planChangeDowngradeBody(preview, strings_.planName(preview.fromPlan, QString()), target);
    options.bodyKey = QStringLiteral("retention_downgrade_body");
    options.cancelLabel = strings_.get(QStringLiteral("cancel"));
    options.cancelKey = QStringLiteral("retention_downgrade_cancel");
    options.confirmLabel = strings_.fill(QStringLiteral("plan_change_pay"), QStringLiteral("plan"), target);
    options.confirmKey = QStringLiteral("retention_downgrade_pay");
    co_return co_await G1ConfirmDialog::ask(this, std::move(options));
}

QCoro::Task<> RetentionSheet::accept()
{
    if (busy_)
        co_return;
    if (!in_.token || in_.token->isEmpty()) {
        error_ = kPayFailedNoToken;
        rebuild();
        co_return;
    }
    std::optional<QString> bind;
    if (email_) {
        const QString text = email_->edit()->text();
        static const QHash<EmailProblem, QString> kProblemKeys = {
            {EmailProblem::empty, QStringLiteral("pay_email_required")},
            {EmailProblem::space, QStringLiteral("auth_err_email_space")},
            {EmailProblem::notAscii, QStringLiteral("auth_err_email_not_ascii")},
            {EmailProblem::shape, QStringLiteral("auth_err_email_shape")}};
        if (const EmailProblem problem = checkEmail(text); problem != EmailProblem::none) {
            error_ = strings_.get(kProblemKeys.value(problem));
            rebuild();
            co_return;
        }
        bind = normalizeEmail(text);
    }
    QPointer<RetentionSheet> self(this);
    const std::optional<QString> seenLine = changeLine();
    busy_ = true;
    error_.reset();
    rebuild();

    auto asked = askPlanChange(selected_);
    const std::optional<PlanChange> change = co_await std::move(asked);
    if (!self)
        co_return;
    const std::optional<PlanChangePreview> preview = previewOf(selected_, change);
    if (preview && preview->kind == PlanChangeKind::upgrade && changeLine() != seenLine) {
        // The user sees the new line first and presses again.
        busy_ = false;
        rebuild();
        co_return;
    }
    auto repeat = confirmRepeat();
    bool yes = co_await std::move(repeat);
    if (!self)
        co_return;
    if (yes && preview && preview->kind == PlanChangeKind::downgrade) {
        auto downgrade = confirmDowngrade(*preview);
        yes = co_await std::move(downgrade);
        if (!self)
            co_return;
    }
    if (!yes) {
        busy_ = false;
        rebuild();
        co_return;
    }
    auto taken = in_.funnel->send(TelemetryEventType::uninstallOfferTaken);
    co_await std::move(taken);
    if (!self)
        co_return;
    auto bought = buy(bind, preview);
    co_await std::move(bought);
}

QCoro::Task<> RetentionSheet::buy(std::optional<QString> email, std::optional<PlanChangePreview> preview)
{
    QPointer<RetentionSheet> self(this);
    const QString token = *in_.token;
    try {
        if (email) {
            auto binding = in_.bindEmail(token, *email);
            const std::optional<QString> refused = co_await std::move(binding);
            if (!self)
                co_return;
            if (refused) {
                busy_ = false;
                error_ = strings_.get(*refused);
                rebuild();
                co_return;
            }
        }
        // Named by what is bought, as the main app names the same offer
        // purchase: a press after a lost answer, in this run or after a
        // restart of either app, repeats that attempt and is charged once.
        PayPurchase purchase;
        purchase.campaignId = in_.offer.campaignId;
        purchase.amountRub = selected_.offerRub;
        auto paying = in_.billing->pay(token, in_.offer.autoRenew, in_.offer.offerToken, selected_.code, std::nullopt,
                                       false, std::move(purchase));
        const PayResponse answer = co_await std::move(paying);
        if (!self)
            co_return;
        const std::optional<PlanChangePreview> revealed = PlanChangePreview::fromPay(answer.planChange);
        const bool knewDowngrade = preview && preview->kind == PlanChangeKind::downgrade;
        if (revealed && revealed->kind == PlanChangeKind::downgrade && !knewDowngrade) {
            auto downgrade = confirmDowngrade(*revealed);
            const bool yes = co_await std::move(downgrade);
            if (!self)
                co_return;
            if (!yes) {
                busy_ = false;
                rebuild();
                co_return;
            }
        }
        QString page = answer.confirmationOpenUrl.value_or(QString());
        if (page.isEmpty())
            page = answer.confirmationUrl.value_or(QString());
        if (page.isEmpty() || !isPaymentPage(page))
            throw std::runtime_error("no confirmation url");
        auto opening = in_.openUrl(page);
        const bool opened = co_await std::move(opening);
        if (!opened)
            throw std::runtime_error("payment page did not open");
        // The payment goes on in the browser; nothing more is reported.
        in_.exit(1);
    } catch (...) {
        if (self) {
            busy_ = false;
            error_ = kPayFailedOffline;
            rebuild();
        }
    }
}

QCoro::Task<> RetentionSheet::decline()
{
    if (busy_)
        co_return;
    auto declined = in_.funnel->send(TelemetryEventType::uninstallOfferDeclined);
    co_await std::move(declined);
    auto finished = in_.funnel->finish(true);
    co_await std::move(finished);
    in_.exit(0);
}
