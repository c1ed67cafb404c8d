// The e-mail sign-in, registration and password-reset flows.
#pragma once

#include "ui/state/app_controller/account_session_state.h"

#include <QString>

#include <optional>

// The e-mail a registration or recovery named, with the session it belongs to.
struct PendingAuthEmail {
    QString email;
    SessionOperationContext context;
};

struct AccountAuthState {
    // The text of the last failed flow, shown under the form.
    std::optional<QString> authError;
    std::optional<PendingAuthEmail> pendingAuthEmail;
};
