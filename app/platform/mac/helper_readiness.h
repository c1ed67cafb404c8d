// What App knows of the helper it needs before a core start: the version it
// was built to talk to, the oldest one it still accepts, where the helper
// copy inside the app bundle lies, and the window program's answers about the
// helper's registration with the service manager ("helperStatus",
// "helperInstall", "helperReinstall" on "tarnwick/mac").
#pragma once

#include "platform/mac/mac_network.h"
#include "tarnwick/build_settings.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The helper this App was built with (its bundle's copy; the build's
// TARNWICK_HELPER_VERSION as stamped), and the protocol both speak.
inline const char* const kCurrentHelperVersion = build_settings::kHelperVersion;
inline constexpr int kRequiredHelperProtocol = 1;
// Older helpers lack what a start needs and are replaced.
inline constexpr const char* kOldestUsableHelperVersion = "0.3.0";
inline constexpr const char* kHelperLabel = "ru.tarnwick.mac.helper";

// -1, 0 or 1 against the oldest usable version. Only "<int>.<int>.<int>" is
// a version: anything else counts as older.
int compareHelperVersions(const QString& version);

// The helper copy in the program's bundle: "TarnwickHelper" beside the
// executable, the bundle folder being the program's own folder here (what
// the package installs and every update brings, and what the installed
// helper takes an upgrade from).
QString bundledHelperPath(const QString& executablePath);

// Where the helper found its core, as a word: "applications" (the install
// folder), "privileged_tools" (the installed helper's folder), "bundle" (a
// bundle elsewhere) or "other".
QString helperCorePlace(const QString& corePath);

// The "status" word of "helperStatus" ("enabled", "requiresApproval",
// "notRegistered", "notFound", "unknown", ...); nothing when the answer has
// no text status. A failed channel call fails.
QCoro::Task<std::optional<QString>> readMacHelperStatus(MacInvoke invoke = invokeMac);

// Asks the window program to install (or reinstall) the helper: the answer's
// "status" word, "no_reply" when the answer carries none. A failed channel
// call fails.
QCoro::Task<QString> installHelperViaPlugin(MacInvoke invoke = invokeMac);
QCoro::Task<QString> reinstallHelperViaPlugin(MacInvoke invoke = invokeMac);

// What a connect needs on this machine and does not find: the helper that
// answers on its socket, then the proxy core it starts. Read before a
// connect starts, so it is only a connect to a local socket and a stat.
enum class MissingForConnect { helper, core };

// A listener holds the socket: a connect to it succeeds or finds its queue
// full. An absent path or a socket file a stopped helper left behind does not.
bool helperSocketAnswers(const QString& socketPath);

// The helper first (a core without it starts nothing), nothing when both
// are there.
std::optional<MissingForConnect> missingForConnect(const QString& socketPath, const QString& corePath);

// systemd manages this machine: its run folder exists ("/run/systemd/system",
// what sd_booted() reads). A container or chroot without it cannot start the
// helper's unit.
bool systemdRuns(const QString& runFolder = QStringLiteral("/run/systemd/system"));

// The command line that starts the installed helper by hand, as its unit
// starts it, in the background.
QString helperStartCommand();
