// The trial request: the single road from no session to a committed one by
// POST /app/v1/trial, what applying a session answer means, the paid-entry
// block, the account's e-mail policy and the trial getters of the screens.
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/account_peers.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/error_text.h"
#include "core/json_read.h"
#include "core/secure_storage.h"
#include "core/trial_notices.h"
#include "platform/mac/keychain_secure_storage.h"
#include "ui/state/traffic_left.h"
#include "ui/strings.h"
#include "platform/mac/mac_device_id.h"

#include <QPointer>

namespace {

constexpr int kNewAccountLimitWaitS = 7'200;

QString grantStateName(TrialGrantState state)
{
    switch (state) {
    case TrialGrantState::granted:
        return QStringLiteral("granted");
    case TrialGrantState::refusedByLever:
        return QStringLiteral("refusedByLever");
    case TrialGrantState::refusedNoReason:
        return QStringLiteral("refusedNoReason");
    case TrialGrantState::absent:
        break;
    }
    return QStringLiteral("absent");
}

bool isBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

// A failure that may have reached the server although no answer came back:
// a time-out or a broken connection, but not a host that was never reached.
bool mayHaveReachedServer(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const RateLimited&) {
    } catch (const UpstreamError&) {
    } catch (const ApiError&) {
    } catch (const DeviceIdException&) {
    } catch (const ApiUnreachable&) {
    } catch (...) {
        return true;
    }
    return false;
}

QString apiErrorKey(const QString& code, bool newAccount)
{
    if (code == QLatin1String("bad_hwid"))
        return QStringLiteral("trial_err_bad_hwid");
    if (code == QLatin1String("not_found"))
        return QStringLiteral("trial_err_not_found");
    if (code == QLatin1String("account_not_recoverable"))
        return QStringLiteral("new_account_err_not_recoverable");
    if (newAccount)
        return QStringLiteral("auth_err_generic");
    return code == QLatin1String("conflict") ? QStringLiteral("trial_err_conflict")
                                             : QStringLiteral("trial_err_generic");
}

}  // namespace

// What one request carries from its start to its final step.
struct AccountTopic::TrialRun {
    bool byDevice = false;
    bool newAccount = false;
    int generation = 0;
    QString eventPrefix;
    // The session source noted before the request started.
    bool notedNewAccountSource = false;
    SessionOperationContext context;
    bool answerReceived = false;
    bool committed = false;
};

// ---- the request ------------------------------------------------------------------------

QCoro::Task<bool> AccountTopic::startTrial(bool newAccount)
{
    QCoro::Task<bool> request = requestTrial(false, newAccount);
    const bool obtained = co_await std::move(request);
    co_return obtained;
}

QCoro::Task<bool> AccountTopic::requestTrial(bool byDevice, bool newAccount)
{
    QPointer<AccountTopic> self(this);
    const bool plain = !byDevice && !newAccount;
    setTrialAuthRequired(false);
    if (signedOutBarrier() && plain) {
        log(QStringLiteral("trial refused — signed-out barrier, sign-in required"));
        co_return false;
    }

    const QString why = newAccount ? QStringLiteral("trial_new_account")
                        : byDevice ? QStringLiteral("trial_by_device")
                                   : QStringLiteral("trial");
    co_await peers_.awaitSessionRestore(why);
    if (!self)
        co_return false;
    if (clientToken()) {
        log(QStringLiteral("trial skipped — session restored while waiting"));
        co_return true;
    }
    if (session_.storedSessionLocked && plain) {
        // The stored session is the user's: a trial now would put a second
        // account over it. The keyring is asked once more instead.
        QCoro::Task<> unlocking = unlockStoredSession();
        co_await std::move(unlocking);
        if (!self)
            co_return false;
        if (clientToken())
            co_return true;
        log(QStringLiteral("trial refused — the stored session is behind a locked keyring"));
        co_return false;
    }
    if (signedOutBarrier() && plain) {
        log(QStringLiteral("trial refused — signed-out barrier restored while waiting"));
        co_return false;
    }
    if (newAccount && !signedOutBarrier()) {
        // A new account only ever replaces a signed-out one.
        log(QStringLiteral("new account: refused — no signed-out barrier, /trial not sent"));
        co_return false;
    }

    auto run = std::make_shared<TrialRun>();
    run->byDevice = byDevice;
    run->newAccount = newAccount;
    run->notedNewAccountSource = session_.sessionSourceNewAccount;
    run->context = captureSessionOperation();
    co_await waitForSessionCleanup();
    if (!self || !sessionContextIsCurrent(run->context) || trial_.trialRunning)
        co_return false;

    run->generation = beginTrialRequest();
    run->eventPrefix = newAccount ? QStringLiteral("new_account: ") : QString();
    notifyListeners();

    bool obtained = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> steps = runTrialRequest(run);
        obtained = co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;

    std::exception_ptr handlerFailure;
    if (failure) {
        try {
            handleTrialFailure(*run, failure);
        } catch (...) {
            handlerFailure = std::current_exception();
        }
        // An unconfirmed new account: the server may hold it though nothing was saved here.
        if (run->newAccount && !run->committed && (run->answerReceived || mayHaveReachedServer(failure))) {
            setNewAccountUnconfirmed(true);
            setNewAccountUnconfirmedAt(now());
        }
    } else if (run->newAccount && !run->committed && run->answerReceived) {
        setNewAccountUnconfirmed(true);
        setNewAccountUnconfirmedAt(now());
    }
    finishTrialRequest(*run);
    if (handlerFailure)
        std::rethrow_exception(handlerFailure);
    co_return failure ? false : obtained;
}

QCoro::Task<bool> AccountTopic::runTrialRequest(std::shared_ptr<TrialRun> run)
{
    QPointer<AccountTopic> self(this);

    QCoro::Task<std::optional<QString>> ensure = ensureDeviceId();
    std::optional<QString> deviceId = co_await std::move(ensure);
    if (!self)
        co_return false;
    if (!deviceId) {
        // The shared load failed; asking the provider once more surfaces its error.
        QCoro::Task<QString> asked = deviceIdFromProvider();
        const QString direct = co_await std::move(asked);
        if (!self)
            co_return false;
        deviceId = direct;
    }
    if (!sessionContextIsCurrent(run->context))
        co_return false;

    // The client may sign again after the controller is gone; it then signs nothing.
    TrialApiClient::SignatureFunction sign = [self](const QString& message) {
        return self ? self->host_.signHeaders(message) : HttpHeaders();
    };
    std::shared_ptr<TrialApiClient> api = host_.trialApi();
    const MacDeviceInfo device = host_.deviceInfo();
    QCoro::Task<TrialResponse> request = api->requestTrial(*deviceId, device.name, run->newAccount, device.os, sign);
    const TrialResponse answer = co_await std::move(request);
    run->answerReceived = true;
    if (!self || sessionEpoch() != run->context.sessionEpoch)
        co_return false;

    const bool noTrialEver =
        !run->newAccount && !run->notedNewAccountSource ? answerShowsNoTrialEver(answer) : false;
    const bool newAccountSession = run->newAccount || run->notedNewAccountSource || noTrialEver;
    QCoro::Task<bool> commit =
        commitSession(answer.clientToken, answer.accountId, answer.subUrl, run->context,
                      newAccountSession ? std::optional<QString>(QStringLiteral("new_account")) : std::nullopt);
    const bool saved = co_await std::move(commit);
    if (!self || !saved)
        co_return false;
    run->committed = true;
    // The commit moved the epoch on by one and holds the answer's token.
    const int epoch = run->context.sessionEpoch + 1;
    const std::optional<QString> token = answer.clientToken;
    if (!sessionOperationIsCurrent(epoch, token))
        co_return false;

    clearBarrierState();
    setSessionSourceNewAccount(newAccountSession);
    if (noTrialEver)
        log(QStringLiteral("trial: account never had a subscription and this computer has used its trial — "
                           "no trial promises (session source new_account)"));

    bindAttribution();
    applyTrial(answer, *deviceId, run->newAccount);
    if (answer.endedSessions)
        emit endedSessionsReceived(*answer.endedSessions, QStringLiteral("trial"));

    QString line = QStringLiteral("trial obtained: ") + answer.status + QStringLiteral(", ") +
                   QString::number(answer.daysLeft) + QStringLiteral("d, client ") + answer.accountId +
                   QStringLiteral(", traffic=") + trafficLogTag(account());
    if (run->newAccount)
        line += QStringLiteral(", trial granted ") + grantStateName(answer.trial) + QStringLiteral(", new account");
    log(line);

    emit sessionAnswered();
    // A paid entry has no key to wait for.
    if (subscriptionUrl())
        emit trialLinksGiven(!answer.paidEntry());

    QCoro::Task<> profiles = peers_.refreshProfilesWithRetry();
    co_await std::move(profiles);
    if (!self)
        co_return false;
    QCoro::Task<bool> accept = acceptSessionOperation(epoch, token);
    const bool current = co_await std::move(accept);
    co_return current;
}

void AccountTopic::clearBarrierState()
{
    // A committed session lifts the barrier and every note of the departure.
    liftBarrier();
    setAuthError(std::nullopt);
}

void AccountTopic::handleTrialFailure(const TrialRun& run, std::exception_ptr failure)
{
    // A newer request (or a sign-out) took over: this one ends silently.
    if (trial_.trialGeneration != run.generation)
        return;
    const Strings text = strings();
    const auto report = [this, &run](TelemetryLevel level, const QString& message) {
        event(TelemetryEventType::trialRequestFail, {.level = level, .message = run.eventPrefix + message});
    };
    try {
        std::rethrow_exception(failure);
    } catch (const RateLimited& e) {
        const std::optional<int> wait = e.retryAfterS();
        QString detail = QStringLiteral("429 ") + (e.code().isEmpty() ? QStringLiteral("rate_limited") : e.code());
        if (wait)
            detail += QStringLiteral(", retry ") + QString::number(*wait) + QLatin1Char('s');
        setTrialError(run.newAccount && (!wait || *wait > kNewAccountLimitWaitS)
                                         ? text.get(QStringLiteral("new_account_err_limit"))
                                         : text.rateLimited(wait ? std::optional<qint64>(*wait) : std::nullopt));
        setTrialFailure(detail);
        log(QStringLiteral("trial rate limited: ") + detail);
        report(TelemetryLevel::warning, QStringLiteral("rate_limited: ") + detail);
    } catch (const UpstreamError& e) {
        setTrialError(text.get(QStringLiteral("trial_err_upstream")));
        setTrialFailure(QStringLiteral("upstream"));
        log(QStringLiteral("trial upstream error: ") + e.detail());
        report(TelemetryLevel::error, QStringLiteral("upstream: ") + e.detail());
    } catch (const ApiError& e) {
        const QString status = QString::number(e.status());
        setTrialFailure(status + QLatin1Char(' ') + e.code());
        if (e.code() == QLatin1String("auth_required")) {
            setSignedOutBarrier(true);
            setAuthRequired(true, maskedEmailOf(e.context()));
            setBarrierReason(QStringLiteral("auth_required"));
            setTrialAuthRequired(true);
            if (!run.newAccount)
                forgetUnconfirmedNewAccount();
            log(QStringLiteral("trial refused by server: auth_required"));
            report(TelemetryLevel::warning, QStringLiteral("auth_required"));
        } else if (e.code() == QLatin1String("trial_disabled")) {
            applyTrialDisabled(QStringLiteral("http ") + status);
            report(TelemetryLevel::warning, QStringLiteral("trial_disabled"));
        } else {
            setTrialError(text.get(apiErrorKey(e.code(), run.newAccount)));
            const QString line = status + QLatin1Char(' ') + e.code() + QStringLiteral(": ") + e.detail();
            log(QStringLiteral("trial api error ") + line);
            report(TelemetryLevel::error, line);
        }
    } catch (const DeviceIdException& e) {
        setTrialError(text.get(QStringLiteral("trial_err_device_id")));
        setTrialFailure(QStringLiteral("device_id"));
        log(QStringLiteral("trial failed: device id unavailable: ") + e.message());
        report(TelemetryLevel::error, QStringLiteral("device_id: ") + e.message());
    } catch (const KeychainLocked& e) {
        // The session could not be kept: the user's keyring, not the network.
        setTrialError(text.get(QStringLiteral("trial_err_keyring_locked")));
        setTrialFailure(QStringLiteral("keyring_locked"));
        log(QStringLiteral("trial failed: keyring locked: ") + e.message());
        report(TelemetryLevel::warning, QStringLiteral("keyring_locked: ") + e.message());
    } catch (...) {
        const QString error = errorText(failure);
        QString detail;
        if (run.answerReceived) {
            detail = QStringLiteral("session not saved, server answered");
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const ApiUnreachable&) {
                detail = QStringLiteral("unreachable, not sent");
            } catch (const ApiTimeout&) {
                detail = QStringLiteral("timeout, server may have created it");
            } catch (...) {
                detail = QStringLiteral("network, server may have created it");
            }
        }
        setTrialError(text.get(QStringLiteral("trial_err_network")));
        setTrialFailure(detail);
        log(QStringLiteral("trial failed (network?): ") + error);
        report(TelemetryLevel::error, QStringLiteral("network: ") + error);
    }
}

void AccountTopic::finishTrialRequest(const TrialRun& run)
{
    if (trial_.trialGeneration != run.generation)
        return;
    // The error is shown only in the account flow that asked.
    endTrialRequest(run.newAccount || run.byDevice);
    notifyListeners();
}

// ---- applying an answer ---------------------------------------------------------------

void AccountTopic::applyTrial(const TrialResponse& answer, const QString& hwid, bool newAccount)
{
    AccountInfo info;
    info.status = accountStatusOf(answer.status);
    info.planTitle = answer.planTitle;
    info.planCode = answer.planCode;
    info.expiry = answer.expireAt;
    info.daysLeft = answer.daysLeft;
    if (answer.daysLeft >= 1)
        info.grantedDays = answer.daysLeft;
    info.accountId = answer.accountId;
    info.deviceLimit = answer.deviceLimit;
    info.devicesUsed = answer.devicesUsed;
    info.deviceName = host_.deviceInfo().name;
    info.osName = host_.deviceInfo().os;
    info.hwid = hwid;
    info.autoRenew = answer.autoRenew;
    info.trafficUsedBytes = answer.trafficUsedBytes;
    info.trafficLimitGb = answer.trafficLimitGb;
    info.trafficResetAt = answer.trafficResetAt;
    info.serverSupportCode = answer.supportCode;
    applyAccount(info);

    if (answer.paidEntry()) {
        applyTrialDisabled(QStringLiteral("grant=") + grantStateName(answer.trial) +
                           (newAccount ? QStringLiteral(", new account") : QString()));
        const bool gateWasOpen = noteTrialLeverRefusal();
        if (gateWasOpen && !session_.sessionSourceNewAccount) {
            log(QStringLiteral("trial_disabled: автоматические переспросы до перезапуска стоят"));
            event(TelemetryEventType::trialRequestFail,
                  {.level = TelemetryLevel::warning, .message = QStringLiteral("trial_disabled")});
        }
    } else if (peers_.subscriptionBlock() &&
               peers_.subscriptionBlock()->kind() == SubscriptionBlockKind::trialDisabled) {
        emit paidEntryLifted();
        log(QStringLiteral("trial_disabled: снят — сервер выдал доступ (") + answer.status + QLatin1Char(')'));
        noteTrialGranted();
    }

    emit trialApplied();
    applyEmailPolicy(answer.emailPolicy, QStringLiteral("trial"));
}

void AccountTopic::applyTrialDisabled(const QString& why)
{
    emit paidEntryRequired();
    setTrialError(std::nullopt);
    const QString key = SubscriptionTopic::accessDeniedErrorKey(SubscriptionBlockKind::trialDisabled).value_or(QString());
    if (session_.sessionSourceNewAccount)
        log(QStringLiteral("new account: no trial — paid entry, экран ") + key + QStringLiteral(" (") + why +
            QLatin1Char(')'));
    else
        log(QStringLiteral("trial_disabled: платный вход вместо пробного, экран ") + key + QStringLiteral(" (") + why +
            QLatin1Char(')'));
}

bool AccountTopic::answerShowsNoTrialEver(const TrialResponse& answer)
{
    return answer.trial == TrialGrantState::refusedNoReason && !answer.expireAt && !answer.planTitle &&
           !answer.planCode && isBlank(answer.subUrl) && answer.status != QLatin1String("active") &&
           answer.status != QLatin1String("trial");
}

std::optional<QString> AccountTopic::maskedEmailOf(const Json& context)
{
    static const char* const keys[] = {"email",       "maskedEmail", "masked_email", "emailMasked",
                                       "email_masked", "emailHint",   "email_hint"};
    if (!context.is_object())
        return std::nullopt;
    for (const char* key : keys) {
        const std::optional<QString> value = json_read::text(context, key);
        if (!isBlank(value))
            return value->trimmed();
    }
    return std::nullopt;
}

// ---- the e-mail policy ----------------------------------------------------------------

void AccountTopic::applyEmailPolicy(const AccountEmailPolicy& policy, const QString& source)
{
    if (policy.payEmailAfter && *policy.payEmailAfter != trial_.paymentEmailAfterPay) {
        setPaymentEmailAfterPay(*policy.payEmailAfter);
        log((*policy.payEmailAfter ? QStringLiteral("email_after_pay: рычаг включён (")
                                   : QStringLiteral("email_after_pay: рычаг выключен (")) +
            source + QLatin1Char(')'));
    }
    if (policy.emailRequired)
        setEmailRequired(policy.emailRequired);
    if (policy.emailRequired == false || policy.hasEmail == true)
        startDetachedTask(clearEmailAfterPay(source), QStringLiteral("after-pay note"));
    if (connectNeedsEmail())
        emit emailNeeded(source);
}

bool AccountTopic::connectNeedsEmail() const
{
    if (!hasSession() || !accountEmail().value_or(QString()).trimmed().isEmpty())
        return false;
    if (paymentEmailAfterPay())
        return true;
    if (!session_.emailAfterPayAccount)
        return false;
    // The account that paid owes it; an unknown id on either side counts as that account.
    const QString accountId = account() ? account()->accountId : QString();
    return accountId.isEmpty() || session_.emailAfterPayAccount->isEmpty() ||
           *session_.emailAfterPayAccount == accountId;
}

QCoro::Task<> AccountTopic::clearEmailAfterPay(QString source)
{
    if (!session_.emailAfterPayAccount)
        co_return;
    setEmailAfterPayAccount(std::nullopt);
    log(QStringLiteral("email_after_pay: снято (") + source + QLatin1Char(')'));
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SecureStorage> store = host_.storage();
    std::exception_ptr failure;
    try {
        co_await store->remove(SessionKeys::emailAfterPayAccount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("email_after_pay: отметка не стёрлась: ") + errorText(failure));
}

void AccountTopic::resetEmailAfterPay()
{
    forgetEmailPolicy();
    setEmailAfterPayAccount(std::nullopt);
}

// ---- the unconfirmed new account --------------------------------------------------------

namespace {

QCoro::Task<bool> writeNote(std::shared_ptr<SecureStorage> store, QString key, std::optional<QString> value)
{
    if (value)
        co_await store->write(std::move(key), *value);
    else
        co_await store->remove(std::move(key));
    co_return true;
}

QCoro::Task<> queueNote(QCoro::Task<bool> queued, QPointer<AccountTopic> owner,
                        std::function<void(const QString&)> onFailure)
{
    std::exception_ptr failure;
    try {
        co_await std::move(queued);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && owner)
        onFailure(errorText(failure));
}

}  // namespace

void AccountTopic::rememberUnconfirmedNewAccount()
{
    std::shared_ptr<SecureStorage> store = host_.storage();
    QCoro::Task<bool> queued = enqueueSessionStorage(
        [store] { return writeNote(store, SessionKeys::newAccountUnconfirmed, QStringLiteral("1")); });
    startDetachedTask(queueNote(std::move(queued), this,
                                [this](const QString& error) {
                                    log(QStringLiteral("unconfirmed new account note failed: ") + error);
                                }),
                      QStringLiteral("unconfirmed new account note"));
}

void AccountTopic::forgetUnconfirmedNewAccount()
{
    if (!session_.newAccountUnconfirmed)
        return;
    setNewAccountUnconfirmed(false);
    std::shared_ptr<SecureStorage> store = host_.storage();
    QCoro::Task<bool> queued = enqueueSessionStorage(
        [store] { return writeNote(store, SessionKeys::newAccountUnconfirmed, std::nullopt); });
    startDetachedTask(queueNote(std::move(queued), this,
                                [this](const QString& error) {
                                    log(QStringLiteral("unconfirmed new account cleanup failed: ") + error);
                                }),
                      QStringLiteral("unconfirmed new account cleanup"));
}

// ---- getters ---------------------------------------------------------------------------

bool AccountTopic::trialOfferAvailable() const
{
    return peers_.trialOffered();
}

bool AccountTopic::trialPromiseAllowed() const
{
    return trialOfferAvailable() && !session_.sessionSourceNewAccount &&
           !(signedOutBarrier() && !hasSession());
}

bool AccountTopic::verifyBonusPromiseAllowed() const
{
    return trialPromiseAllowed() && !(signedOutBarrier() && !hasSession());
}

bool AccountTopic::wasTrialAccount() const
{
    const TrialNoticeState& notices = peers_.trialNotices();
    if (!notices.key)
        return false;
    const std::optional<SubscriptionBlocked>& block = peers_.subscriptionBlock();
    if (block && block->kind() == SubscriptionBlockKind::trialEnded)
        return true;
    const std::optional<AccountInfo>& account = this->account();
    if (account && account->status == AccountStatus::active)
        return false;
    const bool expired = (account && account->status == AccountStatus::expired) ||
                         (block && block->kind() == SubscriptionBlockKind::expired);
    if (!expired)
        return false;
    return notices.wasTrialFor(account ? account->expiry : std::nullopt);
}
