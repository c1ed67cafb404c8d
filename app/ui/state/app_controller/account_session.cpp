// The session core: the token and its setter, the operation contexts that
// drop stale results, the serial queue every session key is written through,
// the barrier-first commit with its rollback and repair, the start-up restore
// and the replacement of everything that belongs to one credential.
#include "ui/state/app_controller/account_peers.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/support_topic.h"

#include "core/error_text.h"
#include "platform/mac/keychain_secure_storage.h"
#include "core/hasher.h"
#include "core/json_read.h"
#include "core/one_shot_signal.h"
#include "core/secure_storage.h"
#include "core/state_error.h"

#include <QPointer>

inline namespace app_controller_account_session {

// A read that reports its failure instead of throwing it.
struct NoteRead {
    std::optional<QString> value;
    std::optional<QString> error;
    bool locked = false;   // the keyring stays locked
};

QCoro::Task<NoteRead> readNote(std::shared_ptr<SecureStorage> store, QString key)
{
    NoteRead out;
    try {
        out.value = co_await store->read(std::move(key));
    } catch (const KeychainLocked&) {
        out.error = errorText(std::current_exception());
        out.locked = true;
    } catch (...) {
        out.error = errorText(std::current_exception());
    }
    co_return out;
}

bool isKeychainLocked(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KeychainLocked&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

constexpr int kRepairPasses = 3;
constexpr qsizetype kOwnerRecordMax = 1024;
constexpr qsizetype kOwnerMin = 9;
constexpr qsizetype kOwnerMax = 256;

}  // namespace app_controller_account_session

// ---- contexts -------------------------------------------------------------------------

SessionOperationContext AccountTopic::captureSessionOperation() const
{
    return SessionOperationContext{sessionEpoch(), clientToken()};
}

bool AccountTopic::sessionContextIsCurrent(const SessionOperationContext& context) const
{
    return sessionOperationIsCurrent(context.sessionEpoch, context.clientToken);
}

bool AccountTopic::sessionOperationIsCurrent(int epoch, const std::optional<QString>& token) const
{
    return epoch == sessionEpoch() && token == clientToken();
}

void AccountTopic::requireCurrentSession(const SessionOperationContext& context) const
{
    if (!sessionContextIsCurrent(context))
        throw SessionOperationCancelled{};
}

QCoro::Task<bool> AccountTopic::acceptSessionOperation(int epoch, std::optional<QString> token)
{
    if (sessionOperationIsCurrent(epoch, token))
        co_return true;
    co_await repairPersistedSession();
    co_return false;
}

// ---- the token ------------------------------------------------------------------------

void AccountTopic::setClientToken(std::optional<QString> token)
{
    if (token == clientToken())
        return;
    const bool firstToken = !clientToken() && token;
    holdToken(std::move(token));
    emit liveSecretsChanged();
    // The key poll and the revision belong to the old session's subscription.
    emit sessionTokenReplaced();
    if (firstToken)
        emit firstTokenHeld();
}

void AccountTopic::takeStoredSession(StoredSession stored)
{
    setClientToken(std::move(stored.token));
    if (hasText(stored.subUrl))
        replaceSubUrl(stored.subUrl);
    setAccountEmail(std::move(stored.email));
    setAccountEmailVerified(stored.emailVerified);
    setEmailAfterPayAccount(std::move(stored.emailAfterPayAccount));
}

// ---- the storage queue ----------------------------------------------------------------

QCoro::Task<bool> AccountTopic::enqueueSessionStorage(std::function<QCoro::Task<bool>()> task)
{
    // A task queued behind others may come to run after the controller is gone.
    std::function<QCoro::Task<bool>()> guarded = [self = QPointer<AccountTopic>(this), task = std::move(task)] {
        if (!self)
            throw StateError(QStringLiteral("controller gone"));
        return task();
    };
    std::shared_ptr<SerialChain> queue = session_.sessionStorage;
    QCoro::Task<bool> queued = queue->run<bool>(std::move(guarded));
    co_return co_await std::move(queued);
}

QCoro::Task<> AccountTopic::waitForSessionCleanup()
{
    // Sign-out queues its cleanup on the storage queue; waiting for the
    // queue's present end waits for it too.
    std::shared_ptr<SerialChain> queue = session_.sessionStorage;
    co_await queue->idle();
}

// ---- repair and rollback --------------------------------------------------------------

QCoro::Task<> AccountTopic::repairPersistedSession()
{
    QCoro::Task<bool> repair = enqueueSessionStorage([this] { return runSessionRepair(); });
    co_await std::move(repair);
}

QCoro::Task<bool> AccountTopic::runSessionRepair()
{
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SecureStorage> store = host_.storage();
    for (int pass = 0; pass < kRepairPasses; ++pass) {
        if (!self)
            co_return false;
        // Memory as it is at the start of the pass; a session change during
        // the pass makes another pass.
        const int epoch = sessionEpoch();
        const std::optional<QString> token = clientToken();
        const std::optional<QString> url = subscriptionUrl();
        const std::optional<QString> email = accountEmail();
        const bool verified = accountEmailVerified();
        std::optional<QString> ownerRecord;
        if (const std::optional<QString>& owner = peers_.telemetryOwner(); token && owner)
            ownerRecord = encodeTelemetryOwner(*owner, *token);

        co_await store->write(SessionKeys::accountSignedOut, QStringLiteral("1"));
        if (!token) {
            // Everything of the payload but the after-pay and poll notes.
            const QStringList keys = SessionKeys::payload.mid(0, 5);
            for (const QString& key : keys)
                co_await store->remove(key);
        } else {
            co_await store->write(SessionKeys::clientToken, *token);
            if (ownerRecord)
                co_await store->write(SessionKeys::telemetryOwnerScope, *ownerRecord);
            else
                co_await store->remove(SessionKeys::telemetryOwnerScope);
            if (hasText(url))
                co_await store->write(SessionKeys::subUrl, *url);
            else
                co_await store->remove(SessionKeys::subUrl);
            if (hasText(email)) {
                co_await store->write(SessionKeys::accountEmail, *email);
                co_await store->write(SessionKeys::accountEmailVerified,
                                      verified ? QStringLiteral("1") : QStringLiteral("0"));
            } else {
                co_await store->remove(SessionKeys::accountEmail);
                co_await store->remove(SessionKeys::accountEmailVerified);
            }
            co_await store->remove(SessionKeys::accountSignedOut);
        }
        if (!self)
            co_return false;
        if (sessionEpoch() == epoch)
            co_return true;
    }
    co_return false;
}

void AccountTopic::rollbackUncommittedSession(const SessionOperationContext& context)
{
    if (!sessionContextIsCurrent(context))
        return;
    advanceSessionEpoch();
    setClientToken(std::nullopt);
    setSessionEnded(false);
    setPendingAuthEmail(std::nullopt);
    replaceCredentialScopedState(std::nullopt, std::nullopt);
}

QCoro::Task<> AccountTopic::repairAfterSessionCommitFailure(SessionOperationContext context)
{
    rollbackUncommittedSession(context);
    QPointer<AccountTopic> self(this);
    std::exception_ptr failure;
    try {
        co_await repairPersistedSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("uncommitted session repair failed: ") + errorText(failure));
}

// ---- commit ---------------------------------------------------------------------------

QCoro::Task<bool> AccountTopic::commitSession(QString token, QString accountId, std::optional<QString> subUrl,
                                              SessionOperationContext requestContext,
                                              std::optional<QString> source)
{
    QPointer<AccountTopic> self(this);
    // The barrier goes to storage before the token: a crash from here to the
    // end of the commit restarts behind it and the half-written session is dropped.
    // Tasks are built outside the co_await expression: its temporaries are not destroyed reliably there.
    QCoro::Task<bool> barrierTask =
        enqueueSessionStorage([this, requestContext] { return writeBarrierFirst(requestContext); });
    const bool barrierWritten = co_await std::move(barrierTask);
    if (!self)
        co_return false;
    if (!barrierWritten || sessionEpoch() != requestContext.sessionEpoch) {
        co_await repairPersistedSession();
        co_return false;
    }

    advanceSessionEpoch();
    setClientToken(token);
    setTokenTime(now());
    const SessionOperationContext context = captureSessionOperation();
    const std::optional<QString> url = normalizedSessionSubUrl(subUrl);
    replaceCredentialScopedState(url, accountId);

    bool committed = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> commitTask = enqueueSessionStorage([this, context, accountId, url, source] {
            return writeCommittedSession(context, accountId, url, source);
        });
        committed = co_await std::move(commitTask);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        co_await repairAfterSessionCommitFailure(context);
        std::rethrow_exception(failure);
    }
    if (!committed) {
        co_await repairPersistedSession();
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> AccountTopic::writeBarrierFirst(SessionOperationContext context)
{
    if (!sessionContextIsCurrent(context))
        co_return false;
    QPointer<AccountTopic> self(this);
    co_await host_.storage()->write(SessionKeys::accountSignedOut, QStringLiteral("1"));
    co_return self && sessionContextIsCurrent(context);
}

QCoro::Task<bool> AccountTopic::writeCommittedSession(SessionOperationContext context, QString accountId,
                                                      std::optional<QString> subUrl, std::optional<QString> source)
{
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SecureStorage> store = host_.storage();
    const std::function current = [&self, &context] { return self && self->sessionContextIsCurrent(context); };
    if (!current() || !context.clientToken)
        co_return false;
    const QString token = *context.clientToken;
    const QString ownerRecord = encodeTelemetryOwner(QStringLiteral("account:") + accountId, token);

    co_await store->write(SessionKeys::clientToken, token);
    if (!current())
        co_return false;
    co_await store->write(SessionKeys::telemetryOwnerScope, ownerRecord);
    if (!current())
        co_return false;
    if (subUrl)
        co_await store->write(SessionKeys::subUrl, *subUrl);
    else
        co_await store->remove(SessionKeys::subUrl);
    if (!current())
        co_return false;
    co_await store->remove(SessionKeys::accountEmail);
    if (!current())
        co_return false;
    co_await store->remove(SessionKeys::accountEmailVerified);
    if (!current())
        co_return false;
    co_await commitSessionSource(store, source);
    if (!current())
        co_return false;
    co_await store->remove(SessionKeys::accountSignedOut);
    if (!current())
        co_return false;
    co_await clearBarrierNotes(store);
    co_return current();
}

QCoro::Task<> AccountTopic::commitSessionSource(std::shared_ptr<SecureStorage> storage, std::optional<QString> value)
{
    QPointer<AccountTopic> self(this);
    std::exception_ptr failure;
    try {
        if (value)
            co_await storage->write(SessionKeys::sessionSource, *value);
        else
            co_await storage->remove(SessionKeys::sessionSource);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a note: the session itself is committed without it.
    if (failure && self)
        log(QStringLiteral("session source note failed: ") + errorText(failure));
}

// ---- payload and notes ----------------------------------------------------------------

QCoro::Task<bool> AccountTopic::deleteSessionPayload(std::shared_ptr<SecureStorage> storage, QString what)
{
    QPointer<AccountTopic> self(this);
    bool allGone = true;
    for (const QString& key : SessionKeys::payload) {
        std::exception_ptr failure;
        try {
            co_await storage->remove(key);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            allGone = false;
            if (self)
                log(what + QStringLiteral(" failed for ") + key + QStringLiteral(": ") + errorText(failure));
        }
    }
    co_return allGone;
}

QCoro::Task<> AccountTopic::clearBarrierNotes(std::shared_ptr<SecureStorage> storage)
{
    QPointer<AccountTopic> self(this);
    for (const QString& key : SessionKeys::barrierNotes) {
        std::exception_ptr failure;
        try {
            co_await storage->remove(key);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && self)
            log(QStringLiteral("barrier note cleanup failed (") + key + QStringLiteral("): ") + errorText(failure));
    }
}

// ---- the credential -------------------------------------------------------------------

std::optional<QString> AccountTopic::normalizedSessionSubUrl(const std::optional<QString>& url)
{
    if (!url)
        return std::nullopt;
    const QString trimmed = url->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

void AccountTopic::replaceSubUrl(const std::optional<QString>& url)
{
    if (url == subscriptionUrl())
        return;
    // A fetch still running belongs to the old URL, and so do the paced
    // retries of its stub answers and the gate of its failure reports.
    emit subscriptionUrlReplacing();
    setSubscriptionUrl(url);
    emit liveSecretsChanged();
}

void AccountTopic::replaceCredentialScopedState(std::optional<QString> subUrl, std::optional<QString> clientId)
{
    // The same account keeps its notices; any other credential starts afresh.
    const bool sameAccount = clientId && account() && account()->accountId == *clientId;
    if (!sameAccount) {
        emit accountNoticesEnded();
        persistSettings();
    }

    replaceSubUrl(subUrl);
    setAccount(std::nullopt);
    setAccountEmail(std::nullopt);
    setAccountEmailVerified(false);
    forgetEmailPolicy();
    setEmailAfterPayAccount(std::nullopt);

    clearCredentialSubscription();

    // Its support chat, referral, activation window and payment signal.
    setSupportLastMessageId(0);
    emit credentialScopeEnded();
    emit referralEnded();
    forgetScreenConfirmation();
}

void AccountTopic::clearCredentialSubscription()
{
    // The old credential's subscription and everything derived from it: the
    // next account must not see its links, its error or its "update the app" card.
    emit credentialSubscriptionCleared();
}

// ---- the telemetry owner record -------------------------------------------------------

QString AccountTopic::encodeTelemetryOwner(const QString& owner, const QString& token) const
{
    Json record = Json::object();
    record["v"] = 1;
    record["owner"] = owner.toStdString();
    record["tokenHash"] = host_.hasher().sha256Hex(token.toUtf8()).toStdString();
    return QString::fromStdString(record.dump());
}

std::optional<QString> AccountTopic::decodeTelemetryOwner(const std::optional<QString>& stored,
                                                            const QString& token) const
{
    if (!stored || stored->size() > kOwnerRecordMax)
        return std::nullopt;
    const Json record = json_read::parse(stored->toUtf8()).value_or(Json());
    if (!record.is_object())
        return std::nullopt;
    const auto v = record.find("v");
    if (v == record.end() || !v->is_number() || *v != 1)
        return std::nullopt;
    const auto owner = record.find("owner");
    const auto hash = record.find("tokenHash");
    if (owner == record.end() || !owner->is_string() || hash == record.end() || !hash->is_string())
        return std::nullopt;
    if (QString::fromStdString(hash->get<std::string>()) != host_.hasher().sha256Hex(token.toUtf8()))
        return std::nullopt;
    const QString text = QString::fromStdString(owner->get<std::string>());
    if (!text.startsWith(QStringLiteral("account:")) || text.size() < kOwnerMin || text.size() > kOwnerMax)
        return std::nullopt;
    return text;
}

// ---- start-up restore -----------------------------------------------------------------

QCoro::Task<> AccountTopic::restoreSession()
{
    // Whoever waits for the session restore is released whatever its outcome.
    std::shared_ptr<OneShotSignal> done = session_.sessionRestoreDone;
    std::exception_ptr failure;
    try {
        co_await restoreSessionFromStorage();
    } catch (...) {
        failure = std::current_exception();
    }
    done->fire();
    if (failure)
        std::rethrow_exception(failure);
}

void AccountTopic::keepStoredSessionLocked(const QString& error)
{
    // Not a sign-out: no barrier is set and nothing stored is touched; the
    // home screen and the account area say the keyring is locked.
    session_.storedSessionLocked = true;
    ++session_.keyringRefusals;
    log(QStringLiteral("session restore blocked — keyring locked: ") + error);
    notifyListeners();
}

QCoro::Task<> AccountTopic::unlockStoredSession()
{
    // One ask at a time; the session stays held back while it runs, so a
    // press meanwhile starts nothing over it.
    if (!session_.storedSessionLocked || session_.keyringUnlocking)
        co_return;
    QPointer<AccountTopic> self(this);
    log(QStringLiteral("keyring unlock asked again"));
    session_.keyringUnlocking = true;
    notifyListeners();
    const int refusals = session_.keyringRefusals;
    std::exception_ptr failure;
    try {
        // The read asks the keyring to unlock.
        co_await restoreSessionFromStorage();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    session_.keyringUnlocking = false;
    // The keyring gave what it holds unless it refused again.
    if (session_.keyringRefusals == refusals)
        session_.storedSessionLocked = false;
    if (failure)
        log(QStringLiteral("keyring unlock: the stored session could not be read: ") + errorText(failure));
    notifyListeners();
}

QCoro::Task<> AccountTopic::restoreSessionFromStorage()
{
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SecureStorage> store = host_.storage();
    const int epoch = sessionEpoch();
    const std::function note = [this](const NoteRead& read, const QString& failureLine) {
        if (read.error)
            log(failureLine + *read.error);
        return read.value;
    };

    const NoteRead source = co_await readNote(store, SessionKeys::sessionSource);
    if (!self)
        co_return;
    setSessionSourceNewAccount(note(source, QStringLiteral("session source read failed: ")) ==
                                              QStringLiteral("new_account"));

    const NoteRead barrier = co_await readNote(store, SessionKeys::accountSignedOut);
    if (!self)
        co_return;
    if (source.locked || barrier.locked) {
        keepStoredSessionLocked(*(barrier.locked ? barrier.error : source.error));
        co_return;
    }
    if (barrier.error) {
        // Unknown is treated as signed out: no session is restored.
        setSignedOutBarrier(true);
        setBarrierReason(std::nullopt);
        log(QStringLiteral("signed-out barrier read failed — session restore blocked: ") + *barrier.error);
        notifyListeners();
        co_return;
    }
    if (barrier.value) {
        setSignedOutBarrier(true);
        const NoteRead reasonRead = co_await readNote(store, SessionKeys::barrierReason);
        const NoteRead departed = co_await readNote(store, SessionKeys::departedEmailHash);
        if (!self)
            co_return;
        const std::optional<QString> reason = note(reasonRead, QStringLiteral("signed-out barrier reason read failed: "));
        setDepartedEmailHash(note(departed, QStringLiteral("departed email note read failed: ")));
        if (reason == QStringLiteral("auth_required")) {
            const NoteRead mask = co_await readNote(store, SessionKeys::barrierEmailMask);
            if (!self)
                co_return;
            setBarrierEmailMask(note(mask, QStringLiteral("barrier email mask read failed: ")));
        }
        if (reason == QStringLiteral("revoked")) {
            const NoteRead revocation = co_await readNote(store, SessionKeys::barrierRevocation);
            const NoteRead noTrial = co_await readNote(store, SessionKeys::barrierNoTrial);
            if (!self)
                co_return;
            const std::optional<QString> encoded = note(revocation, QStringLiteral("barrier revocation read failed: "));
            setBarrierRevocation(encoded ? SessionRevocation::decode(*encoded) : std::nullopt);
            setBarrierNoTrial(note(noTrial, QStringLiteral("barrier no-trial note read failed: ")) ==
                                             QStringLiteral("1"));
        }
        const NoteRead unconfirmed = co_await readNote(store, SessionKeys::newAccountUnconfirmed);
        if (!self)
            co_return;
        setNewAccountUnconfirmed(
            note(unconfirmed, QStringLiteral("unconfirmed new account note read failed: ")) == QStringLiteral("1"));
        setBarrierReason(reason);

        QString line = QStringLiteral("signed-out barrier restored — stale session ignored");
        if (reason)
            line += QStringLiteral(", reason ") + *reason;
        if (session_.barrierRevocation)
            line += QStringLiteral(" (") + session_.barrierRevocation->reason() + QStringLiteral(")");
        if (session_.barrierNoTrial)
            line += QStringLiteral(", no /trial");
        if (session_.sessionSourceNewAccount)
            line += QStringLiteral(", last session is a new account");
        if (session_.newAccountUnconfirmed)
            line += QStringLiteral(", new account unconfirmed");
        log(line);
        // A token stored behind the barrier is never used.
        QCoro::Task<bool> cleanup =
            enqueueSessionStorage([this, store] { return deleteSessionPayload(store, QStringLiteral("startup cleanup")); });
        co_await std::move(cleanup);
        if (self)
            notifyListeners();
        co_return;
    }

    std::optional<QString> token;
    std::optional<QString> ownerRecord;
    std::optional<QString> url;
    std::optional<QString> email;
    std::optional<QString> verified;
    std::optional<QString> afterPay;
    std::exception_ptr failure;
    try {
        token = co_await store->read(SessionKeys::clientToken);
        ownerRecord = co_await store->read(SessionKeys::telemetryOwnerScope);
        url = co_await store->read(SessionKeys::subUrl);
        email = co_await store->read(SessionKeys::accountEmail);
        verified = co_await store->read(SessionKeys::accountEmailVerified);
        afterPay = co_await store->read(SessionKeys::emailAfterPayAccount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && isKeychainLocked(failure)) {
        keepStoredSessionLocked(errorText(failure));
        co_return;
    }
    if (failure) {
        // Never half a session.
        log(QStringLiteral("secure storage read failed: ") + errorText(failure));
        co_return;
    }
    if (sessionEpoch() != epoch)
        co_return;
    if (!hasText(token)) {
        QCoro::Task<bool> cleanup = enqueueSessionStorage(
            [this, store] { return deleteSessionPayload(store, QStringLiteral("orphan session cleanup")); });
        co_await std::move(cleanup);
        co_return;
    }

    takeStoredSession({.token = *token,
                       .subUrl = url,
                       .email = email,
                       .emailVerified = verified == QStringLiteral("1"),
                       .emailAfterPayAccount = afterPay});
    const int taken = sessionEpoch();
    emit storedSessionTaken(decodeTelemetryOwner(ownerRecord, *token));
    if (!peers_.firstConnectDone() && hasText(url)) {
        // Sessions from before the flag existed have connected already.
        log(QStringLiteral("existing session — marking first connect as done (migration)"));
        // Marking sets the flag at once and stores it, so the migration runs
        // once; setting the flag first would leave nothing to store.
        emit firstConnectMigrationDue();
    }
    bindAttribution();

    const QString bearer = *token;
    std::optional<MeResponse> answer;
    failure = nullptr;
    try {
        answer = co_await host_.trialApi()->me(bearer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !sessionOperationIsCurrent(taken, token))
        co_return;
    if (answer) {
        applyMe(*answer);
        emit sessionAnswered();
        const std::optional<QString> answered = normalizedSessionSubUrl(answer->subUrl);
        if (answered && answered != url)
            startDetachedTask(persistSubUrlForSession(*answered, taken, token), QStringLiteral("subUrl save"));
        log(QStringLiteral("session restored: ") + answer->status + QStringLiteral(", ") +
            QString::number(answer->daysLeft) + QStringLiteral("d left"));
        co_return;
    }

    QCoro::Task<> refused = answerMeFailure(failure, bearer, true, QStringLiteral("me() on startup failed: "),
                                            QStringLiteral("me() on startup failed (offline?): "));
    co_await std::move(refused);
}

QCoro::Task<> AccountTopic::checkKeychainPlace()
{
    QPointer<AccountTopic> self(this);
    const bool inFile = co_await ports_.keychainInFilePort();
    if (!self || inFile == keychainInFile())
        co_return;
    setKeychainInFile(inFile);
    if (inFile)
        log(QStringLiteral("keychain: no password store, the session is kept in an owner-only file"));
    notifyListeners();
}

void AccountTopic::markKeychainFileTold()
{
    if (session_.keychainFileTold)
        return;
    setKeychainFileTold(true);
    persistSettings();
}
