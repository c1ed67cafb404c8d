// The session of the account side: the token and what belongs to it, the
// signed-out barrier with its notes, the storage queue that makes them
// durable, and the device id every account request names the computer by.
#pragma once

#include "core/serial_chain.h"
#include "core/session_end.h"
#include "core/shared_task.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class OneShotSignal;

// The session of one moment: its epoch and client token. Every account
// operation captures one before its first wait and applies its result only
// while it is still current.
struct SessionOperationContext {
    int sessionEpoch = 0;
    std::optional<QString> clientToken;
};

// Thrown inside the account flows when their result belongs to a superseded
// session; callers treat it as a silent cancel.
struct SessionOperationCancelled {};

// The seven payload keys and the six barrier notes, in deletion order.
namespace SessionKeys {
inline const QString clientToken = QStringLiteral("clientToken");
inline const QString telemetryOwnerScope = QStringLiteral("telemetryOwnerScope");
inline const QString subUrl = QStringLiteral("subUrl");
inline const QString accountEmail = QStringLiteral("accountEmail");
inline const QString accountEmailVerified = QStringLiteral("accountEmailVerified");
inline const QString emailAfterPayAccount = QStringLiteral("emailAfterPayAccount");
inline const QString pollPending = QStringLiteral("poll_pending_tv_update");
inline const QString sessionSource = QStringLiteral("sessionSource");
inline const QString accountSignedOut = QStringLiteral("accountSignedOut");
inline const QString barrierReason = QStringLiteral("barrierReason");
inline const QString departedEmailHash = QStringLiteral("departedEmailHash");
inline const QString barrierEmailMask = QStringLiteral("barrierEmailMask");
inline const QString barrierRevocation = QStringLiteral("barrierRevocation");
inline const QString barrierNoTrial = QStringLiteral("barrierNoTrial");
inline const QString newAccountUnconfirmed = QStringLiteral("newAccountUnconfirmed");
inline const QString deviceId = QStringLiteral("deviceId.v2");
inline const QString legacyDeviceId = QStringLiteral("deviceId");

inline const QStringList payload{clientToken,  telemetryOwnerScope,  subUrl,     accountEmail,
                                 accountEmailVerified, emailAfterPayAccount, pollPending};
inline const QStringList barrierNotes{barrierReason,     departedEmailHash, barrierEmailMask,
                                      barrierRevocation, barrierNoTrial,    newAccountUnconfirmed};
}  // namespace SessionKeys

struct AccountSessionState {
    // ---- session ----
    std::optional<QString> clientToken;
    // +1 on every change of session (commit, rollback, sign-out, revocation).
    int sessionEpoch = 0;
    std::optional<AccountInfo> account;
    std::optional<QString> accountEmail;   // lower-cased and trimmed
    bool accountEmailVerified = false;
    std::optional<QString> subscriptionUrl;
    bool signedOutBarrier = false;
    std::optional<QString> barrierReason;   // "signout", "auth_required" or "revoked"
    std::optional<QString> departedEmailHash;
    std::optional<QString> barrierEmailMask;
    std::optional<SessionRevocation> barrierRevocation;
    bool barrierNoTrial = false;
    bool newAccountUnconfirmed = false;
    bool sessionSourceNewAccount = false;
    // The keyring would not give the stored session (locked, or the unlock
    // refused): the user is not signed out, the session is out of reach.
    bool storedSessionLocked = false;
    // An unlock asked again is under way; the keyring's refusals so far.
    bool keyringUnlocking = false;
    int keyringRefusals = 0;
    std::optional<QString> emailAfterPayAccount;
    // The server ended the session (or a sign-out's clean-up failed) and no new one was made.
    bool sessionEnded = false;
    bool authRequired = false;
    std::optional<QString> authRequiredEmailMask;
    std::optional<MicroTime> clientTokenAt;
    // The serial queue every write and delete of a session key goes through.
    std::shared_ptr<SerialChain> sessionStorage = std::make_shared<SerialChain>();
    // Completed once the session restore has run (whatever its outcome).
    std::shared_ptr<OneShotSignal> sessionRestoreDone;
    // No password store answers: the session is kept in the owner-only file.
    bool keychainInFile = false;
    // The window has said so once (kept across restarts).
    bool keychainFileTold = false;
};

// The device id every account request names the computer by; loaded once per run.
struct AccountDeviceState {
    std::optional<QString> deviceId;
    // The load in progress, shared by every caller.
    SharedTask<std::optional<QString>> deviceIdLoad;
    bool deviceIdFromCache = false;
    std::optional<qint64> deviceIdMs;
};
