// The purchase flow's questions as the Plans tab asks them: the guard
// against paying twice, the receipt e-mail, the saved-card charge, a higher
// server price, a downgrade, and the claim of a public offer.
#include "ui/screens/payment_screen.h"

#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/screens/my_plan_view.h"
#include "ui/screens/offer_screen.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/state/app_controller/screen_facade.h"

QCoro::Task<bool> PaymentScreen::confirmRepeatPay(RecentPay recent, std::optional<QDateTime> date)
{
    const Strings s = strings();
    G1ConfirmDialog::Options options;
    options.title = g1s(s, QStringLiteral("g1_repeat_title"));
    options.body = s.payRepeatBody(recent, s.planName(recent.family(), recent.title), date);
    options.bodyKey = QStringLiteral("pay_repeat_body");
    options.cancelLabel = s.get(QStringLiteral("pay_repeat_cancel"));
    options.cancelKey = QStringLiteral("pay_repeat_cancel");
    options.confirmLabel = s.get(QStringLiteral("pay_repeat_again"));
    options.confirmKey = QStringLiteral("pay_repeat_again");
    options.cancelIsPrimary = true;
    const bool again = co_await G1ConfirmDialog::ask(this, std::move(options));
    co_return again;
}

QCoro::Task<bool> PaymentScreen::askPaymentEmail(Plan plan)
{
    QPointer<PaymentScreen> self(this);
    const Strings s = strings();
    const QString price = formatRub(plan.fullRub);
    const QString summary = purchaseLine(s, plan);
    QCoro::Task<std::optional<PaymentEmailResult>> dialog = showPaymentEmailDialog(this, controller_, price, summary);
    const std::optional<PaymentEmailResult> result = co_await std::move(dialog);
    if (!self || !result)
        co_return false;
    showPaymentEmailNotice(this, s, *result);
    co_return true;
}

QCoro::Task<bool> PaymentScreen::confirmSavedCharge(OfferCheckout offer, Plan plan, std::optional<QString> line)
{
    const Strings s = strings();
    QString body = plan.title.isEmpty() ? s.monthsLabel(plan.months)
                                        : s.familyTitle(plan.family(), plan.title) + QStringLiteral(" · ") +
                                              s.monthsLabel(plan.months);
    if (line)
        body += QStringLiteral("\n\n") + *line;
    const std::optional<QString> old =
        offer.fullRub && plan.fullRub < *offer.fullRub ? std::optional<QString>(formatRub(*offer.fullRub)) : std::nullopt;
    const QString caption = offer.savedCardLast4
                                ? g1s(s, QStringLiteral("g1_charge_card"), {{QStringLiteral("n"), *offer.savedCardLast4}})
                                : g1s(s, QStringLiteral("g1_charge_saved"));
    G1ConfirmDialog::Options options;
    options.title = s.get(QStringLiteral("offer_charge_title"));
    options.body = body;
    options.extra = new G1Amount(formatRub(plan.fullRub), old, caption);
    options.cancelLabel = s.get(QStringLiteral("cancel"));
    options.cancelKey = QStringLiteral("offer_charge_cancel");
    options.confirmLabel = g1s(s, QStringLiteral("g1_pay_sum"), {{QStringLiteral("p"), formatRub(plan.fullRub)}});
    options.confirmKey = QStringLiteral("offer_charge_pay");
    const bool charge = co_await G1ConfirmDialog::ask(this, std::move(options));
    co_return charge;
}

QCoro::Task<bool> PaymentScreen::askPriceChanged(Plan plan, qint64 amount)
{
    const Strings s = strings();
    G1ConfirmDialog::Options options;
    options.key = QStringLiteral("pay_price_changed_dialog");
    options.title = s.get(QStringLiteral("pay_price_changed_title"));
    options.body = g1s(s, QStringLiteral("g1_price_body")) + QStringLiteral(" ") +
                   g1s(s, QStringLiteral("g1_price_cancel_note"));
    options.extra = new G1PriceChange(s, plan.fullRub, amount, purchaseLine(s, plan));
    options.cancelLabel = s.get(QStringLiteral("cancel"));
    options.cancelKey = QStringLiteral("pay_price_changed_cancel");
    options.confirmLabel = g1s(s, QStringLiteral("g1_pay_sum"), {{QStringLiteral("p"), formatRub(amount)}});
    options.confirmKey = QStringLiteral("pay_price_changed_pay");
    const bool pay = co_await G1ConfirmDialog::ask(this, std::move(options));
    co_return pay;
}

QCoro::Task<bool> PaymentScreen::askDowngrade(PlanChangePreview preview, QString fromName, QString toName)
{
    const Strings s = strings();
    G1ConfirmDialog::Options options;
    options.title = upgradeCtaLabel(s, toName) + QStringLiteral("?");
    options.body = s.planChangeDowngradeBody(preview, fromName, toName);
    options.bodyKey = QStringLiteral("plan_change_downgrade_body");
    options.cancelLabel = s.get(QStringLiteral("cancel"));
    options.cancelKey = QStringLiteral("plan_change_downgrade_cancel");
    options.confirmLabel = s.fill(QStringLiteral("plan_change_pay"), QStringLiteral("plan"), toName);
    options.confirmKey = QStringLiteral("plan_change_downgrade_pay");
    options.cancelIsPrimary = false;
    options.destructive = false;
    const bool pay = co_await G1ConfirmDialog::ask(this, std::move(options));
    co_return pay;
}

QCoro::Task<PublicOfferClaimNote> PaymentScreen::claimPublicOffer(PromoOffer offer)
{
    QCoro::Task<PublicOfferClaim> claiming = claimPublicOfferInteractive(this, controller_, std::move(offer));
    const PublicOfferClaim claim = co_await std::move(claiming);
    co_return PublicOfferClaimNote{claim.messageKey, claim.claimed};
}
