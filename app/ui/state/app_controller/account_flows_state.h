// The account flows (e-mail sign-in, registration, verification, password
// reset, the payment e-mail) and what a sign-out or a server revocation
// leaves behind for them.
#pragma once

#include "core/telemetry.h"
#include "ui/state/app_controller/account_session_state.h"

#include <QList>
#include <QString>

#include <optional>

// The invite code a registration named, for the referral claim of that session.
struct PendingInvite {
    QString code;
    SessionOperationContext context;
};

// Log lines and events of a revocation, held until they can be sent under
// the telemetry scope that follows it.
struct RevokeCarry {
    int sessionEpoch = 0;
    QList<TelemetryEvent> events;
};

struct AccountFlowsState {
    // One flow at a time; sign-out and revocation bump the generation, so a
    // flow still running ends without a trace.
    bool authBusy = false;
    int authGeneration = 0;
    // The server refused the e-mailed code too often; the next successful flow resets it.
    bool codeBurned = false;
    // Days the last e-mail verification added to the plan.
    std::optional<int> verifyBonusDays;
    std::optional<PendingInvite> pendingInvite;
    // The texts last used to refuse an own-account e-mail and an account the server cannot recover.
    std::optional<QString> ownEmailError;
    std::optional<QString> notRecoverableError;
    // The last token reported as invalid.
    std::optional<QString> invalidTokenReported;
    std::optional<RevokeCarry> revokeCarry;
};
