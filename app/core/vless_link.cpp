#include "core/vless_link.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decodes `text` as UTF-8; nothing when an escape is malformed or the
// bytes are not UTF-8. "+" is left alone: share links are not form data.
std::optional<QString> percentDecode(const QString& text)
{
    const QByteArray raw = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int hi = hexValue(raw[i + 1]);
        const int lo = hexValue(raw[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

const QRegularExpression& schemePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9+.-]*\\z"));
    return pattern;
}

int parseVlessPort(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        throw VlessParseException(QStringLiteral("invalid port"));
    return port;
}

}  // namespace

// --- errors ---

VlessParseException::VlessParseException(QString message)
    : VlessParseException(QStringLiteral("VlessParseException"), std::move(message))
{
}

VlessParseException::VlessParseException(const QString& typeName, QString message)
    : std::runtime_error((typeName + QStringLiteral(": ") + message).toStdString()), message_(std::move(message))
{
}

namespace {

QString unsupportedMessage(const QString& network, const QString& security, const QString& protocol,
                           const std::optional<QString>& option)
{
    if (option)
        return QStringLiteral("unsupported %1 option %2").arg(protocol, *option);
    return QStringLiteral("unsupported transport %1/%2").arg(network, security);
}

}  // namespace

UnsupportedTransportException::UnsupportedTransportException(QString network, QString security, QString protocol,
                                                             std::optional<QString> option)
    : VlessParseException(QStringLiteral("UnsupportedTransportException"),
                          unsupportedMessage(network, security, protocol, option)),
      network_(std::move(network)),
      security_(std::move(security)),
      protocol_(std::move(protocol)),
      option_(std::move(option))
{
}

QString UnsupportedTransportException::label() const
{
    if (option_)
        return protocol_ + QLatin1Char(':') + *option_;
    if (protocol_ == QLatin1String("vless"))
        return network_ + QLatin1Char('/') + security_;
    return protocol_ + QLatin1Char(':') + network_ + QLatin1Char('/') + security_;
}

// --- value semantics ---

bool VlessLink::operator==(const VlessLink& o) const
{
    return protocol == o.protocol && uuid == o.uuid && host == o.host && port == o.port && security == o.security
           && sni == o.sni && fp == o.fp && pbk == o.pbk && sid == o.sid && type == o.type
           && serviceName == o.serviceName && mode == o.mode && spx == o.spx && remark == o.remark && flow == o.flow
           && path == o.path && hostHeader == o.hostHeader && alpn == o.alpn && headerType == o.headerType
           && encryption == o.encryption && allowInsecure == o.allowInsecure && password == o.password
           && method == o.method && alterId == o.alterId && vmessSecurity == o.vmessSecurity && obfs == o.obfs
           && obfsPassword == o.obfsPassword && congestionControl == o.congestionControl
           && udpRelayMode == o.udpRelayMode;
}

size_t VlessLink::hashCode() const
{
    const auto combine = [](size_t h, const auto& value) { return h * 31 + qHash(value); };
    size_t h = 17;
    for (const QString* s : {&protocol, &uuid, &password, &method})
        h = combine(h, *s);
    h = combine(h, alterId);
    for (const QString* s : {&vmessSecurity, &obfs, &obfsPassword, &congestionControl, &udpRelayMode, &host})
        h = combine(h, *s);
    h = combine(h, port);
    for (const QString* s : {&security, &sni, &fp, &pbk, &sid, &type, &serviceName, &mode, &spx, &remark, &flow,
                             &path, &hostHeader, &headerType, &encryption})
        h = combine(h, *s);
    h = combine(h, allowInsecure);
    for (const QString& a : alpn)
        h = combine(h, a);
    return h;
}

size_t qHash(const VlessLink& link, size_t seed)
{
    return link.hashCode() ^ seed;
}

QString VlessLink::nodeIdentity() const
{
    if (protocol == QLatin1String("vless"))
        return uuid;
    return protocol + QLatin1Char(':') + (uuid.isEmpty() ? password : uuid);
}

QString VlessLink::nodeKey() const
{
    return host + QLatin1Char(':') + QString::number(port) + QLatin1Char('#') + nodeIdentity();
}

LinkFieldList VlessLink::connectionFields() const
{
    return {
        {QStringLiteral("protocol"), protocol},
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("password"), password},
        {QStringLiteral("method"), method},
        {QStringLiteral("alterId"), alterId},
        {QStringLiteral("vmessSecurity"), vmessSecurity},
        {QStringLiteral("obfs"), obfs},
        {QStringLiteral("obfsPassword"), obfsPassword},
        {QStringLiteral("congestionControl"), congestionControl},
        {QStringLiteral("udpRelayMode"), udpRelayMode},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("security"), security},
        {QStringLiteral("sni"), sni},
        {QStringLiteral("fp"), fp},
        {QStringLiteral("pbk"), pbk},
        {QStringLiteral("sid"), sid},
        {QStringLiteral("type"), type},
        {QStringLiteral("serviceName"), serviceName},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("flow"), flow},
        {QStringLiteral("path"), path},
        {QStringLiteral("hostHeader"), hostHeader},
        {QStringLiteral("headerType"), headerType},
        {QStringLiteral("encryption"), encryption},
        {QStringLiteral("allowInsecure"), allowInsecure},
        {QStringLiteral("alpn"), alpn.join(QLatin1Char(','))},
    };
}

bool VlessLink::sameConnectionAs(const VlessLink& other) const
{
    return connectionFields() == other.connectionFields();
}

QStringList VlessLink::differingFields(const VlessLink& other) const
{
    QStringList names;
    const LinkFieldList mine = connectionFields();
    const LinkFieldList theirs = other.connectionFields();
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i].second != theirs[i].second)
            names.append(mine[i].first);
    }
    if (remark != other.remark)
        names.append(QStringLiteral("remark"));
    if (spx != other.spx)
        names.append(QStringLiteral("spx"));
    return names;
}

QStringList VlessLink::secretValues() const
{
    QStringList values;
    for (const QString* s : {&uuid, &pbk, &sid, &password, &obfsPassword}) {
        if (!s->isEmpty())
            values.append(*s);
    }
    return values;
}

QString VlessLink::transportLabel() const
{
    if (protocol == QLatin1String("vless"))
        return type + QLatin1Char('/') + security;
    if (protocol == QLatin1String("vmess") || protocol == QLatin1String("trojan"))
        return protocol + QLatin1Char(':') + type + QLatin1Char('/') + security;
    return protocol;
}

bool VlessLink::isUdpBased() const
{
    return protocol == QLatin1String("hy2") || protocol == QLatin1String("tuic") || type == QLatin1String("quic");
}

QString VlessLink::toString() const
{
    return QStringLiteral("VlessLink(%1 %2:%3)").arg(remark, host, QString::number(port));
}

// --- shared text operations ---

bool VlessLink::hasScheme(const QString& text)
{
    return text.trimmed().toLower().startsWith(QLatin1String("vless://"));
}

std::optional<QString> VlessLink::schemeOf(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype at = t.indexOf(QLatin1String("://"));
    if (at < 1)
        return std::nullopt;
    const QString scheme = t.left(at).toLower();
    if (!schemePattern().match(scheme).hasMatch())
        return std::nullopt;
    return scheme;
}

QString VlessLink::decodeStrict(const QString& text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    std::optional<QString> decoded = percentDecode(text);
    if (!decoded)
        throw VlessParseException(QStringLiteral("malformed query encoding"));
    return *decoded;
}

QString VlessLink::decodeLenient(const QString& text)
{
    return percentDecode(text).value_or(text);
}

std::vector<std::pair<QString, QString>> VlessLink::parseQuery(const QString& query)
{
    std::vector<std::pair<QString, QString>> items;
    for (const QString& item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = decodeStrict(eq < 0 ? item : item.left(eq)).trimmed().toLower();
        if (key.isEmpty())
            continue;
        QString value = eq < 0 ? QString() : decodeStrict(item.mid(eq + 1));
        auto existing = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.first == key; });
        if (existing != items.end())
            existing->second = std::move(value);
        else
            items.emplace_back(key, std::move(value));
    }
    return items;
}

bool VlessLink::isTruthy(const std::optional<QString>& value)
{
    if (!value)
        return false;
    const QString v = value->trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes");
}

QStringList VlessLink::splitAlpn(const std::optional<QString>& value)
{
    QStringList names;
    if (!value)
        return names;
    for (const QString& piece : value->split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString VlessLink::normalizeNetwork(const QString& network)
{
    const QString n = network.trimmed().toLower();
    if (n.isEmpty() || n == QLatin1String("tcp") || n == QLatin1String("raw") || n == QLatin1String("none"))
        return QStringLiteral("tcp");
    if (n == QLatin1String("websocket"))
        return QStringLiteral("ws");
    if (n == QLatin1String("h2") || n == QLatin1String("h2c"))
        return QStringLiteral("http");
    if (n == QLatin1String("gun"))
        return QStringLiteral("grpc");
    if (n == QLatin1String("mkcp"))
        return QStringLiteral("kcp");
    if (n == QLatin1String("splithttp"))
        return QStringLiteral("xhttp");
    if (n == QLatin1String("ds"))
        return QStringLiteral("domainsocket");
    return n;
}

QString VlessLink::normalizeSecurity(const QString& security)
{
    const QString s = security.trimmed().toLower();
    return s.isEmpty() ? QStringLiteral("none") : s;
}

bool VlessLink::isSupportedNetwork(const QString& network)
{
    static const QStringList supported = {QStringLiteral("tcp"),  QStringLiteral("ws"),
                                          QStringLiteral("http"), QStringLiteral("grpc"),
                                          QStringLiteral("httpupgrade"), QStringLiteral("quic")};
    return supported.contains(network);
}

bool VlessLink::isSupportedSecurity(const QString& security)
{
    return security == QLatin1String("none") || security == QLatin1String("tls")
           || security == QLatin1String("reality");
}

VlessLink::Tail VlessLink::cutTail(QString& rest)
{
    Tail tail;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        tail.remark = decodeLenient(rest.mid(hash + 1));
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        tail.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    return tail;
}

// --- the vless parser ---

VlessLink VlessLink::parse(const QString& link)
{
    const QString trimmed = link.trimmed();
    if (!trimmed.startsWith(QLatin1String("vless://"), Qt::CaseInsensitive))
        throw VlessParseException(QStringLiteral("not a vless:// link"));
    QString rest = trimmed.mid(8);

    VlessLink out;
    out.protocol = QStringLiteral("vless");
    const Tail tail = cutTail(rest);
    out.remark = tail.remark;
    const QString& queryText = tail.query;
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at <= 0)
        throw VlessParseException(QStringLiteral("missing UUID before \"@\""));
    out.uuid = rest.left(at);
    QString hostPort = rest.mid(at + 1);
    // Subscriptions commonly write "host:port/?query"; the path carries
    // nothing for vless, exactly as the other schemes ignore it.
    const qsizetype slash = hostPort.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        hostPort.truncate(slash);
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == hostPort.size() - 1)
        throw VlessParseException(QStringLiteral("missing host or port"));
    QString host = hostPort.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    out.port = parseVlessPort(hostPort.mid(colon + 1));
    if (host.isEmpty())
        throw VlessParseException(QStringLiteral("empty host"));
    out.host = host;

    const LinkQuery query(parseQuery(queryText));
    const QString network = normalizeNetwork(query.text(QStringLiteral("type")));
    const QString security = normalizeSecurity(query.text(QStringLiteral("security")));
    if (!isSupportedNetwork(network) || !isSupportedSecurity(security))
        throw UnsupportedTransportException(network, security, QStringLiteral("vless"));
    out.type = network;
    out.security = security;
    out.sni = query.text(QStringLiteral("sni"));
    out.fp = query.text(QStringLiteral("fp"));
    out.pbk = query.text(QStringLiteral("pbk"));
    out.sid = query.text(QStringLiteral("sid"));
    out.spx = query.text(QStringLiteral("spx"));
    out.flow = query.text(QStringLiteral("flow"));
    out.path = query.text(QStringLiteral("path"));
    out.mode = query.text(QStringLiteral("mode"));
    out.serviceName = query.text(QStringLiteral("servicename"));
    out.hostHeader = query.text(QStringLiteral("host"));
    out.headerType = query.text(QStringLiteral("headertype"));
    out.alpn = splitAlpn(query.get(QStringLiteral("alpn")));
    const QString encryption = query.text(QStringLiteral("encryption"));
    out.encryption = encryption.isEmpty() ? QStringLiteral("none") : encryption;
    out.allowInsecure = isTruthy(query.first({"allowinsecure", "insecure"}));
    return out;
}

// --- LinkQuery ---

std::optional<QString> LinkQuery::get(const QString& key) const
{
    for (const auto& [k, v] : items_) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

std::optional<QString> LinkQuery::first(std::initializer_list<const char*> keys) const
{
    for (const char* key : keys) {
        if (std::optional<QString> v = get(QString::fromLatin1(key)))
            return v;
    }
    return std::nullopt;
}
