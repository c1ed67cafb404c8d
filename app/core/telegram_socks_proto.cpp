#include "core/telegram_socks_proto.h"

namespace {

quint8 at(const QByteArray& b, int i) { return static_cast<quint8>(b[i]); }

void checkVersion(const QByteArray& buffer, quint8 expected, const char* what)
{
    if (at(buffer, 0) != expected)
        throw SocksParseException(QString::fromLatin1(what) + u' ' + QString::number(at(buffer, 0)));
}

}  // namespace

QString socksAddressTypeName(SocksAddressType type)
{
    switch (type) {
    case SocksAddressType::ipv4: return QStringLiteral("ipv4");
    case SocksAddressType::domain: return QStringLiteral("domain");
    case SocksAddressType::ipv6: return QStringLiteral("ipv6");
    }
    return QStringLiteral("ipv4");
}

QString SocksRequest::toString() const
{
    return QStringLiteral("SocksRequest(cmd=%1, atyp=%2)").arg(QString::number(cmd), socksAddressTypeName(atyp));
}

SocksParseException::SocksParseException(QString message) : SocksParseException("SocksParseException", message) {}

SocksParseException::SocksParseException(const char* typeName, QString message)
    : std::runtime_error(std::string(typeName) + "(" + message.toStdString() + ")"), message_(std::move(message))
{
}

SocksAddressTypeUnsupported::SocksAddressTypeUnsupported()
    : SocksParseException("SocksAddressTypeUnsupported", QStringLiteral("address type"))
{
}

std::optional<SocksGreeting> parseSocksGreeting(const QByteArray& buffer)
{
    if (buffer.isEmpty())
        return std::nullopt;
    checkVersion(buffer, 5, "version");
    if (buffer.size() < 2)
        return std::nullopt;
    const int n = at(buffer, 1);
    if (n == 0)
        throw SocksParseException(QStringLiteral("no methods"));
    if (buffer.size() < n + 2)
        return std::nullopt;
    SocksGreeting greeting;
    for (int i = 2; i < n + 2; ++i)
        greeting.methods.append(at(buffer, i));
    greeting.length = n + 2;
    return greeting;
}

std::optional<SocksUserPass> parseSocksUserPass(const QByteArray& buffer)
{
    if (buffer.isEmpty())
        return std::nullopt;
    checkVersion(buffer, 1, "auth version");
    if (buffer.size() < 2)
        return std::nullopt;
    const int ulen = at(buffer, 1);
    if (ulen == 0)
        throw SocksParseException(QStringLiteral("empty username"));
    if (buffer.size() < 2 + ulen + 1)
        return std::nullopt;
    const int plen = at(buffer, 2 + ulen);
    if (buffer.size() < 3 + ulen + plen)
        return std::nullopt;
    SocksUserPass auth;
    auth.username = buffer.mid(2, ulen);
    auth.password = buffer.mid(3 + ulen, plen);
    auth.length = 3 + ulen + plen;
    return auth;
}

std::optional<SocksRequest> parseSocksRequest(const QByteArray& buffer)
{
    if (buffer.isEmpty())
        return std::nullopt;
    checkVersion(buffer, 5, "version");
    if (buffer.size() < 4)
        return std::nullopt;
    SocksRequest request;
    request.cmd = at(buffer, 1);
    if (at(buffer, 2) != 0)
        throw SocksParseException(QStringLiteral("reserved byte"));
    int addressStart = 4;
    int addressLength = 0;
    switch (at(buffer, 3)) {
    case 1:
        request.atyp = SocksAddressType::ipv4;
        addressLength = 4;
        break;
    case 4:
        request.atyp = SocksAddressType::ipv6;
        addressLength = 16;
        break;
    case 3:
        request.atyp = SocksAddressType::domain;
        if (buffer.size() < 5)
            return std::nullopt;
        addressLength = at(buffer, 4);
        if (addressLength == 0)
            throw SocksParseException(QStringLiteral("empty domain"));
        addressStart = 5;
        break;
    default:
        throw SocksAddressTypeUnsupported();
    }
    const int end = addressStart + addressLength + 2;
    if (buffer.size() < end)
        return std::nullopt;
    const QByteArray address = buffer.mid(addressStart, addressLength);
    switch (request.atyp) {
    case SocksAddressType::ipv4: {
        QStringList parts;
        for (char c : address)
            parts << QString::number(static_cast<quint8>(c));
        request.host = parts.join(u'.');
        break;
    }
    case SocksAddressType::ipv6: {
        QStringList groups;
        for (int i = 0; i < 16; i += 2)
            groups << QString::number((at(address, i) << 8) | at(address, i + 1), 16);
        request.host = groups.join(u':');
        break;
    }
    case SocksAddressType::domain:
        for (char c : address) {
            const auto b = static_cast<quint8>(c);
            if (b < 33 || b > 126)
                throw SocksParseException(QStringLiteral("domain bytes"));
        }
        request.host = QString::fromLatin1(address);
        break;
    }
    request.port = (at(buffer, end - 2) << 8) | at(buffer, end - 1);
    request.length = end;
    return request;
}

QByteArray socksMethodReply(int method)
{
    QByteArray out(2, '\0');
    out[0] = 5;
    out[1] = static_cast<char>(method & 0xff);
    return out;
}

QByteArray socksUserPassReply(bool accepted)
{
    QByteArray out(2, '\0');
    out[0] = 1;
    out[1] = accepted ? 0 : 1;
    return out;
}

QByteArray socksReplyBytes(SocksReply reply)
{
    QByteArray out(10, '\0');
    out[0] = 5;
    out[1] = static_cast<char>(reply);
    out[3] = 1;
    return out;
}
