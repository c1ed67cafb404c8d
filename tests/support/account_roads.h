// Session states reached the way the product reaches them, on top of the
// start-up restore and the backend answers of session_seed.h: a session held
// before its account arrived, and a session the server ended.
#pragma once

#include "controller_harness.h"
#include "session_seed.h"

#include <QString>

#include <optional>

// A session as a start restores it while the backend does not answer /me:
// the token is held and no account is known yet. A session already held stays.
inline void holdSession(ControllerHarness& h, const SeededSession& seed = {})
{
    if (!h.accountTopic().session().clientToken)
        restoreSeededSession(h, seed);
}

// The server ends the session: the account re-read is refused with 401
// "invalid_token", and the controller drops the token and keeps the ended
// session's mark. A session is restored first when none is held; the
// test's own script of /me stays as it was.
inline void endSession(ControllerHarness& h)
{
    holdSession(h);
    whileMeAnswers(h, HttpResult{401, QStringLiteral(R"({"code": "invalid_token"})"), {}},
                   [&] { h.run(h->refreshAccount()); });
}
