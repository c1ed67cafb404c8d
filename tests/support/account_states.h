// Account states a test starts from, reached the way the product reaches
// them: the notes a departure leaves in the secure store, read back by the
// start-up restore, and the backend's answers to /trial and /me.
#pragma once

#include "controller_harness.h"
#include "session_seed.h"

#include "ui/state/app_controller/account_session_state.h"

#include <QString>

#include <optional>

// What a departure leaves in the secure store beside the signed-out marker.
struct BarrierNotes {
    // Nothing: the marker without a reason (an unread one).
    std::optional<QString> reason = QStringLiteral("signout");
    std::optional<QString> departedEmailHash;
    // Kept for an auth_required barrier.
    std::optional<QString> emailMask;
    // Kept for a revoked one: the account had no password, so no /trial first.
    bool noTrial = false;
    // A new-account request before the departure was answered, but its session was never saved.
    bool newAccountUnconfirmed = false;
};

// The signed-out barrier as a start finds it: the notes in the secure store, read by the restore.
inline void restoreBarrier(ControllerHarness& h, const BarrierNotes& notes = {})
{
    QMap<QString, QString>& items = h.storage->items;
    const auto put = [&items](const QString& key, const std::optional<QString>& value) {
        if (value)
            items.insert(key, *value);
        else
            items.remove(key);
    };
    put(SessionKeys::accountSignedOut, QStringLiteral("1"));
    put(SessionKeys::barrierReason, notes.reason);
    put(SessionKeys::departedEmailHash, notes.departedEmailHash);
    put(SessionKeys::barrierEmailMask, notes.emailMask);
    put(SessionKeys::barrierNoTrial, notes.noTrial ? std::optional<QString>(QStringLiteral("1")) : std::nullopt);
    put(SessionKeys::newAccountUnconfirmed,
        notes.newAccountUnconfirmed ? std::optional<QString>(QStringLiteral("1")) : std::nullopt);
    h.run(h.restoreSession());
}

// One scripted answer of the backend at `path`, kept for every later call there.
inline void answerApi(ControllerHarness& h, const QString& path, int status, const QString& body)
{
    h.api[path] = [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

// A /trial request the backend refuses with `status` and `body`; by default a refusal the app has no
// word of its own for, which leaves the generic trial error.
inline void refuseTrial(ControllerHarness& h, int status = 418,
                        const QString& body = QStringLiteral(R"({"code": "teapot", "detail": "no trial"})"))
{
    answerApi(h, QStringLiteral("/app/v1/trial"), status, body);
    h.run(h->startTrial());
}

// A /trial request the backend refuses with auth_required: the barrier goes up, asking for the account's password.
inline void refuseTrialAuthRequired(ControllerHarness& h)
{
    refuseTrial(h, 403, QStringLiteral(R"({"code": "auth_required"})"));
}

// The account as the backend's /me answer `body` (a JSON object) describes it, read by the account re-read.
inline void answerMe(ControllerHarness& h, const QString& body)
{
    answerApi(h, QStringLiteral("/app/v1/me"), 200, body);
    h.run(h->refreshAccount());
}
