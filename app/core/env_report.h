// What the machine looks like for the tunnel: one environment report per
// collection, made by the environment probes and read by the tunnel
// capability check, the system check screen and the diagnostic packages.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/json_read.h"

// One yes/no probe that may not have answered.
enum class Probe { yes, no, unknown };

// "yes", "no" or "unknown".
QString probeName(Probe probe);
// "1", "0" or "?", the form the report's JSON carries.
QString probeShort(Probe probe);
// A probe answer: true yes, false no, nothing unknown.
Probe probeOf(std::optional<bool> answer);

// The architecture word of an OS header: the last of at least two
// blank-separated parts of the trimmed text, else "".
QString parseArch(const QString& os);

// The macOS-only facts: present in every report the macOS probes made,
// absent in the placeholder and after a failed or timed-out collection.
struct MacEnvFacts {
    // The helper's registration word as the window program reports it
    // ("enabled", "requiresApproval", "notRegistered", "notFound", ...);
    // "unknown" when it was not read.
    QString helper = QStringLiteral("unknown");
    // The primary network's route word ("wifi", "eth", "tunnel", "none", ...);
    // "unknown" when the network state was not read.
    QString route = QStringLiteral("unknown");
    // Another program's tunnel interface is the primary one.
    bool foreignRoute = false;
    // A DNS server of the primary network is another VPN's fake-IP address.
    bool fakeIpDns = false;
    // The user holds administrator rights (root, or a member of the sudo,
    // admin or wheel group): what installing or starting the helper needs.
    Probe administrator = Probe::unknown;

    friend bool operator==(const MacEnvFacts&, const MacEnvFacts&) = default;
};

struct EnvReport {
    std::optional<MacEnvFacts> mac;
    QString os;     // the macOS version text, empty when it was not read
    QString arch;   // the architecture word of `os`, empty when it has none
    // "enabled" yes, "requiresApproval" no, anything else unknown.
    Probe elevated = Probe::unknown;
    // Free space of the home folder's file system, in whole MB of 1,024 KiB.
    std::optional<qint64> freeMb;
    // The helper is registered: "enabled" or "requiresApproval" yes,
    // "notRegistered" or "notFound" no, anything else unknown.
    Probe driver = Probe::unknown;
    // The core executable exists in the install folder.
    Probe core = Probe::unknown;
    // Other VPNs that are connected; absent when neither the network state
    // nor the VPN service list could be read.
    std::optional<QStringList> conflicts;
    // One note per probe that failed or ran out of time.
    QStringList notes;
    qint64 elapsedMs = 0;
    // When the collection ended; absent only in the placeholder.
    std::optional<QDateTime> checkedAt;

    // Nothing is known yet: what the app holds before the first collection.
    static EnvReport placeholder() { return EnvReport{}; }

    // The macOS facts are present, the core probe answered, the free space
    // is known and the helper's word could be read.
    bool conclusive() const;

    // The compact form sent as telemetry data.
    Json toJson() const;
    // One log line; the wire form hides the names of other VPNs and the
    // note texts.
    QString toLogLine(bool forWire = false) const;
};
