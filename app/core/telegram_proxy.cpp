#include "core/telegram_proxy.h"

#include <QHashFunctions>
#include <QStringList>

namespace {

bool isDecimalDigits(const QString& s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

std::optional<QByteArray> parseIpv4(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    QByteArray out;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || !isDecimalDigits(part))
            return std::nullopt;
        const int value = part.toInt();
        if (value > 255)
            return std::nullopt;
        out.append(static_cast<char>(value));
    }
    return out;
}

// One side of an IPv6 text split at ":"; every group 1 to 4 hex digits.
std::optional<std::vector<quint16>> hexGroups(const QString& side)
{
    std::vector<quint16> groups;
    if (side.isEmpty())
        return groups;
    for (const QString& group : side.split(u':')) {
        if (group.isEmpty() || group.size() > 4)
            return std::nullopt;
        bool ok = false;
        const uint value = group.toUInt(&ok, 16);
        // toUInt accepts a leading "+" or blanks; a group is hex digits only.
        for (QChar c : group)
            if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F'))
                return std::nullopt;
        if (!ok)
            return std::nullopt;
        groups.push_back(static_cast<quint16>(value));
    }
    return groups;
}

std::optional<QByteArray> parseIpv6(QString text)
{
    if (text.contains(u'.')) {
        const int colon = text.lastIndexOf(u':');
        if (colon < 0)
            return std::nullopt;
        const auto v4 = parseIpv4(text.mid(colon + 1));
        if (!v4)
            return std::nullopt;
        const auto b = [&](int i) { return static_cast<quint8>((*v4)[i]); };
        text = text.left(colon + 1) + QString::number((b(0) << 8) | b(1), 16) + u':'
               + QString::number((b(2) << 8) | b(3), 16);
    }
    const int first = text.indexOf(QStringLiteral("::"));
    if (first != text.lastIndexOf(QStringLiteral("::")))
        return std::nullopt;
    std::vector<quint16> groups;
    if (first < 0) {
        auto all = hexGroups(text);
        if (!all || all->size() != 8)
            return std::nullopt;
        groups = *all;
    } else {
        auto before = hexGroups(text.left(first));
        auto after = hexGroups(text.mid(first + 2));
        if (!before || !after || before->size() + after->size() > 7)
            return std::nullopt;
        groups = *before;
        groups.resize(8 - after->size(), 0);
        groups.insert(groups.end(), after->begin(), after->end());
    }
    QByteArray out;
    for (quint16 g : groups) {
        out.append(static_cast<char>(g >> 8));
        out.append(static_cast<char>(g & 0xff));
    }
    return out;
}

std::vector<IpCidr> parseRanges(std::initializer_list<const char*> texts)
{
    std::vector<IpCidr> out;
    for (const char* t : texts)
        if (auto cidr = IpCidr::tryParse(QString::fromLatin1(t)))
            out.push_back(*cidr);
    return out;
}

bool inAny(const std::vector<IpCidr>& ranges, const QByteArray& address)
{
    for (const IpCidr& range : ranges)
        if (range.contains(address))
            return true;
    return false;
}

bool isLoopback(const QString& text)
{
    const auto address = parseIpAddress(text);
    if (!address)
        return false;
    if (address->size() == 4)
        return static_cast<quint8>(address->at(0)) == 127;
    return *address == QByteArray(15, '\0') + QByteArray(1, '\1');
}

constexpr int kSocksFirstPort = 21080;
constexpr int kSocksLastPort = 21089;

}  // namespace

QString telegramProxyVerdictName(TelegramProxyVerdict verdict)
{
    switch (verdict) {
    case TelegramProxyVerdict::none: return QStringLiteral("none");
    case TelegramProxyVerdict::direct: return QStringLiteral("direct");
    case TelegramProxyVerdict::proxy: return QStringLiteral("proxy");
    case TelegramProxyVerdict::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("none");
}

QString TelegramProxySnapshot::toString() const
{
    return QStringLiteral("TelegramProxySnapshot(") + telegramProxyWireLine(*this) + u')';
}

size_t qHash(const TelegramProxySnapshot& s, size_t seed) noexcept
{
    return qHashMulti(seed, static_cast<int>(s.verdict), s.foreign, s.telegram, s.syn);
}

bool TelegramProxyWatch::observe(TelegramProxyVerdict verdict)
{
    const bool before = flag_;
    switch (verdict) {
    case TelegramProxyVerdict::direct:
        streak_ = 0;
        flag_ = false;
        break;
    case TelegramProxyVerdict::proxy:
        ++streak_;
        if (streak_ >= kNeeded)
            flag_ = true;
        break;
    case TelegramProxyVerdict::none:
    case TelegramProxyVerdict::unknown:
        streak_ = 0;
        break;
    }
    return flag_ != before;
}

void TelegramProxyWatch::reset()
{
    streak_ = 0;
    flag_ = false;
}

std::optional<QByteArray> parseIpAddress(const QString& input)
{
    QString text = input.trimmed();
    if (text.isEmpty() || text.size() > 64)
        return std::nullopt;
    if (text.startsWith(u'[') && text.endsWith(u']'))
        text = text.mid(1, text.size() - 2);
    const int zone = text.indexOf(u'%');
    if (zone >= 0)
        text = text.left(zone);
    if (text.isEmpty())
        return std::nullopt;
    if (!text.contains(u':'))
        return parseIpv4(text);
    auto v6 = parseIpv6(text);
    if (v6 && v6->startsWith(QByteArray(10, '\0') + QByteArray(2, '\xff')))
        return v6->mid(12);
    return v6;
}

std::optional<IpCidr> IpCidr::tryParse(const QString& text)
{
    const int slash = text.indexOf(u'/');
    const auto address = parseIpAddress(slash < 0 ? text : text.left(slash));
    if (!address)
        return std::nullopt;
    const int full = static_cast<int>(address->size()) * 8;
    if (slash < 0)
        return IpCidr(*address, full);
    const QString rest = text.mid(slash + 1);
    if (rest.isEmpty() || rest.size() > 3 || !isDecimalDigits(rest))
        return std::nullopt;
    const int prefix = rest.toInt();
    if (prefix > full)
        return std::nullopt;
    return IpCidr(*address, prefix);
}

bool IpCidr::contains(const QByteArray& address) const
{
    if (address.size() != bytes_.size())
        return false;
    const int whole = prefix_ / 8;
    if (address.left(whole) != bytes_.left(whole))
        return false;
    const int bits = prefix_ % 8;
    if (bits == 0)
        return true;
    const quint8 mask = static_cast<quint8>(0xff << (8 - bits));
    return (static_cast<quint8>(address[whole]) & mask) == (static_cast<quint8>(bytes_[whole]) & mask);
}

const std::vector<IpCidr>& telegramRanges()
{
    static const std::vector<IpCidr> ranges = parseRanges({
        "149.154.160.0/20", "91.108.4.0/22", "91.108.8.0/22", "91.108.12.0/22", "91.108.16.0/22",
        "91.108.20.0/22", "91.108.56.0/22", "91.105.192.0/23", "185.76.151.0/24", "2001:b28:f23d::/48",
        "2001:b28:f23f::/48", "2001:67c:4e8::/48", "2001:b28:f23c::/48", "2a0a:f280::/32",
    });
    return ranges;
}

const std::vector<IpCidr>& neutralRanges()
{
    static const std::vector<IpCidr> ranges = parseRanges({
        "0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16",
        "::/128", "::1/128", "fe80::/10", "fc00::/7", "8.8.8.8/32", "8.8.4.4/32", "1.1.1.1/32", "1.0.0.1/32",
        "2001:4860:4860::8888/128", "2001:4860:4860::8844/128", "2606:4700:4700::1111/128",
        "2606:4700:4700::1001/128",
    });
    return ranges;
}

bool isTelegramAddress(const QString& text)
{
    const auto address = parseIpAddress(text);
    return address && inAny(telegramRanges(), *address);
}

bool isNeutralAddress(const QString& text)
{
    const auto address = parseIpAddress(text);
    return !address || inAny(neutralRanges(), *address);
}

TelegramProxySnapshot summarizeTelegramConnections(const QList<TelegramConnection>& connections, int localSocksPort)
{
    TelegramProxySnapshot s;
    int established = 0;
    int other = 0;
    QHash<QString, int> synByEndpoint;
    for (const TelegramConnection& c : connections) {
        if (isTelegramAddress(c.remoteAddress)) {
            ++s.telegram;
            continue;
        }
        // The text test is literal on purpose: the port reports loopback as
        // "127.x" or "::1" when Telegram talks to our own SOCKS server.
        if (localSocksPort > 0 && c.remotePort == localSocksPort && c.state == TelegramTcpState::established
            && (c.remoteAddress.startsWith(QStringLiteral("127.")) || c.remoteAddress == QStringLiteral("::1"))) {
            ++s.telegram;
            continue;
        }
        if (isNeutralAddress(c.remoteAddress))
            continue;
        if (c.state == TelegramTcpState::established) {
            ++established;
        } else if (c.state == TelegramTcpState::synSent) {
            ++s.syn;
            ++synByEndpoint[c.remoteAddress + u'|' + QString::number(c.remotePort)];
        } else {
            ++other;
        }
    }
    bool retried = false;
    for (int n : std::as_const(synByEndpoint))
        retried = retried || n >= 2;
    if (s.telegram >= 1)
        s.verdict = TelegramProxyVerdict::direct;
    else if (established > 0 || retried)
        s.verdict = TelegramProxyVerdict::proxy;
    else if (s.syn > 0 || other > 0)
        s.verdict = TelegramProxyVerdict::unknown;
    else
        s.verdict = TelegramProxyVerdict::none;
    s.foreign = s.syn + established;
    return s;
}

QString telegramProxyWireLine(const TelegramProxySnapshot& s)
{
    return QStringLiteral("tg_proxy verdict=%1 foreign=%2 telegram=%3 syn=%4")
        .arg(telegramProxyVerdictName(s.verdict), QString::number(s.foreign), QString::number(s.telegram),
             QString::number(s.syn));
}

EventData telegramProxyEventData(const TelegramProxySnapshot& s)
{
    return eventData({
        {QStringLiteral("verdict"), telegramProxyVerdictName(s.verdict)},
        {QStringLiteral("foreign"), QString::number(s.foreign)},
        {QStringLiteral("telegram"), QString::number(s.telegram)},
        {QStringLiteral("syn"), QString::number(s.syn)},
    });
}

int telegramKnockedSocksPort(const QList<TelegramConnection>& connections)
{
    for (const TelegramConnection& c : connections)
        if (c.remotePort >= kSocksFirstPort && c.remotePort <= kSocksLastPort && isLoopback(c.remoteAddress))
            return c.remotePort;
    return 0;
}
