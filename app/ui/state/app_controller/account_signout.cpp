// The two ends of a session: the server refusing the token (revocation) and
// the user signing out. Both end the session in memory at once, leave the
// app behind the signed-out barrier with the notes that later decide what a
// new account may be, and make the end durable through the storage queue.
// The sign-in notices the screens show behind the barrier are read here too.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/traffic_counters.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/telemetry_topic.h"

#include "core/email_gate.h"
#include "core/error_text.h"
#include "core/state_error.h"

#include <QPointer>

inline namespace app_controller_account_signout {

bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// One storage step; its failure is logged and reported, never thrown.
QCoro::Task<std::optional<QString>> tryStep(std::shared_ptr<SecureStorage> store, QString key,
                                            std::optional<QString> value)
{
    std::exception_ptr failure;
    try {
        if (value)
            co_await store->write(key, *value);
        else
            co_await store->remove(key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return errorText(failure);
    co_return std::nullopt;
}

// One step of a durable end: the key, its new value (none deletes it) and
// the log line of its failure.
struct NoteStep {
    QString key;
    std::optional<QString> value;
    QString failureLine;
};

// Runs the steps in order, each guarded on its own; gives the first step's error.
QCoro::Task<std::optional<QString>> runNoteSteps(std::shared_ptr<SecureStorage> store, QList<NoteStep> steps,
                                                 QPointer<AppController> owner, LogSink log)
{
    std::optional<QString> firstError;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QCoro::Task<std::optional<QString>> written = tryStep(store, steps[i].key, steps[i].value);
        const std::optional<QString> error = co_await std::move(written);
        if (error && owner)
            log(steps[i].failureLine + *error);
        if (i == 0)
            firstError = error;
    }
    co_return firstError;
}

}  // namespace app_controller_account_signout

// ---- helpers ------------------------------------------------------------------------------

QString AppController::emailHash(const QString& email) const
{
    return hasher_.get()->sha256Hex((QStringLiteral("departed-email:") + normalizeEmail(email)).toUtf8());
}

std::optional<QString> AppController::departedHashOnLeave() const
{
    if (hasText(accountEmail()))
        return emailHash(*accountEmail());
    if (!clientToken())
        return accountTopic_->session().departedEmailHash;
    return std::nullopt;
}

void AppController::reportInvalidToken(QList<TelemetryEvent>* carry)
{
    const std::optional<QString>& token = clientToken();
    if (!token || accountTopic_->flows().invalidTokenReported == token)
        return;
    accountTopic_->setInvalidTokenReported(token);
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // A token restored from an earlier run has no age of its own.
    qint64 tokenAge = 0;
    if (const std::optional<MicroTime>& tokenAt = accountTopic_->session().clientTokenAt)
        tokenAge = std::max<qint64>(1, duration_cast<seconds>(now() - *tokenAt).count());
    const qint64 sinceStart = std::max<qint64>(0, duration_cast<seconds>(now() - lifecycle().startedAt()).count());
    Json data = Json::object();
    data["where"] = "me";
    data["account"] = hasText(accountEmail()) ? "email" : "hwid";
    data["token_age_s"] = tokenAge;
    data["since_start_s"] = sinceStart;
    data["action"] = "ask_login";
    event(TelemetryEventType::invalidToken, {.carry = carry,
                                             .data = data,
                                             .level = TelemetryLevel::warning,
                                             .message = QStringLiteral("invalid_token")});
}

// ---- revocation ---------------------------------------------------------------------------

QCoro::Task<> AppController::onSessionRevoked(std::optional<QString> where, std::optional<SessionRevocation> revocation,
                                              std::optional<QString> token)
{
    if (!clientToken() && sessionEnded())
        co_return;
    // A late refusal of an earlier token must not end the session that replaced it.
    if (token && token != clientToken())
        co_return;
    QPointer<AppController> self(this);

    std::optional<QList<TelemetryEvent>> carried;
    if (!accountTopic_->session().authRequired)
        carried.emplace();
    QList<TelemetryEvent>* carry = carried ? &*carried : nullptr;
    if (where)
        reportInvalidToken(carry);

    const QString reason =
        accountTopic_->session().authRequired ? QStringLiteral("auth_required") : QStringLiteral("revoked");
    const bool revoked = reason == QLatin1String("revoked");
    const std::optional<QString> departedHash = departedHashOnLeave();
    const std::optional<QString> mask = revoked ? std::nullopt : accountTopic_->session().authRequiredEmailMask;
    const std::optional<SessionRevocation> kept = revoked ? revocation : std::nullopt;
    std::optional<RevokeAction> action;
    std::optional<QString> status;
    if (account())
        status = accountStatusName(account()->status);
    if (revoked)
        action = revokeActionFor(accountEmail(), status);
    const bool noTrial = action == RevokeAction::signIn;

    accountTopic_->setBarrierReason(reason);
    accountTopic_->setBarrierNoTrial(noTrial);
    accountTopic_->setDepartedEmailHash(departedHash);
    accountTopic_->setBarrierRevocation(kept);
    navSignals().forgetEndedSessions();

    log(QStringLiteral("session revoked by server — clearing token"), {.carry = carry});
    if (action) {
        log(kept ? kept->logLine() : QStringLiteral("session revoked reason=? by=?"), {.carry = carry});
        log(revokeDecisionLine(*action, accountEmail(), status), {.carry = carry});
    }

    finishSelfHeal(QStringLiteral("failed"));
    QCoro::Task<> disconnecting = disconnect();

    accountTopic_->advanceSessionEpoch();
    accountTopic_->supersedeAuthFlow();
    accountTopic_->supersedeTrialRequest();
    setClientToken(std::nullopt);
    accountTopic_->setTokenTime(std::nullopt);
    accountTopic_->setPendingAuthEmail(std::nullopt);
    accountTopic_->setSessionEnded(true);
    // An anonymous account without payment keeps no barrier in memory: a fresh trial stays possible in this run.
    if (noTrial)
        accountTopic_->setSignedOutBarrier(true);

    replaceCredentialScopedState(std::nullopt, std::nullopt);
    accountTopic_->stopTrialRequest();
    accountTopic_->setAuthBusy(false);
    accountTopic_->setVerifyBonusDays(std::nullopt);
    accountTopic_->setCodeBurned(false);
    navSignals().clearPlansRequestPlan();
    clearOfferState();
    // A payment mark of the ended session must not ask the next one for long polls.
    accountTopic_->forgetPayment();
    // Nor may its focus re-read hold back the next account's first one.
    lifecycle().forgetLastFocusReread();
    telemetryTopic_->syncHeartbeatWait();
    traffic().clearRates();
    session_->clearConnectedAt();

    event(TelemetryEventType::authFail,
          {.carry = carry, .level = TelemetryLevel::warning, .message = QStringLiteral("session revoked")});
    if (carried)
        accountTopic_->setRevokeCarry(RevokeCarry{sessionEpoch(), *carried});
    if (carried && telemetryTopic_->telemetryContextReady())
        telemetryTopic_->releaseRevokeCarry();
    notifyListeners();

    std::exception_ptr failure;
    bool durable = false;
    try {
        QCoro::Task<bool> barrier = enqueueSessionStorage([this, reason, departedHash, mask, kept, noTrial] {
            return writeRevokedBarrier(reason, departedHash, mask, kept, noTrial);
        });
        durable = co_await std::move(barrier);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("token cleanup failed: ") + errorText(failure));
        accountTopic_->setAuthError(strings().get(QStringLiteral("auth_err_session")));
    } else if (!durable) {
        accountTopic_->setAuthError(strings().get(QStringLiteral("auth_err_session")));
        log(QStringLiteral("revoked-session boundary is not durable"));
    }

    co_await std::move(disconnecting);
    if (self)
        notifyListeners();
}

QCoro::Task<bool> AppController::writeRevokedBarrier(QString reason, std::optional<QString> departedHash,
                                                     std::optional<QString> mask,
                                                     std::optional<SessionRevocation> revocation, bool noTrial)
{
    QPointer<AppController> self(this);
    std::shared_ptr<SecureStorage> store = storage_;
    const QString one = QStringLiteral("1");
    const QList<NoteStep> steps{
        {SessionKeys::accountSignedOut, one, QStringLiteral("revoked-session barrier write failed: ")},
        {SessionKeys::clientToken, std::nullopt, QStringLiteral("revoked-session token delete failed: ")},
        {SessionKeys::barrierReason, reason, QStringLiteral("revoked-session reason note failed: ")},
        {SessionKeys::departedEmailHash, departedHash, QStringLiteral("revoked-session departed email note failed: ")},
        {SessionKeys::barrierEmailMask, mask, QStringLiteral("revoked-session email mask note failed: ")},
        {SessionKeys::barrierRevocation, revocation ? std::optional<QString>(revocation->encode()) : std::nullopt,
         QStringLiteral("revoked-session reason context note failed: ")},
        {SessionKeys::barrierNoTrial, noTrial ? std::optional<QString>(one) : std::nullopt,
         QStringLiteral("revoked-session no-trial note failed: ")},
    };
    QCoro::Task<std::optional<QString>> written = runNoteSteps(store, steps, self, logSink());
    const std::optional<QString> markerError = co_await std::move(written);
    if (!markerError)
        co_return true;
    // Without the marker the next start has no barrier and would take the
    // old account back by a trial, whatever the token delete gave: one retry.
    QCoro::Task<std::optional<QString>> again = tryStep(store, SessionKeys::accountSignedOut, one);
    const std::optional<QString> retry = co_await std::move(again);
    if (retry && self)
        log(QStringLiteral("revoked-session barrier retry failed: ") + *retry);
    co_return !retry;
}

// ---- sign-out -----------------------------------------------------------------------------

QCoro::Task<> AppController::signOut()
{
    QPointer<AppController> self(this);
    QCoro::Task<> disconnecting = disconnect();
    const std::optional<QString> departedHash = departedHashOnLeave();
    const bool hadToken = clientToken().has_value();

    accountTopic_->advanceSessionEpoch();
    accountTopic_->supersedeAuthFlow();
    accountTopic_->supersedeTrialRequest();
    setClientToken(std::nullopt);
    accountTopic_->setSessionEnded(false);
    accountTopic_->setSignedOutBarrier(true);
    accountTopic_->setBarrierReason(QStringLiteral("signout"));
    // The token setter did nothing, so it did not refresh the telemetry context either.
    if (!hadToken)
        telemetryTopic_->refreshTelemetryContext();

    accountTopic_->setDepartedEmailHash(departedHash);
    accountTopic_->setAuthRequired(false, std::nullopt);
    accountTopic_->setBarrierEmailMask(std::nullopt);
    accountTopic_->setBarrierRevocation(std::nullopt);
    accountTopic_->setBarrierNoTrial(false);
    navSignals().forgetEndedSessions();
    accountTopic_->setAccountEmail(std::nullopt);
    accountTopic_->setAccountEmailVerified(false);
    resetEmailAfterPay();
    accountTopic_->setAccount(std::nullopt);
    replaceSubUrl(std::nullopt);

    accountTopic_->stopTrialRequest();
    accountTopic_->setAuthBusy(false);
    accountTopic_->setAuthError(std::nullopt);
    accountTopic_->setVerifyBonusDays(std::nullopt);
    accountTopic_->setPendingAuthEmail(std::nullopt);
    forgetReferral();
    accountTopic_->setCodeBurned(false);
    accountTopic_->setTrialError(std::nullopt);
    clearCredentialSubscription();
    navSignals().clearPlansRequestPlan();
    clearOfferState();
    // A payment mark of the ended session must not ask the next one for long polls.
    accountTopic_->forgetPayment();
    // Nor may its focus re-read hold back the next account's first one.
    lifecycle().forgetLastFocusReread();
    telemetryTopic_->syncHeartbeatWait();
    traffic().clearRates();
    session_->clearConnectedAt();
    forgetTrialNotices();
    forgetSubNotices();
    persistSettings();

    QCoro::Task<> cleanup = queueSessionCleanup(departedHash);
    notifyListeners();

    std::exception_ptr failure;
    try {
        co_await std::move(cleanup);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await std::move(disconnecting);
    if (!self)
        co_return;
    if (!failure) {
        log(QStringLiteral("signed out"));
        co_return;
    }
    accountTopic_->setSessionEnded(true);
    accountTopic_->setAuthError(strings().get(QStringLiteral("auth_err_session")));
    log(QStringLiteral("signed out in memory, but durable cleanup failed: ") + errorText(failure));
    notifyListeners();
}

QCoro::Task<> AppController::queueSessionCleanup(std::optional<QString> departedHash)
{
    // The queue is serial, so two quick sign-outs write in the order they were made.
    QCoro::Task<bool> queued = enqueueSessionStorage([this, departedHash] { return runSessionCleanup(departedHash); });
    co_await std::move(queued);
}

QCoro::Task<bool> AppController::runSessionCleanup(std::optional<QString> departedHash)
{
    QPointer<AppController> self(this);
    std::shared_ptr<SecureStorage> store = storage_;
    const QString one = QStringLiteral("1");
    const QList<NoteStep> steps{
        {SessionKeys::accountSignedOut, one, QStringLiteral("sign-out barrier write failed: ")},
        {SessionKeys::barrierReason, QStringLiteral("signout"), QStringLiteral("sign-out reason note failed: ")},
        {SessionKeys::departedEmailHash, departedHash, QStringLiteral("sign-out departed email note failed: ")},
    };
    QCoro::Task<std::optional<QString>> written = runNoteSteps(store, steps, self, logSink());
    const std::optional<QString> markerError = co_await std::move(written);
    QCoro::Task<bool> payload = deleteSessionPayload(store, QStringLiteral("sign-out cleanup"));
    co_await std::move(payload);
    if (!markerError)
        co_return true;
    // Without the marker the next start would find no barrier and could take
    // the old account back by a trial, so a lost marker is retried whatever
    // the payload deletion gave.
    QCoro::Task<std::optional<QString>> again = tryStep(store, SessionKeys::accountSignedOut, one);
    const std::optional<QString> retry = co_await std::move(again);
    if (!retry)
        co_return true;
    if (self)
        log(QStringLiteral("sign-out barrier retry failed: ") + *retry);
    throw StateError(QStringLiteral("durable sign-out failed: marker=") + *markerError + QStringLiteral(" retry=") +
                     *retry);
}

// ---- sign-in notices ----------------------------------------------------------------------

std::optional<std::pair<QString, QString>> AppController::revokedSignInParts() const
{
    const AccountSessionState& session = accountTopic_->session();
    if (hasSession() || session.barrierReason != QLatin1String("revoked") || session.authRequired ||
        !(session.sessionEnded || session.signedOutBarrier) || !session.barrierRevocation)
        return std::nullopt;
    return strings().revokedSignInParts(*session.barrierRevocation);
}

std::optional<QString> AppController::revokedSignInNotice() const
{
    const std::optional<std::pair<QString, QString>> parts = revokedSignInParts();
    if (!parts)
        return std::nullopt;
    return parts->first + QLatin1Char(' ') + parts->second;
}

std::optional<QString> AppController::signInNotice() const
{
    if (!signedOutBarrier() || hasSession())
        return std::nullopt;
    if (std::optional<QString> revoked = revokedSignInNotice())
        return revoked;
    const Strings text = strings();
    const AccountSessionState& session = accountTopic_->session();
    if (session.authRequiredEmailMask)
        return text.authRequiredConnect(*session.authRequiredEmailMask);
    if (session.sessionEnded && !session.authRequired && session.barrierReason == QLatin1String("revoked"))
        return text.get(QStringLiteral("auth_session_ended"));
    return text.get(session.authRequired ? QStringLiteral("auth_required_connect")
                                         : QStringLiteral("signed_out_connect"));
}

std::optional<QString> AppController::serverSignInNotice() const
{
    if (!accountTopic_->session().authRequired)
        return std::nullopt;
    return signInNotice();
}

std::optional<QString> AppController::supportSignInNotice() const
{
    if (!signedOutBarrier() || hasSession())
        return std::nullopt;
    return strings().get(QStringLiteral("support_signed_out"));
}
