// The two ends of a session: the server refusing the token (revocation) and
// the user signing out. Both end the session in memory at once, leave the
// app behind the signed-out barrier with the notes that later decide what a
// new account may be, and make the end durable through the storage queue.
// The sign-in notices the screens show behind the barrier are read here too.
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/traffic_counters.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/account_peers.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/offers_topic.h"

#include "core/email_gate.h"
#include "core/error_text.h"
#include "core/hasher.h"
#include "core/secure_storage.h"
#include "core/state_error.h"
#include "ui/strings.h"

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
                                                 QPointer<AccountTopic> owner, LogSink log)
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

QString AccountTopic::emailHash(const QString& email) const
{
    return host_.hasher().sha256Hex((QStringLiteral("departed-email:") + normalizeEmail(email)).toUtf8());
}

std::optional<QString> AccountTopic::departedHashOnLeave() const
{
    if (hasText(accountEmail()))
        return emailHash(*accountEmail());
    if (!clientToken())
        return session_.departedEmailHash;
    return std::nullopt;
}

void AccountTopic::reportInvalidToken(QList<TelemetryEvent>* carry)
{
    const std::optional<QString>& token = clientToken();
    if (!token || flows_.invalidTokenReported == token)
        return;
    setInvalidTokenReported(token);
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // A token restored from an earlier run has no age of its own.
    qint64 tokenAge = 0;
    if (const std::optional<MicroTime>& tokenAt = session_.clientTokenAt)
        tokenAge = std::max<qint64>(1, duration_cast<seconds>(now() - *tokenAt).count());
    const qint64 sinceStart = std::max<qint64>(0, duration_cast<seconds>(now() - lifecycle_.startedAt()).count());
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

void AccountTopic::dropEndedSessionMarks()
{
    // A payment mark of the ended session must not ask the next one for long polls;
    // nor may its Plans tab request, its traffic figures or its focus re-read reach the next account.
    forgetPayment();
    emit endedSessionMarksDropped();
}

// ---- revocation ---------------------------------------------------------------------------

QCoro::Task<> AccountTopic::onSessionRevoked(std::optional<QString> where, std::optional<SessionRevocation> revocation,
                                             std::optional<QString> token)
{
    if (!clientToken() && sessionEnded())
        co_return;
    // A late refusal of an earlier token must not end the session that replaced it.
    if (token && token != clientToken())
        co_return;
    QPointer<AccountTopic> self(this);

    std::optional<QList<TelemetryEvent>> carried;
    if (!session_.authRequired)
        carried.emplace();
    QList<TelemetryEvent>* carry = carried ? &*carried : nullptr;
    if (where)
        reportInvalidToken(carry);

    const QString reason =
        session_.authRequired ? QStringLiteral("auth_required") : QStringLiteral("revoked");
    const bool revoked = reason == QLatin1String("revoked");
    const std::optional<QString> departedHash = departedHashOnLeave();
    const std::optional<QString> mask = revoked ? std::nullopt : session_.authRequiredEmailMask;
    const std::optional<SessionRevocation> kept = revoked ? revocation : std::nullopt;
    std::optional<RevokeAction> action;
    std::optional<QString> status;
    if (account())
        status = accountStatusName(account()->status);
    if (revoked)
        action = revokeActionFor(accountEmail(), status);
    const bool noTrial = action == RevokeAction::signIn;

    setBarrierReason(reason);
    setBarrierNoTrial(noTrial);
    setDepartedEmailHash(departedHash);
    setBarrierRevocation(kept);
    emit sessionLeaving();

    log(QStringLiteral("session revoked by server — clearing token"), carry);
    if (action) {
        log(kept ? kept->logLine() : QStringLiteral("session revoked reason=? by=?"), carry);
        log(revokeDecisionLine(*action, accountEmail(), status), carry);
    }

    emit sessionRevoked();
    QCoro::Task<> disconnecting = peers_.disconnect();

    advanceSessionEpoch();
    supersedeAuthFlow();
    supersedeTrialRequest();
    setClientToken(std::nullopt);
    setTokenTime(std::nullopt);
    setPendingAuthEmail(std::nullopt);
    setSessionEnded(true);
    // An anonymous account without payment keeps no barrier in memory: a fresh trial stays possible in this run.
    if (noTrial)
        setSignedOutBarrier(true);

    replaceCredentialScopedState(std::nullopt, std::nullopt);
    stopTrialRequest();
    setAuthBusy(false);
    setVerifyBonusDays(std::nullopt);
    setCodeBurned(false);
    dropEndedSessionMarks();

    event(TelemetryEventType::authFail,
          {.carry = carry, .level = TelemetryLevel::warning, .message = QStringLiteral("session revoked")});
    if (carried) {
        setRevokeCarry(RevokeCarry{sessionEpoch(), *carried});
        emit revokeCarryHeld();
    }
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
        setAuthError(strings().get(QStringLiteral("auth_err_session")));
    } else if (!durable) {
        setAuthError(strings().get(QStringLiteral("auth_err_session")));
        log(QStringLiteral("revoked-session boundary is not durable"));
    }

    co_await std::move(disconnecting);
    if (self)
        notifyListeners();
}

QCoro::Task<bool> AccountTopic::writeRevokedBarrier(QString reason, std::optional<QString> departedHash,
                                                    std::optional<QString> mask,
                                                    std::optional<SessionRevocation> revocation, bool noTrial)
{
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SecureStorage> store = host_.storage();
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
    QCoro::Task<std::optional<QString>> written = runNoteSteps(store, steps, self, host_.log);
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

QCoro::Task<> AccountTopic::signOut()
{
    QPointer<AccountTopic> self(this);
    QCoro::Task<> disconnecting = peers_.disconnect();
    const std::optional<QString> departedHash = departedHashOnLeave();
    const bool hadToken = clientToken().has_value();

    advanceSessionEpoch();
    supersedeAuthFlow();
    supersedeTrialRequest();
    setClientToken(std::nullopt);
    setSessionEnded(false);
    setSignedOutBarrier(true);
    setBarrierReason(QStringLiteral("signout"));
    // The token setter did nothing, so it told nobody of the barrier either.
    if (!hadToken)
        emit signedOutWithoutToken();

    setDepartedEmailHash(departedHash);
    setAuthRequired(false, std::nullopt);
    setBarrierEmailMask(std::nullopt);
    setBarrierRevocation(std::nullopt);
    setBarrierNoTrial(false);
    emit sessionLeaving();
    setAccountEmail(std::nullopt);
    setAccountEmailVerified(false);
    resetEmailAfterPay();
    setAccount(std::nullopt);
    replaceSubUrl(std::nullopt);

    stopTrialRequest();
    setAuthBusy(false);
    setAuthError(std::nullopt);
    setVerifyBonusDays(std::nullopt);
    setPendingAuthEmail(std::nullopt);
    emit referralEnded();
    setCodeBurned(false);
    setTrialError(std::nullopt);
    clearCredentialSubscription();
    dropEndedSessionMarks();
    emit accountNoticesEnded();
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
    setSessionEnded(true);
    setAuthError(strings().get(QStringLiteral("auth_err_session")));
    log(QStringLiteral("signed out in memory, but durable cleanup failed: ") + errorText(failure));
    notifyListeners();
}

QCoro::Task<> AccountTopic::queueSessionCleanup(std::optional<QString> departedHash)
{
    // The queue is serial, so two quick sign-outs write in the order they were made.
    QCoro::Task<bool> queued = enqueueSessionStorage([this, departedHash] { return runSessionCleanup(departedHash); });
    co_await std::move(queued);
}

QCoro::Task<bool> AccountTopic::runSessionCleanup(std::optional<QString> departedHash)
{
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SecureStorage> store = host_.storage();
    const QString one = QStringLiteral("1");
    const QList<NoteStep> steps{
        {SessionKeys::accountSignedOut, one, QStringLiteral("sign-out barrier write failed: ")},
        {SessionKeys::barrierReason, QStringLiteral("signout"), QStringLiteral("sign-out reason note failed: ")},
        {SessionKeys::departedEmailHash, departedHash, QStringLiteral("sign-out departed email note failed: ")},
    };
    QCoro::Task<std::optional<QString>> written = runNoteSteps(store, steps, self, host_.log);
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

std::optional<std::pair<QString, QString>> AccountTopic::revokedSignInParts() const
{
    const AccountSessionState& session = session_;
    if (hasSession() || session.barrierReason != QLatin1String("revoked") || session.authRequired ||
        !(session.sessionEnded || session.signedOutBarrier) || !session.barrierRevocation)
        return std::nullopt;
    return strings().revokedSignInParts(*session.barrierRevocation);
}

std::optional<QString> AccountTopic::revokedSignInNotice() const
{
    const std::optional<std::pair<QString, QString>> parts = revokedSignInParts();
    if (!parts)
        return std::nullopt;
    return parts->first + QLatin1Char(' ') + parts->second;
}

std::optional<QString> AccountTopic::signInNotice() const
{
    if (!signedOutBarrier() || hasSession())
        return std::nullopt;
    if (std::optional<QString> revoked = revokedSignInNotice())
        return revoked;
    const Strings text = strings();
    const AccountSessionState& session = session_;
    if (session.authRequiredEmailMask)
        return text.authRequiredConnect(*session.authRequiredEmailMask);
    if (session.sessionEnded && !session.authRequired && session.barrierReason == QLatin1String("revoked"))
        return text.get(QStringLiteral("auth_session_ended"));
    return text.get(session.authRequired ? QStringLiteral("auth_required_connect")
                                         : QStringLiteral("signed_out_connect"));
}

std::optional<QString> AccountTopic::serverSignInNotice() const
{
    if (!session_.authRequired)
        return std::nullopt;
    return signInNotice();
}

std::optional<QString> AccountTopic::supportSignInNotice() const
{
    if (!signedOutBarrier() || hasSession())
        return std::nullopt;
    return strings().get(QStringLiteral("support_signed_out"));
}
