// The JSON document the proxy core runs with: a TUN inbound, the proxy
// outbounds built from the subscription's links, DNS servers and rules, and
// routing rules that send torrents, the split tunnel, the service's own hosts
// and the server bypass lists direct while everything else takes the proxy.
// Keys, values and rule order are the contract with the core.
#pragma once

#include "core/core_log_stream.h"
#include "core/dns_remote.h"
#include "core/json_read.h"
#include "core/split_tunnel.h"
#include "core/vless_link.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The links the core can run, and the labels of those it cannot.
class SupportedLinkSet {
public:
    SupportedLinkSet(QList<VlessLink> supported, QStringList dropped)
        : supported_(std::move(supported)), dropped_(std::move(dropped))
    {
    }
    const QList<VlessLink>& supported() const { return supported_; }
    // Transport labels in order of first drop, each once.
    const QStringList& dropped() const { return dropped_; }
    QString droppedSummary() const { return dropped_.join(QLatin1Char(',')); }
    bool anyDropped() const { return !dropped_.isEmpty(); }

private:
    QList<VlessLink> supported_;
    QStringList dropped_;
};

// Host names the service itself owns (web site, bot, API), plus the host of
// the account's subscription URL: resolved by the "local" DNS server and
// routed direct, so the app can reach its backend whatever the tunnel does.
struct ApiDirectHosts {
    QStringList domainSuffix;
    QStringList domain;

    bool isEmpty() const { return domainSuffix.isEmpty() && domain.isEmpty(); }

    static ApiDirectHosts from(const std::optional<QString>& subscriptionUrl, const QString& webSiteUrl,
                               const QStringList& serviceDomains);
    Json asRule(const QString& key, const QString& value) const;
};

// The build settings the document names; tests pass their own.
struct ServiceHosts {
    QString probeHost;          // the service's verification probe host
    QString captiveHost;        // a public captive-portal check host
    QString probeIpv4;          // the probe host's fixed address
    QString webSiteUrl;         // "https://<web domain>"
    QStringList serviceDomains; // the web domain first, then the service's other domains

    static ServiceHosts fromBuildSettings();
};

struct CoreConfigInputs {
    QList<VlessLink> links;                  // supported links only, in subscription order
    std::optional<QString> bypassDns;        // only when the bypass DNS choice is "system"
    CoreLogMode coreLog = CoreLogMode::redacted;
    QHash<QString, QString> dialAddresses;   // host name -> pinned IPv4
    RemoteDnsMode dnsRemote = RemoteDnsMode::tcp;
    int selectedIndex = 0;
    SplitTunnelRules splitTunnel;
    std::optional<QString> subscriptionUrl;
    int tunMtu = 0;                          // required: 576..9000
    QString tunInterfaceName = QStringLiteral("tarnwick-tun");
};

class SingboxConfigGenerator {
public:
    // `secret` guards the control API on 127.0.0.1 for this core start; it
    // must not be empty (any local process could switch nodes otherwise).
    SingboxConfigGenerator(QString externalController, QString secret, ServiceHosts hosts);

    // The document indented by two spaces. Throws InvalidArgument for a
    // caller's contract violation; never a partial document.
    QString buildJson(const CoreConfigInputs& in) const;

    static bool hasBypassDnsRules(const SplitTunnelRules& rules);

    // --- link support ---
    static SupportedLinkSet selectSupported(const QList<VlessLink>& links);
    // The first thing that rules the link out, or nothing when the core can run it.
    static std::optional<QString> unsupportedReason(const VlessLink& link);

    // --- outbound helpers ---
    static QString flowFor(const VlessLink& link);
    static std::optional<QString> dialAddressFor(const VlessLink& link, const QHash<QString, QString>& dialAddresses);
    static bool isIpv4Literal(const QString& text);

    // The 83 torrent client process names of the torrent rules.
    static const QStringList& torrentProcessNames();

private:
    Json build(const CoreConfigInputs& in) const;
    static bool hasBypassDnsRulesOf(const SplitTunnelRules& cleaned);
    static Json outbounds(const QList<VlessLink>& links, int selectedIndex,
                          const QHash<QString, QString>& dialAddresses);
    static Json outbound(const VlessLink& link, const QString& tag, const std::optional<QString>& dialAddress);
    static Json serverBlock(const QString& type, const VlessLink& link, const QString& tag,
                            const std::optional<QString>& dialAddress);
    static void withTlsAndTransport(Json& object, const VlessLink& link);
    static std::optional<Json> tls(const VlessLink& link);
    static std::optional<Json> transport(const VlessLink& link);

    QString externalController_;
    QString secret_;
    ServiceHosts hosts_;
};
