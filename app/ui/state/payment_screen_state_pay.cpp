// Buying one plan: the guard against paying twice, the receipt e-mail, the
// downgrade and saved-card questions, creating the payment at the server,
// checking the amount it will charge against the price the customer saw,
// and handing the payment to the waiting stage.
#include "ui/state/payment_screen_state.h"

#include "core/pay_checks.h"
#include "core/shared_task.h"
#include "ui/format.h"
#include "ui/strings.h"

#include <QUrl>

namespace {

QString countOrDash(const std::optional<int>& n)
{
    return n ? QString::number(*n) : QStringLiteral("-");
}

// A saved-card charge that times out, hits a server failure, loses its
// connection or gets an answer nobody can read may have been made.
bool chargeMayHaveHappened(std::exception_ptr error)
{
    return !payAttemptSettledBy(std::move(error));
}

// How often, and how long, a charge whose answer was lost is asked for again.
constexpr Millis kChargeCheckGap{3000};
constexpr Millis kChargeCheckWindow{600'000};
}  // namespace

bool PaymentScreenState::isPaymentPage(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty();
}

QCoro::Task<> PaymentScreenState::startPayment(Plan plan, std::optional<OfferCheckout> offer, QString source)
{
    if (busy_)
        co_return;
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> account = account_;
    const Strings s = strings();
    if (!plan.isTopup()) {
        const bool again = co_await confirmRepeatPay();
        if (!again)
            co_return;
    }
    if (!self)
        co_return;
    const std::optional<QString> token = co_await sessionToPay(plan);
    if (!token || !self)
        co_return;
    BusyMark busyMark = markBusy();

    const std::optional<PlanChangePreview> preview = co_await planChangeBeforePay(plan);
    if (!self)
        co_return;
    if (preview)
        log(preview->logLine());
    const QString toHint = offer ? offer->planTitle : plan.title;
    if (preview && preview->kind == PlanChangeKind::downgrade) {
        const bool pay = co_await askDowngrade(*preview, QStringLiteral("before"), toHint);
        if (!self || !pay)
            co_return;
    }
    // Without a preview a paid-active account may be moving down a family:
    // such a payment goes through the page, so a downgrade named by the pay
    // answer is still asked before money moves.
    const bool savedWanted = offer && offer->saved;
    const bool savedAllowed = savedWanted && !(paidActive() && !preview);
    if (savedWanted && !savedAllowed)
        log(QStringLiteral("offer pay: no plan-change preview — page instead of the saved card"));
    if (savedAllowed) {
        const bool charge = co_await prompts_.confirmSavedCharge(*offer, plan, planChangeLine(preview, toHint));
        if (!self || !charge)
            co_return;
    }
    const bool autoRenew = autoRenewAvailableFor(plan);
    account_->noteCheckoutStarted(offer ? QStringLiteral("offer") : source);
    bool savedPay = savedAllowed;
    const AccountSnapshot snapshot = AccountSnapshot::of(account_->account());
    const std::optional<QString> offerToken = offer ? std::optional<QString>(offer->offerToken) : std::nullopt;
    const std::optional<QString> installId = account_->payInstallId();
    const PayPurchase purchase = purchaseOf(plan, offer);
    bool paySent = false;

    std::exception_ptr failure;
    try {
        const std::shared_ptr<BillingApiClient> client = billing_;
        co_await client->warmUp();
        PayResponse reply;
        std::optional<QString> refusedSaved;
        try {
            paySent = true;
            reply = co_await client->pay(*token, autoRenew, offerToken, plan.code, installId, savedPay, purchase);
        } catch (const ApiError& e) {
            if (!savedPay || (e.code() != QStringLiteral("no_saved_method") && e.code() != QStringLiteral("need_redirect")))
                throw;
            refusedSaved = e.code();
        }
        if (refusedSaved) {
            account->log(QStringLiteral("offer pay: saved method refused (") + *refusedSaved +
                         QStringLiteral(") — redirect form"));
            savedPay = false;
            // Without the saved card it is another attempt, with a key of its own.
            reply = co_await client->pay(*token, autoRenew, offerToken, plan.code, installId, false, purchase);
        }
        if (!self)
            co_return;
        savedPay = savedPay && !reply.confirmationUrl;
        if (!keepPaymentPages(reply, s))
            co_return;

        std::optional<PlanChangePreview> payPreview = PlanChangePreview::fromPay(reply.planChange);
        if (payPreview) {
            log(QStringLiteral("plan_change_pay kind=%1 n=%2 m=%3")
                    .arg(planChangeKindName(payPreview->kind), countOrDash(payPreview->remainingDays),
                         countOrDash(payPreview->convertedDays)));
        }
        const bool askedBefore = preview && preview->kind == PlanChangeKind::downgrade;
        if (!savedPay && payPreview && payPreview->kind == PlanChangeKind::downgrade && !askedBefore) {
            // The payment exists at the server; declining leaves it unpaid.
            const bool pay = co_await askDowngrade(*payPreview, QStringLiteral("after"), toHint);
            if (!self || !pay)
                co_return;
        }
        std::optional<Plan> paidPlan;
        if (savedPay)
            paidPlan = plan;
        else
            paidPlan = co_await confirmServerAmount(*token, reply.paymentId, plan, s);
        if (!self || !paidPlan)
            co_return;
        if (!payPreview && preview && !(preview->fromServer && preview->kind != PlanChangeKind::same))
            payPreview = preview;

        QStringList notes;
        if (paidPlan->fullRub < plan.fullRub)
            notes << s.payDiscountApplied(paidPlan->fullRub, plan.fullRub);
        if (payPreview) {
            if (payPreview->kind == PlanChangeKind::downgrade) {
                notes << s.planChangeDowngradeBody(*payPreview, planNameFor(payPreview->fromPlan),
                                                   planNameFor(payPreview->toPlan, toHint));
            } else if (const auto line = planChangeLine(payPreview, toHint)) {
                notes << *line;
            }
        }

        enterWaiting(reply, *paidPlan, offer, *token, snapshot, notes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    logPayFailure(failure);
    if (savedPay && paySent && chargeMayHaveHappened(failure)) {
        // No answer says the card was not charged: the attempt stays open and
        // is checked, never shown as a failure the customer might pay again after.
        checkOpenCharge(OpenCharge{*token, plan, offer, autoRenew, offerToken, installId, snapshot, source});
        co_return;
    }
    showRequestError(failure, false, plan, offer ? std::optional<QString>(offer->campaignId) : std::nullopt, source,
                     savedPay, snapshot, token);
}

void PaymentScreenState::enterWaiting(const PayResponse& reply, const Plan& paidPlan,
                                 const std::optional<OfferCheckout>& offer, const QString& token,
                                 const AccountSnapshot& snapshot, QStringList notes)
{
    showWaiting(reply, paidPlan, std::move(notes));
    account_->trackPay(TelemetryEventType::payStep, reply.reused ? QStringLiteral("create/reused") : QStringLiteral("create"),
                      reply.pid8());
    if (offer)
        offerCheckouts_.insert(reply.paymentId, *offer);
    account_->log(QStringLiteral("pay created id=%1 renewal_rub=%2")
                      .arg(reply.paymentId, reply.renewalAmountRub ? QString::number(*reply.renewalAmountRub)
                                                                   : QStringLiteral("-")),
                  QStringLiteral("pay created"));
    if (offer && offer->fullRub && reply.renewalAmountRub && *offer->fullRub != *reply.renewalAmountRub) {
        account_->log(QStringLiteral("pay renewal mismatch shown=%1 server=%2")
                          .arg(*offer->fullRub)
                          .arg(*reply.renewalAmountRub),
                      QStringLiteral("pay renewal mismatch"));
    }
    startPolling(token, reply.paymentId, paidPlan, snapshot);
    if (reply.confirmationUrl) {
        detach(presentPayment(reply.confirmationOpenUrl.value_or(*reply.confirmationUrl)), QStringLiteral("pay page"));
    }
}

void PaymentScreenState::showWaiting(const PayResponse& reply, const Plan& paidPlan, QStringList notes)
{
    chargeCheckUntil_.reset();
    orderNotes_ = std::move(notes);
    presentUrl_ = reply.confirmationUrl;
    payLink_ = reply.confirmationOpenUrl ? reply.confirmationOpenUrl : reply.confirmationUrl;
    openTracked_ = reply.confirmationOpenUrl.has_value();
    payingPlan_ = paidPlan;
    stage_ = PayStage::waiting;
    browserOpened_ = false;
    inAppClosed_ = false;
    presenting_ = reply.confirmationUrl.has_value();
    checking_ = !reply.confirmationUrl.has_value();
    emit stageChanged();
    emit waitingChanged();
}

bool PaymentScreenState::keepPaymentPages(PayResponse& reply, const Strings& s)
{
    if (reply.confirmationUrl && !isPaymentPage(*reply.confirmationUrl)) {
        log(QStringLiteral("pay page refused"));
        account_->trackPay(TelemetryEventType::payFail, QStringLiteral("create/bad_page_url"), std::nullopt,
                           TelemetryLevel::error);
        flash_ = s.get(QStringLiteral("pay_error"));
        emit flashChanged();
        return false;
    }
    if (reply.confirmationOpenUrl && !isPaymentPage(*reply.confirmationOpenUrl))
        reply.confirmationOpenUrl.reset();
    return true;
}

PayPurchase PaymentScreenState::purchaseOf(const Plan& plan, const std::optional<OfferCheckout>& offer)
{
    PayPurchase purchase;
    if (offer)
        purchase.campaignId = offer->campaignId;
    purchase.amountRub = plan.fullRub;
    return purchase;
}

void PaymentScreenState::checkOpenCharge(OpenCharge charge)
{
    const std::optional<QString> code = charge.plan.isTopup() ? std::nullopt : std::optional<QString>(charge.plan.code);
    account_->markPaymentStarted(charge.snapshot, code, charge.plan.title);
    stopPolling();
    orderNotes_.clear();
    presentUrl_.reset();
    payLink_.reset();
    openTracked_ = false;
    payingPlan_ = charge.plan;
    stage_ = PayStage::waiting;
    browserOpened_ = false;
    inAppClosed_ = false;
    presenting_ = false;
    checking_ = true;
    checkingSlow_ = false;
    flash_.reset();
    flashAction_.reset();
    chargeCheckUntil_ = account_->uptime() + kChargeCheckWindow;
    emit stageChanged();
    emit waitingChanged();
    emit flashChanged();
    account_->log(QStringLiteral("pay saved charge unknown: checking"));
    armChargeCheck(std::move(charge));
}

void PaymentScreenState::armChargeCheck(OpenCharge charge)
{
    QPointer<PaymentScreenState> self(this);
    pollTimer_ = account_->timerFactory()(kChargeCheckGap, [self, charge] {
        if (self)
            self->detach(self->resolveOpenCharge(charge), QStringLiteral("pay charge check"));
    });
}

QCoro::Task<> PaymentScreenState::resolveOpenCharge(OpenCharge charge)
{
    // The customer left the wait: the attempt stays open for the next press.
    if (stage_ != PayStage::waiting || !chargeCheckUntil_)
        co_return;
    QPointer<PaymentScreenState> self(this);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<BillingApiClient> client = billing_;
        PayPurchase purchase = purchaseOf(charge.plan, charge.offer);
        purchase.openOnly = true;
        // The same key and the body first sent: the server names the payment
        // it made, or makes the one the customer confirmed, never a second.
        QCoro::Task<PayResponse> asking = client->pay(charge.token, charge.autoRenew, charge.offerToken,
                                                      charge.plan.code, charge.installId, true, purchase);
        const PayResponse reply = co_await std::move(asking);
        if (!self || stage_ != PayStage::waiting || !chargeCheckUntil_)
            co_return;
        if (reply.confirmationUrl && !isPaymentPage(*reply.confirmationUrl))
            throw UpstreamError(QStringLiteral("payment page refused"));
        enterWaiting(reply, charge.plan, charge.offer, charge.token, charge.snapshot, {});
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || stage_ != PayStage::waiting || !chargeCheckUntil_)
        co_return;
    const Strings s = strings();
    bool closed = false;
    try {
        std::rethrow_exception(failure);
    } catch (const PayAttemptClosed&) {
        closed = true;
    } catch (...) {
    }
    if (!closed && chargeMayHaveHappened(failure) && account_->uptime() < *chargeCheckUntil_) {
        armChargeCheck(std::move(charge));
        co_return;
    }
    chargeCheckUntil_.reset();
    stopPolling();
    stage_ = PayStage::pick;
    checking_ = false;
    if (closed || chargeMayHaveHappened(failure)) {
        // Still unknown: the account shows it once the bank has decided.
        noteSavedChargeUnknown(s, charge.plan, charge.snapshot);
        emit stageChanged();
        emit waitingChanged();
        emit flashChanged();
        co_return;
    }
    // The server said the charge failed: what it said, as for any refusal.
    emit stageChanged();
    emit waitingChanged();
    account_->markPaymentSettled();
    logPayFailure(failure);
    showRequestError(failure, false, charge.plan,
                     charge.offer ? std::optional<QString>(charge.offer->campaignId) : std::nullopt, charge.source,
                     false, charge.snapshot, charge.token);
}

QCoro::Task<bool> PaymentScreenState::confirmRepeatPay()
{
    const std::optional<RecentPay> recent = account_->recentPayment();
    if (!recent)
        co_return true;
    std::optional<QDateTime> date = recent->until;
    const auto& account = account_->account();
    if (!date && account && account->status == AccountStatus::active)
        date = account->expiry;
    const std::shared_ptr<PaymentAccountPort> port = account_;
    const bool again = co_await prompts_.confirmRepeatPay(*recent, date);
    port->log(payRepeatGuardLogLine(again));
    co_return again;
}

QCoro::Task<std::optional<QString>> PaymentScreenState::sessionToPay(Plan plan)
{
    QPointer<PaymentScreenState> self(this);
    const bool emailReady = co_await ensurePaymentEmail(std::move(plan));
    if (!emailReady || !self)
        co_return std::nullopt;
    std::optional<QString> token = account_->clientToken();
    if (!token)
        flashNoSession(strings());
    co_return token;
}

QCoro::Task<bool> PaymentScreenState::ensurePaymentEmail(Plan plan)
{
    const bool hasToken = account_->clientToken().has_value();
    const auto& email = account_->accountEmail();
    if (hasToken && email && !email->isEmpty())
        co_return true;
    if (hasToken && account_->paymentEmailAfterPay())
        co_return true;
    const bool answered = co_await askPaymentEmail(plan);
    co_return answered;
}

QCoro::Task<bool> PaymentScreenState::askPaymentEmail(Plan plan)
{
    QPointer<PaymentScreenState> self(this);
    emailOpen_ = true;
    emit busyChanged();
    bool answered = false;
    {
        // Closed however the dialog ends (an error passes on).
        BusyMark open{[self] {
            if (self) {
                self->emailOpen_ = false;
                emit self->busyChanged();
            }
        }};
        QCoro::Task<bool> dialog = prompts_.askPaymentEmail(std::move(plan));
        answered = co_await std::move(dialog);
    }
    if (!self || !answered)
        co_return false;
    clearFlash();
    co_return true;
}


QCoro::Task<std::optional<Plan>> PaymentScreenState::confirmServerAmount(QString token, QString paymentId, Plan plan,
                                                                    Strings strings)
{
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> account = account_;
    std::optional<qint64> amount;
    try {
        const std::shared_ptr<BillingApiClient> client = billing_;
        const PaymentStatusResponse status = co_await client->paymentStatus(std::move(token), std::move(paymentId));
        amount = status.amountRub;
    } catch (...) {
        // Without the server's figure the shown price stands.
        amount.reset();
    }
    if (!self)
        co_return std::nullopt;
    switch (payAmountVerdict(amount, plan.fullRub)) {
    case PayAmountVerdict::same:
        co_return plan;
    case PayAmountVerdict::lower:
        account->log(payPriceLowerLogLine(*amount, plan.fullRub));
        co_return plan.withPriceRub(*amount);
    case PayAmountVerdict::higher:
        break;
    }
    const bool accepted = co_await prompts_.askPriceChanged(plan, *amount);
    if (accepted)
        co_return plan.withPriceRub(*amount);
    if (self) {
        flash_ = strings.get(QStringLiteral("pay_prices_changed"));
        flashAction_.reset();
        emit flashChanged();
        detach(loadPlans(), QStringLiteral("plans load"));
    }
    co_return std::nullopt;
}



PaymentScreenState::BusyMark PaymentScreenState::markBusy()
{
    busy_ = true;
    flash_.reset();
    flashAction_.reset();
    emit busyChanged();
    emit flashChanged();
    return BusyMark{[self = QPointer<PaymentScreenState>(this)] {
        if (self) {
            self->busy_ = false;
            emit self->busyChanged();
        }
    }};
}

void PaymentScreenState::flashNoSession(const Strings& s)
{
    flash_ = s.get(QStringLiteral("pay_err_no_session"));
    flashAction_ = FlashAction{s.get(QStringLiteral("pay_step_account")), FlashActionKind::auth, std::nullopt,
                               std::nullopt};
    emit flashChanged();
}
