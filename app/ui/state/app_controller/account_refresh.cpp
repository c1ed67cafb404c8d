// The account re-read: GET /app/v1/me for the current session, every 300 s
// and whenever a screen or a payment asks; the account setter every account
// answer goes through; and the server's refusals turned into the revocation
// paths.
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/account_peers.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/notices_topic.h"

#include "core/error_text.h"
#include "core/secure_storage.h"
#include "ui/state/traffic_left.h"

#include <QPointer>

// ---- the refresh ----------------------------------------------------------------------

QCoro::Task<> AccountTopic::refreshAccount()
{
    if (!clientToken())
        co_return;
    QPointer<AccountTopic> self(this);
    const std::optional<QString> token = clientToken();
    const int epoch = sessionEpoch();

    std::optional<MeResponse> answer;
    std::exception_ptr failure;
    try {
        std::shared_ptr<TrialApiClient> api = host_.trialApi();
        QCoro::Task<MeResponse> me = api->me(*token);
        answer = co_await std::move(me);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const bool current = sessionOperationIsCurrent(epoch, token);

    if (answer) {
        // An answer for a session that has gone since is dropped.
        if (!current)
            co_return;
        applyMe(*answer);
        // A blank URL was cleared by applyMe; it is never saved as the session's.
        if (const std::optional<QString> url = normalizedSessionSubUrl(answer->subUrl))
            startDetachedTask(persistSubUrlForSession(*url, epoch, token), QStringLiteral("subUrl save"));
        host_.logRepeat(RepeatLogLine::accountRefreshed, QStringLiteral("account refreshed: ") + answer->status +
                                                       QStringLiteral(", ") + QString::number(answer->daysLeft) +
                                                       QStringLiteral("d left"));
        co_return;
    }

    QCoro::Task<> refused = answerMeFailure(failure, *token, current, QStringLiteral("account refresh failed: "),
                                            QStringLiteral("account refresh failed: "));
    co_await std::move(refused);
}

QCoro::Task<> AccountTopic::answerMeFailure(std::exception_ptr failure, QString token, bool current,
                                            QString failedLine, QString offlineLine)
{
    // The refusals are sorted first; their handling waits outside the handlers.
    bool revoked = false;
    std::optional<SessionRevocation> revocation;
    std::optional<ApiError> authRequired;
    try {
        std::rethrow_exception(failure);
    } catch (const InvalidToken& error) {
        revoked = current;
        revocation = error.revocation();
    } catch (const ApiError& error) {
        if (current && error.code() == QLatin1String("auth_required"))
            authRequired.emplace(error);
        else if (current)
            log(failedLine + QString::number(error.status()) + QLatin1Char(' ') + error.code());
    } catch (...) {
        // Network, time-out or server trouble: the session and the account stay as they were.
        log(offlineLine + errorText(std::current_exception()));
    }
    if (revoked) {
        QCoro::Task<> revokedTask = onSessionRevoked(QStringLiteral("me"), revocation, token);
        co_await std::move(revokedTask);
    } else if (authRequired) {
        QCoro::Task<> refused = onAuthRequiredFromMe(*authRequired);
        co_await std::move(refused);
    }
}

void AccountTopic::accountTick()
{
    startDetachedTask(runAccountTick(), QStringLiteral("account tick"));
}

QCoro::Task<> AccountTopic::runAccountTick()
{
    QPointer<AccountTopic> self(this);
    QCoro::Task<> refresh = refreshAccount();
    co_await std::move(refresh);
    if (self)
        emit accountTickDone();
}

// ---- applying /me ---------------------------------------------------------------------

void AccountTopic::applyMe(const MeResponse& answer, const QString& source)
{
    // An empty URL clears the session's URL rather than becoming one the refresh would fetch.
    if (answer.subUrl)
        replaceSubUrl(normalizedSessionSubUrl(answer.subUrl));

    const std::optional<AccountInfo> previous = account();
    AccountInfo next;
    next.status = accountStatusOf(answer.status);
    next.expiry = answer.expireAt;
    next.daysLeft = answer.daysLeft;
    next.accountId = answer.accountId;
    const auto kept = [&previous]<typename T>(const std::optional<T>& given, std::optional<T> AccountInfo::*field) {
        if (given || !previous)
            return given;
        return (*previous).*field;
    };
    next.grantedDays = previous ? previous->grantedDays : std::nullopt;
    next.deviceLimit = kept(answer.deviceLimit, &AccountInfo::deviceLimit);
    next.devicesUsed = kept(answer.devicesUsed, &AccountInfo::devicesUsed);
    next.autoRenew = kept(answer.autoRenew, &AccountInfo::autoRenew);
    next.planTitle = kept(answer.planTitle, &AccountInfo::planTitle);
    next.planCode = kept(answer.planCode, &AccountInfo::planCode);
    next.serverSupportCode = kept(answer.supportCode, &AccountInfo::serverSupportCode);
    next.deviceName = host_.deviceInfo().name;
    next.osName = host_.deviceInfo().os;
    const std::optional<QString>& deviceId = device_.deviceId;
    next.hwid = deviceId ? *deviceId : (previous ? previous->hwid : QString());
    next.trafficUsedBytes = answer.trafficUsedBytes;
    next.trafficLimitGb = answer.trafficLimitGb;
    next.trafficResetAt = answer.trafficResetAt;
    applyAccount(next);

    logTrafficChange(previous, account(), source);
    emit meAccountTaken();
    applyPaidEntryIfNeverSubscribed(answer);
    emit meAnswerApplied();
    applyEmailPolicy(answer.emailPolicy, source);
}

void AccountTopic::applyAccount(std::optional<AccountInfo> account)
{
    setAccount(std::move(account));
    emit accountApplied();
    notifyListeners();
}

void AccountTopic::logTrafficChange(const std::optional<AccountInfo>& previous, const std::optional<AccountInfo>& next,
                                    const QString& source)
{
    // A limit without the used bytes says nothing about the traffic.
    const auto limitOf = [](const std::optional<AccountInfo>& account) -> std::optional<int64_t> {
        if (!account || !account->trafficUsedBytes)
            return std::nullopt;
        return account->trafficLimitGb;
    };
    if (limitOf(previous) == limitOf(next))
        return;
    log(QStringLiteral("traffic: ") + trafficLogTag(previous) + QStringLiteral(" → ") + trafficLogTag(next) +
        QStringLiteral(" (") + source + QLatin1Char(')'));
}

void AccountTopic::applyPaidEntryIfNeverSubscribed(const MeResponse& answer)
{
    // An account that expired without ever having a plan is shown the paid
    // entry instead of the text for an ended subscription.
    if (peers_.subscriptionBlock() || answer.status != QLatin1String("expired") || answer.expireAt ||
        answer.planCode || !peers_.subscriptionServerOwned())
        return;
    applyTrialDisabled(QStringLiteral("/me"));
    notifyListeners();
}

// ---- the session's URL and refusals -----------------------------------------------------

QCoro::Task<> AccountTopic::persistSubUrlForSession(QString url, int epoch, std::optional<QString> token)
{
    if (!sessionOperationIsCurrent(epoch, token))
        co_return;
    QPointer<AccountTopic> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> queued = enqueueSessionStorage(
            [this, url, epoch, token] { return writeSessionSubUrl(url, epoch, token); });
        co_await std::move(queued);
        if (self) {
            QCoro::Task<bool> accept = acceptSessionOperation(epoch, token);
            co_await std::move(accept);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("session subUrl save failed: ") + errorText(failure));
}

QCoro::Task<bool> AccountTopic::writeSessionSubUrl(QString url, int epoch, std::optional<QString> token)
{
    // The session may have changed while the write waited its turn.
    if (!sessionOperationIsCurrent(epoch, token))
        co_return false;
    std::shared_ptr<SecureStorage> store = host_.storage();
    co_await store->write(SessionKeys::subUrl, url);
    co_return true;
}

QCoro::Task<> AccountTopic::onAuthRequiredFromMe(ApiError error)
{
    setAuthRequired(true, maskedEmailOf(error.context()));
    setSignedOutBarrier(true);
    log(QStringLiteral("me refused by server: auth_required"));
    QCoro::Task<> revoked = onSessionRevoked();
    co_await std::move(revoked);
}
