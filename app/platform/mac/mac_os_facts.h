// Machine facts for the identity headers and the readiness rules: the macOS
// product version, the processor, the model and the time since boot. Every
// reader gives nothing, an empty text or "x64" instead of failing.
#pragma once

#include "core/device_headers.h"
#include "core/timers.h"
#include "platform/mac/sysctl.h"

#include <optional>

struct MacVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool operator==(const MacVersion&) const = default;
};

// "14.5" or "14.5.1": one to six digits per number, two or three numbers.
std::optional<MacVersion> parseMacProductVersion(const QString& text);
// The first "Version 14.5.1" anywhere in the system's version description.
std::optional<MacVersion> parseMacPlatformVersion(const QString& text);

// The system's own description of its version ("Version 14.5" on macOS; the
// kernel's version text of uname elsewhere, which names no product version).
QString platformOsVersionDescription();

// The system's name as its user knows it, for the device lists: "macOS 14.5
// (23F79)" on a Mac, os-release's own name ("Debian GNU/Linux 12 (bookworm)")
// elsewhere, "Linux" when that file says nothing.
QString platformOsDisplayName();

// The system's name and version from an os-release text: NAME and VERSION_ID
// ("Debian GNU/Linux 12", "Ubuntu 24.04", "Fedora Linux 41"), NAME alone
// without a version, PRETTY_NAME without a NAME; empty when it names none.
QString osReleaseName(const QByteArray& osRelease);
// The running system's name for the logs and the system check: "macOS" and
// its version on a Mac; elsewhere osReleaseName of `root`'s etc/os-release
// (or usr/lib/os-release), "Linux" when neither names the system.
QString platformOsName(const QString& root = QStringLiteral("/"));

// The "X-Tw-OS" value, possibly empty.
QString macOsVersionHeader(const Sysctl& sysctl, const QString& platformDescription);
QString macOsVersionHeader();

// "arm64" when the processor is Apple silicon, otherwise "x64".
QString macMachineArch(const Sysctl& sysctl = Sysctl::instance());

// The processor word of this build of the app: "arm64" for an arm64 build,
// "x64" otherwise (the same words as the hardware facts).
QString processArch();

// "Apple " and the hardware model name; empty when unknown.
QString macDeviceModel(const Sysctl& sysctl = Sysctl::instance());

// The device profile headers for the model and the numeric part of the OS header.
HttpHeaders macDeviceProfile(const QString& osHeader, const Sysctl& sysctl = Sysctl::instance());

// Whole seconds since the last boot; nothing when unreadable or in the future.
std::optional<int64_t> macSecondsSinceBoot(const Sysctl& sysctl = Sysctl::instance(),
                                           const WallClock& now = defaultWallClock());
