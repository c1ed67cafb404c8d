// A controller in an account state reached the way the product reaches it:
// the session keys a previous run left in the secure store, the backend's
// /me answer, and the controller's own start-up restore on the fake clock.
// Later account changes come the same way, as the server's next /me answer.
#pragma once

#include "controller_harness.h"

#include "ui/state/account_info.h"

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

struct SeededSession {
    QString token = QStringLiteral("token-1");
    std::optional<QString> subUrl;
    std::optional<QString> email;
    bool emailVerified = false;
    // What /me answers at the restore; without one the backend is unreachable
    // then and the session stays without an account.
    std::optional<AccountInfo> account;
    // A /me body of its own (a JSON object), for what an AccountInfo does not carry; it wins over `account`.
    std::optional<QString> me;
    // Further keys the earlier run left in the secure store.
    QMap<QString, QString> stored;
};

// The /me body the backend sends for `account`. The device facts are the
// computer's own and are never sent.
QString meBodyOf(const AccountInfo& account, const std::optional<QString>& subUrl = std::nullopt);

// /me answers `account` from now on (and names `subUrl` as the session's when given).
void answerMe(ControllerHarness& h, const AccountInfo& account, const std::optional<QString>& subUrl = std::nullopt);

// Leaves `seed` in the secure store as the session of an earlier run and runs
// the controller's start-up restore to its end.
void restoreSeededSession(ControllerHarness& h, const SeededSession& seed = {});

// Runs `step` while /me answers `answer`; the test's own script of /me is
// put back afterwards.
void whileMeAnswers(ControllerHarness& h, const HttpResult& answer, const std::function<void()>& step);

// A session of an earlier run restored at start-up while the backend refuses
// its /me with an error the app has no word for: the session holds `token` and
// `subUrl` and no account until a later read. Nothing waits on the clock.
void restoreSessionWithoutAccount(ControllerHarness& h, const QString& token, const std::optional<QString>& subUrl);

// A session with `account`, restored at start-up.
void restoreSignedIn(ControllerHarness& h, const AccountInfo& account);
// The same with the token `token`, the /me body `me` and the keys `stored` beside the token.
void restoreSignedIn(ControllerHarness& h, const QString& token, const QString& me,
                     const QMap<QString, QString>& stored = {});

// The server's account changed: /me answers `account` and the controller
// re-reads it. A session is restored first when the controller holds none.
void rereadAccount(ControllerHarness& h, const AccountInfo& account);

// The backend's answer to a sign-in or a trial: a new session of account `accountId`.
QString sessionAnswerOf(const QString& token, const QString& accountId, const std::optional<QString>& subUrl,
                        AccountStatus status = AccountStatus::trial);

// The next sign-in and trial answer a new session of `accountId`.
void answerNewSession(ControllerHarness& h, const QString& token, const QString& accountId,
                      const std::optional<QString>& subUrl, AccountStatus status = AccountStatus::trial);

// The e-mail sign-in with the password "pw", as the sign-in screen starts it.
QCoro::Task<bool> signInWithEmail(ControllerHarness& h, const QString& email = QStringLiteral("user@example.com"));
