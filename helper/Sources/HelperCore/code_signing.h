// Checks of peers and files: who is at the other end of the socket, and
// whether a file on disk is one of ours.
#pragma once

#include "tarnwick/build_settings.h"

#include <QString>

#include <optional>
#include <sys/types.h>

namespace helper::CodeSigning {

// The product's developer team, carried into the release signatures.
inline constexpr char teamID[] = "TW00000000";

// Requirements, written as clauses joined by " and ":
//   program "<path>"      the executable is exactly this installed file
//   sha256 "<hex>"        the executable's bytes have this digest
//   identifier "<id>"     the file carries a release signature for this identifier
// The release key's default place (the build's TARNWICK_RELEASE_KEY_PATH);
// the "identifier" clause checks against it.
inline constexpr char defaultReleaseKeyPath[] = TARNWICK_RELEASE_KEY_PATH_TEXT;
// When the helper runs as root every checked file (and its folders) must
// also be owned by root and writable by nobody else. The client is the window
// program in the build's install folder (TARNWICK_INSTALL_DIR).
inline constexpr char clientRequirement[] = "program \"" TARNWICK_INSTALL_DIR_TEXT "/Tarnwick\"";
inline constexpr char coreRequirement[] = "identifier \"ru.tarnwick.mac.core\"";
inline constexpr char helperRequirement[] = "identifier \"ru.tarnwick.mac.helper\"";

// What a peer check decided. An allowed peer carries its process and user id
// (-1 when the kernel did not say).
struct Verdict {
    bool allowed = false;
    int pid = -1;
    int uid = -1;
    QString reason;

    static Verdict allow(int pid, int uid) { return {true, pid, uid, {}}; }
    static Verdict deny(QString reason) { return {false, -1, -1, std::move(reason)}; }
    bool operator==(const Verdict& o) const
    {
        return allowed == o.allowed && (allowed ? pid == o.pid : reason == o.reason);
    }
};

// The peer's credentials as the kernel reports them for a unix socket.
struct PeerCredentials {
    int pid = -1;
    int uid = -1;
};
std::optional<PeerCredentials> peerCredentials(int fd);

// The check of a freshly accepted connection. Without a requirement every
// peer is allowed. A peer that meets the requirement is still refused with
// "requirement_failed" when it may run code that is not the program's own:
// it started with LD_PRELOAD, LD_LIBRARY_PATH or LD_AUDIT set, or (for a
// root helper) it has a file mapped for execution that is not root's alone.
// The pid fallback exists for the older macOS path and is not used on this
// platform.
Verdict verifyPeer(int fd, const std::optional<QString>& requirement, bool allowCatalinaPidFallback,
                   const QString& releaseKeyPath = QString());

// No platform here is older than Big Sur.
bool isBelowBigSur();

// Whether the file satisfies the requirement; any failure gives false.
bool verifyFile(const QString& path, const QString& requirement, const QString& releaseKeyPath);
// The same check on a file already open, read through that descriptor.
bool verifyOpenFile(int fd, const QString& path, const QString& requirement, const QString& releaseKeyPath);

// The version stamped into a helper executable by the build, read without running it.
std::optional<QString> shortVersion(const QString& path);

// Statuses in "requirement_failed:<status>" denials.
inline constexpr int statusRequirementFailed = -67050;
inline constexpr int statusUnsigned = -67062;

}  // namespace helper::CodeSigning
