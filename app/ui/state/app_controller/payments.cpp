// The payment screens' services on the controller: a billing client per
// use, the keychain's plan list, and the promo offer the plans are priced by.
#include "ui/state/app_controller.h"

#include "core/time_limit.h"

#include <QRegularExpression>

BillingApiClient AppController::billingClient()
{
    // GET retries wait on the controller's timers, like every other wait of the app.
    const TimerFactory timers = ports_.timerFactoryPort;
    RetryDelay retryDelay = [timers](Millis delay) { return waitFor(timers, delay); };
    return BillingApiClient(
        services_.apiHttp, apiBase(), [this] { return apiDeviceHeaders(); }, std::move(retryDelay),
        BillingLimits{Millis(20'000), Millis(30'000), Millis(6'000)}, timers);
}

PlansCache& AppController::plansCache()
{
    if (!payments_.plansCache)
        payments_.plansCache = std::make_unique<PlansCache>(storage_, logSink(), wallClock());
    return *payments_.plansCache;
}

QCoro::Task<std::optional<PromoOffer>> AppController::refreshOffer()
{
    ++payments_.offerRefreshes;
    co_return payments_.offer;
}

std::optional<RecentPay> AppController::recentPayment() const
{
    const auto& account = account_.account;
    return account_.lastPay.recentAt(nowUtc(), account ? std::optional<QString>(account->accountId) : std::nullopt);
}

void AppController::trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId,
                             TelemetryLevel level)
{
    static const QRegularExpression kStep(QStringLiteral("^[a-z0-9_]{1,40}(/[a-z0-9_]{1,40})?$"));
    static const QRegularExpression kPid8(QStringLiteral("^[0-9a-f]{8}$"));
    EventOptions options;
    options.level = level;
    options.message = kStep.match(step).hasMatch() ? step : QString();
    if (paymentId && kPid8.match(*paymentId).hasMatch()) {
        Json data = Json::object();
        data["pid8"] = paymentId->toStdString();
        options.data = data;
    }
    event(type, std::move(options));
}

void AppController::noteCheckoutStarted(const QString& source)
{
    payments_.checkoutSources << source;
}

void AppController::markPaymentStarted(const AccountSnapshot& snapshot, const std::optional<QString>& planCode,
                                       const std::optional<QString>& planTitle)
{
    account_.paymentStartedAt = nowUtc();
    payments_.startedPayments << PaymentsState::StartedPayment{snapshot, planCode, planTitle};
}
