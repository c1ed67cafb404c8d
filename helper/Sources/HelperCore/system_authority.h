// The authorization service and the login sessions of the machine, asked over
// the system bus without ever holding up the helper's loop.
#pragma once

#include "HelperCore/user_access.h"

#include <QDBusConnection>
#include <QObject>

namespace helper {

// polkit: CheckAuthorization of the helper's action for the peer's process
// (pid, start time, uid), never with an interactive prompt: a user polkit
// would ask to authenticate is refused.
class PolkitAuthority final : public QObject, public UserAuthority {
    Q_OBJECT
public:
    // Longer than the server's admission deadline, which decides first.
    static constexpr int callTimeoutMs = 15'000;
    explicit PolkitAuthority(QObject* parent = nullptr);
    void check(const PeerUser& peer, std::function<void(AuthorityAnswer)> done) override;
};

// logind: whether a user has an active session. Where logind does not run, no
// user has one.
class LogindSessions final : public QObject, public SessionDirectory {
    Q_OBJECT
public:
    static constexpr int callTimeoutMs = 5'000;
    explicit LogindSessions(QObject* parent = nullptr);
    void hasActiveSession(int uid, std::function<void(std::optional<bool>)> done) override;
};

// The system bus, connected again when an earlier attempt failed (the helper
// may start before the bus does); not connected when there is none.
QDBusConnection systemBus();

}  // namespace helper
