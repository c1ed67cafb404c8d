// Finding a DNS server outside the tunnel for the names the split tunnel
// sends direct: the candidates are probed over UDP and the first usable one,
// in candidate order, wins.
#pragma once

#include "core/timers.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// An operation this platform does not offer (the system's side of the DNS
// choice throws it where no adapter list can be read).
class UnsupportedOperation : public std::runtime_error {
public:
    explicit UnsupportedOperation(const QString& message);
};

enum class BypassDnsMode { system, fallback8888, none };

QString wire(BypassDnsMode mode);

struct BypassDnsChoice {
    BypassDnsMode mode = BypassDnsMode::none;
    std::optional<QString> server;
    QString reason;
    int cand = 0;
    qint64 probeMs = 0;

    // "-" without a server, "lan" for a private IPv4, else "wan".
    QString kind() const;
    // bypass_dns, reason, kind, cand, probe_ms, in that order.
    std::vector<std::pair<QString, QVariant>> traceFields() const;
};

// One network adapter with its DNS servers, as the system's adapter list
// gives it. This platform's list cannot be read, so none is ever made here.
struct SystemDnsAdapter {
    QString name;
    int metric = 0;
    bool uplink = false;
    QStringList dnsServers;
};

// The DNS servers of the uplink adapters in metric order, each once, at most 3.
QStringList systemDnsCandidates(const QList<SystemDnsAdapter>& adapters);

// Yields the candidate servers; may throw.
using DnsCandidateSource = std::function<QCoro::Task<QStringList>()>;
// Whether `server` answered a fresh probe query; never throws.
using DnsProber = std::function<QCoro::Task<bool>(QString server)>;

// Never throws: every failure becomes a reason word.
QCoro::Task<BypassDnsChoice> chooseBypassDns(DnsCandidateSource source, DnsProber probe,
                                             UptimeClock uptime = defaultUptimeClock());

inline constexpr const char* kBypassDnsProbeDomain = "example.com";

QByteArray buildDnsProbeQuery(quint16 id, const QString& name);
// 16 random characters (a letter first), ".", the outside party's domain.
QString freshBypassDnsProbeName(QRandomGenerator& random, const QString& domain = kBypassDnsProbeDomain);
bool isDnsProbeAnswer(const QByteArray& bytes, quint16 id);

// The four parts of a strict dotted quad, or nothing.
std::optional<std::array<int, 4>> ipv4Bytes(const QString& text);
// A strict IPv4 literal outside this-network, loopback, link-local,
// multicast and above, and the app's own TUN network.
bool isUsableBypassDnsLiteral(const QString& text);
