// Wire records of the local SOCKS5 server for Telegram: the greeting, the
// username/password sub-negotiation, the CONNECT request and the reply bytes.
// Parsers look at a buffer that may hold a partial message: nothing means
// "wait for more bytes", a SocksParseException means the peer is broken.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

inline constexpr quint8 kSocksMethodNoAuth = 0;
inline constexpr quint8 kSocksMethodUserPass = 2;
inline constexpr quint8 kSocksMethodNoneAcceptable = 255;

struct SocksGreeting {
    QList<quint8> methods;
    int length = 0;   // buffer bytes the greeting occupied

    bool offersNoAuth() const { return methods.contains(kSocksMethodNoAuth); }
    bool offersUserPass() const { return methods.contains(kSocksMethodUserPass); }
};

// The username/password sub-negotiation of RFC 1929.
struct SocksUserPass {
    QByteArray username;
    QByteArray password;
    int length = 0;
};

enum class SocksAddressType : quint8 { ipv4 = 1, domain = 3, ipv6 = 4 };

QString socksAddressTypeName(SocksAddressType type);

struct SocksRequest {
    int cmd = 0;
    SocksAddressType atyp = SocksAddressType::ipv4;
    QString host;
    int port = 0;
    int length = 0;

    QString toString() const;
};

enum class SocksReply : quint8 {
    succeeded = 0,
    generalFailure = 1,
    connectionNotAllowed = 2,
    networkUnreachable = 3,
    hostUnreachable = 4,
    connectionRefused = 5,
    ttlExpired = 6,
    commandNotSupported = 7,
    addressTypeNotSupported = 8,
};

class SocksParseException : public std::runtime_error {
public:
    explicit SocksParseException(QString message);

    const QString& message() const { return message_; }
    QString toString() const { return QStringLiteral("SocksParseException(") + message_ + u')'; }

protected:
    SocksParseException(const char* typeName, QString message);

private:
    QString message_;
};

class SocksAddressTypeUnsupported : public SocksParseException {
public:
    SocksAddressTypeUnsupported();
};

std::optional<SocksGreeting> parseSocksGreeting(const QByteArray& buffer);
std::optional<SocksUserPass> parseSocksUserPass(const QByteArray& buffer);
std::optional<SocksRequest> parseSocksRequest(const QByteArray& buffer);

QByteArray socksMethodReply(int method);
// RFC 1929 status: 0 accepted, anything else refused.
QByteArray socksUserPassReply(bool accepted);
QByteArray socksReplyBytes(SocksReply reply);
