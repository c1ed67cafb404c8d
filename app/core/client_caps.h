// What the client says about itself to the backend: the app tag, the user
// agent and the list of transports and features it can run.
#pragma once

#include <QString>

struct VlessLink;

struct ClientIdentity {
    QString appVersion;    // "0.1.10"
    QString platformTag;   // "macos-legacy"

    // The build's own values; composition code only, services take a ClientIdentity.
    static ClientIdentity fromBuild();

    // "macos-legacy/0.1.10", sent as "X-Tw-App".
    QString appTag() const;
};

// Sent as "X-Tw-Caps".
inline constexpr const char* kClientCaps =
    "tcp,grpc,ws,h2,httpupgrade,reality,tls,vision,vmess,trojan,ss,hy2,tuic,anytls,sub202";

// The capability word of a transport: "h2" for "http", the word itself otherwise.
QString capsTokenOfNetwork(const QString& transport);

// The key under which kinds of links are marked as failing on the current
// network: "tcp/reality+vision" for vless, "vmess:h2/tls" for vmess and
// trojan, the protocol word for every other protocol.
QString linkVariant(const VlessLink& link);
