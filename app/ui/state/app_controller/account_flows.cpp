// The account flows the account screens and the payment e-mail panel call:
// e-mail sign-in, registration, verification, recovery and password reset,
// the payment e-mail claim and check. One runner allows one flow at a time,
// turns every failure into one UI text and drops the result of a flow whose
// session was replaced meanwhile. Flows that need a session and find none
// get one first, in the way the signed-out barrier allows (a plain trial,
// the account of this computer by device, or a brand-new account).
#include "ui/state/app_controller/account_peers.h"
#include "ui/state/app_controller/account_topic.h"

#include "core/email_gate.h"
#include "core/error_text.h"
#include "core/json_read.h"
#include "core/secure_storage.h"
#include "ui/state/traffic_left.h"
#include "ui/strings.h"

#include <QPointer>
#include <QRegularExpression>

inline namespace app_controller_account_flows {

constexpr std::chrono::seconds kNewAccountPause{60};

const QStringList kNewAccountFlows{QStringLiteral("register"), QStringLiteral("email_check"),
                                   QStringLiteral("email_claim")};

bool isEmailTaken(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& error) {
        return error.code() == QLatin1String("email_taken");
    } catch (...) {
    }
    return false;
}

}  // namespace app_controller_account_flows

AccountTopic::AuthFlowError::AuthFlowError(const QString& text)
    : std::runtime_error(("AuthFlowError: " + text).toStdString()), text(text)
{
}

// ---- the runner ---------------------------------------------------------------------------

template <typename T>
QCoro::Task<std::optional<T>> AccountTopic::runAuthValue(QString flow, std::function<QCoro::Task<T>()> action)
{
    // A second flow while one runs ends at once, without a text.
    if (flows_.authBusy)
        co_return std::nullopt;
    QPointer<AccountTopic> self(this);
    const SessionOperationContext context = captureSessionOperation();
    co_await waitForSessionCleanup();
    if (!self || !sessionContextIsCurrent(context) || flows_.authBusy)
        co_return std::nullopt;

    const int generation = beginAuthFlow();
    notifyListeners();

    std::optional<T> value;
    std::exception_ptr failure;
    try {
        QCoro::Task<T> running = action();
        value = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || flows_.authGeneration != generation)
        co_return std::nullopt;
    if (!failure) {
        setCodeBurned(false);
        log(QStringLiteral("auth ") + flow + QStringLiteral(" ok"));
        setAuthBusy(false);
        notifyListeners();
        co_return value;
    }
    bool cancelled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const SessionOperationCancelled&) {
        cancelled = true;
    } catch (...) {
    }
    if (!cancelled) {
        const QString error = errorText(failure);
        setAuthError(authErrorMessage(failure));
        log(QStringLiteral("auth ") + flow + QStringLiteral(" failed: ") + error);
        event(TelemetryEventType::authFail, {.level = TelemetryLevel::warning, .message = flow + QStringLiteral(": ") + error});
    }
    setAuthBusy(false);
    notifyListeners();
    co_return std::nullopt;
}

QCoro::Task<bool> AccountTopic::runAuth(QString flow, std::function<QCoro::Task<bool>()> action)
{
    QCoro::Task<std::optional<bool>> run = runAuthValue<bool>(std::move(flow), std::move(action));
    const std::optional<bool> done = co_await std::move(run);
    co_return done.has_value();
}

QString AccountTopic::authErrorMessage(const std::exception_ptr& error)
{
    const Strings text = strings();
    try {
        std::rethrow_exception(error);
    } catch (const AuthFlowError& e) {
        return e.text;
    } catch (const ApiTimeout&) {
        return text.get(QStringLiteral("trial_err_network"));
    } catch (const InvalidToken&) {
        return text.get(QStringLiteral("auth_err_session"));
    } catch (const UpstreamError&) {
        return text.get(QStringLiteral("trial_err_upstream"));
    } catch (const RateLimited& e) {
        if (e.code() == QLatin1String("too_many_code_attempts")) {
            setCodeBurned(true);
            return text.get(QStringLiteral("auth_err_code_burned"));
        }
        const std::optional<int> wait = e.retryAfterS();
        return text.rateLimited(wait ? std::optional<qint64>(*wait) : std::nullopt);
    } catch (const ApiError& e) {
        const QString& code = e.code();
        if (code == QLatin1String("email_taken"))
            return text.get(QStringLiteral("auth_err_email_taken"));
        if (code == QLatin1String("invalid_credentials"))
            return text.get(QStringLiteral("auth_err_invalid_credentials"));
        if (code == QLatin1String("bad_email"))
            return text.get(QStringLiteral("auth_err_bad_email"));
        if (code == QLatin1String("weak_password"))
            return text.get(QStringLiteral("auth_err_weak_password"));
        if (code == QLatin1String("bad_email_token")) {
            QString line = text.get(QStringLiteral("auth_err_bad_code"));
            const std::optional<int64_t> left = json_read::integer(e.context(), "attempts_left");
            if (left && *left >= 1)
                // Two sentences: the first one ends with its full stop.
                line += QStringLiteral(". ") + text.fill(QStringLiteral("auth_attempts_left"), QStringLiteral("n"), *left);
            return line;
        }
        // The reset code of the e-mail is past its time (or not the one sent).
        if (code == QLatin1String("reset_expired"))
            return text.get(QStringLiteral("auth_err_reset_expired"));
        if (code == QLatin1String("validation_error") || e.status() == 422)
            return text.get(QStringLiteral("auth_err_validation"));
        return text.get(QStringLiteral("auth_err_generic"));
    } catch (...) {
    }
    // Unreachable backend, storage trouble and anything else.
    return text.get(QStringLiteral("trial_err_network"));
}

// ---- the flows ----------------------------------------------------------------------------

QCoro::Task<bool> AccountTopic::loginWithEmail(QString email, QString password)
{
    QCoro::Task<bool> run = runAuth(QStringLiteral("login"), [this, email = normalizeEmail(email), password] {
        return loginFlow(email, password);
    });
    const auto result = co_await std::move(run);
    co_return result;
}

QCoro::Task<bool> AccountTopic::registerEmail(QString email, QString password, std::optional<QString> inviteCode)
{
    QCoro::Task<bool> run = runAuth(QStringLiteral("register"),
                                    [this, email = normalizeEmail(email), password, inviteCode] {
                                        return registerFlow(email, password, inviteCode);
                                    });
    const auto result = co_await std::move(run);
    co_return result;
}

QCoro::Task<bool> AccountTopic::verifyEmailCode(QString code)
{
    QCoro::Task<bool> run =
        runAuth(QStringLiteral("verify_email"), [this, code = code.trimmed()] { return verifyFlow(code); });
    const auto result = co_await std::move(run);
    co_return result;
}

QCoro::Task<bool> AccountTopic::recoverPassword(QString email)
{
    QCoro::Task<bool> run =
        runAuth(QStringLiteral("recover"), [this, email = normalizeEmail(email)] { return recoverFlow(email); });
    const auto result = co_await std::move(run);
    co_return result;
}

QCoro::Task<bool> AccountTopic::resetPassword(QString code, QString newPassword)
{
    QCoro::Task<bool> run = runAuth(QStringLiteral("reset_password"), [this, code = code.trimmed(), newPassword] {
        return resetFlow(code, newPassword);
    });
    const auto result = co_await std::move(run);
    co_return result;
}

QCoro::Task<std::optional<bool>> AccountTopic::claimPaymentEmail(QString email)
{
    QCoro::Task<std::optional<bool>> run = runAuthValue<bool>(
        QStringLiteral("email_claim"), [this, email = normalizeEmail(email)] { return claimFlow(email); });
    const auto result = co_await std::move(run);
    co_return result;
}

QCoro::Task<std::optional<EmailCheckResult>> AccountTopic::checkPaymentEmail(QString email)
{
    QCoro::Task<std::optional<EmailCheckResult>> run = runAuthValue<EmailCheckResult>(
        QStringLiteral("email_check"), [this, email = normalizeEmail(email)] { return checkFlow(email); });
    const auto result = co_await std::move(run);
    co_return result;
}

QCoro::Task<bool> AccountTopic::loginFlow(QString email, QString password)
{
    QPointer<AccountTopic> self(this);
    const SessionOperationContext context = captureSessionOperation();
    QCoro::Task<std::optional<QString>> ensure = ensureDeviceId();
    const std::optional<QString> deviceId = co_await std::move(ensure);
    if (!self)
        throw SessionOperationCancelled{};
    std::shared_ptr<TrialApiClient> api = host_.trialApi();
    const MacDeviceInfo device = host_.deviceInfo();
    QCoro::Task<TrialResponse> request = api->login(deviceId.value_or(QString()), device.name, email, device.os, password);
    const TrialResponse answer = co_await std::move(request);
    if (!self)
        throw SessionOperationCancelled{};
    requireCurrentSession(context);
    QCoro::Task<SessionOperationContext> apply = applySessionResponse(answer, context);
    const SessionOperationContext session = co_await std::move(apply);
    QCoro::Task<> save = saveAccountEmail(email, session, true);
    co_await std::move(save);
    co_return true;
}

QCoro::Task<bool> AccountTopic::registerFlow(QString email, QString password, std::optional<QString> inviteCode)
{
    QPointer<AccountTopic> self(this);
    QCoro::Task<bool> ensure = ensureSession(QStringLiteral("register"), email);
    const bool created = co_await std::move(ensure);
    if (!self)
        throw SessionOperationCancelled{};
    const SessionOperationContext context = captureSessionOperation();
    if (!context.clientToken)
        throw SessionOperationCancelled{};
    std::exception_ptr failure;
    try {
        std::shared_ptr<TrialApiClient> api = host_.trialApi();
        QCoro::Task<> request = api->registerAccount(*context.clientToken, email, password);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw SessionOperationCancelled{};
    if (failure && created && isEmailTaken(failure)) {
        log(QStringLiteral("new account: orphan — email belongs to another account"));
        throw ownAccountEmailError();
    }
    if (failure)
        std::rethrow_exception(failure);
    requireCurrentSession(context);
    setPendingAuthEmail(PendingAuthEmail{email, context});
    if (inviteCode && !inviteCode->trimmed().isEmpty())
        setPendingInvite(PendingInvite{inviteCode->trimmed(), context});
    else
        setPendingInvite(std::nullopt);
    co_return true;
}

QCoro::Task<bool> AccountTopic::verifyFlow(QString code)
{
    QPointer<AccountTopic> self(this);
    const SessionOperationContext context = captureSessionOperation();
    if (!context.clientToken)
        throw SessionOperationCancelled{};
    const std::optional<PendingAuthEmail> pending = auth_.pendingAuthEmail;
    const int daysBefore = account() ? account()->daysLeft : 0;
    std::shared_ptr<TrialApiClient> api = host_.trialApi();
    QCoro::Task<MeResponse> request = api->verifyEmail(code);
    const MeResponse answer = co_await std::move(request);
    if (!self)
        throw SessionOperationCancelled{};
    requireCurrentSession(context);
    applyMe(answer, QStringLiteral("verify-email"));
    const int added = answer.daysLeft - daysBefore;
    setVerifyBonusDays(added >= 1 ? std::optional<int>(added) : std::nullopt);
    if (const std::optional<QString> url = normalizedSessionSubUrl(answer.subUrl)) {
        QCoro::Task<> persist = persistSubUrlForSession(*url, context.sessionEpoch, context.clientToken);
        co_await std::move(persist);
        if (!self)
            throw SessionOperationCancelled{};
        requireCurrentSession(context);
    }
    if (pending && pending->context.sessionEpoch == context.sessionEpoch &&
        pending->context.clientToken == context.clientToken) {
        QCoro::Task<> save = saveAccountEmail(pending->email, context, true);
        co_await std::move(save);
    }
    co_return true;
}

QCoro::Task<bool> AccountTopic::recoverFlow(QString email)
{
    QPointer<AccountTopic> self(this);
    const SessionOperationContext context = captureSessionOperation();
    std::shared_ptr<TrialApiClient> api = host_.trialApi();
    QCoro::Task<> request = api->recover(email);
    co_await std::move(request);
    if (!self)
        throw SessionOperationCancelled{};
    requireCurrentSession(context);
    setPendingAuthEmail(PendingAuthEmail{email, context});
    co_return true;
}

QCoro::Task<bool> AccountTopic::resetFlow(QString code, QString newPassword)
{
    QPointer<AccountTopic> self(this);
    const SessionOperationContext context = captureSessionOperation();
    const std::optional<PendingAuthEmail> pending = auth_.pendingAuthEmail;
    std::shared_ptr<TrialApiClient> api = host_.trialApi();
    QCoro::Task<TrialResponse> request = api->resetPassword(newPassword, code);
    const TrialResponse answer = co_await std::move(request);
    if (!self)
        throw SessionOperationCancelled{};
    requireCurrentSession(context);
    QCoro::Task<SessionOperationContext> apply = applySessionResponse(answer, context);
    const SessionOperationContext session = co_await std::move(apply);
    if (pending && pending->context.sessionEpoch == context.sessionEpoch &&
        pending->context.clientToken == context.clientToken) {
        QCoro::Task<> save = saveAccountEmail(pending->email, session, false);
        co_await std::move(save);
    }
    co_return true;
}

QCoro::Task<bool> AccountTopic::claimFlow(QString email)
{
    QPointer<AccountTopic> self(this);
    QCoro::Task<bool> ensure = ensureSession(QStringLiteral("email_claim"), email);
    const bool created = co_await std::move(ensure);
    if (!self)
        throw SessionOperationCancelled{};
    const SessionOperationContext context = captureSessionOperation();
    if (!context.clientToken)
        throw SessionOperationCancelled{};
    bool mailSent = false;
    std::exception_ptr failure;
    try {
        std::shared_ptr<TrialApiClient> api = host_.trialApi();
        QCoro::Task<bool> request = api->emailClaim(*context.clientToken, email);
        mailSent = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw SessionOperationCancelled{};
    if (failure && created && isEmailTaken(failure)) {
        log(QStringLiteral("new account: orphan — email belongs to another account"));
        throw ownAccountEmailError();
    }
    if (failure)
        std::rethrow_exception(failure);
    requireCurrentSession(context);
    log(QStringLiteral("pay email: claim mailSent=") + (mailSent ? QStringLiteral("true") : QStringLiteral("false")));
    QCoro::Task<> save = saveAccountEmail(email, context, false);
    co_await std::move(save);
    co_return mailSent;
}

QCoro::Task<EmailCheckResult> AccountTopic::checkFlow(QString email)
{
    QPointer<AccountTopic> self(this);
    // The e-mail of this computer's own account: its password is asked for, nothing is sent.
    EmailCheckResult own;
    own.exists = true;
    own.mine = false;
    own.deliverable = true;
    bool created = false;
    try {
        if (!hasSession() && signedOutBarrier())
            refuseOwnAccountEmail(QStringLiteral("email_check"), email);
        QCoro::Task<bool> ensure = ensureSession(QStringLiteral("email_check"), email);
        created = co_await std::move(ensure);
    } catch (const OwnAccountEmail&) {
        co_return own;
    }
    if (!self)
        throw SessionOperationCancelled{};
    const SessionOperationContext context = captureSessionOperation();
    if (!context.clientToken)
        throw SessionOperationCancelled{};
    QCoro::Task<std::optional<QString>> ensureId = ensureDeviceId();
    const std::optional<QString> deviceId = co_await std::move(ensureId);
    if (!self)
        throw SessionOperationCancelled{};
    requireCurrentSession(context);
    std::shared_ptr<TrialApiClient> api = host_.trialApi();
    QCoro::Task<EmailCheckResult> request = api->emailCheck(*context.clientToken, email, deviceId.value_or(QString()));
    const EmailCheckResult answer = co_await std::move(request);
    if (!self)
        throw SessionOperationCancelled{};
    requireCurrentSession(context);
    if (created && answer.exists && !answer.mine)
        log(QStringLiteral("new account: orphan — email belongs to another account"));
    if (!answer.deliverable) {
        static const QRegularExpression reasonWord(QStringLiteral("^[a-z_]{1,32}$"));
        QString line = QStringLiteral("pay email: undeliverable suggestion=") +
                       (answer.suggestion ? QStringLiteral("yes") : QStringLiteral("no"));
        if (answer.reason && reasonWord.match(*answer.reason).hasMatch())
            line += QStringLiteral(" reason=") + *answer.reason;
        log(line);
    }
    if (answer.mine) {
        QCoro::Task<> save = saveAccountEmail(email, context, false);
        co_await std::move(save);
    }
    co_return answer;
}

// ---- a new session from login or reset ---------------------------------------------------

QCoro::Task<SessionOperationContext> AccountTopic::applySessionResponse(TrialResponse answer,
                                                                        SessionOperationContext context)
{
    QPointer<AccountTopic> self(this);
    requireCurrentSession(context);
    // Barrier first, then the token; a failed commit has been repaired when it reports false.
    QCoro::Task<bool> commit = commitSession(answer.clientToken, answer.accountId, answer.subUrl, context, std::nullopt);
    const bool committed = co_await std::move(commit);
    if (!self || !committed)
        throw SessionOperationCancelled{};
    const int epoch = context.sessionEpoch + 1;
    const std::optional<QString> token = answer.clientToken;
    if (!sessionOperationIsCurrent(epoch, token))
        throw SessionOperationCancelled{};

    clearBarrierState();
    setTrialError(std::nullopt);
    setSessionSourceNewAccount(false);
    bindAttribution();
    applyTrial(answer, deviceId().value_or(QString()));
    if (answer.endedSessions)
        emit endedSessionsReceived(*answer.endedSessions, QStringLiteral("login"));
    log(QStringLiteral("session applied: ") + answer.status + QStringLiteral(", ") + QString::number(answer.daysLeft) +
        QStringLiteral("d, client ") + answer.accountId + QStringLiteral(", traffic=") + trafficLogTag(account()));
    emit sessionAnswered();
    QCoro::Task<> profiles = peers_.refreshProfilesWithRetry();
    co_await std::move(profiles);
    if (!self)
        throw SessionOperationCancelled{};
    QCoro::Task<bool> accept = acceptSessionOperation(epoch, token);
    const bool current = co_await std::move(accept);
    if (!current)
        throw SessionOperationCancelled{};
    co_return SessionOperationContext{epoch, token};
}

QCoro::Task<> AccountTopic::saveAccountEmail(QString email, SessionOperationContext context, bool verified)
{
    if (!context.clientToken)
        throw SessionOperationCancelled{};
    requireCurrentSession(context);
    QPointer<AccountTopic> self(this);
    setAccountEmail(email);
    setAccountEmailVerified(verified);
    setPendingAuthEmail(std::nullopt);
    QCoro::Task<bool> queued =
        enqueueSessionStorage([this, email, verified, context] { return writeAccountEmail(email, verified, context); });
    const bool saved = co_await std::move(queued);
    if (!self)
        throw SessionOperationCancelled{};
    if (!saved) {
        co_await repairPersistedSession();
        throw SessionOperationCancelled{};
    }
    requireCurrentSession(context);
    QCoro::Task<> cleared = clearEmailAfterPay(QStringLiteral("email saved"));
    co_await std::move(cleared);
    if (self)
        notifyListeners();
}

QCoro::Task<bool> AccountTopic::writeAccountEmail(QString email, bool verified, SessionOperationContext context)
{
    if (!sessionContextIsCurrent(context))
        co_return false;
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SecureStorage> store = host_.storage();
    co_await store->write(SessionKeys::accountEmail, email);
    if (!self || !sessionContextIsCurrent(context))
        co_return false;
    co_await store->write(SessionKeys::accountEmailVerified, verified ? QStringLiteral("1") : QStringLiteral("0"));
    co_return self && sessionContextIsCurrent(context);
}

// ---- the paid-account switch guard --------------------------------------------------------

std::optional<QDateTime> AccountTopic::paidUntilLostBySwitchTo(const QString& email) const
{
    const std::optional<AccountInfo>& account = this->account();
    if (!hasSession() || !account || account->status != AccountStatus::active || !account->expiry ||
        *account->expiry <= nowUtc())
        return std::nullopt;
    const QString current = accountEmail().value_or(QString());
    if (current.isEmpty() || current != normalizeEmail(email))
        return account->expiry;
    return std::nullopt;
}

void AccountTopic::noteLeavePaidAccount(bool switching, const QString& source)
{
    log(QStringLiteral("account switch guard: paid account on this PC — ") +
        (switching ? QStringLiteral("switch") : QStringLiteral("stay")) + QStringLiteral(" src=") + source);
}

// ---- a session for the flows --------------------------------------------------------------

bool AccountTopic::authCreatesNewAccount() const
{
    return signedOutBarrier() && !hasSession();
}

bool AccountTopic::barrierAccountHasPassword() const
{
    const AccountSessionState& session = session_;
    return session.authRequired || session.barrierReason == QLatin1String("signout") ||
           session.barrierReason == QLatin1String("auth_required") || session.departedEmailHash.has_value();
}

bool AccountTopic::newAccountDirectBehindBarrier() const
{
    const AccountSessionState& session = session_;
    return barrierAccountHasPassword() || !session.barrierReason || session.barrierNoTrial;
}

bool AccountTopic::barrierBySignOut() const
{
    const AccountSessionState& session = session_;
    return session.signedOutBarrier && session.barrierReason == QLatin1String("signout") && !session.authRequired &&
           !session.sessionEnded;
}

bool AccountTopic::newAccountPauseActive() const
{
    // The time is not stored: after a restart there is no pause.
    return session_.newAccountUnconfirmed && trial_.newAccountUnconfirmedAt &&
           now() - *trial_.newAccountUnconfirmedAt < kNewAccountPause;
}

bool AccountTopic::trialFirstFor(const QString& flow) const
{
    return flow == QLatin1String("register") && !newAccountDirectBehindBarrier();
}

bool AccountTopic::newAccountAllowedFor(const QString& flow) const
{
    if (!kNewAccountFlows.contains(flow) || newAccountPauseActive())
        return false;
    return flow == QLatin1String("register") ? newAccountDirectBehindBarrier() : barrierBySignOut();
}

bool AccountTopic::isDepartedEmail(const QString& email) const
{
    const std::optional<QString>& departed = session_.departedEmailHash;
    return departed && *departed == emailHash(email);
}

bool AccountTopic::matchesAccountMask(const QString& email) const
{
    const AccountSessionState& session = session_;
    const std::optional<QString> mask =
        session.authRequiredEmailMask ? session.authRequiredEmailMask : session.barrierEmailMask;
    return mask && emailMatchesMask(email, *mask);
}

bool AccountTopic::emailMatchesMask(const QString& email, const QString& mask)
{
    const QString e = normalizeEmail(email);
    const QString m = normalizeEmail(mask);
    if (e.isEmpty() || !m.contains(QLatin1Char('@')))
        return false;
    static const QRegularExpression wildcard(QStringLiteral("[*•…]+"));
    const QStringList pieces = m.split(wildcard);
    if (pieces.size() == 1)
        return e == m;
    if (!e.startsWith(pieces.first()))
        return false;
    qsizetype at = pieces.first().size();
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        const qsizetype found = e.indexOf(pieces[i], at);
        if (found < 0)
            return false;
        at = found + pieces[i].size();
    }
    const QString& last = pieces.last();
    return e.endsWith(last) && e.size() - last.size() >= at;
}

bool AccountTopic::newAccountErrorOffersSignIn() const
{
    const std::optional<QString>& own = flows_.ownEmailError;
    return own && own == auth_.authError;
}

bool AccountTopic::newAccountErrorWantsSupport() const
{
    const std::optional<QString>& notRecoverable = flows_.notRecoverableError;
    return notRecoverable && notRecoverable == auth_.authError;
}

AccountTopic::AuthFlowError AccountTopic::ownAccountEmailError()
{
    const QString text = strings().get(QStringLiteral("new_account_err_own_email"));
    setOwnEmailError(text);
    return AuthFlowError(text);
}

void AccountTopic::refuseOwnAccountEmail(const QString& flow, const QString& email)
{
    QString reason;
    if (isDepartedEmail(email))
        reason = QStringLiteral("email of the account this computer left");
    else if (matchesAccountMask(email))
        reason = QStringLiteral("email matches the masked email from auth_required");
    else
        return;
    if (flow == QLatin1String("email_check")) {
        log(QStringLiteral("new account: not needed (email_check) — ") + reason + QStringLiteral(", password asked"));
        throw OwnAccountEmail{};
    }
    log(QStringLiteral("new account: not created (") + flow + QStringLiteral(") — ") + reason);
    throw ownAccountEmailError();
}

QCoro::Task<bool> AccountTopic::ensureSession(QString flow, QString email)
{
    if (hasSession())
        co_return false;
    QPointer<AccountTopic> self(this);
    const Strings text = strings();
    const std::function noticeOr = [this](const QString& key) {
        return signInNotice().value_or(strings().get(key));
    };

    if (signedOutBarrier()) {
        if (kNewAccountFlows.contains(flow)) {
            if (newAccountPauseActive()) {
                log(QStringLiteral("new account: paused (") + flow + QStringLiteral(") — previous attempt unconfirmed"));
                throw AuthFlowError(text.get(QStringLiteral("new_account_err_unconfirmed")));
            }
            const bool trialFirst = trialFirstFor(flow);
            if (trialFirst || newAccountAllowedFor(flow)) {
                refuseOwnAccountEmail(flow, email);
                if (trialFirst) {
                    QCoro::Task<bool> byDevice = sessionByDevice(flow);
                    const bool returned = co_await std::move(byDevice);
                    if (!self)
                        throw SessionOperationCancelled{};
                    if (returned)
                        co_return false;
                    // The failed request may have brought an auth_required mask.
                    refuseOwnAccountEmail(flow, email);
                }
                QCoro::Task<> create = createNewAccount(flow);
                co_await std::move(create);
                co_return true;
            }
            log(QStringLiteral("new account: not offered (") + flow +
                QStringLiteral(") — barrier is not «sign out» (server revoke, auth_required or unread barrier)"));
        }
        throw AuthFlowError(noticeOr(QStringLiteral("signed_out_connect")));
    }

    QCoro::Task<bool> trial = startTrial(false);
    const bool obtained = co_await std::move(trial);
    if (!self)
        throw SessionOperationCancelled{};
    if (obtained && hasSession())
        co_return false;
    if (trial_.trialAuthRequired && authCreatesNewAccount() && kNewAccountFlows.contains(flow)) {
        refuseOwnAccountEmail(flow, email);
        if (newAccountAllowedFor(flow)) {
            QCoro::Task<> create = createNewAccount(flow);
            co_await std::move(create);
            co_return true;
        }
        log(QStringLiteral("new account: not offered (") + flow +
            QStringLiteral(") — barrier is not «sign out» (auth_required)"));
    }
    if (std::optional<QString> notice = signInNotice())
        throw AuthFlowError(*notice);
    throw AuthFlowError(
        trial_.trialErrorText.value_or(strings().get(QStringLiteral("auth_err_generic"))));
}

QCoro::Task<bool> AccountTopic::sessionByDevice(QString flow)
{
    QPointer<AccountTopic> self(this);
    log(QStringLiteral("new account: /trial first (") + flow + QStringLiteral(") — ") +
        (session_.newAccountUnconfirmed ? QStringLiteral("previous new account unconfirmed")
                                        : QStringLiteral("account of this computer may have no password")));
    QCoro::Task<bool> request = requestTrial(true, false);
    const bool obtained = co_await std::move(request);
    if (!self)
        throw SessionOperationCancelled{};
    if (obtained && hasSession()) {
        const QString client = account() ? account()->accountId : QStringLiteral("?");
        log(QStringLiteral("new account: not needed (") + flow +
            QStringLiteral(") — /trial returned the account of this computer, client ") + client);
        co_return true;
    }
    if (trial_.trialAuthRequired)
        co_return false;
    log(QStringLiteral("new account: not created (") + flow + QStringLiteral(") — /trial first failed: ") +
        trial_.trialFailure.value_or(QStringLiteral("not committed")));
    if (trial_.newAccountError)
        throw AuthFlowError(*trial_.newAccountError);
    if (std::optional<QString> notice = signInNotice())
        throw AuthFlowError(*notice);
    throw AuthFlowError(strings().get(QStringLiteral("auth_err_generic")));
}

QCoro::Task<> AccountTopic::createNewAccount(QString flow)
{
    QPointer<AccountTopic> self(this);
    QString line = QStringLiteral("new account: requested (") + flow + QStringLiteral(") — /trial newAccount:true");
    const AccountSessionState& session = session_;
    if (session.sessionEnded || session.barrierReason == QLatin1String("revoked"))
        line += QStringLiteral(", after server revoke");
    if (session.authRequired || session.barrierReason == QLatin1String("auth_required"))
        line += QStringLiteral(", after auth_required");
    log(line);

    setTrialFailure(std::nullopt);
    setNewAccountError(std::nullopt);
    setNotRecoverableError(std::nullopt);
    QCoro::Task<bool> trial = startTrial(true);
    const bool obtained = co_await std::move(trial);
    if (!self)
        throw SessionOperationCancelled{};
    if (obtained && hasSession()) {
        const QString client = account() ? account()->accountId : QStringLiteral("?");
        log(QStringLiteral("new account: ok (") + flow + QStringLiteral(") — client ") + client);
        co_return;
    }

    const QString detail = trial_.trialFailure.value_or(QStringLiteral("not committed"));
    const bool refused = detail.startsWith(QLatin1String("409")) || detail.startsWith(QLatin1String("429"));
    log(QStringLiteral("new account: ") + (refused ? QStringLiteral("refused (") : QStringLiteral("failed (")) + flow +
        QStringLiteral(") — ") + detail);

    QString text;
    if (trial_.newAccountError)
        text = *trial_.newAccountError;
    else if (session_.authRequired && signInNotice())
        text = *signInNotice();
    else
        text = strings().get(QStringLiteral("auth_err_generic"));
    if (session_.newAccountUnconfirmed) {
        log(QStringLiteral("new account: ambiguous (") + detail + QStringLiteral(") — next attempt after a 1 min pause"));
        rememberUnconfirmedNewAccount();
        text = strings().get(QStringLiteral("new_account_err_unconfirmed"));
    }
    if (detail == QLatin1String("409 account_not_recoverable"))
        setNotRecoverableError(text);
    throw AuthFlowError(text);
}
