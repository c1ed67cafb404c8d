#include "HelperCore/user_access.h"

#include <QFile>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace helper {

namespace {

// Large enough for the group and password entries of any real system.
constexpr std::size_t kDatabaseBuffer = 65536;

}  // namespace

std::optional<unsigned long long> processStartTime(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command may hold blanks and ')': the fields start after the last one.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Counted from the state (field 3), the start time is field 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const unsigned long long value = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<unsigned long long>(value) : std::nullopt;
}

PeerUser peerUserOf(int fd)
{
    PeerUser peer;
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
        peer.pid = cred.pid > 0 ? static_cast<int>(cred.pid) : -1;
        peer.uid = static_cast<int>(cred.uid);
        peer.gid = static_cast<int>(cred.gid);
    }
    std::vector<gid_t> groups(64);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0 && errno == ERANGE) {
        groups.resize(size / sizeof(gid_t) + 1);
        size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0)
            size = 0;
    }
    for (std::size_t i = 0; i < size / sizeof(gid_t) && i < groups.size(); ++i)
        peer.groups << static_cast<int>(groups[i]);
    if (peer.pid > 0)
        peer.startTime = processStartTime(peer.pid);
    return peer;
}

bool inFallbackGroup(const PeerUser& peer)
{
    if (peer.uid < 0)
        return false;
    std::vector<char> buffer(kDatabaseBuffer);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrnam_r(fallbackGroup, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    const int gid = static_cast<int>(found->gr_gid);
    if (peer.gid == gid || peer.groups.contains(gid))
        return true;
    // A user the administrator has just added is admitted before they log in again.
    std::vector<char> userBuffer(kDatabaseBuffer);
    struct passwd user {};
    struct passwd* known = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(peer.uid), &user, userBuffer.data(), userBuffer.size(), &known) != 0 || !known)
        return false;
    if (static_cast<int>(known->pw_gid) == gid)
        return true;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (qstrcmp(*member, known->pw_name) == 0)
            return true;
    return false;
}

UserAdmission::UserAdmission(std::shared_ptr<UserAuthority> authority, int helperUid, GroupTest inGroup,
                             std::function<void(const QString&)> log)
    : authority_(std::move(authority)), helperUid_(helperUid), inGroup_(std::move(inGroup)), log_(std::move(log))
{
}

void UserAdmission::admit(const PeerUser& peer, std::function<void(Decision)> done)
{
    if (RunRules::trustedUser(peer.uid, helperUid_))
        return done(Decision{true, {}, peer.uid == 0 ? QStringLiteral("root") : QStringLiteral("the helper's own user")});
    if (peer.uid < 0 || peer.pid <= 0 || !peer.startTime)
        return done(Decision{false, QStringLiteral("not_authorized"), QStringLiteral("the peer's process could not be identified")});
    if (!authority_)
        return done(fallback(peer, QStringLiteral("no authorization service")));
    // The answer may come after this admission is gone: the helper ends
    // with its admission, and the server drops a connection whose answer is late.
    authority_->check(peer, [this, peer, done](const AuthorityAnswer& answer) {
        switch (answer.kind) {
        case AuthorityAnswer::Kind::authorized:
            done(Decision{true, {}, QStringLiteral("authorized for %1").arg(QLatin1String(controlAction))});
            return;
        case AuthorityAnswer::Kind::refused:
            done(Decision{false, QStringLiteral("not_authorized"),
                          QStringLiteral("uid %1 not authorized for %2 (%3)")
                              .arg(QString::number(peer.uid), QLatin1String(controlAction), answer.detail)});
            return;
        case AuthorityAnswer::Kind::unreachable:
            done(fallback(peer, answer.detail));
            return;
        }
    });
}

UserAdmission::Decision UserAdmission::fallback(const PeerUser& peer, const QString& unreachable)
{
    if (!unreachableLogged_ && log_)
        log_(QStringLiteral("polkit not reachable (%1): admitting only root and members of group %2")
                 .arg(unreachable, QLatin1String(fallbackGroup)));
    unreachableLogged_ = true;
    if (inGroup_ && inGroup_(peer))
        return Decision{true, {}, QStringLiteral("member of group %1").arg(QLatin1String(fallbackGroup))};
    return Decision{false, QStringLiteral("not_authorized"),
                    QStringLiteral("uid %1 is not in group %2 and polkit is not reachable")
                        .arg(QString::number(peer.uid), QLatin1String(fallbackGroup))};
}

namespace RunRules {

std::optional<QString> connectionRefusal(std::size_t open, std::size_t openOfUid, bool trusted)
{
    if (open >= maxConnections || (!trusted && openOfUid >= maxConnectionsPerUid))
        return QStringLiteral("too_many_connections");
    return std::nullopt;
}

bool trustedUser(int uid, int helperUid) { return uid == 0 || (uid >= 0 && helperUid != 0 && uid == helperUid); }

Stop mayStop(int uid, std::optional<int> runUid, bool runUidConnected)
{
    if (uid == 0 || (runUid && uid >= 0 && *runUid == uid))
        return Stop::allowed;
    if (uid < 0 || !runUid || runUidConnected)
        return Stop::refused;
    return Stop::whenOwnerAway;
}

bool mayTakeOver(int uid, std::optional<int> runUid) { return uid == 0 || (runUid && uid >= 0 && *runUid == uid); }

}  // namespace RunRules

FlushGate::FlushGate(Clock now) : now_(std::move(now)) {}

bool FlushGate::tryPass()
{
    const std::chrono::milliseconds at = now_();
    if (last_ && at - *last_ < interval)
        return false;
    last_ = at;
    return true;
}

}  // namespace helper
