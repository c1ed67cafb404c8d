#include "core/proxy_links.h"

#include "core/json_read.h"

#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace {

[[noreturn]] void fail(const char* message)
{
    throw VlessParseException(QString::fromUtf8(message));
}

QString protocolOfScheme(const QString& scheme)
{
    if (scheme == QLatin1String("hysteria2"))
        return QStringLiteral("hy2");
    return scheme;
}

// A vmess JSON field as text: trimmed strings, integral numbers, booleans;
// everything else reads as empty.
QString vmessField(const Json& object, const char* key)
{
    const Json* value = json_read::member(object, key);
    if (!value)
        return {};
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>()).trimmed();
    if (value->is_boolean())
        return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value->is_number_unsigned())
        return QString::number(value->get<uint64_t>());
    if (value->is_number_integer())
        return QString::number(value->get<int64_t>());
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18)
            return QString::number(static_cast<int64_t>(d));
    }
    return {};
}

}  // namespace

std::optional<QString> ProxyLinks::supportedSchemeOf(const QString& link)
{
    std::optional<QString> scheme = VlessLink::schemeOf(link);
    if (!scheme)
        return std::nullopt;
    static const QStringList known = {QStringLiteral("vless"),     QStringLiteral("vmess"), QStringLiteral("trojan"),
                                      QStringLiteral("ss"),        QStringLiteral("hysteria2"),
                                      QStringLiteral("hy2"),       QStringLiteral("tuic"),
                                      QStringLiteral("anytls")};
    if (!known.contains(*scheme))
        return std::nullopt;
    return scheme;
}

VlessLink ProxyLinks::parse(const QString& link)
{
    const QString text = link.trimmed();
    const std::optional<QString> scheme = supportedSchemeOf(text);
    if (!scheme)
        fail("unsupported link scheme");
    const QString protocol = protocolOfScheme(*scheme);
    if (protocol == QLatin1String("vless"))
        return VlessLink::parse(text);
    if (protocol == QLatin1String("vmess"))
        return parseVmess(text);
    if (protocol == QLatin1String("trojan"))
        return parseTrojan(text);
    if (protocol == QLatin1String("ss"))
        return parseShadowsocks(text);
    if (protocol == QLatin1String("hy2"))
        return parseHysteria2(text);
    if (protocol == QLatin1String("tuic"))
        return parseTuic(text);
    return parseAnyTls(text);
}

std::optional<QString> ProxyLinks::tryBase64(const QString& text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        if (c.isSpace() || c == QLatin1Char('='))
            continue;
        if (c == QLatin1Char('-'))
            c = QLatin1Char('+');
        else if (c == QLatin1Char('_'))
            c = QLatin1Char('/');
        compact.append(c);
    }
    if (compact.isEmpty() || compact.size() % 4 == 1)
        return std::nullopt;
    while (compact.size() % 4 != 0)
        compact.append(QLatin1Char('='));
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(compact.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || compact.toLatin1() != compact.toUtf8())
        return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString out = decoder.decode(*decoded);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

QString ProxyLinks::stripBrackets(const QString& host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')) && host.size() >= 2)
        return host.mid(1, host.size() - 2);
    return host;
}

int ProxyLinks::port(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        fail("invalid port");
    return value;
}

ProxyLinks::HostPort ProxyLinks::hostPort(const QString& text, std::optional<int> defaultPort, bool allowPortList)
{
    QString host;
    std::optional<QString> portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            fail("invalid IPv6 host");
        host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                fail("invalid IPv6 host");
            portText = after.mid(1);
        }
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            host = text;
        } else {
            host = text.left(colon);
            portText = text.mid(colon + 1);
        }
    }
    HostPort out;
    out.host = host.trimmed();
    if (out.host.isEmpty())
        fail("empty host");
    if (portText) {
        if (portText->contains(QLatin1Char(',')) || portText->contains(QLatin1Char('-'))) {
            if (!allowPortList)
                fail("invalid port");
            out.portList = true;
            out.port = 0;
        } else {
            out.port = port(*portText);
        }
    } else if (defaultPort) {
        out.port = *defaultPort;
    } else {
        fail("missing host or port");
    }
    return out;
}

ProxyLinks::UriParts ProxyLinks::split(const QString& link, std::optional<int> defaultPort, bool allowPortList)
{
    UriParts parts;
    QString rest = link.mid(link.indexOf(QLatin1String("://")) + 3);
    const VlessLink::Tail tail = VlessLink::cutTail(rest);
    parts.remark = tail.remark;
    QString authority = rest;
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        parts.userInfo = rest.left(at);
        authority = rest.mid(at + 1);
    }
    const qsizetype slash = authority.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        authority.truncate(slash);
    const HostPort hp = hostPort(authority, defaultPort, allowPortList);
    parts.host = hp.host;
    parts.port = hp.port;
    parts.portList = hp.portList;
    parts.query = LinkQuery(VlessLink::parseQuery(tail.query));
    return parts;
}

void ProxyLinks::requireTransport(const QString& headerType, const QString& network, const QString& protocol,
                                  const QString& security)
{
    QString label = network;
    if (VlessLink::isSupportedNetwork(network) && VlessLink::isSupportedSecurity(security)) {
        const QString header = headerType.trimmed().toLower();
        if (header.isEmpty() || header == QLatin1String("none"))
            return;
        label = QStringLiteral("tcp-") + header;
    }
    throw UnsupportedTransportException(label, security, protocol);
}

VlessLink ProxyLinks::parseVmess(const QString& link)
{
    QString payload = link.mid(link.indexOf(QLatin1String("://")) + 3);
    const qsizetype hash = payload.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        payload.truncate(hash);
    const std::optional<QString> decoded = tryBase64(payload);
    if (!decoded)
        fail("vmess: payload is not base64");
    const std::optional<Json> json = json_read::parse(decoded->toUtf8());
    if (!json)
        fail("vmess: payload is not JSON");
    if (!json->is_object())
        fail("vmess: payload is not a JSON object");
    const Json& o = *json;

    VlessLink out;
    out.protocol = QStringLiteral("vmess");
    out.host = stripBrackets(vmessField(o, "add"));
    if (out.host.isEmpty())
        fail("empty host");
    out.port = port(vmessField(o, "port"));
    out.uuid = vmessField(o, "id");
    if (out.uuid.isEmpty())
        fail("empty UUID");
    const QString aid = vmessField(o, "aid");
    if (!aid.isEmpty()) {
        bool ok = false;
        out.alterId = aid.toInt(&ok, 10);
        if (!ok || out.alterId < 0)
            fail("vmess: invalid aid");
    }
    const QString network = VlessLink::normalizeNetwork(vmessField(o, "net"));
    const QString security = VlessLink::normalizeSecurity(vmessField(o, "tls"));
    const QString typeField = vmessField(o, "type");
    const bool tcp = network == QLatin1String("tcp");
    const bool grpc = network == QLatin1String("grpc");
    requireTransport(tcp ? typeField : QString(), network, QStringLiteral("vmess"), security);

    out.type = network;
    out.security = security;
    if (tcp)
        out.headerType = typeField;
    if (grpc) {
        out.mode = typeField;
        out.serviceName = vmessField(o, "path");
    } else {
        out.path = vmessField(o, "path");
    }
    out.hostHeader = vmessField(o, "host");
    out.sni = vmessField(o, "sni");
    out.fp = vmessField(o, "fp");
    out.pbk = vmessField(o, "pbk");
    out.sid = vmessField(o, "sid");
    out.spx = vmessField(o, "spx");
    out.alpn = VlessLink::splitAlpn(vmessField(o, "alpn"));
    const QString scy = vmessField(o, "scy").toLower();
    out.vmessSecurity = scy.isEmpty() ? QStringLiteral("auto") : scy;
    out.allowInsecure = VlessLink::isTruthy(vmessField(o, "allowInsecure")) || VlessLink::isTruthy(vmessField(o, "insecure"));
    out.remark = vmessField(o, "ps");
    return out;
}

VlessLink ProxyLinks::parseTrojan(const QString& link)
{
    const UriParts parts = split(link);
    if (parts.userInfo.isEmpty())
        fail("trojan: missing password");
    const QString password = VlessLink::decodeStrict(parts.userInfo);
    const LinkQuery& q = parts.query;
    const QString network = VlessLink::normalizeNetwork(q.text(QStringLiteral("type")));
    const QString securityText = q.text(QStringLiteral("security"));
    const QString security =
        securityText.trimmed().isEmpty() ? QStringLiteral("tls") : VlessLink::normalizeSecurity(securityText);
    const QString headerType = q.text(QStringLiteral("headertype"));
    requireTransport(network == QLatin1String("tcp") ? headerType : QString(), network, QStringLiteral("trojan"),
                     security);

    VlessLink out;
    out.protocol = QStringLiteral("trojan");
    out.password = password;
    out.host = parts.host;
    out.port = parts.port;
    out.type = network;
    out.security = security;
    out.sni = q.first({"sni", "peer"}).value_or(QString());
    out.fp = q.text(QStringLiteral("fp"));
    out.pbk = q.text(QStringLiteral("pbk"));
    out.sid = q.text(QStringLiteral("sid"));
    out.spx = q.text(QStringLiteral("spx"));
    out.mode = q.text(QStringLiteral("mode"));
    out.path = q.text(QStringLiteral("path"));
    out.serviceName = q.text(QStringLiteral("servicename"));
    out.hostHeader = q.text(QStringLiteral("host"));
    out.headerType = headerType;
    out.alpn = VlessLink::splitAlpn(q.get(QStringLiteral("alpn")));
    out.allowInsecure = VlessLink::isTruthy(q.first({"allowinsecure", "insecure"}));
    out.remark = parts.remark;
    return out;
}

VlessLink ProxyLinks::parseShadowsocks(const QString& link)
{
    const QString afterScheme = link.mid(link.indexOf(QLatin1String("://")) + 3);
    const qsizetype hash = afterScheme.indexOf(QLatin1Char('#'));
    const QString beforeFragment = hash >= 0 ? afterScheme.left(hash) : afterScheme;

    VlessLink out;
    out.protocol = QStringLiteral("ss");
    QString credentials;
    LinkQuery query;
    if (beforeFragment.contains(QLatin1Char('@'))) {
        const UriParts parts = split(link);
        credentials = VlessLink::decodeStrict(parts.userInfo);
        if (!credentials.contains(QLatin1Char(':'))) {
            const std::optional<QString> decoded = tryBase64(credentials);
            if (!decoded || !decoded->contains(QLatin1Char(':')))
                fail("ss: userinfo is not method:password");
            credentials = *decoded;
        }
        out.host = parts.host;
        out.port = parts.port;
        out.remark = parts.remark;
        query = parts.query;
    } else {
        if (hash >= 0)
            out.remark = VlessLink::decodeLenient(afterScheme.mid(hash + 1));
        QString payload = beforeFragment;
        const qsizetype question = payload.indexOf(QLatin1Char('?'));
        if (question >= 0) {
            query = LinkQuery(VlessLink::parseQuery(payload.mid(question + 1)));
            payload.truncate(question);
        }
        if (payload.endsWith(QLatin1Char('/')))
            payload.chop(1);
        const std::optional<QString> decoded = tryBase64(payload);
        const qsizetype at = decoded ? decoded->lastIndexOf(QLatin1Char('@')) : -1;
        if (at < 1)
            fail("ss: payload is not base64 of method:password@host:port");
        credentials = decoded->left(at);
        const HostPort hp = hostPort(decoded->mid(at + 1).trimmed(), std::nullopt, false);
        out.host = hp.host;
        out.port = hp.port;
    }
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    if (colon < 1)
        fail("ss: missing method");
    out.method = credentials.left(colon).trimmed().toLower();
    out.password = credentials.mid(colon + 1);

    if (!query.text(QStringLiteral("plugin")).trimmed().isEmpty())
        throw UnsupportedTransportException(QString(), QString(), QStringLiteral("ss"), QStringLiteral("plugin"));
    const QString network = VlessLink::normalizeNetwork(query.text(QStringLiteral("type")));
    const QString security = VlessLink::normalizeSecurity(query.text(QStringLiteral("security")));
    const QString header = query.text(QStringLiteral("headertype")).trimmed().toLower();
    const bool plainHeader = header.isEmpty() || header == QLatin1String("none");
    if (network != QLatin1String("tcp") || security != QLatin1String("none") || !plainHeader) {
        const QString label = network == QLatin1String("tcp") && !plainHeader ? QStringLiteral("tcp-") + header : network;
        throw UnsupportedTransportException(label, security, QStringLiteral("ss"));
    }
    return out;
}

VlessLink ProxyLinks::parseHysteria2(const QString& link)
{
    const UriParts parts = split(link, 443, true);
    const QString protocol = QStringLiteral("hy2");
    if (parts.portList)
        throw UnsupportedTransportException(QString(), QString(), protocol, QStringLiteral("ports"));
    const LinkQuery& q = parts.query;
    VlessLink out;
    out.protocol = protocol;
    out.security = QStringLiteral("tls");
    out.type = QStringLiteral("quic");
    out.allowInsecure = VlessLink::isTruthy(q.first({"insecure", "allowinsecure"}));
    QString obfs = q.text(QStringLiteral("obfs")).trimmed().toLower();
    if (obfs == QLatin1String("none"))
        obfs.clear();
    const QString obfsPassword = q.first({"obfs-password", "obfs_password"}).value_or(QString());
    if (!obfs.isEmpty() && (obfs != QLatin1String("salamander") || obfsPassword.isEmpty()))
        throw UnsupportedTransportException(QString(), QString(), protocol, QStringLiteral("obfs"));
    if (out.allowInsecure && !q.text(QStringLiteral("pinsha256")).trimmed().isEmpty())
        throw UnsupportedTransportException(QString(), QString(), protocol, QStringLiteral("pin"));
    out.password = VlessLink::decodeStrict(parts.userInfo);
    out.host = parts.host;
    out.port = parts.port;
    out.obfs = obfs;
    if (!obfs.isEmpty())
        out.obfsPassword = obfsPassword;
    out.sni = q.first({"sni", "peer"}).value_or(QString());
    out.alpn = VlessLink::splitAlpn(q.get(QStringLiteral("alpn")));
    out.remark = parts.remark;
    return out;
}

VlessLink ProxyLinks::parseTuic(const QString& link)
{
    const UriParts parts = split(link);
    const LinkQuery& q = parts.query;
    VlessLink out;
    out.protocol = QStringLiteral("tuic");
    out.security = QStringLiteral("tls");
    out.type = QStringLiteral("quic");
    const qsizetype colon = parts.userInfo.indexOf(QLatin1Char(':'));
    out.uuid = VlessLink::decodeStrict(colon < 0 ? parts.userInfo : parts.userInfo.left(colon)).trimmed();
    if (out.uuid.isEmpty())
        fail("empty UUID");
    if (colon >= 0)
        out.password = VlessLink::decodeStrict(parts.userInfo.mid(colon + 1));
    out.host = parts.host;
    out.port = parts.port;
    out.sni = q.first({"sni", "peer"}).value_or(QString());
    out.alpn = VlessLink::splitAlpn(q.get(QStringLiteral("alpn")));
    out.allowInsecure = VlessLink::isTruthy(q.first({"allow_insecure", "allowinsecure", "insecure"}));
    out.congestionControl =
        q.first({"congestion_control", "congestion-control"}).value_or(QString()).trimmed().toLower();
    out.udpRelayMode = q.first({"udp_relay_mode", "udp-relay-mode"}).value_or(QString()).trimmed().toLower();
    out.remark = parts.remark;
    return out;
}

VlessLink ProxyLinks::parseAnyTls(const QString& link)
{
    const UriParts parts = split(link);
    if (parts.userInfo.isEmpty())
        fail("anytls: missing password");
    const LinkQuery& q = parts.query;
    const QString securityText = q.text(QStringLiteral("security"));
    const QString security =
        securityText.trimmed().isEmpty() ? QStringLiteral("tls") : VlessLink::normalizeSecurity(securityText);
    if (security != QLatin1String("tls") && security != QLatin1String("reality"))
        throw UnsupportedTransportException(QStringLiteral("tcp"), security, QStringLiteral("anytls"));
    VlessLink out;
    out.protocol = QStringLiteral("anytls");
    out.type = QStringLiteral("tcp");
    out.security = security;
    out.password = VlessLink::decodeStrict(parts.userInfo);
    out.host = parts.host;
    out.port = parts.port;
    out.sni = q.first({"sni", "peer"}).value_or(QString());
    out.fp = q.text(QStringLiteral("fp"));
    out.pbk = q.text(QStringLiteral("pbk"));
    out.sid = q.text(QStringLiteral("sid"));
    out.spx = q.text(QStringLiteral("spx"));
    out.alpn = VlessLink::splitAlpn(q.get(QStringLiteral("alpn")));
    out.allowInsecure = VlessLink::isTruthy(q.first({"insecure", "allowinsecure"}));
    out.remark = parts.remark;
    return out;
}
