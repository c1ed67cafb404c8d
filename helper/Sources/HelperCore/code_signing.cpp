#include "HelperCore/code_signing.h"

#include <sys/socket.h>

namespace helper::CodeSigning {

std::optional<PeerCredentials> peerCredentials(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCredentials{static_cast<int>(cred.pid), static_cast<int>(cred.uid), static_cast<int>(cred.gid)};
}

Verdict verifyPeer(int fd, const std::optional<QString>& requirement, bool, const QString&)
{
    const auto cred = peerCredentials(fd);
    const int pid = cred && cred->pid > 0 ? cred->pid : -1;
    const int uid = cred ? cred->uid : -1;
    if (!requirement)
        return Verdict::allow(pid, uid);
    return Verdict::deny(QStringLiteral("bad_requirement"));
}

bool isBelowBigSur() { return false; }

}  // namespace helper::CodeSigning
