// The account topic's payment memories: the last successful payment (kept
// in the "settings" document), the e-mail owed after paying, the payment
// telemetry and the plans anchor (whether a family plan is on sale according
// to the cached plan list).
#include "ui/state/app_controller/account_topic.h"

#include "core/error_text.h"
#include "core/secure_storage.h"
#include "ui/state/plans.h"

#include <QPointer>
#include <QRegularExpression>

inline namespace app_controller_account_pay_memory {

// A family is the code up to its last "_" (a leading "_" does not count).
QString planFamily(const QString& code)
{
    const qsizetype cut = code.lastIndexOf(QLatin1Char('_'));
    return cut > 0 ? code.left(cut) : code;
}

}  // namespace app_controller_account_pay_memory

void AccountTopic::notePaySucceeded(const QString& planCode, const QString& planTitle,
                                    const std::optional<QDateTime>& paidUntil)
{
    forgetPendingPayment();
    std::optional<QString> accountId;
    if (account())
        accountId = account()->accountId;
    recordPay(accountId, nowUtc(), planCode, planTitle, paidUntil);
    persistSettings();
}

std::optional<RecentPay> AccountTopic::recentPayment() const
{
    std::optional<QString> accountId;
    if (account())
        accountId = account()->accountId;
    return screens_.lastPay.recentAt(nowUtc(), accountId);
}

QCoro::Task<> AccountTopic::noteEmailAfterPayNeeded()
{
    if (!clientToken() || !accountEmail().value_or(QString()).trimmed().isEmpty())
        co_return;
    QPointer<AccountTopic> self(this);
    const QString accountId = account() ? account()->accountId : QString();
    if (session_.emailAfterPayAccount != accountId) {
        setEmailAfterPayAccount(accountId);
        log(QStringLiteral("email_after_pay: нужна почта (success)"));
        std::exception_ptr failure;
        try {
            std::shared_ptr<SecureStorage> store = host_.storage();
            QCoro::Task<> writing = store->write(SessionKeys::emailAfterPayAccount, accountId);
            co_await std::move(writing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            log(QStringLiteral("email_after_pay: отметка не записалась: ") + errorText(failure));
    }
    notifyListeners();
    emit emailNeeded(QStringLiteral("success"));
}

void AccountTopic::trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId,
                            TelemetryLevel level)
{
    static const QRegularExpression stepPattern(QStringLiteral("^[a-z0-9_]{1,40}(/[a-z0-9_]{1,40})?$"));
    static const QRegularExpression idPattern(QStringLiteral("^[0-9a-f]{8}$"));
    AccountEvent options;
    options.level = level;
    options.message = stepPattern.match(step).hasMatch() ? step : QString();
    if (paymentId && idPattern.match(*paymentId).hasMatch()) {
        Json data = Json::object();
        data["pid8"] = paymentId->toStdString();
        options.data = std::move(data);
    }
    event(type, std::move(options));
}

QCoro::Task<> AccountTopic::refreshPlanAnchor()
{
    QPointer<AccountTopic> self(this);
    bool family = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<CachedPlans>> loading = plansCache().load();
        const std::optional<CachedPlans> cached = co_await std::move(loading);
        if (!self)
            co_return;
        if (cached) {
            for (const BillingPlan& plan : cached->plans) {
                // Traffic packs stay out of every family.
                if (plan.code.startsWith(QStringLiteral("traffic_")))
                    continue;
                if (planFamily(plan.code) == QLatin1String("family")) {
                    family = true;
                    break;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("plan anchor: cache read failed: ") + errorText(failure));
        family = false;
    }
    if (family == screens_.familyPlanListed)
        co_return;
    setFamilyPlanListed(family);
    notifyListeners();
}
