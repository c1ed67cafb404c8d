// Who may use the helper, and what one user may do to another's run.
//
// On this platform the path of a peer's program proves nothing: any local
// user can run the genuine program under a debugger, with a library of their
// choosing, or swap the process behind a socket after connecting. So the
// helper admits a connection by the peer's user, as the kernel reports it for
// the socket, asking the system's authorization service (an administrator
// grants or refuses users with its ordinary rules), and runs belong to the
// user that started them.
#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace helper {

// The authorization service's action for every use of the helper.
inline constexpr char controlAction[] = "ru.tarnwick.mac.helper.control";
// Without an authorization service, root and this group's members are admitted.
inline constexpr char fallbackGroup[] = "tarnwick";

// The peer of a socket: its credentials as the kernel took them at connect,
// and its process's start time, read at accept, which pins the process for
// the authorization service.
struct PeerUser {
    int pid = -1;
    int uid = -1;
    int gid = -1;
    QList<int> groups;   // supplementary groups at connect
    std::optional<unsigned long long> startTime;   // clock ticks since boot
};

// Reads the peer of an accepted socket; a field the kernel did not give stays -1 or empty.
PeerUser peerUserOf(int fd);
// The start time of a process from /proc/<pid>/stat, in clock ticks since boot.
std::optional<unsigned long long> processStartTime(int pid);

struct AuthorityAnswer {
    enum class Kind { authorized, refused, unreachable };
    Kind kind = Kind::unreachable;
    QString detail;
};

// The system's authorization service. `done` is called exactly once, on the
// helper's loop, possibly before check returns.
class UserAuthority {
public:
    virtual ~UserAuthority() = default;
    virtual void check(const PeerUser& peer, std::function<void(AuthorityAnswer)> done) = 0;
};

// The login sessions of the machine. `done` gets whether the user has an
// active session, or nothing when that could not be told.
class SessionDirectory {
public:
    virtual ~SessionDirectory() = default;
    virtual void hasActiveSession(int uid, std::function<void(std::optional<bool>)> done) = 0;
};

// Whether the peer belongs to the fallback group: by its credentials or by
// the group database naming its user.
bool inFallbackGroup(const PeerUser& peer);

// The admission of one peer's user.
class UserAdmission {
public:
    struct Decision {
        bool admitted = false;
        QString reason;   // the wire word of a refusal
        QString why;      // what the log says
    };
    using GroupTest = std::function<bool(const PeerUser&)>;

    // `helperUid` is the helper's own user: an unprivileged helper has nothing
    // to keep from the user it runs as, who could as well run it themselves.
    UserAdmission(std::shared_ptr<UserAuthority> authority, int helperUid, GroupTest inGroup,
                  std::function<void(const QString&)> log);

    // Calls `done` exactly once, possibly before it returns.
    void admit(const PeerUser& peer, std::function<void(Decision)> done);

private:
    Decision fallback(const PeerUser& peer, const QString& unreachable);

    std::shared_ptr<UserAuthority> authority_;
    int helperUid_;
    GroupTest inGroup_;
    std::function<void(const QString&)> log_;
    bool unreachableLogged_ = false;
};

// What one user may do to a run.
namespace RunRules {

// Connections of one user, under the overall cap, so that one user holding
// many connections never turns another away.
inline constexpr std::size_t maxConnections = 64;
inline constexpr std::size_t maxConnectionsPerUid = 8;
// The refusal of a new connection, or nothing when it may be taken. A
// trusted user (root; an unprivileged helper's own user), who could stop the
// helper anyway, has the whole overall cap.
std::optional<QString> connectionRefusal(std::size_t open, std::size_t openOfUid, bool trusted);
// Users admitted without asking anyone.
bool trustedUser(int uid, int helperUid);

enum class Stop { allowed, refused, whenOwnerAway };
// A run is stopped by the user that started it or by root; another user may
// stop it only once its user has no connection and no active session.
Stop mayStop(int uid, std::optional<int> runUid, bool runUidConnected);
// Taking a run over (its output) and flushing the DNS: its user and root only.
bool mayTakeOver(int uid, std::optional<int> runUid);

}  // namespace RunRules

// Lets a flush through at most once per interval.
class FlushGate {
public:
    using Clock = std::function<std::chrono::milliseconds()>;
    static constexpr std::chrono::milliseconds interval{1000};
    explicit FlushGate(Clock now);
    bool tryPass();

private:
    Clock now_;
    std::optional<std::chrono::milliseconds> last_;
};

}  // namespace helper
