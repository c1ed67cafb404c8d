#include "core/bypass_dns.h"

#include "core/shared_task.h"

#include <algorithm>

QString wire(BypassDnsMode mode)
{
    switch (mode) {
    case BypassDnsMode::system:
        return QStringLiteral("system");
    case BypassDnsMode::fallback8888:
        return QStringLiteral("fallback8888");
    case BypassDnsMode::none:
        break;
    }
    return QStringLiteral("none");
}

QString BypassDnsChoice::kind() const
{
    if (!server)
        return QStringLiteral("-");
    const std::optional<std::array<int, 4>> b = ipv4Bytes(*server);
    if (b) {
        const auto& a = *b;
        if (a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168))
            return QStringLiteral("lan");
    }
    return QStringLiteral("wan");
}

std::vector<std::pair<QString, QVariant>> BypassDnsChoice::traceFields() const
{
    return {{QStringLiteral("bypass_dns"), wire(mode)},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("kind"), kind()},
            {QStringLiteral("cand"), cand},
            {QStringLiteral("probe_ms"), probeMs}};
}

QStringList systemDnsCandidates(const QList<SystemDnsAdapter>& adapters)
{
    QList<SystemDnsAdapter> uplinks;
    for (const SystemDnsAdapter& a : adapters) {
        if (a.uplink)
            uplinks.append(a);
    }
    std::stable_sort(uplinks.begin(), uplinks.end(),
                     [](const SystemDnsAdapter& x, const SystemDnsAdapter& y) { return x.metric < y.metric; });
    QStringList servers;
    for (const SystemDnsAdapter& a : uplinks) {
        for (const QString& s : a.dnsServers) {
            if (servers.size() >= 3)
                return servers;
            if (!servers.contains(s))
                servers.append(s);
        }
    }
    return servers;
}

namespace {

// A probe that throws counts as no answer.
QCoro::Task<bool> guardedProbe(DnsProber probe, QString server)
{
    try {
        co_return co_await probe(std::move(server));
    } catch (...) {
        co_return false;
    }
}

BypassDnsChoice choice(BypassDnsMode mode, std::optional<QString> server, const char* reason, int cand,
                       const UptimeClock& uptime, Millis started)
{
    return BypassDnsChoice{mode, std::move(server), QString::fromLatin1(reason), cand,
                           static_cast<qint64>((uptime() - started).count())};
}

}  // namespace

QCoro::Task<BypassDnsChoice> chooseBypassDns(DnsCandidateSource source, DnsProber probe, UptimeClock uptime)
{
    const Millis started = uptime();
    QStringList candidates;
    try {
        candidates = co_await source();
    } catch (...) {
        co_return choice(BypassDnsMode::fallback8888, std::nullopt, "unavailable", 0, uptime, started);
    }
    if (candidates.isEmpty())
        co_return choice(BypassDnsMode::fallback8888, std::nullopt, "no_system_dns", 0, uptime, started);

    const int cand = static_cast<int>(candidates.size());
    // All probes run at once; the decision still follows candidate order.
    std::vector<QCoro::Task<bool>> probes;
    probes.reserve(candidates.size());
    for (const QString& c : candidates)
        probes.push_back(guardedProbe(probe, c));

    std::optional<QString> winner;
    size_t next = 0;
    for (; next < probes.size() && !winner; ++next) {
        const bool answered = co_await std::move(probes[next]);
        if (answered && isUsableBypassDnsLiteral(candidates[static_cast<qsizetype>(next)]))
            winner = candidates[static_cast<qsizetype>(next)];
    }
    // Probes still running finish on their own; their answers no longer matter.
    for (; next < probes.size(); ++next)
        startDetached(std::move(probes[next]), {}, QStringLiteral("dns probe"));
    if (winner)
        co_return choice(BypassDnsMode::system, winner, "ok", cand, uptime, started);
    co_return choice(BypassDnsMode::fallback8888, std::nullopt, "no_answer", cand, uptime, started);
}

QByteArray buildDnsProbeQuery(quint16 id, const QString& name)
{
    QByteArray q;
    q.append(static_cast<char>(id >> 8));
    q.append(static_cast<char>(id & 0xff));
    q.append('\x01');
    q.append('\x00');
    q.append('\x00');
    q.append('\x01');
    q.append(QByteArray(6, '\0'));
    for (const QString& label : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray bytes = label.toLatin1().left(63);
        q.append(static_cast<char>(bytes.size()));
        q.append(bytes);
    }
    q.append('\x00');
    q.append(QByteArray("\x00\x01\x00\x01", 4));
    return q;
}

QString freshBypassDnsProbeName(QRandomGenerator& random, const QString& domain)
{
    static const QLatin1String letters("abcdefghijklmnopqrstuvwxyz");
    static const QLatin1String alphabet("abcdefghijklmnopqrstuvwxyz0123456789");
    QString name;
    name.append(letters[random.bounded(static_cast<int>(letters.size()))]);
    for (int i = 0; i < 15; ++i)
        name.append(alphabet[random.bounded(static_cast<int>(alphabet.size()))]);
    return name + QLatin1Char('.') + domain;
}

bool isDnsProbeAnswer(const QByteArray& bytes, quint16 id)
{
    if (bytes.size() < 12)
        return false;
    const auto byte = [&](int i) { return static_cast<quint8>(bytes[i]); };
    const quint16 answerId = static_cast<quint16>((byte(0) << 8) | byte(1));
    const int rcode = byte(3) & 0x0f;
    return answerId == id && (byte(2) & 0x80) != 0 && (rcode == 0 || rcode == 3);
}

std::optional<std::array<int, 4>> ipv4Bytes(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const QString& p = parts[i];
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p.startsWith(QLatin1Char('0'))))
            return std::nullopt;
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        out[i] = p.toInt();
        if (out[i] > 255)
            return std::nullopt;
    }
    return out;
}

bool isUsableBypassDnsLiteral(const QString& text)
{
    const std::optional<std::array<int, 4>> b = ipv4Bytes(text);
    if (!b)
        return false;
    const auto& a = *b;
    if (a[0] == 0 || a[0] == 127 || a[0] >= 224)
        return false;
    if (a[0] == 169 && a[1] == 254)
        return false;
    if (a[0] == 172 && a[1] == 26 && a[2] == 214)
        return false;
    return true;
}

UnsupportedOperation::UnsupportedOperation(const QString& message)
    : std::runtime_error((QStringLiteral("UnsupportedOperation: ") + message).toStdString())
{
}
