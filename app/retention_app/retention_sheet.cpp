#include "retention_app/retention_sheet.h"

#include "core/email_gate.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "ui/format.h"
#include "ui/screens/my_plan_view.h"
#include "ui/state/plans.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kPayFailedOffline = QStringLiteral("Не получилось создать платёж. Проверьте интернет.");
const QString kPayFailedNoToken = QStringLiteral("Не получилось создать платёж. Попробуйте позже.");
const QString kBusyLabel = QStringLiteral("Создаём платёж…");
// The checkout kit's own texts, until the kit is built.
const QString kRepeatTitle = QStringLiteral("Вы уже оплатили");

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

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(0);
    if (in_.offer.discountPercent >= 1) {
        auto* pill = new QLabel(QStringLiteral("\u2212%1%").arg(in_.offer.discountPercent));
        pill->setObjectName(QStringLiteral("retention_discount"));
        root->addWidget(pill);
    }
    auto* title = new QLabel(in_.offer.title);
    title->setObjectName(QStringLiteral("retention_title"));
    title->setWordWrap(true);
    root->addWidget(title);
    if (!in_.offer.body.isEmpty()) {
        auto* body = new QLabel(in_.offer.body);
        body->setObjectName(QStringLiteral("retention_body"));
        body->setWordWrap(true);
        root->addWidget(body);
    }
    if (sharedPlanTitle()) {
        auto* plan = new QLabel(strings_.fill(QStringLiteral("upgrade_card_title"), QStringLiteral("plan"),
                                              periods_.first().planTitle));
        plan->setObjectName(QStringLiteral("retention_plan"));
        root->addWidget(plan);
    }
    root->addSpacing(16);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    cards_ = new QVBoxLayout(list);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(8);
    const bool oneTitle = sharedPlanTitle();
    for (const RetentionPeriod& period : periods_) {
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("retention_") + period.code);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        QString text = strings_.monthsLabel(period.months()) + QStringLiteral(" · ") + formatRub(period.offerRub);
        if (period.offerRub < period.fullRub)
            text += QStringLiteral(" (") + formatRub(period.fullRub) + QStringLiteral(")");
        if (!oneTitle)
            text += QStringLiteral("\n") + period.planTitle;
        auto* tap = new QPushButton(text);
        tap->setObjectName(QStringLiteral("retention_tap_") + period.code);
        tap->setCheckable(true);
        connect(tap, &QPushButton::clicked, this, [this, period] {
            if (!busy_)
                select(period);
        });
        cardLayout->addWidget(tap);
        cardButtons_.append(tap);
        cards_->addWidget(card);
    }
    cards_->addStretch(1);
    scroll->setWidget(list);
    root->addWidget(scroll, 1);

    changeNote_ = new QLabel;
    changeNote_->setObjectName(QStringLiteral("retention_change_note"));
    changeNote_->setAlignment(Qt::AlignCenter);
    changeNote_->setWordWrap(true);
    root->addWidget(changeNote_);

    if (in_.accountEmail.value_or(QString()).trimmed().isEmpty()) {
        auto* label = new QLabel(strings_.get(QStringLiteral("pay_email_title")));
        root->addWidget(label);
        email_ = new QLineEdit;
        email_->setObjectName(QStringLiteral("retention_email"));
        email_->setPlaceholderText(strings_.get(QStringLiteral("auth_email")));
        email_->setMaxLength(254);
        email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        connect(email_, &QLineEdit::returnPressed, this, [this] { startDetached(accept(), {}, QStringLiteral("retention accept")); });
        root->addWidget(email_);
    }
    errorLine_ = new QLabel;
    errorLine_->setObjectName(QStringLiteral("retention_error"));
    errorLine_->setAlignment(Qt::AlignCenter);
    errorLine_->setWordWrap(true);
    root->addWidget(errorLine_);
    root->addSpacing(12);
    acceptButton_ = new QPushButton;
    acceptButton_->setObjectName(QStringLiteral("retention_accept"));
    connect(acceptButton_, &QPushButton::clicked, this,
            [this] { startDetached(accept(), {}, QStringLiteral("retention accept")); });
    root->addWidget(acceptButton_);
    root->addSpacing(4);
    declineButton_ = new QPushButton(in_.offer.declineLabel);
    declineButton_->setObjectName(QStringLiteral("retention_decline"));
    declineButton_->setFlat(true);
    connect(declineButton_, &QPushButton::clicked, this,
            [this] { startDetached(decline(), {}, QStringLiteral("retention decline")); });
    root->addWidget(declineButton_);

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
        if (period.planTitle != periods_.first().planTitle)
            return false;
    return true;
}

void RetentionSheet::rebuild()
{
    for (QPushButton* tap : cardButtons_) {
        tap->setChecked(tap->objectName() == QStringLiteral("retention_tap_") + selected_.code);
        tap->setEnabled(!busy_);
    }
    const auto line = changeLine();
    changeNote_->setText(line.value_or(QString()));
    changeNote_->setVisible(line.has_value());
    if (email_)
        email_->setEnabled(!busy_);
    errorLine_->setText(error_.value_or(QString()));
    errorLine_->setVisible(error_.has_value());
    acceptButton_->setText(busy_ ? kBusyLabel
                                 : in_.offer.acceptLabel + QStringLiteral(" · ") + formatRub(selected_.offerRub));
    acceptButton_->setEnabled(!busy_);
    declineButton_->setEnabled(!busy_);
}

void RetentionSheet::select(const RetentionPeriod& period)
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
    RetentionQuestion question{kRepeatTitle,
                               strings_.payRepeatBody(*recent, strings_.planName(recent->family(), recent->title),
                                                      recent->until),
                               strings_.get(QStringLiteral("pay_repeat_cancel")),
                               strings_.get(QStringLiteral("pay_repeat_again")), QStringLiteral("retention_repeat")};
    auto asked = in_.ask(std::move(question));
    co_return co_await std::move(asked);
}

QCoro::Task<bool> RetentionSheet::confirmDowngrade(PlanChangePreview preview)
{
    const QString target = strings_.planName(preview.toPlan, selected_.planTitle);
    RetentionQuestion question{
        upgradeCtaLabel(strings_, target) + QStringLiteral("?"),
        strings_.planChangeDowngradeBody(preview, strings_.planName(preview.fromPlan, QString()), target),
        strings_.get(QStringLiteral("cancel")),
        strings_.fill(QStringLiteral("plan_change_pay"), QStringLiteral("plan"), target),
        QStringLiteral("retention_downgrade")};
    auto asked = in_.ask(std::move(question));
    co_return co_await std::move(asked);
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
        const QString text = email_->text();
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
        auto paying = in_.billing->pay(token, in_.offer.autoRenew, in_.offer.offerToken, selected_.code);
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
