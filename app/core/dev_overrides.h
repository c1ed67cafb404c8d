// Development overrides: environment values that point the app at the local
// doubles (the backend, the probe and captive hosts, the installed helper).
// They exist only in builds configured with TARNWICK_DEV_OVERRIDES; package
// builds read nothing. Read once, at first use.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct DevOverrides {
    // TARNWICK_API_HOSTS: "host:port" items split by commas or blanks; the
    // first item's port is every API host's port.
    QStringList apiHosts;
    std::optional<int> apiPort;
    // TARNWICK_EXTRA_CA: a PEM file trusted besides the built-in roots.
    std::optional<QString> extraCaFile;
    std::optional<QString> probeHost;       // TARNWICK_PROBE_HOST
    std::optional<QString> probeIpv4;       // TARNWICK_PROBE_IPV4
    std::optional<int> probePort;           // TARNWICK_PROBE_PORT
    std::optional<QString> captiveHost;     // TARNWICK_CAPTIVE_HOST
    std::optional<QString> installDir;      // TARNWICK_INSTALL_DIR
    std::optional<QString> helperSocket;    // TARNWICK_HELPER_SOCKET
    std::optional<QString> tunnelProxy;     // TARNWICK_TUNNEL_PROXY ("host:port" of a SOCKS5 proxy)
    // TARNWICK_LOOPBACK_NODES = "1": links to loopback hosts are real nodes
    // (the local doubles run every node on 127.0.0.1), not the panel's stubs.
    bool loopbackNodes = false;

    // The names of the overrides that are set, in a fixed order. It also
    // names TARNWICK_MAIN_SITE and TARNWICK_HELPER_UNIT, which have no field:
    // the helper rows of the macOS package read the unit themselves; and
    // TARNWICK_SIGNING_SECRET, read through devSigningSecret().
    QStringList activeNames;

    // Reads `lookup(name)` for every name; empty values count as unset.
    static DevOverrides read(const std::function<std::optional<QString>(const QString& name)>& lookup);
};

struct HostPort {
    QString host;
    int port = 0;
};

// "host:port" split in two; nothing when either part is missing or the port
// is not 1-65535.
std::optional<HostPort> hostPortOf(const QString& text);

// The process's overrides (all unset in builds without them).
const DevOverrides& devOverrides();

// "dev_overrides: <names>" naming the set overrides, never their values;
// nothing when none is set.
std::optional<QString> devOverridesStartLine(const DevOverrides& overrides = devOverrides());

// TARNWICK_SIGNING_SECRET: a request-signing secret in place of the build
// setting, read at each call (set but empty: nothing is signed). Nothing in
// builds without the overrides: a package signs with its build setting alone,
// whatever its environment says.
std::optional<QString> devSigningSecret();

// Adds the PEM certificates of `file` to the process-wide TLS configuration.
// Nothing on success, else the failure text.
std::optional<QString> trustExtraCa(const QString& file);
