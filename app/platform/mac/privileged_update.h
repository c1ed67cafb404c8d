// The update's privileged route. A packaged install folder belongs to root,
// so the running user cannot swap a new bundle into it. The app then hands
// the verified image to a fixed, root-owned program of the package,
// "tarnwick-update-install", through pkexec, which asks for the
// administrator's password. The installer trusts nothing the user handed
// over: it checks the image's release signature again against the system's
// release key, unpacks exactly the verified bytes into a root-private folder
// beside the install folder, checks the bundle and its version, and swaps it
// in with the same atomic swap and rollback as the direct route. The install
// folder is fixed by the build, never an argument.
#pragma once

#include "core/dmg_update.h"
#include "platform/mac/bundle_swap.h"
#include "core/sinks.h"
#include "core/process_runner.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

inline constexpr char kUpdateInstallerName[] = "tarnwick-update-install";

// The installer's exit statuses. pkexec's own two, 126 (the prompt was
// dismissed) and 127 (not authorised), never come from the installer.
enum class UpdateInstallerStatus : int {
    installed = 0,
    badArguments = 2,
    notRoot = 3,
    badSignature = 4,
    unpackFailed = 5,
    badBundle = 6,
    swapFailed = 7,
    // The image's version is not newer than the installed bundle's: the
    // installer never takes an install back to an older (or the same) release.
    notNewer = 8,
};
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorized = 127;

// The build's installer: in the installed helper's folder.
QString defaultUpdateInstallerPath();

// Whether the route may hand `path` to pkexec: a regular executable owned by
// root and writable by nobody else, in folders that are root's alone. A copy
// anybody else could have changed is never run as root.
bool privilegedInstallerUsable(const QString& path);

// pkexec's arguments: the installer, then "--image <image> --version <version>".
QStringList privilegedInstallArguments(const QString& installer, const QString& image, const QString& version);

// What a finished pkexec run means for the swap: nothing when the new bundle
// is in place; `noWriteAccess` when the administrator's rights were not given
// (the prompt dismissed or refused: nothing ran, and the install may simply
// be asked again); `notNewer` when the installer refused an image that is
// not newer than the installed bundle (another user's update may have got
// there first); `swapFailed` for every other end (the installer left the
// installed bundle as it was).
std::optional<DmgOutcome> privilegedInstallOutcome(const ProcessOutcome& run);

struct PrivilegedInstall {
    QString image;        // the signed update image
    QString version;      // the version its bundle must carry
    QString installDir;   // the installed bundle it replaces
    QString releaseKey;   // the PEM public key the image must be signed with
    std::shared_ptr<DmgFileOps> fileOps;   // default: the real ones
    LogSink log;          // a line for each step that stops the install
    bool requireRoot = true;
};

// The installer's work: verify, unpack, check, swap; an image whose version
// is not newer than the installed bundle's is refused before anything else. Leaves no work folder
// behind, and on every failure the installed bundle as it was.
UpdateInstallerStatus installUpdateImage(const PrivilegedInstall& request);
